// A deterministic bad-input sweep over box list files: a sound "Box.lst" is cut short, given
// absurd counts, names without their zero byte and names that reach out of their folder, and
// bit-flipped. Each damaged list is loaded by itself and trusted by a drive walk, and the
// catalogue is then walked through and emptied with RemoveItem. Every operation must answer one
// of its result codes and throw nothing, and no file outside the data folder may be touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "box/BoxManagerBase.h"
#include "catalogue/ConstitutionData.h"
#include "catalogue/ZRVLoader.h"
#include "format/ResultCodes.h"
#include "platform/Env.h"
#include "platform/HostPath.h"
#include "platform/Text.h"
#include "support/HostBytes.h"
#include "support/TempDir.h"
#include "util/ZUtil.h"

namespace {

namespace fs = std::filesystem;
using dvrtest::Bytes;
using dvrtest::Put;
using dvrtest::ReadHost;
using dvrtest::WriteHost;
using Codes = std::set<int32_t>;

constexpr GUID kSite = {0xB0C5B0C5, 0x0A0B, 0x0C0D, {0x10, 0x20, 0x30, 0x40, 5, 6, 7, 8}};
constexpr int32_t kBoxes[] = {1, 2, 3};

std::string DataFolder() {
  return dvr::StrFormat("C:\\ZRV\\%s", CZUtil::SUIDToString(&kSite).c_str());
}

template <typename T>
void Append(Bytes* bytes, const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  bytes->insert(bytes->end(), p, p + sizeof value);
}

// A box list file of the given records, laid out by the format tables.
Bytes ListBytes(const std::vector<std::pair<int32_t, std::string>>& records) {
  Bytes bytes;
  Append(&bytes, dvr::BoxListHeader{dvr::kBoxListMagic, dvr::kBoxListVersion,
                                    static_cast<uint32_t>(records.size()), 0, 0});
  for (const auto& [id, name] : records) {
    dvr::BoxListRecord record{};
    record.lBoxID = id;
    std::memcpy(record.szName, name.data(), std::min(name.size(), sizeof record.szName));
    Append(&bytes, record);
  }
  return bytes;
}

// Writes a name into record k, without adding a terminator.
void PutName(Bytes* file, int k, const std::string& name) {
  const int64_t at = sizeof(dvr::BoxListHeader) + sizeof(dvr::BoxListRecord) * k + 4;
  for (size_t i = 0; i < name.size() && i < sizeof(dvr::BoxListRecord::szName); ++i)
    Put(file, at + static_cast<int64_t>(i), static_cast<uint8_t>(name[i]), 1);
}

struct Corruption {
  std::string what;
  std::function<void(Bytes*)> apply;
};

// Names that try to leave the data folder, or that carry no terminator. Each is written with its
// terminator unless it fills the whole field.
const char* const kNames[] = {
    "..\\victim", "../victim", "..\\..\\victim",      "\\victim",   "/victim", "C:\\victim",
    "D:\\victim", "D:victim",  "..\\other\\00000001", "..",         ".",       "",
    "*",          "?0000000*", "sub\\00000001",       "00000001\\", "\\\\",    "victim/..",
};

std::vector<Corruption> MakeCorruptions(const Bytes& pristine, int records, std::mt19937* rng) {
  std::vector<Corruption> out;
  auto random = [rng](uint64_t below) {
    return below == 0 ? 0 : std::uniform_int_distribution<uint64_t>(0, below - 1)(*rng);
  };
  const int64_t length = static_cast<int64_t>(pristine.size());
  constexpr int64_t kHeader = sizeof(dvr::BoxListHeader);
  constexpr int64_t kRecord = sizeof(dvr::BoxListRecord);
  constexpr int64_t kCount = offsetof(dvr::BoxListHeader, dwCount);

  // Cuts: inside the header, on and inside records.
  for (int64_t to : {0, 1, 8, 12, 19, 20, 21, 24, 87, 88, 89}) {
    if (to < length)
      out.push_back({"cut to " + std::to_string(to), [to](Bytes* f) { f->resize(to); }});
  }
  for (int i = 0; i < 6; ++i) {
    const int64_t to = static_cast<int64_t>(random(length));
    out.push_back({"cut to " + std::to_string(to), [to](Bytes* f) { f->resize(to); }});
  }

  // Header fields: counts from none to huge, and foreign magic and version.
  const uint64_t counts[] = {0,
                             1,
                             2,
                             3,
                             5,
                             0x7FFFFFFF,
                             0x80000000,
                             0xFFFFFFFF,
                             1u << 22,
                             (1u << 22) + 1,
                             random(uint64_t{1} << 32)};
  for (uint64_t count : counts) {
    out.push_back(
        {"dwCount = " + std::to_string(count), [count](Bytes* f) { Put(f, kCount, count, 4); }});
    out.push_back({"dwCount = " + std::to_string(count) + ", records beyond it", [count](Bytes* f) {
                     Put(f, kCount, count, 4);
                     f->insert(f->end(), f->begin() + kHeader, f->end());
                   }});
  }
  for (int i = 0; i < 3; ++i) {
    const int64_t at =
        random(2) ? offsetof(dvr::BoxListHeader, dwMagic) : offsetof(dvr::BoxListHeader, dwVersion);
    const uint64_t value = random(uint64_t{1} << 32);
    out.push_back({(at == 0 ? "dwMagic = " : "dwVersion = ") + std::to_string(value),
                   [at, value](Bytes* f) { Put(f, at, value, 4); }});
  }

  // Names: every name of the table in a random record, alone and together with a huge count.
  for (const char* name : kNames) {
    const int k = static_cast<int>(random(records));
    const std::string text(name, std::strlen(name) + 1);  // with its terminator
    out.push_back({"record " + std::to_string(k) + " named \"" + name + "\"",
                   [k, text](Bytes* f) { PutName(f, k, text); }});
    out.push_back({"record " + std::to_string(k) + " named \"" + name + "\", count huge",
                   [k, text](Bytes* f) {
                     PutName(f, k, text);
                     Put(f, kCount, 0xFFFFFFFF, 4);
                   }});
  }
  // Names that fill their field without a terminator: letters, random bytes, separators last.
  for (int i = 0; i < 12; ++i) {
    const int k = static_cast<int>(random(records));
    std::string name(64, 'A' + static_cast<char>(i));
    if (i % 3 == 1) {
      for (char& c : name) c = static_cast<char>(1 + random(255));
    } else if (i % 3 == 2) {
      name.replace(60, 4, "\\..\\");
    }
    out.push_back(
        {"record " + std::to_string(k) + " named without a terminator (" + std::to_string(i) + ")",
         [k, name](Bytes* f) { PutName(f, k, name); }});
  }
  // Random names, which may hold a separator anywhere.
  for (int i = 0; i < 40; ++i) {
    const int k = static_cast<int>(random(records));
    std::string name(1 + random(i < 30 ? 12 : 63), '\0');
    for (char& c : name) c = "0123456789\\/.:*?AZaz"[random(20)];
    name.push_back('\0');
    out.push_back(
        {"record " + std::to_string(k) + " named \"" + name.substr(0, name.size() - 1) + "\"",
         [k, name](Bytes* f) { PutName(f, k, name); }});
  }

  // Box ids: extremes, all alike, random.
  const uint64_t ids[] = {0, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, random(uint64_t{1} << 32)};
  for (uint64_t id : ids) {
    const int k = static_cast<int>(random(records));
    out.push_back({"record " + std::to_string(k) + " lBoxID = " + std::to_string(id),
                   [k, id](Bytes* f) { Put(f, kHeader + kRecord * k, id, 4); }});
  }
  out.push_back({"every box id the same", [records](Bytes* f) {
                   for (int k = 0; k < records; ++k) Put(f, kHeader + kRecord * k, 2, 4);
                 }});

  // Bit flips and runs of random bytes anywhere.
  for (int flips : {1, 1, 1, 2, 4, 8, 16, 32, 64, 128}) {
    std::vector<uint64_t> bits;
    for (int i = 0; i < flips; ++i) bits.push_back(random(pristine.size() * 8));
    out.push_back({std::to_string(flips) + " bit flips", [bits](Bytes* f) {
                     for (uint64_t bit : bits) (*f)[bit / 8] ^= static_cast<uint8_t>(1 << bit % 8);
                   }});
  }
  for (int i = 0; i < 8; ++i) {
    const size_t at = kHeader + random(pristine.size() - kHeader);
    Bytes garbage(1 + random(std::min<size_t>(pristine.size() - at, 100)));
    for (uint8_t& b : garbage) b = static_cast<uint8_t>(random(256));
    out.push_back(
        {std::to_string(garbage.size()) + " random bytes at " + std::to_string(at),
         [at, garbage](Bytes* f) { std::copy(garbage.begin(), garbage.end(), f->begin() + at); }});
  }
  return out;
}

// Records the paths the catalogue deletes or opens for writing.
class WatchEnv : public dvr::EnvWrapper {
 public:
  WatchEnv() : EnvWrapper(dvr::Env::Default()) {}
  std::unique_ptr<dvr::File> OpenFile(const std::string& path, const dvr::OpenMode& mode,
                                      int* error) override {
    if (mode.write || mode.create || mode.truncate) changed.push_back(path);
    return EnvWrapper::OpenFile(path, mode, error);
  }
  bool DeleteFile(const std::string& path) override {
    changed.push_back(path);
    return EnvWrapper::DeleteFile(path);
  }
  bool RenameFile(const std::string& from, const std::string& to) override {
    changed.push_back(from);
    changed.push_back(to);
    return EnvWrapper::RenameFile(from, to);
  }
  std::vector<std::string> changed;
};

class BoxListCorruptionTest : public ::testing::Test {
 protected:
  BoxListCorruptionTest()
      : drivesText_("C=" + drives_.Sub("C") + ";D=" + drives_.Sub("D")), home_(drivesText_) {}

