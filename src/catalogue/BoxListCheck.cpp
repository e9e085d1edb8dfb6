/*
 * Reads a folder's box list front to back and turns whatever breaks its format into findings.
 * CheckBoxList opens the file, stops at a short or foreign header, cuts the count to what the file
 * can hold, then hands the records in order to one EntryCheck. That object remembers the ids met
 * so far and looks up each name among the folder's boxes. Both add to the same Findings, which is
 * returned on every path.
 */
#include "catalogue/BoxListCheck.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "catalogue/ZRVLoader.h"
#include "outside/FileIO.h"
#include "platform/FileException.h"
#include "platform/Text.h"

namespace dvr {

namespace {

constexpr uint32_t kReadFlags = CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary;
// Box list records read at a time.
constexpr uint32_t kChunkEntries = 1024;
constexpr char kBoxListName[] = "Box.lst";

// A base name the catalogue accepts for a box: not empty, not "." or "..", no separator or
// wildcard, fewer than 64 characters.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.size() < 64 &&
         name.find_first_of("\\/*?") == std::string::npos;
}

// False when the header is not one of a box list file.
bool CheckListHeader(const BoxListHeader& header, const std::string& path, Findings* found) {
  // Both fields are looked at before returning, so a header wrong in both yields two findings.
  bool sound = true;
  if (header.dwMagic != kBoxListMagic) {
    found->Add(path, -1,
               "dwMagic " + HexText(header.dwMagic) + " is not " + HexText(kBoxListMagic));
    sound = false;
  }
  if (header.dwVersion != kBoxListVersion) {
    found->Add(path, -1,
               "dwVersion " + HexText(header.dwVersion) + " is not " + HexText(kBoxListVersion));
    sound = false;
  }
  return sound;
}

// Checks the entries of a list in order against the boxes of its folder.
class EntryCheck {
 public:
  EntryCheck(Env* env, std::string folder, const std::vector<FolderBox>& boxes, std::string path,
             Findings* found)
      : env_(env), folder_(std::move(folder)), path_(std::move(path)), found_(found) {
    // The map keeps pointers into the caller's vector, which must outlive this object and stay
    // unchanged. Of names equal ignoring case, the last one wins.
    for (const FolderBox& box : boxes) boxesHere_[ToLowerAscii(box.name)] = &box;
  }

  void Check(uint32_t n, const BoxListRecord& record) {
    // This must come before the string is built, which would otherwise read past the end of the
    // field looking for a zero.
    if (!std::memchr(record.szName, 0, sizeof(record.szName))) {
      Add(n, StrFormat("entry %u (lBoxID %d): szName has no terminator", n, record.lBoxID));
      return;
    }
    const std::string name(record.szName);
    if (!IsPlainName(name)) {
      Add(n, StrFormat("entry %u (lBoxID %d): szName \"%s\" is not a box name", n, record.lBoxID,
                       name.c_str()));
      return;
    }
    // emplace keeps the first holder of an id: if entries 0, 3 and 5 all list id 7, the findings
    // for 3 and 5 both name entry 0. An entry turned away above for its name never claims its id.
    auto [earlier, added] = entryOfId_.emplace(record.lBoxID, n);
    if (!added)
      Add(n, StrFormat("entry %u: lBoxID %d is listed by entry %u as well", n, record.lBoxID,
                       earlier->second));
    auto box = boxesHere_.find(ToLowerAscii(name));
    FindData madeSince;  // a box made since the folder was listed
    // The file system is asked only when the map has no such box. A box found this way gets no
    // comparison of ids, nor does one whose boxId is empty.
    if (box == boxesHere_.end() && !env_->GetFileInfo(folder_ + "\\" + name + ".bix", &madeSince))
      Add(n, StrFormat("entry %u names box %s (lBoxID %d), whose files are missing", n,
                       name.c_str(), record.lBoxID));
    else if (box != boxesHere_.end() && box->second->boxId && *box->second->boxId != record.lBoxID)
      Add(n, StrFormat("entry %u: lBoxID %d, but %s.bix carries box id %d", n, record.lBoxID,
                       name.c_str(), *box->second->boxId));
  }

 private:
  void Add(uint32_t n, const std::string& what) { found_->Add(path_, n, what); }

  Env* env_;
  std::string folder_;
  std::string path_;
  Findings* found_;
  std::map<std::string, const FolderBox*> boxesHere_;  // lower-cased base name -> the box
  std::map<int32_t, uint32_t> entryOfId_;              // box id -> the first entry listing it
};

}  // namespace

Findings CheckBoxList(Env* env, const std::string& folder, const std::vector<FolderBox>& boxes) {
  const std::string path = folder + "\\" + kBoxListName;
  Findings found;
  CFileIO file(env);
  try {
    if (!file.Open(path, kReadFlags)) {
      found.Add(path, -1, "cannot be opened");
      return found;
    }
    const int64_t length = file.GetLength();
    BoxListHeader header{};
    const uint32_t got = file.Read(&header, sizeof(header));
    if (got < sizeof(header)) {
      found.Add(path, -1, StrFormat("the header is short: %u of %zu bytes", got, sizeof(header)));
      return found;
    }
    // Under another magic or version the count and records have no known meaning, so nothing after
    // the header is checked.
    if (!CheckListHeader(header, path, &found)) return found;
    // The division drops a partial record at the end: room for two and a half records gives 2.
    const int64_t held = (length - static_cast<int64_t>(sizeof(header))) / sizeof(BoxListRecord);
    uint32_t count = header.dwCount;
    if (count > held) {
      found.Add(path, -1,
                StrFormat("dwCount %u, but the file holds %lld whole records", count,
                          static_cast<long long>(held)));
      // Checking goes on with the records that are there: a dwCount of 5000 over 3 records gives
      // one finding here and 3 entries checked.
      count = static_cast<uint32_t>(held);
    }

    // One object serves all chunks, so an id repeated in a later chunk is still noticed.
    EntryCheck entries(env, folder, boxes, path, &found);
    std::vector<BoxListRecord> chunk;
    for (uint32_t at = 0; at < count;) {
      // A count of 2500 is read as 1024, 1024 and 452 records.
      const uint32_t want = std::min(count - at, kChunkEntries);
      chunk.resize(want);
      file.Seek(sizeof(header) + int64_t{at} * sizeof(BoxListRecord), CFile::begin);
      const uint32_t read =
          file.Read(chunk.data(), want * sizeof(BoxListRecord)) / sizeof(BoxListRecord);
      // Whole records that arrived before a short read are still checked; a record cut in the
      // middle is not counted in read.
      for (uint32_t i = 0; i < read; ++i) entries.Check(at + i, chunk[i]);
      if (read < want) {
        found.Add(path, at + read,
                  StrFormat("the records from entry %u cannot be read whole", at + read));
        break;
      }
      at += want;
    }
  } catch (const CFileException& e) {
    // What was found before the failure is kept, and the failure is added to it.
    found.Add(path, -1, std::string("a read failed: ") + e.what());
  }
  return found;
}

}  // namespace dvr
