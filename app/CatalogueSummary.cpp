/*
 * Gathers the catalogue, opens each box's index file and reads the header plus the first and last
 * record for the box's span. A box that cannot be read keeps the reason in its problem text, so
 * the others are still summarized. TotalOf then adds up sizes and records of all boxes but takes
 * the span from those without a problem.
 */
#include "app/CatalogueSummary.h"

#include <algorithm>

#include "box/BoxIndexFile.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/TotalIndexManager.h"
#include "format/ResultCodes.h"

namespace tool {

namespace {

// A record that cannot be fetched is skipped and the walk goes on; an empty catalogue gives an
// empty list.
std::vector<tagBOX_INFORMATION> CatalogueRecords(CConstitutionData& catalogue) {
  std::vector<tagBOX_INFORMATION> records;
  POSITION pos = 0;
  if (catalogue.GetFirstItemPos(&pos) != rc::kOk) return records;
  do {
    tagBOX_INFORMATION record{};
    if (catalogue.GetPositionItem(&pos, &record) == rc::kOk) records.push_back(record);
  } while (catalogue.GetNextItemPos(&pos) == rc::kOk);
  return records;
}

uint64_t FileSize(dvr::Env* env, const std::string& path) {
  dvr::FindData info;
  // A file that cannot be found counts as 0 bytes, so a lost one does not stop the summary.
  return env->GetFileInfo(path, &info) ? info.size : 0;
}

// The space a file takes: less than its length where a box file was made long and not yet
// filled.
uint64_t SpaceUsed(dvr::Env* env, const std::string& path) {
  uint64_t bytes = 0;
  return env->GetSpaceUsed(path, &bytes) ? bytes : 0;
}

BoxSummary Summarize(dvr::Env* env, const tagBOX_INFORMATION& info) {
  BoxSummary box;
  box.info = info;
  box.indexBytes = FileSize(env, box.basePath() + ".bix");
  box.dataBytes = FileSize(env, box.basePath() + ".box");
  box.usedBytes = SpaceUsed(env, box.basePath() + ".bix") + SpaceUsed(env, box.basePath() + ".box");
  CFileIO file(env);
  try {
    // The sizes are taken before this, so a box with a damaged index still reports them.
    box.problem = OpenIndex(&file, box, &box.header);
    if (!box.problem.empty()) return box;
    dvr::BoxIndexFile index(file);
    box.records = index.CountedRecords(box.header);
    if (box.records > 0) {
      tagBOX_INDEX record;
      index.ReadRecord(0, &record);
      box.firstTime = record.frameID.lTime;
      index.ReadRecord(box.records - 1, &record);
      box.lastTime = record.frameID.lTime;
      // Widening before the addition keeps a sum beyond 32 bits whole, such as 4294967000 + 1000.
      box.dataWritten = uint64_t{record.dwDataOffset} + record.dwDataSize;
    }
  } catch (const CFileException& e) {
    // Fields filled before the exception stay as they are, so records may be set although there is
    // a problem.
    box.problem = std::string("unreadable: ") + e.what();
  }
  return box;
}

}  // namespace

// On success the file stays open, which lets Summarize read records through it.
std::string OpenIndex(CFileIO* file, const BoxSummary& box, tagBOX_FILE_INDEXHDR* header) {
  if (!file->Open(box.basePath() + ".bix", CFile::modeRead | CFile::typeBinary))
    return "index file missing";
  dvr::BoxIndexFile index(*file);
  if (index.ReadHeader(header) != rc::kOk) return "index header damaged";
  return "";
}

std::vector<BoxSummary> SummarizeCatalogue(Store& store) {
  CConstitutionData catalogue(store.env());
  CTotalIndexManager indexes(store.env());
  store.GatherForViewing(&catalogue, &indexes);
  std::vector<BoxSummary> boxes;
  for (const tagBOX_INFORMATION& info : CatalogueRecords(catalogue))
    boxes.push_back(Summarize(store.env(), info));
  // By drive, then in catalogue (box id) order.
  std::stable_sort(boxes.begin(), boxes.end(),
                   [](const BoxSummary& a, const BoxSummary& b) { return a.drive() < b.drive(); });
  return boxes;
}

std::vector<int> CamerasOf(uint32_t mask) {
  std::vector<int> cameras;
  // Bit c stands for camera c + 1: a mask of 0x5 gives 1 and 3.
  for (int c = 0; c < kCameraCount; ++c)
    if (mask & (1u << c)) cameras.push_back(c + 1);
  return cameras;
}

CatalogueTotal TotalOf(const std::vector<BoxSummary>& boxes) {
  CatalogueTotal total;
  for (const BoxSummary& box : boxes) {
    total.records += box.records;
    total.bytes += box.indexBytes + box.dataBytes;
    total.usedBytes += box.usedBytes;
    if (box.problem.empty() && box.records > 0) {
      // A firstTime of 0 means none taken yet. Boxes spanning 100 to 200 and 50 to 150 give 50 to
      // 200.
      if (total.firstTime == 0 || box.firstTime < total.firstTime) total.firstTime = box.firstTime;
      if (box.lastTime > total.lastTime) total.lastTime = box.lastTime;
    }
  }
  return total;
}

}  // namespace tool
