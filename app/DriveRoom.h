// The room a drive has for a store's boxes: the space its file system has free plus what the
// store's own boxes there take already (a box reused or grown takes their place), less what the
// event rings still need to reach their length and a little for the box lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Env.h"

namespace tool {

struct DriveRoom {
  char letter = 0;
  std::string hostFolder;  // the drive's folder on this host
  uint64_t freeBytes = 0;  // free on its file system, to this user
  uint64_t boxBytes = 0;   // what the store's boxes there take (their allocated blocks)
  uint64_t ringBytes = 0;  // what its event rings still need to reach their length
  uint32_t boxes = 0;      // the boxes of the size asked that the room holds
};

// Measures the drive of `dataFolder` ("C:\ZRV\{SUID}", made or not) for boxes whose two files
// are `indexFileSize` and `dataFileSize` bytes and four rings of `ringLength` bytes each. Without
// `countFree` the free space is left out (a drive on the file system of one measured before). A
// drive whose space cannot be queried holds no box.
DriveRoom MeasureDriveRoom(dvr::Env* env, const std::string& dataFolder, uint64_t indexFileSize,
                           uint64_t dataFileSize, uint64_t ringLength, bool countFree);

// "drive C: (/srv/disk1): 38.1 MiB free, 0 B in boxes"
std::string DriveRoomText(const DriveRoom& room);

// The room of a store's recording drives for boxes of one size. Drives on one file system share
// its free space (it counts with the first of them) and its share of the boxes.
struct DrivesRoom {
  std::vector<DriveRoom> drives;      // as the data folders were given
  std::vector<size_t> volumeOf;       // per drive, its file system
  std::vector<uint64_t> volumeBoxes;  // per file system, the boxes it holds
  uint64_t boxes = 0;                 // the boxes all of them hold
  // "drive C: (...): ...; drive D: (...): ..."
  std::string Text() const;
};

// Measures the drives of the data folders, as MeasureDriveRoom does each.
DrivesRoom MeasureDrivesRoom(dvr::Env* env, const std::vector<std::string>& dataFolders,
                             uint64_t indexFileSize, uint64_t dataFileSize, uint64_t ringLength);

}  // namespace tool
