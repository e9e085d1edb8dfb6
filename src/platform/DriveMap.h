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

  // DVRSTORE_DRIVES when set, else the embedded default for HomeFolder(), whose drive folder is
  // made here when makeHome is set. A refused DVRSTORE_DRIVES gives no drives at all; *error
  // (when not null) then names the bad entry, and is emptied otherwise.
  static DriveMap FromEnvironment(std::string* error = nullptr, bool makeHome = true);

  // The embedded default: one fixed drive C: in <home>/C. Makes no folder.
  static DriveMap ForHome(const std::string& home);

  // Parses "C=/srv/dvr/disk1;D=/srv/dvr/disk2;E=/media/usb,removable". Each entry is one
  // letter (either case), "=", an absolute host folder without blanks around it, and optionally
  // "," and a type: fixed (the default), removable, cdrom or remote. Empty entries are ignored.
  // A letter may appear once. Returns nothing when any entry is malformed (no drive of the text
  // is kept); *error (when not null) then names the first bad entry and what is wrong with it,
  // and is emptied on success.
  static std::optional<DriveMap> Parse(std::string_view text, std::string* error);
  static std::optional<DriveMap> Parse(std::string_view text) { return Parse(text, nullptr); }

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
