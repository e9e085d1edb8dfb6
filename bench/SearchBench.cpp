// Time to frame: the total index manager's search of the Time ring against SQLite holding the
// same entries in an indexed table, opened for each query and kept open with a prepared
// statement.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "Store.h"
#include "Workloads.h"
#include "eventindex/IndexManager.h"
#include "eventindex/TotalIndexManager.h"
#include "format/ResultCodes.h"
#include "format/TimeIndex.h"
#include "platform/Time.h"

namespace bench {

namespace {

constexpr int32_t kFirstTime = 1700000000;
constexpr int32_t kSecondsApart = 2;  // an event every two seconds

// Writes a full, wrapped ring of `entries` entries: entry i has time kFirstTime + 2 i and lies
// in slot (oldest + i) mod slots, as a recorder that went round the ring leaves it.
void WriteRing(const std::string& hostPath, int64_t entries) {
  const int64_t slots = entries + 1;
  const int64_t oldest = slots / 3;
  std::vector<tagTimeIndex> ring(static_cast<size_t>(slots));
  for (int64_t i = 0; i < entries; ++i) {
    tagTimeIndex& e = ring[static_cast<size_t>((oldest + i) % slots)];
    e = tagTimeIndex{};
    e.lBoxID = static_cast<int32_t>(1 + i / 100000);
    e.frameID.lTime = kFirstTime + static_cast<int32_t>(i) * kSecondsApart;
    e.frameID.byCamera = static_cast<uint8_t>(i % 4);
    e.dwItemNo = static_cast<uint32_t>(1 + i % 100000);
  }
  tagTIMEEVENTINDEXHEADER header{};
  header.dwMagic = kIndexMagic;
  header.lKind = kIndexKindTime;
  header.dwStartPos = kIndexFirstSlot + static_cast<uint32_t>(oldest) * kIndexEntrySize;
  header.dwEndPos =
      kIndexFirstSlot + static_cast<uint32_t>((oldest + entries) % slots) * kIndexEntrySize;
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(&header), sizeof(header));
  out.write(reinterpret_cast<const char*>(ring.data()),
            static_cast<std::streamsize>(ring.size() * sizeof(tagTimeIndex)));
  if (!out) throw std::runtime_error("ring " + hostPath);
}

// Waits until the file's last change lies the search cache's margin behind the clock, so that
// the rounds measure searches of a ring that is not being written, as playback of an earlier
// hour searches it; a ring changed within the margin is searched from the file.
void WaitUntilSettled(dvr::Env* env, const std::string& path) {
  dvr::FileStamp stamp;
  if (!env->GetFileStamp(path, &stamp)) throw std::runtime_error("stamp " + path);
  constexpr int64_t kMillisecond = 1000 * 1000;
  const int64_t settled = stamp.changeNs + CIndexManager::kSearchCacheMarginNs + kMillisecond;
  const int64_t wait = settled - dvr::GetWallClockNs();
  if (wait > 0) dvr::Sleep(static_cast<uint32_t>(wait / kMillisecond + 1));
}

void Check(int code, sqlite3* db, const char* what) {
  if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

constexpr char kQuery[] =
    "SELECT box, time, camera, item FROM events WHERE time >= ?1 ORDER BY time LIMIT 1";

void WriteDatabase(const std::string& path, int64_t entries) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db, "open");
  Check(sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; CREATE TABLE events(box INTEGER, time INTEGER, "
                     "camera INTEGER, item INTEGER); BEGIN;",
                     nullptr, nullptr, nullptr),
        db, "create");
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO events VALUES(?1, ?2, ?3, ?4)", -1, &insert, nullptr),
        db, "prepare");
  for (int64_t i = 0; i < entries; ++i) {
    sqlite3_bind_int(insert, 1, static_cast<int>(1 + i / 100000));
    sqlite3_bind_int64(insert, 2, kFirstTime + i * kSecondsApart);
    sqlite3_bind_int(insert, 3, static_cast<int>(i % 4));
    sqlite3_bind_int(insert, 4, static_cast<int>(1 + i % 100000));
    Check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Check(sqlite3_exec(db, "COMMIT; CREATE INDEX events_time ON events(time);", nullptr, nullptr,
                     nullptr),
        db, "index");
  sqlite3_close(db);
}

