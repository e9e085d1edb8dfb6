/*
 * Writes a fresh event index ring beside the old one and swaps it in by renaming. RebuildRing
 * takes the length from the files in the folder, opens a RingWriter on the new ring, feeds it key
 * frames from the site's box index files and commits. The boxes are walked in ascending id with
 * one running time shared between them, so entries go in with times that do not go back. A writer
 * destroyed before its commit succeeds deletes the new ring.
 */
#include "app/RingRebuild.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "app/AppError.h"
#include "box/BoxIndexFile.h"
#include "format/BoxFormat.h"
#include "format/ResultCodes.h"
#include "outside/FileIO.h"
#include "platform/FindData.h"
#include "platform/Text.h"

namespace tool {

namespace {

constexpr uint32_t kReadFlags = CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary;
constexpr int64_t kChunkRecords = 1024;
constexpr int kMostAsideNames = 1000;

// A ring's offsets are signed 32-bit numbers wherever it is walked.
constexpr int64_t kMostRingLength = std::numeric_limits<int32_t>::max();

// Messages name files by host path; a path that does not resolve is shown as it was given.
std::string HostPathOf(dvr::Env* env, const std::string& path) {
  std::string host;
  return env->ResolveHostPath(path, &host) ? host : path;
}

bool Exists(dvr::Env* env, const std::string& path) {
  dvr::FindData info;
  return env->GetFileInfo(path, &info);
}

// The length of a file that can hold a ring; 0 for one that cannot or is not there.
int64_t UsableRingLength(dvr::Env* env, const std::string& path) {
  dvr::FindData info;
  // A directory that bears the ring's name counts as no ring, just like a missing file.
  if (!env->GetFileInfo(path, &info) || (info.attributes & dvr::kAttributeDirectory)) return 0;
  const int64_t length = static_cast<int64_t>(info.size);
  return length >= kIndexMinFileLength && length <= kMostRingLength ? length : 0;
}

// The first "<path>.damaged", "<path>.damaged.2", ... that is not taken.
std::string FreeAsideName(dvr::Env* env, const std::string& path) {
  for (int n = 1; n <= kMostAsideNames; ++n) {
    // The first try is the bare ".damaged", so the numbered names begin at ".damaged.2" and the
    // last one tried is ".damaged.1000".
    const std::string name = path + ".damaged" + (n == 1 ? "" : "." + std::to_string(n));
    if (!Exists(env, name)) return name;
  }
  Fail("no free name to keep " + HostPathOf(env, path) +
       " aside: " + std::to_string(kMostAsideNames) + " damaged rings are kept there already");
}

// A box of the folder as its index header names it.
struct HeldBox {
  int32_t id = 0;
  std::string indexPath;
};

std::vector<HeldBox> BoxesOfTheSite(dvr::Env* env, const GUID& site, const std::string& folder) {
  std::vector<dvr::FindData> entries;
  env->FindFiles(folder + "\\*.bix", &entries);
  std::vector<HeldBox> boxes;
  for (const dvr::FindData& entry : entries) {
    if (entry.attributes & dvr::kAttributeDirectory) continue;
    const std::string path = folder + "\\" + entry.name;
    CFileIO file(env);
    // A box that cannot be opened, or whose header does not read, is passed over so that the
    // others still give their events.
    if (!file.Open(path, kReadFlags)) continue;
    tagBOX_FILE_INDEXHDR header{};
    dvr::BoxIndexFile index(file);
    if (index.ReadHeader(&header) != rc::kOk) continue;
    if (std::memcmp(&header.guidSite, &site, sizeof(GUID)) != 0) continue;
    // The id comes from the header, not from the file name, and is what the sort and the ring
    // entries use.
    boxes.push_back({header.lBoxID, path});
  }
  // The order decides which events survive: AddTimeEventsOfBox drops records older than the last
  // event added, so a newer box walked first would shut out the older ones.
  std::sort(boxes.begin(), boxes.end(),
            [](const HeldBox& a, const HeldBox& b) { return a.id < b.id; });
  return boxes;
}

// Adds the Time events of one box's records; `lastTime` is the time of the last event added
// before, which no event may go below.
uint32_t AddTimeEventsOfBox(dvr::Env* env, const HeldBox& box, int32_t* lastTime,
                            RingWriter* writer) {
  CFileIO file(env);
  if (!file.Open(box.indexPath, kReadFlags)) return 0;
  tagBOX_FILE_INDEXHDR header{};
  dvr::BoxIndexFile index(file);
  if (index.ReadHeader(&header) != rc::kOk) return 0;
  const int64_t count = index.CountedRecords(header);
  uint32_t added = 0;
  // One buffer serves all rounds: 2500 records are read as 1024, 1024 and 452, and a box of fewer
  // than 1024 gets a buffer of just its count.
  std::vector<tagBOX_INDEX> chunk(static_cast<size_t>(std::min(count, kChunkRecords)));
  for (int64_t k = 0; k < count; k += kChunkRecords) {
    const int64_t want = std::min(count - k, kChunkRecords);
    const int64_t got = index.ReadRecords(k, want, chunk.data());
    for (int64_t i = 0; i < got; ++i) {
      const tagBOX_INDEX& record = chunk[static_cast<size_t>(i)];
      // The expected place is k + i, counted over the whole box and not within the chunk.
      if (!dvr::HoldsItsNumber(k + i, record)) continue;
      const tagBOX_FRAMEID& id = record.frameID;
      // The camera check also guards the index into abyCamera below. An equal time passes: after
      // an event at 2000, a record at 2000 is added and one at 1999 is skipped.
      if (record.byKeyFrame != 1 || id.byCamera >= kCameraCount || id.lTime < *lastTime) continue;
      tagTimeIndex entry{};
      entry.lBoxID = box.id;
      entry.frameID = id;
      entry.dwItemNo = record.dwItemNo;
      entry.abyCamera[id.byCamera] = 1;
      writer->Add(entry);
      *lastTime = id.lTime;
      ++added;
    }
    // A short read ends this box; the events already added from it stay.
    if (got < want) break;
  }
  return added;
}

}  // namespace

// The members are initialized in the order the class declares them, so path_ must be built from
// folder_, because the parameter has been moved from by then.
RingWriter::RingWriter(dvr::Env* env, const GUID& site, std::string folder, int kind, int length)
    : env_(env),
      folder_(std::move(folder)),
      path_(folder_ + "\\" + kIndexFileNames[kind]),
      newPath_(path_ + ".new"),
      ring_(env) {
  ExpectOk(CIndexManager::CreateRing(newPath_, site, 0, kind, length, env_),
           "making the event index file " + HostPathOf(env_, newPath_));
  ExpectOk(ring_.SetIndexFileName(newPath_), "opening " + HostPathOf(env_, newPath_));
}

// Runs on an exception out of Add or Commit too, which is how an abandoned ring gets removed.
RingWriter::~RingWriter() {
  if (!committed_) env_->DeleteFile(newPath_);
}

void RingWriter::Add(const tagTimeIndex& entry) {
  ExpectOk(ring_.AddIndex(entry), "adding an event to " + HostPathOf(env_, newPath_));
  ++added_;
}

std::string RingWriter::Commit(bool setAside) {
  // The entries must be durable before any rename, or a crash could leave the ring's own name on a
  // file whose contents never reached the disk.
  ExpectOk(ring_.Flush(), "making " + HostPathOf(env_, newPath_) + " durable");
  std::string aside;
  if (setAside && Exists(env_, path_)) {
    aside = FreeAsideName(env_, path_);
    if (!env_->RenameFile(path_, aside))
      Fail("the damaged ring " + HostPathOf(env_, path_) + " cannot be kept aside as " +
           HostPathOf(env_, aside));
  }
  if (!env_->RenameFile(newPath_, path_))
    Fail("the rebuilt ring " + HostPathOf(env_, newPath_) + " cannot be put in place of " +
         HostPathOf(env_, path_));
  // Set only after the rename succeeded, so a Commit that fails still has the destructor delete
  // the new file.
  committed_ = true;
  env_->SyncDirectory(folder_);
  return aside.empty() ? aside : HostPathOf(env_, aside);
}

int RingLengthFor(dvr::Env* env, const std::string& folder, int kind, int fallback) {
  const int64_t own = UsableRingLength(env, folder + "\\" + kIndexFileNames[kind]);
  if (own > 0) return static_cast<int>(own);
  CIndexManager time(env);
  const std::string timePath = folder + "\\" + kIndexFileNames[kIndexKindTime];
  // The Time ring lends its length only if it also opens as a ring, while the ring's own old file
  // is judged by its size alone, since it may be the damaged one.
  if (kind != kIndexKindTime && time.SetIndexFileName(timePath) == rc::kOk) {
    const int64_t length = UsableRingLength(env, timePath);
    if (length > 0) return static_cast<int>(length);
  }
  return fallback;
}

uint32_t AddEventsFromBoxes(dvr::Env* env, const GUID& site, const std::string& folder, int kind,
                            RingWriter* writer) {
  if (kind != kIndexKindTime) return 0;
  uint32_t added = 0;
  // The lowest possible start lets the first key frame in, whatever its time.
  int32_t lastTime = std::numeric_limits<int32_t>::min();
  for (const HeldBox& box : BoxesOfTheSite(env, site, folder))
    added += AddTimeEventsOfBox(env, box, &lastTime, writer);
  return added;
}

std::string RebuiltText(const RebuiltRing& ring) {
  if (ring.kind == kIndexKindTime)
    return dvr::StrFormat("rebuilt from the boxes with %u Time events", ring.events);
  std::string name = kIndexFileNames[ring.kind];
  name.resize(name.find('.'));
  return "made anew, empty: the boxes do not tell which frames were " + name + " events";
}

RebuiltRing RebuildRing(dvr::Env* env, const GUID& site, const std::string& folder, int kind,
                        int fallbackLength) {
  // The length is worked out before the writer exists and before Commit moves the old file aside,
  // while that file can still be measured.
  RingWriter writer(env, site, folder, kind, RingLengthFor(env, folder, kind, fallbackLength));
  AddEventsFromBoxes(env, site, folder, kind, &writer);
  RebuiltRing rebuilt;
  rebuilt.kind = kind;
  // Counts what the ring holds, not what was added: with 65536 slots, 70000 added events leave at
  // most 65535.
  rebuilt.events = writer.held();
  rebuilt.setAside = writer.Commit(true);
  return rebuilt;
}

}  // namespace tool
