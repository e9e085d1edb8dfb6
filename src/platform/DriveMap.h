// The map from the library's drive letters to host folders.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dvr {

enum class DriveType { kFixed, kRemovable, kCdrom, kRemote };

struct Drive {
  char letter;             // upper case, 'A' to 'Z'
  std::string hostFolder;  // absolute host path, no trailing "/"
  DriveType type;
};

// Names the host folder and type of each drive letter. A letter that is not mapped is a drive
// that is not there.
class DriveMap {
 public:
  DriveMap() = default;

  // DVRSTORE_DRIVES when set, else one fixed drive C: in <home>/C (made on first use).
  static DriveMap FromEnvironment();

  // Parses "C=/srv/dvr/disk1;D=/srv/dvr/disk2;E=/media/usb,removable". The type is one of
  // fixed (the default), removable, cdrom, remote. Empty entries are ignored. Returns nothing
  // when an entry is malformed.
  static std::optional<DriveMap> Parse(std::string_view text);

  // Maps (or remaps) a letter, either case.
  void Set(char letter, std::string hostFolder, DriveType type = DriveType::kFixed);

  // The drive of a letter, either case, or null when it is not mapped.
  const Drive* Find(char letter) const;

  // Every mapped drive, ascending by letter.
  const std::vector<Drive>& drives() const { return drives_; }

 private:
  std::vector<Drive> drives_;
};

}  // namespace dvr
