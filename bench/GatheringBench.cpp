// Gathering the catalogue of one data folder: from its trusted box list file, by scanning every
// box's headers, and a plain loop that opens every .bix file and reads its 1080-byte header.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "Store.h"
#include "Workloads.h"
#include "box/BoxManagerLocalWriteReader.h"
#include "box/BoxManagerWriter.h"
#include "catalogue/ConstitutionData.h"
#include "format/ResultCodes.h"
#include "platform/SettingsStore.h"
#include "util/ZUtil.h"

namespace bench {

namespace {

constexpr int32_t kFirstTime = 1700000000;

class GatheringFixture : public Fixture {
 public:
  GatheringFixture(const Params& params, int boxes) : store_(params.dir), boxes_(boxes) {
    if (DataReady(params.dir)) return;
    for (int id = 1; id <= boxes; ++id)
      WriteBox(store_, id, 3, 64, 1, 30, kFirstTime + id * 60, false);
    CConstitutionData catalogue(store_.env());
    Gather(&catalogue);
    if (catalogue.SaveFileList() != rc::kOk) throw std::runtime_error("SaveFileList");
    MarkDataReady(params.dir);
  }

  // The trusted gathering needs the flag a save leaves; every gathering sets it back.
  void Before(int side) override { SetFlag(side == 0 ? "NO" : "YES"); }

  void Run(int side, int64_t units) override {
    for (int64_t done = 0; done < units; done += boxes_) {
      if (side == 2) {
        ReadHeaders();
        continue;
      }
      if (done > 0) SetFlag(side == 0 ? "NO" : "YES");
      CConstitutionData catalogue(store_.env());
      Gather(&catalogue);
    }
  }

 private:
  void SetFlag(const char* value) {
    CZUtil::SetRegValue(store_.env(), HKEY_LOCAL_MACHINE, dvr::kCatalogueSettingsKey,
                        dvr::kUpdateBoxListValue, value);
  }

  void Gather(CConstitutionData* catalogue) {
    GUID site = store_.site();
    if (catalogue->GatheringInformation(&site, "", "", "", nullptr, 0, nullptr, nullptr) != rc::kOk)
      throw std::runtime_error("gathering");
  }

  void ReadHeaders() {
    DIR* dir = ::opendir(store_.hostFolder().c_str());
    if (!dir) throw std::runtime_error("opendir");
    tagBOX_FILE_INDEXHDR header;
    int found = 0;
    while (dirent* entry = ::readdir(dir)) {
      const size_t length = std::strlen(entry->d_name);
      if (length < 4 || std::strcmp(entry->d_name + length - 4, ".bix") != 0) continue;
      const std::string path = store_.hostFolder() + "/" + entry->d_name;
      const int fd = ::open(path.c_str(), O_RDONLY);
      if (fd < 0) continue;
      if (::read(fd, &header, sizeof(header)) == sizeof(header)) ++found;
      ::close(fd);
    }
    ::closedir(dir);
    if (found != boxes_) throw std::runtime_error("headers");
  }

  Store store_;
  int boxes_;
};

Case GatheringCase(int boxes, const char* id, const char* label) {
  Case c;
  c.id = id;
  c.name = std::string("gathering ") + label + " boxes, one folder";
  c.unit = "box";
  c.library = "GatheringInformation, trusted Box.lst";
  c.baselines = {"GatheringInformation, scan of every box", "open + read 1080 bytes loop"};
  // The trusted list against the scan, and the scan against the plain loop.
  c.pairs = {Pair{0, 1, 20}, Pair{1, 2, 1 / 1.5}};
  c.units = boxes;
  // The probes build their boxes under strace or valgrind: the small folder only.
  c.probeUnits = boxes <= 1000 ? boxes : 0;
  c.make = [boxes](const Params& p) { return std::make_unique<GatheringFixture>(p, boxes); };
  return c;
}

}  // namespace

std::vector<Case> GatheringCases(bool quick) {
  std::vector<Case> cases = {GatheringCase(1000, "gather1k", "1k")};
  if (!quick) cases.push_back(GatheringCase(10000, "gather10k", "10k"));
  return cases;
}

int RunMemoryProbe(int side, int64_t records, const std::string& dir) {
  Store store(dir);
  if (side == 0) {
    WriteBox(store, 1, records, 16, 4, 30, kFirstTime);
  } else {
    // The writer's probe left the box in the same folder: this process only plays it.
    CBoxManagerLocalWriteReader reader(store.env());
    if (reader.LoadBox(store.BoxBase(1), CBoxManagerReader::kOpenRead) != rc::kOk)
      throw std::runtime_error("LoadBox");
    reader.SetCameraSelect(-1);
    reader.SetSensorSelect(-1);
    int32_t flags = CBoxManagerReader::kMoveForward | CBoxManagerReader::kMoveLoadFrame |
                    CBoxManagerReader::kMoveFromFirst | CBoxManagerReader::kMoveTestStart;
    int64_t played = 0;
    for (;;) {
      CZFrame* frame = nullptr;
      const int32_t result = reader.MoveFrame(flags, 0, nullptr, 0, nullptr, &frame);
      delete frame;
      if (result != rc::kOk) break;
      ++played;
      flags = CBoxManagerReader::kMoveForward | CBoxManagerReader::kMoveLoadFrame;
    }
    if (played != records) throw std::runtime_error("played " + std::to_string(played));
  }
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%ld\n", usage.ru_maxrss);
  return 0;
}

}  // namespace bench
