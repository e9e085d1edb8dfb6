// Test helpers for event index files: a byte-exact image of a file built from the format
// tables, and a manager subclass that reaches the protected searches and cursor.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "eventindex/IndexManager.h"
#include "format/ResultCodes.h"
#include "format/TimeIndex.h"

namespace dvrtest {

constexpr GUID kIndexSite = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

// The file offset of slot k.
constexpr uint32_t SlotPos(uint32_t k) { return kIndexFirstSlot + kIndexEntrySize * k; }

// An entry whose box id tells where it came from.
inline tagTimeIndex MakeEntry(int32_t time, int32_t boxId, uint8_t camera = 0, uint8_t value = 0) {
  tagTimeIndex e{};
  e.lBoxID = boxId;
  e.frameID.lTime = time;
  e.frameID.byCamera = camera;
  e.dwItemNo = static_cast<uint32_t>(boxId) + 1;
  if (camera < kCameraCount) e.abyCamera[camera] = value;
  return e;
}

// The bytes of an event index file of `slots` slots and a `tail` of unused bytes.
class IndexFileImage {
 public:
  IndexFileImage(uint32_t slots, uint32_t tail = 0, int32_t kind = kIndexKindTime)
      : bytes_(kIndexHeaderSize + kIndexEntrySize * slots + tail, 0) {
    tagTIMEEVENTINDEXHEADER h{};
    h.dwMagic = kIndexMagic;
    h.guidSite = kIndexSite;
    h.lIdentify = 77;
    h.lKind = kind;
    h.dwStartPos = kIndexFirstSlot;
    h.dwEndPos = kIndexFirstSlot;
    SetHeader(h);
  }

  // A ring holding `times` oldest first from slot `startSlot` on, wrapping after the last slot;
  // entry i has box id i. Needs times.size() < slots.
  static IndexFileImage Ring(uint32_t slots, uint32_t startSlot, const std::vector<int32_t>& times,
                             uint32_t tail = 0) {
    IndexFileImage image(slots, tail);
    const uint32_t count = static_cast<uint32_t>(times.size());
    for (uint32_t i = 0; i < count; ++i)
      image.SetEntry((startSlot + i) % slots, MakeEntry(times[i], static_cast<int32_t>(i)));
    uint32_t endSlot = startSlot + count;
    if (endSlot > slots) endSlot -= slots;
    tagTIMEEVENTINDEXHEADER h = image.header();
    h.dwStartPos = SlotPos(startSlot);
    h.dwEndPos = SlotPos(endSlot);
    image.SetHeader(h);
    return image;
  }

  tagTIMEEVENTINDEXHEADER header() const {
    tagTIMEEVENTINDEXHEADER h;
    std::memcpy(&h, bytes_.data(), sizeof(h));
    return h;
  }
  void SetHeader(const tagTIMEEVENTINDEXHEADER& h) { std::memcpy(bytes_.data(), &h, sizeof(h)); }
  void SetPositions(uint32_t start, uint32_t end) {
    tagTIMEEVENTINDEXHEADER h = header();
    h.dwStartPos = start;
    h.dwEndPos = end;
    SetHeader(h);
  }
  void SetEntry(uint32_t slot, const tagTimeIndex& e) {
    std::memcpy(bytes_.data() + SlotPos(slot), &e, sizeof(e));
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

  void Save(const std::string& hostPath) const {
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes_.data()),
              static_cast<std::streamsize>(bytes_.size()));
  }

 private:
  std::vector<uint8_t> bytes_;
};

inline std::vector<uint8_t> ReadHostFile(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

inline tagTIMEEVENTINDEXHEADER ReadHostHeader(const std::string& hostPath) {
  tagTIMEEVENTINDEXHEADER h{};
  std::vector<uint8_t> bytes = ReadHostFile(hostPath);
  if (bytes.size() >= sizeof(h)) std::memcpy(&h, bytes.data(), sizeof(h));
  return h;
}

// A manager whose protected searches, cursor and lock a test can reach.
class ProbedIndexManager : public CIndexManager {
 public:
  using CIndexManager::_GetIndexFileEndPosition;
  using CIndexManager::_GetIndexPosition;
  using CIndexManager::_IsFileEnd;
  using CIndexManager::_IsIndexOpen;
  using CIndexManager::CIndexManager;
  using CIndexManager::IndexBinarySearch;
  using CIndexManager::IndexSearch;

  // The outcome of one search and where it left the manager.
  struct SearchResult {
    int32_t outcome = -1;
    tagTimeIndex entry{};
    int64_t cursor = -1;
  };

  // Runs f(this) inside a locked section with the file open; false when it cannot be opened.
  template <typename F>
  bool WithOpenFile(F&& f) {
    LockedFile section(this);
    if (section.Open() != rc::kOk) return false;
    f();
    return true;
  }

  SearchResult Search(int32_t requested, bool backward, int exact = 0) {
    SearchResult r;
    WithOpenFile([&] {
      r.outcome = IndexSearch(requested, backward, exact);
      r.entry = m_curIndex;
      r.cursor = _GetCursor();
    });
    return r;
  }

  int64_t cursor() { return _GetCursor(); }
  void MoveCursorTo(int64_t offset) { _SeekCursor(offset); }
  tagTimeIndex& curIndex() { return m_curIndex; }
  uint32_t ReadEntryAt(int64_t offset, tagTimeIndex* out) { return _ReadEntryAt(offset, out); }
  CCriticalSection& lock() { return m_csLock; }
};

}  // namespace dvrtest