class SearchFixture : public Fixture {
 public:
  SearchFixture(const Params& params, int64_t entries) : store_(params.dir), entries_(entries) {
    const std::string ring = store_.hostFolder() + "/Time.inx";
    dbPath_ = params.dir + "/events.db";
    if (!DataReady(params.dir)) {
      WriteRing(ring, entries);
      WriteDatabase(dbPath_, entries);
      MarkDataReady(params.dir);
    }
    WaitUntilSettled(store_.env(), store_.folder() + "\\Time.inx");
    total_ = std::make_unique<CTotalIndexManager>(store_.env());
    total_->AddIndexFile(store_.folder() + "\\Time.inx", kIndexKindTime);
    // A copy of the ring that each run of its side changes first, as a recorder changes the
    // ring it records into: its searches read the file.
    std::filesystem::create_directories(store_.hostFolder() + "/recent");
    recentHostPath_ = store_.hostFolder() + "/recent/Time.inx";
    std::filesystem::copy_file(ring, recentHostPath_,
                               std::filesystem::copy_options::overwrite_existing);
    recent_ = std::make_unique<CTotalIndexManager>(store_.env());
    recent_->AddIndexFile(store_.folder() + "\\recent\\Time.inx", kIndexKindTime);
    Check(sqlite3_open_v2(dbPath_.c_str(), &warm_, SQLITE_OPEN_READONLY, nullptr), warm_, "open");
    Check(sqlite3_prepare_v2(warm_, kQuery, -1, &warmQuery_, nullptr), warm_, "prepare");
    std::mt19937 random(11);
    std::uniform_int_distribution<int64_t> pick(0, (entries - 1) * kSecondsApart - 60);
    for (int i = 0; i < 4096; ++i)
      times_.push_back(kFirstTime + static_cast<int32_t>(pick(random)));
  }
  ~SearchFixture() override {
    sqlite3_finalize(warmQuery_);
    sqlite3_close(warm_);
  }

  // Sides: the library; warm SQLite; SQLite opened per query; the library on a ring changed
  // just before.
  void Run(int side, int64_t units) override {
    if (side == 3) TouchRecentRing();
    for (int64_t i = 0; i < units; ++i) {
      const int32_t t = times_[static_cast<size_t>(next_++ % times_.size())];
      int32_t found = side == 0   ? SearchLibrary(*total_, t)
                      : side == 1 ? SearchWarm(t)
                      : side == 2 ? SearchCold(t)
                                  : SearchLibrary(*recent_, t);
      // Every side must find an entry of the requested minute (the library takes any one of
      // them, the query the earliest); each minute holds 30.
      if (found / 60 != t / 60)
        throw std::runtime_error("search of " + std::to_string(t) + " on side " +
                                 std::to_string(side) + " found " + std::to_string(found));
    }
  }

 private:
  static int32_t SearchLibrary(CTotalIndexManager& indexes, int32_t t) {
    tagTimeIndex out{};
    if (indexes.Search(t, &out, 1, kIndexKindTime) != rc::kOk) throw std::runtime_error("Search");
    return out.frameID.lTime;
  }

  // Writes the copy's header again as it stands: the file is unchanged but for its times.
  void TouchRecentRing() {
    const int fd = ::open(recentHostPath_.c_str(), O_RDWR);
    if (fd < 0) throw std::runtime_error("open " + recentHostPath_);
    tagTIMEEVENTINDEXHEADER header;
    const bool ok = ::pread(fd, &header, sizeof header, 0) == sizeof header &&
                    ::pwrite(fd, &header, sizeof header, 0) == sizeof header;
    ::close(fd);
    if (!ok) throw std::runtime_error("touch " + recentHostPath_);
  }

  static int32_t Step(sqlite3* db, sqlite3_stmt* query, int32_t t) {
    sqlite3_bind_int64(query, 1, t / 60 * 60);
    Check(sqlite3_step(query), db, "step");
    const int32_t found = sqlite3_column_int(query, 1);
    sqlite3_reset(query);
    return found;
  }

  int32_t SearchWarm(int32_t t) { return Step(warm_, warmQuery_, t); }

  int32_t SearchCold(int32_t t) {
    sqlite3* db = nullptr;
    Check(sqlite3_open_v2(dbPath_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db, "open");
    sqlite3_stmt* query = nullptr;
    Check(sqlite3_prepare_v2(db, kQuery, -1, &query, nullptr), db, "prepare");
    const int32_t found = Step(db, query, t);
    sqlite3_finalize(query);
    sqlite3_close(db);
    return found;
  }

  Store store_;
  int64_t entries_;
  std::string dbPath_;
  std::unique_ptr<CTotalIndexManager> total_;
  std::string recentHostPath_;
  std::unique_ptr<CTotalIndexManager> recent_;
  sqlite3* warm_ = nullptr;
  sqlite3_stmt* warmQuery_ = nullptr;
  std::vector<int32_t> times_;
  int64_t next_ = 0;
};

Case SearchCase(int64_t entries, const char* label, int64_t units) {
  Case c;
  c.id = std::string("search") + label;
  c.name = std::string("time search, ring of ") + label + " entries";
  c.unit = "search";
  c.library = "CTotalIndexManager::Search (Time)";
  c.baselines = {"SQLite, warm prepared statement", "SQLite, opened per query",
                 "CTotalIndexManager::Search on a ring changed within 2 s"};
  c.goals = {1.0, 0, 0};
  // The last row: a ring being recorded into is searched from the file.
  c.pairs = {{0, 1, 1.0}, {0, 2, 0}, {3, 1, 0}};
  c.units = units;
  c.probeUnits = 300;
  c.callgrind = entries <= 100000;
  c.make = [entries](const Params& p) { return std::make_unique<SearchFixture>(p, entries); };
  return c;
}

}  // namespace

std::vector<Case> SearchCases(bool quick) {
  const int64_t units = quick ? 2000 : 8000;
  return {SearchCase(10000, "10k", units), SearchCase(100000, "100k", units),
          SearchCase(1000000, "1M", units)};
}

}  // namespace bench