  void SetUp() override {
    ASSERT_EQ(CZUtil::MakeDirectory(DataFolder()), 1);
    ASSERT_TRUE(dvr::Env::Default()->ResolveHostPath(DataFolder(), &hostFolder_));
    // Files outside the data folder that a name reaching out of it would hit.
    for (const char* name :
         {"C/ZRV/victim.bix", "C/ZRV/victim.box", "C/victim.bix", "C/victim.box", "D/victim.bix",
          "D/victim.box", "C/ZRV/other/00000001.bix", "C/ZRV/other/00000001.box"}) {
      fs::create_directories(fs::path(drives_.path() + "/" + name).parent_path());
      WriteHost(drives_.path() + "/" + name, Bytes{'v', 'i', 'c', 't', 'i', 'm'});
    }
    outside_ = Outside();
  }

  // Every file of both drives outside the data folder, with its bytes.
  std::map<std::string, Bytes> Outside() const {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(drives_.path())) {
      if (!entry.is_regular_file()) continue;
      const std::string path = entry.path().string();
      if (path.compare(0, hostFolder_.size() + 1, hostFolder_ + "/") != 0)
        files[path] = ReadHost(path);
    }
    return files;
  }

  // Makes the site's three boxes again where they are gone, as a recorder left them.
  void RestoreBoxes() {
    for (int32_t id : kBoxes) {
      const std::string base = hostFolder_ + dvr::StrFormat("/%08d", id);
      if (fs::exists(base + ".bix") && fs::exists(base + ".box")) continue;
      tagBOX_FILE_INDEXHDR header{};
      header.dwMagic = kBoxIndexMagic;
      header.dwVersion = kBoxVersion;
      header.guidSite = kSite;
      header.lBoxID = id;
      ASSERT_EQ(CBoxManagerBase::CreateBox(DataFolder(), &header), rc::kOk);
    }
  }

