/*
 * Builds and holds the table of drive letters that the file layer resolves paths against. Text is
 * cut into entries at each semicolon, every entry is checked on its own, and accepted ones go
 * through Set, which keeps the table sorted with one row per letter. Letters are folded to upper
 * case both when stored and when looked up, so either case finds the same drive. The environment's
 * text is used when it is not empty, otherwise a single drive C: under the home folder.
 */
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

// Stops at one character so that the host root "/" survives, while "/srv/dvr//" becomes
// "/srv/dvr".
std::string TrimTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool HasBlankAround(std::string_view text) {
  return !text.empty() && (IsBlank(text.front()) || IsBlank(text.back()));
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// One entry "<letter>=<folder>[,<type>]". On failure returns nothing and sets *why to what is
// wrong, worded to follow the entry's text.
std::optional<Drive> ParseEntry(std::string_view entry, std::string* why) {
  size_t equals = entry.find('=');
  if (equals == std::string_view::npos) {
    *why = "has no \"=\" between the drive letter and the folder";
    return std::nullopt;
  }
  std::string_view letter = entry.substr(0, equals);
  // Tested before the length so that " C=/a" is reported for its blank, not for lacking a single
  // letter.
  if (HasBlankAround(letter)) {
    *why = "has a blank around the drive letter";
    return std::nullopt;
  }
  if (letter.size() != 1 || !IsAsciiLetter(letter[0])) {
    *why = "does not begin with one drive letter, A to Z";
    return std::nullopt;
  }
  std::string_view folder = entry.substr(equals + 1);
  std::string_view type;
  // Splits at the last comma, so a folder containing commas needs an explicit type: "C=/a,b,fixed"
  // gives folder "/a,b", but "C=/a,b" is refused for the unknown type "b". A trailing comma leaves
  // the type empty, which means fixed.
  size_t comma = folder.rfind(',');
  if (comma != std::string_view::npos) {
    type = folder.substr(comma + 1);
    folder = folder.substr(0, comma);
  }
  if (folder.empty()) {
    *why = "has no folder";
    return std::nullopt;
  }
  if (HasBlankAround(folder)) {
    *why = "has a blank around the folder";
    return std::nullopt;
  }
  if (folder[0] != '/') {
    *why = "has a relative folder; it must begin with \"/\"";
    return std::nullopt;
  }
  std::optional<DriveType> parsedType = ParseType(type);
  if (!parsedType) {
    *why = "has an unknown drive type \"" + std::string(type) +
           "\"; it must be fixed, removable, cdrom or remote";
    return std::nullopt;
  }
  return Drive{UpperLetter(letter[0]), TrimTrailingSlashes(std::string(folder)), *parsedType};
}

}  // namespace

std::optional<DriveMap> DriveMap::Parse(std::string_view text, std::string* error) {
  DriveMap map;
  std::string why;
  size_t start = 0;
  // start may equal the size, as after the last semicolon of "C=/a;"; substr then yields an empty
  // entry, which is skipped. Without a final semicolon, start ends at size + 1 and stops the loop.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view entry = text.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    std::optional<Drive> drive = ParseEntry(entry, &why);
    if (drive && map.Find(drive->letter)) {
      why = std::string("maps drive ") + drive->letter + ": a second time";
      drive.reset();
    }
    if (!drive) {
      if (error) *error = "entry \"" + std::string(entry) + "\" " + why;
      return std::nullopt;
    }
    map.Set(drive->letter, std::move(drive->hostFolder), drive->type);
  }
  if (error) error->clear();
  return map;
}

DriveMap DriveMap::FromEnvironment(std::string* error, bool makeHome) {
  if (error) error->clear();
  const char* text = std::getenv("DVRSTORE_DRIVES");
  if (text && *text) {
    std::optional<DriveMap> parsed = Parse(text, error);
    // Refused text gives an empty map instead of the home default; Parse has already filled in the
    // error.
    return parsed ? std::move(*parsed) : DriveMap();
  }
  std::string home = HomeFolder(false);
  if (makeHome) MakeHostFolders(home + "/C");
  return ForHome(home);
}

DriveMap DriveMap::ForHome(const std::string& home) {
  DriveMap map;
  map.Set('C', home + "/C");
  return map;
}

void DriveMap::Set(char letter, std::string hostFolder, DriveType type) {
  letter = UpperLetter(letter);
  hostFolder = TrimTrailingSlashes(std::move(hostFolder));
  for (Drive& drive : drives_) {
    if (drive.letter == letter) {
      drive.hostFolder = std::move(hostFolder);
      drive.type = type;
      // Remapping leaves the letter order as it was, so only a new letter needs the sort below.
      return;
    }
  }
  drives_.push_back(Drive{letter, std::move(hostFolder), type});
  std::sort(drives_.begin(), drives_.end(),
            [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
}

// The pointer refers into the vector, so a later Set that adds a letter can invalidate it or leave
// it on another drive.
const Drive* DriveMap::Find(char letter) const {
  letter = UpperLetter(letter);
  for (const Drive& drive : drives_)
    if (drive.letter == letter) return &drive;
  return nullptr;
}

}  // namespace dvr
