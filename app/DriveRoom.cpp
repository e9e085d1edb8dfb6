/*
 * Works out how many boxes of a given size fit on each recording drive and on all of them
 * together. For one drive, the free space plus the blocks its box files already take, less what
 * the rings and lists still need, is divided by the block-rounded size of one index and data file
 * pair. The measurement over several folders runs this for each in the order given and groups
 * drives by volume serial, so the order decides which drive of a group carries the free space.
 */
#include "app/DriveRoom.h"

#include <algorithm>
#include <cctype>

#include "app/BoxLayout.h"
#include "eventindex/IndexManager.h"
#include "platform/Text.h"

namespace tool {

namespace {

// A file takes whole blocks of its file system.
constexpr uint64_t kBlock = 4096;
// The box lists (and the file a save writes first) and the lock file of a drive.
constexpr uint64_t kListBytes = 4 * kBlock;

// Rounds up to whole blocks: 1 gives 4096, 4096 stays 4096, 4097 gives 8192, and 0 stays 0.
uint64_t InBlocks(uint64_t bytes) { return (bytes + kBlock - 1) / kBlock * kBlock; }

bool EndsWith(const std::string& name, const char* extension) {
  const std::string lower = dvr::ToLowerAscii(name);
  const std::string tail = extension;
  return lower.size() > tail.size() &&
         lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

DriveRoom MeasureDriveRoom(dvr::Env* env, const std::string& dataFolder, uint64_t indexFileSize,
                           uint64_t dataFileSize, uint64_t ringLength, bool countFree) {
  DriveRoom room;
  room.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(dataFolder[0])));
  const std::string root = dataFolder.substr(0, 2) + "\\";
  env->ResolveHostPath(root, &room.hostFolder);
  dvr::DiskSpace space;
  if (!env->GetDiskSpace(root, &space)) return room;
  room.freeBytes = countFree ? space.freeToCaller : 0;

  std::vector<dvr::FindData> entries;
  env->FindFiles(dataFolder + "\\*.*", &entries);
  // Starts at the full count and drops by one per ring file found, so a folder with no files is
  // charged for every ring.
  uint64_t ringsMissing = kIndexKindCount;
  for (const dvr::FindData& entry : entries) {
    if (entry.attributes & dvr::kAttributeDirectory) continue;
    if (EndsWith(entry.name, ".bix") || EndsWith(entry.name, ".box")) {
      room.boxBytes += entry.allocated;
      continue;
    }
    for (int kind = 0; kind < kIndexKindCount; ++kind) {
      if (dvr::ToLowerAscii(entry.name) != dvr::ToLowerAscii(kIndexFileNames[kind])) continue;
      --ringsMissing;
      const uint64_t length = std::max(entry.size, ringLength);
      // Only the growth still to come is charged: a 10000-byte ring needs 12288, so with 4096
      // allocated 8192 remain. The min stops the unsigned subtraction from wrapping when more is
      // allocated than needed.
      room.ringBytes += InBlocks(length) - std::min(InBlocks(length), entry.allocated);
    }
  }
  room.ringBytes += ringsMissing * InBlocks(ringLength);

  const uint64_t usable = room.freeBytes + room.boxBytes;
  const uint64_t reserved = room.ringBytes + kListBytes;
  const uint64_t perBox = InBlocks(indexFileSize) + InBlocks(dataFileSize);
  // The comparison comes first because the unsigned difference would wrap to a huge count when the
  // reserve exceeds the room.
  const uint64_t boxes = usable > reserved ? (usable - reserved) / perBox : 0;
  room.boxes = static_cast<uint32_t>(std::min<uint64_t>(boxes, UINT32_MAX));
  return room;
}

DrivesRoom MeasureDrivesRoom(dvr::Env* env, const std::vector<std::string>& dataFolders,
                             uint64_t indexFileSize, uint64_t dataFileSize, uint64_t ringLength) {
  DrivesRoom room;
  std::vector<uint32_t> serials;
  for (const std::string& folder : dataFolders) {
    uint32_t serial = 0;
    const bool known = env->GetVolumeSerial(folder.substr(0, 2) + "\\", &serial);
    const auto seen = std::find(serials.begin(), serials.end(), serial);
    const bool shared = known && seen != serials.end();
    // A new volume gets the index its serial is about to take in the list; if C and D share one
    // and E has its own, this holds 0, 0, 1.
    room.volumeOf.push_back(shared ? static_cast<size_t>(seen - serials.begin()) : serials.size());
    if (!shared) {
      serials.push_back(known ? serial : 0);
      room.volumeBoxes.push_back(0);
    }
    room.drives.push_back(
        MeasureDriveRoom(env, folder, indexFileSize, dataFileSize, ringLength, !shared));
    room.volumeBoxes[room.volumeOf.back()] += room.drives.back().boxes;
    room.boxes += room.drives.back().boxes;
  }
  return room;
}

std::string DrivesRoom::Text() const {
  std::string text;
  for (const DriveRoom& drive : drives) text += (text.empty() ? "" : "; ") + DriveRoomText(drive);
  return text;
}

std::string DriveRoomText(const DriveRoom& room) {
  return dvr::StrFormat("drive %c: (%s): %s free, %s in boxes", room.letter,
                        room.hostFolder.c_str(), BytesText(room.freeBytes).c_str(),
                        BytesText(room.boxBytes).c_str());
}

}  // namespace tool