  std::string ListHost() const { return hostFolder_ + "/Box.lst"; }

  void Sweep(const std::string& what);

  dvrtest::TempDir drives_;
  std::string drivesText_;
  dvrtest::TempHome home_;
  std::string hostFolder_;
  std::map<std::string, Bytes> outside_;  // the files outside the data folder, as made

 private:
  void Expect(int32_t result, const Codes& allowed, const char* call) {
    EXPECT_TRUE(allowed.count(result)) << call << " answered " << result;
  }
  // Checks the records of a list or catalogue: terminated texts, the folder as given.
  void ExpectSoundRecord(const tagBOX_INFORMATION& record) {
    EXPECT_NE(std::memchr(record.szName, 0, sizeof record.szName), nullptr);
    EXPECT_EQ(std::string(record.szPath), DataFolder());
  }
  // Walks the catalogue, looks every record up, then removes them all.
  void Navigate(CConstitutionData* catalogue, const std::vector<int32_t>& ids);
};

void BoxListCorruptionTest::Navigate(CConstitutionData* catalogue,
                                     const std::vector<int32_t>& ids) {
  const int32_t count = static_cast<int32_t>(ids.size());
  // Forward and backward through every position; the steps end at the ends.
  POSITION pos = -1;
  int32_t result = catalogue->GetFirstItemPos(&pos);
  int32_t steps = 0;
  while (result == rc::kOk && steps++ <= count) {
    tagBOX_INFORMATION record{};
    EXPECT_EQ(catalogue->GetPositionItem(&pos, &record), rc::kOk);
    ExpectSoundRecord(record);
    EXPECT_EQ(record.lBoxID, ids[static_cast<size_t>(pos)]);
    result = catalogue->GetNextItemPos(&pos);
  }
  EXPECT_EQ(result, count == 0 ? rc::kNoBox : rc::kNoNext);
  EXPECT_EQ(steps, count);
  result = catalogue->GetLastItemPos(&pos);
  steps = 0;
  while (result == rc::kOk && steps++ <= count) result = catalogue->GetPrevItemPos(&pos);
  EXPECT_EQ(result, count == 0 ? rc::kNoBox : rc::kNoPrevious);
  EXPECT_EQ(steps, count);

  // Every catalogued id is found; the neighbours of the extremes answer codes.
  for (int32_t id : ids) {
    tagBOX_INFORMATION record{};
    EXPECT_EQ(catalogue->Find(id, &record, &pos), rc::kOk) << id;
    EXPECT_EQ(record.lBoxID, id);
  }
  for (int32_t id : {INT32_MIN, -1, 0, 2, INT32_MAX}) {
    for (int direction : {0, 1}) {
      tagBOX_INFORMATION record{};
      Expect(catalogue->FindNeer(id, &record, direction, &pos),
             {rc::kOk, rc::kNotFound, rc::kNoBox}, "FindNeer");
    }
  }
  int32_t boxId = 0;
  Expect(catalogue->GetMaxBoxID(&boxId), {rc::kOk, rc::kNoBox}, "GetMaxBoxID");
  Expect(catalogue->GetMinBoxID(&boxId), {rc::kOk, rc::kNoBox}, "GetMinBoxID");

  // Removing the records: the last, the first, then the rest from the front.
  for (POSITION first : {POSITION{count - 1}, POSITION{0}}) {
    pos = first;
    Expect(catalogue->RemoveItem(&pos, 0), {rc::kOk, rc::kNotFound}, "RemoveItem");
  }
  for (steps = 0; steps <= count; ++steps) {
    pos = 0;
    result = catalogue->RemoveItem(&pos, 0);
    Expect(result, {rc::kOk, rc::kNotFound}, "RemoveItem");
    if (result != rc::kOk) break;
  }
  uint32_t total = 99;
  EXPECT_EQ(catalogue->GetTotalCnt(&total), rc::kOk);
  EXPECT_EQ(total, 0u);
}

