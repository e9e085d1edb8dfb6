#include "eventindex/RingCheck.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "box/BoxIndexFile.h"
#include "format/ResultCodes.h"
#include "outside/FileIO.h"
#include "platform/FileException.h"
#include "platform/Text.h"

namespace dvr {

namespace {

constexpr uint32_t kReadFlags = CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary;
// Ring entries read at a time.
constexpr uint32_t kChunkEntries = 1024;

bool SameSite(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

bool SameFrame(const tagBOX_FRAMEID& a, const tagBOX_FRAMEID& b) {
  return a.lTime == b.lTime && a.byCamera == b.byCamera && a.byFrameCount == b.byFrameCount;
}

// "1 event names", "2 events name".
std::string EventsName(uint64_t n) {
  return std::to_string(n) + (n == 1 ? " event names" : " events name");
}

// A ring position lies on a slot boundary between the first slot and `ringEnd`.
bool OnSlotBoundary(uint32_t position, uint32_t ringEnd) {
  return position >= kIndexFirstSlot && position <= ringEnd &&
         (position - kIndexFirstSlot) % kIndexEntrySize == 0;
}

uint32_t SlotOf(uint32_t position) { return (position - kIndexFirstSlot) / kIndexEntrySize; }

// The ring end of a file of `length` bytes (at least kIndexMinFileLength), its slots bounded to
// the offsets a ring's positions can name.
uint32_t RingEndOf(int64_t length) {
  const uint32_t slots =
      static_cast<uint32_t>(std::min<int64_t>((length - kIndexHeaderSize) / kIndexEntrySize,
                                              (UINT32_MAX - kIndexHeaderSize) / kIndexEntrySize));
  return kIndexFirstSlot + kIndexEntrySize * slots;
}

// The findings of one ring file; they name its slots.
class RingReport {
 public:
  RingReport(Findings* findings, std::string file) : findings_(findings), file_(std::move(file)) {}
  void Add(const std::string& what) { findings_->Add(file_, -1, what); }
  void AddAt(uint32_t slot, const std::string& what) { findings_->Add(file_, slot, what); }
  int count() const { return findings_->CountOf(file_); }
  const std::string& file() const { return file_; }

 private:
  Findings* findings_;
  std::string file_;
};

void CheckRingHeader(const tagTIMEEVENTINDEXHEADER& header, int kind, const GUID& site,
                     RingReport* report) {
  if (header.dwMagic != kIndexMagic)
    report->Add("dwMagic " + HexText(header.dwMagic) + " is not " + HexText(kIndexMagic));
  if (header.lKind != kind)
    report->Add(
        StrFormat("lKind %d is not %d, the kind of %s", header.lKind, kind, kIndexFileNames[kind]));
  if (!SameSite(header.guidSite, site))
    report->Add("guidSite " + SiteText(header.guidSite) + " is not the folder's site " +
                SiteText(site));
}

// The ring positions lie on its slots: the start on a slot, the end on a slot or at the ring
// end, and a wrapped ring ends past its first slot. False when they do not.
bool CheckRingPointers(uint32_t start, uint32_t end, uint32_t ringEnd, RingReport* report) {
  bool sound = true;
  if (!OnSlotBoundary(start, ringEnd) || start == ringEnd) {
    report->Add(StrFormat("dwStartPos %u is off the ring's slots (offsets %u to %u in steps of %u)",
                          start, kIndexFirstSlot, ringEnd - kIndexEntrySize, kIndexEntrySize));
    sound = false;
  }
  if (!OnSlotBoundary(end, ringEnd)) {
    report->Add(StrFormat("dwEndPos %u is off the ring's slots (offsets %u to %u in steps of %u)",
                          end, kIndexFirstSlot, ringEnd, kIndexEntrySize));
    sound = false;
  }
  if (sound && start > end && end == kIndexFirstSlot) {
    report->Add(StrFormat("dwEndPos %u with dwStartPos %u: a wrapped ring ends past its first slot",
                          end, start));
    sound = false;
  }
  return sound;
}

// Reads index records of the site's boxes by box id, keeping the last box's index file open,
// since the entries of a ring name the boxes in turn.
class RecordLookup {
 public:
  RecordLookup(Env* env, const BoxIndexLocator& locate) : locate_(locate), file_(env) {}

  // kUncounted: the box's header does not count the record (yet).
  enum class Found { kNoBox, kBeyondEnd, kUncounted, kRecord };

  // Record k of the box that carries `boxId`.
  Found Read(int32_t boxId, int64_t k, tagBOX_INDEX* record) {
    const std::string path = locate_(boxId);
    if (path.empty()) return Found::kNoBox;
    if (path != openPath_) {
      file_.Close();
      openPath_.clear();
      if (!file_.Open(path, kReadFlags)) return Found::kBeyondEnd;
      openPath_ = path;
      counted_ = CountedRecords();
      countRead_ = false;
    }
    // The box may have grown since its header was read: it is read once more.
    if (k >= counted_ && !countRead_) {
      counted_ = CountedRecords();
      countRead_ = true;
    }
    if (k >= counted_) return Found::kUncounted;
    BoxIndexFile index(file_);
    return index.ReadRecord(k, record) == RecordExtent::kWhole ? Found::kRecord : Found::kBeyondEnd;
  }

 private:
  // The records the open index file counts; 0 for a short header.
  int64_t CountedRecords() {
    tagBOX_FILE_INDEXHDR header{};
    file_.Seek(0, CFile::begin);
    if (file_.Read(&header, sizeof(header)) < sizeof(header)) return 0;
    return BoxIndexFile<CFile>(file_).CountedRecords(header);
  }

  const BoxIndexLocator& locate_;
  CFileIO file_;
  std::string openPath_;
  int64_t counted_ = 0;
  bool countRead_ = false;
};

// Checks the entries of a ring in ring order: their times do not go back, and each names a
// record of a box of the site that holds its frame. Uncounted and leftover entries are counted
// per box rather than listed.
class EntryWalk {
 public:
  EntryWalk(RecordLookup* lookup, RingReport* report, int32_t writeBox)
      : lookup_(lookup), report_(report), writeBox_(writeBox) {}

  EntryVerdict Check(uint32_t slot, const tagTimeIndex& entry) {
    EntryVerdict verdict = EntryVerdict::kSound;
    if (!first_ && entry.frameID.lTime < previousTime_) {
      report_->AddAt(slot, StrFormat("slot %u: lTime %d is before the previous entry's %d", slot,
                                     entry.frameID.lTime, previousTime_));
      verdict = EntryVerdict::kDamaged;
    }
    first_ = false;
    previousTime_ = entry.frameID.lTime;
    tagBOX_INDEX record{};
    const auto found = entry.dwItemNo == 0
                           ? RecordLookup::Found::kBeyondEnd
                           : lookup_->Read(entry.lBoxID, int64_t{entry.dwItemNo} - 1, &record);
    if (found == RecordLookup::Found::kNoBox) {
      report_->AddAt(slot,
                     StrFormat("slot %u: lBoxID %d names no box of the site", slot, entry.lBoxID));
      return EntryVerdict::kDamaged;
    }
    if (found == RecordLookup::Found::kBeyondEnd) {
      report_->AddAt(slot, StrFormat("slot %u: dwItemNo %u is not a record of box %d", slot,
                                     entry.dwItemNo, entry.lBoxID));
      return EntryVerdict::kDamaged;
    }
    if (verdict == EntryVerdict::kDamaged) return verdict;
    if (found == RecordLookup::Found::kUncounted) {
      if (entry.lBoxID == writeBox_) {
        ++uncounted_[entry.lBoxID];
        return EntryVerdict::kUncounted;
      }
      ++pastCount_[entry.lBoxID];
      return EntryVerdict::kLeftover;
    }
    if (record.dwItemNo != entry.dwItemNo || !SameFrame(record.frameID, entry.frameID)) {
      // A resumed recording writes the records from its box's count on again, with frames newer
      // than every event before it.
      if (record.dwItemNo == entry.dwItemNo && record.frameID.lTime > entry.frameID.lTime) {
        ++rewritten_[entry.lBoxID];
        return EntryVerdict::kLeftover;
      }
      report_->AddAt(slot, StrFormat("slot %u: frame %s is not record %u of box %d, which holds %s",
                                     slot, FrameText(entry.frameID).c_str(), entry.dwItemNo,
                                     entry.lBoxID, FrameText(record.frameID).c_str()));
      return EntryVerdict::kDamaged;
    }
    return EntryVerdict::kSound;
  }

  // Per box id: entries beyond the write box's count, beyond another box's count, and at
  // records written again.
  const std::map<int32_t, uint64_t>& uncounted() const { return uncounted_; }
  const std::map<int32_t, uint64_t>& pastCount() const { return pastCount_; }
  const std::map<int32_t, uint64_t>& rewritten() const { return rewritten_; }

 private:
  RecordLookup* lookup_;
  RingReport* report_;
  int32_t writeBox_;
  bool first_ = true;
  int32_t previousTime_ = 0;
  std::map<int32_t, uint64_t> uncounted_;
  std::map<int32_t, uint64_t> pastCount_;
  std::map<int32_t, uint64_t> rewritten_;
};

using SlotVisit = std::function<void(uint32_t slot, const tagTimeIndex& entry)>;

// Reads the slots from offset `from` to `to` a chunk at a time and hands each entry to `visit`.
// False when the file ends early.
bool WalkSlots(CFile& file, uint32_t from, uint32_t to, const SlotVisit& visit,
               RingReport* report) {
  std::vector<tagTimeIndex> chunk;
  for (uint32_t at = from; at + kIndexEntrySize <= to;) {
    const uint32_t want = std::min<uint32_t>((to - at) / kIndexEntrySize, kChunkEntries);
    chunk.resize(want);
    file.Seek(at, CFile::begin);
    const uint32_t read = file.Read(chunk.data(), want * kIndexEntrySize) / kIndexEntrySize;
    for (uint32_t i = 0; i < read; ++i) visit(SlotOf(at) + i, chunk[i]);
    if (read < want) {
      report->Add(
          StrFormat("the slots from offset %u cannot be read whole", at + read * kIndexEntrySize));
      return false;
    }
    at += want * kIndexEntrySize;
  }
  return true;
}

// The entries run from start to end, or to the ring end and on from the first slot to end when
// the ring has wrapped. False when the file ends early.
bool WalkRing(CFile& file, uint32_t start, uint32_t end, uint32_t ringEnd, const SlotVisit& visit,
              RingReport* report) {
  if (start <= end) return WalkSlots(file, start, end, visit, report);
  return WalkSlots(file, start, ringEnd, visit, report) &&
         WalkSlots(file, kIndexFirstSlot, end, visit, report);
}

// The lines of the entries that are not damage, one per box.
void AddCountedEntries(const EntryWalk& walk, const std::string& file, RingFindings* found) {
  for (const auto& [box, n] : walk.uncounted()) {
    found->uncounted.push_back(
        {file, -1,
         EventsName(n) +
             StrFormat(" records that box %d, the box being written, does not count yet", box)});
    found->uncountedEvents += n;
  }
  for (const auto& [box, n] : walk.pastCount()) {
    found->leftovers.push_back(
        {file, -1,
         EventsName(n) +
             StrFormat(" records beyond the count of box %d, which is no longer written", box)});
    found->leftoverEvents += n;
  }
  for (const auto& [box, n] : walk.rewritten()) {
    found->leftovers.push_back(
        {file, -1,
         EventsName(n) +
             StrFormat(" records of box %d that a resumed recording wrote again", box)});
    found->leftoverEvents += n;
  }
}

}  // namespace

RingCheck::RingCheck(Env* env, const GUID& site, BoxIndexLocator locate, int32_t writeBox)
    : env_(env), site_(site), locate_(std::move(locate)), writeBox_(writeBox) {}

RingFindings RingCheck::Check(const std::string& folder, int kind) {
  const std::string path = folder + "\\" + kIndexFileNames[kind];
  RingFindings found;
  RingReport report(&found.damages, path);
  FindData info;
  if (!env_->GetFileInfo(path, &info)) {
    report.Add("the event index file is missing");
    found.state = RingFindings::State::kMissing;
    return found;
  }
  CFileIO file(env_);
  try {
    if (!file.Open(path, kReadFlags)) {
      report.Add("cannot be opened");
      return found;
    }
    const int64_t length = file.GetLength();
    tagTIMEEVENTINDEXHEADER header{};
    const uint32_t got = file.Read(&header, sizeof(header));
    if (got < sizeof(header)) {
      report.Add(StrFormat("the header is short: %u of %u bytes", got, kIndexHeaderSize));
      return found;
    }
    CheckRingHeader(header, kind, site_, &report);
    const bool headerSound = report.count() == 0;
    if (length < kIndexMinFileLength) {
      report.Add(StrFormat("%lld bytes cannot hold a ring of two slots (%u bytes)",
                           static_cast<long long>(length), kIndexMinFileLength));
      return found;
    }
    const uint32_t ringEnd = RingEndOf(length);
    if (!CheckRingPointers(header.dwStartPos, header.dwEndPos, ringEnd, &report)) return found;

    RecordLookup lookup(env_, locate_);
    EntryWalk walk(&lookup, &report, writeBox_);
    bool dropSome = false;
    const SlotVisit visit = [&](uint32_t slot, const tagTimeIndex& entry) {
      const EntryVerdict verdict = walk.Check(slot, entry);
      dropSome = dropSome || verdict != EntryVerdict::kSound;
      found.damagedEntries = found.damagedEntries || verdict == EntryVerdict::kDamaged;
    };
    const bool whole = WalkRing(file, header.dwStartPos, header.dwEndPos, ringEnd, visit, &report);
    if (headerSound && whole)
      found.state = dropSome ? RingFindings::State::kEntriesToDrop : RingFindings::State::kSound;
    AddCountedEntries(walk, path, &found);
  } catch (const CFileException& e) {
    report.Add(std::string("a read failed: ") + e.what());
    found.state = RingFindings::State::kUnreadable;
  }
  return found;
}

int32_t RingCheck::VisitEntries(const std::string& path, const EntryVisit& visit) {
  CFileIO file(env_);
  if (!file.Open(path, kReadFlags)) return rc::kFileOpenFailed;
  tagTIMEEVENTINDEXHEADER header{};
  const int64_t length = file.GetLength();
  if (file.Read(&header, sizeof(header)) < sizeof(header) || length < kIndexMinFileLength)
    return rc::kShortRecord;
  const uint32_t ringEnd = RingEndOf(length);
  Findings scratch;  // the findings of a walk that only sorts the entries
  RingReport report(&scratch, path);
  if (!CheckRingPointers(header.dwStartPos, header.dwEndPos, ringEnd, &report))
    return rc::kShortRecord;
  RecordLookup lookup(env_, locate_);
  EntryWalk walk(&lookup, &report, writeBox_);
  WalkRing(
      file, header.dwStartPos, header.dwEndPos, ringEnd,
      [&](uint32_t slot, const tagTimeIndex& entry) { visit(entry, walk.Check(slot, entry)); },
      &report);
  return rc::kOk;
}

}  // namespace dvr
