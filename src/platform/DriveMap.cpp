#include "platform/DriveMap.h"

#include <algorithm>
#include <cstdlib>

#include "platform/Home.h"
#include "platform/Text.h"

namespace dvr {

namespace {

char UpperLetter(char letter) {
  return (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 'a' + 'A') : letter;
}

std::optional<DriveType> ParseType(std::string_view text) {
  std::string lower = ToLowerAscii(text);
  if (lower.empty() || lower == "fixed") return DriveType::kFixed;
  if (lower == "removable") return DriveType::kRemovable;
  if (lower == "cdrom") return DriveType::kCdrom;
  if (lower == "remote") return DriveType::kRemote;
  return std::nullopt;
}

std::string TrimTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::optional<DriveMap> DriveMap::Parse(std::string_view text) {
  DriveMap map;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view entry = text.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    if (entry.size() < 3 || entry[1] != '=') return std::nullopt;
    char letter = UpperLetter(entry[0]);
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    std::string_view rest = entry.substr(2);
    std::string_view type;
    size_t comma = rest.rfind(',');
    if (comma != std::string_view::npos) {
      type = rest.substr(comma + 1);
      rest = rest.substr(0, comma);
    }
    std::optional<DriveType> parsedType = ParseType(type);
    if (!parsedType || rest.empty() || rest[0] != '/') return std::nullopt;
    map.Set(letter, std::string(rest), *parsedType);
  }
  return map;
}

DriveMap DriveMap::FromEnvironment() {
  const char* text = std::getenv("DVRSTORE_DRIVES");
  if (text && *text) {
    std::optional<DriveMap> parsed = Parse(text);
    return parsed ? *parsed : DriveMap();
  }
  DriveMap map;
  std::string folder = HomeFolder() + "/C";
  MakeHostFolders(folder);
  map.Set('C', folder);
  return map;
}

void DriveMap::Set(char letter, std::string hostFolder, DriveType type) {
  letter = UpperLetter(letter);
  hostFolder = TrimTrailingSlashes(std::move(hostFolder));
  for (Drive& drive : drives_) {
    if (drive.letter == letter) {
      drive.hostFolder = std::move(hostFolder);
      drive.type = type;
      return;
    }
  }
  drives_.push_back(Drive{letter, std::move(hostFolder), type});
  std::sort(drives_.begin(), drives_.end(),
            [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
}

const Drive* DriveMap::Find(char letter) const {
  letter = UpperLetter(letter);
  for (const Drive& drive : drives_)
    if (drive.letter == letter) return &drive;
  return nullptr;
}

}  // namespace dvr