void BoxListCorruptionTest::Sweep(const std::string& what) {
  SCOPED_TRACE(what);
  const Bytes damaged = ReadHost(ListHost());

  // The loader by itself: a code, and only records it could read whole, terminated.
  CZRVList list;
  int32_t result = -1;
  EXPECT_NO_THROW(result = CZRVLoader::LoadFile(DataFolder() + "\\Box.lst", DataFolder(), &list));
  Expect(result, {rc::kOk, rc::kShortRecord, rc::kNoBox, rc::kListRefused}, "LoadFile");
  const int64_t whole =
      damaged.size() < sizeof(dvr::BoxListHeader)
          ? 0
          : (damaged.size() - sizeof(dvr::BoxListHeader)) / sizeof(dvr::BoxListRecord);
  EXPECT_LE(list.GetCount(), whole);
  for (int32_t i = 0; i < list.GetCount(); ++i) ExpectSoundRecord(*list.Get(i));
  // What a trusting walk takes: the list when it loaded whole, names plain files only (not
  // empty, not "." or "..", no separator or wildcard) and names every box of the folder.
  std::vector<int32_t> expected(std::begin(kBoxes), std::end(kBoxes));
  bool plain = result == rc::kOk;
  std::set<std::string> named;
  for (int32_t i = 0; plain && i < list.GetCount(); ++i) {
    const std::string name = list.Get(i)->szName;
    plain = !name.empty() && name != "." && name != ".." &&
            name.find_first_of("\\/*?") == std::string::npos;
    named.insert(dvr::ToLowerAscii(name));
  }
  for (int32_t id : kBoxes) plain = plain && named.count(dvr::StrFormat("%08d", id)) != 0;
  if (plain) {
    expected.clear();
    for (int32_t i = 0; i < list.GetCount(); ++i) expected.push_back(list.Get(i)->lBoxID);
    std::stable_sort(expected.begin(), expected.end());
  }

  // The drive walk trusts the list.
  CZUtil::SetRegValue(HKEY_LOCAL_MACHINE, dvr::kCatalogueSettingsKey, dvr::kUpdateBoxListValue,
                      "NO");
  WatchEnv env;
  {
    CConstitutionData catalogue(&env);
    GUID site = kSite;
    EXPECT_NO_THROW(
        result = catalogue.GatheringInformation(&site, "", "", "", nullptr, 2, nullptr, nullptr));
    Expect(result, {rc::kOk, rc::kNoBox}, "GatheringInformation");
    std::vector<int32_t> ids;
    POSITION pos = 0;
    for (int32_t r = catalogue.GetFirstItemPos(&pos); r == rc::kOk;
         r = catalogue.GetNextItemPos(&pos)) {
      tagBOX_INFORMATION record{};
      catalogue.GetPositionItem(&pos, &record);
      ids.push_back(record.lBoxID);
    }
    EXPECT_EQ(ids, expected) << (plain ? "the list was not trusted" : "the list was trusted");
    EXPECT_NO_THROW(Navigate(&catalogue, ids));
  }

  // Nothing outside the data folder was changed or deleted, nor asked to be.
  for (const std::string& path : env.changed) {
    std::string host;
    ASSERT_TRUE(env.ResolveHostPath(path, &host)) << path;
    EXPECT_TRUE(dvr::HostPathIsWithin(hostFolder_, host)) << "touched " << path;
  }
  EXPECT_TRUE(Outside() == outside_) << "a file outside the data folder changed";
}

TEST_F(BoxListCorruptionTest, DamagedListsGiveResultCodesAndStayInTheirFolder) {
  // A sound list of the three boxes and one that is gone.
  const std::vector<std::pair<int32_t, std::string>> records = {
      {1, "00000001"}, {2, "00000002"}, {3, "00000003"}, {4, "00000004"}};
  const Bytes pristine = ListBytes(records);
  std::mt19937 rng(20240613);
  int cases = 0;
  RestoreBoxes();
  WriteHost(ListHost(), pristine);
  Sweep("sound list");
  for (const Corruption& c : MakeCorruptions(pristine, static_cast<int>(records.size()), &rng)) {
    RestoreBoxes();
    Bytes damaged = pristine;
    c.apply(&damaged);
    WriteHost(ListHost(), damaged);
    Sweep(c.what);
    ++cases;
    if (HasFailure()) return;  // the first broken case is the one to read
  }
  EXPECT_GT(cases, 150);
}

}  // namespace
