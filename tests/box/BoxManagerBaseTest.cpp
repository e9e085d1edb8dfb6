/*
 * Exercises box pairs, an index file (.bix) and a data file (.box) under one base name: creating,
 * opening, summarising and reading them when whole, damaged or cut short by failing writes.
 * Fixtures are laid down through host paths under a temporary home, while the code under test
 * reaches the same files as C:\box paths. Static calls go straight to CBoxManagerBase, and
 * OpenedBox serves the tests that need an open object. Fault-injecting environments stop opens or
 * writes at a chosen point, after which the tests look at what is left on the host.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "box/BoxManagerBase.h"
#include "format/ResultCodes.h"
#include "platform/FaultInjectionEnv.h"
#include "support/HostBytes.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Opens boxes read-only so that the tests can reach the base's protected members.
class OpenedBox : public CBoxManagerBase {
 public:
  using CBoxManagerBase::CBoxManagerBase;
  // m_lOpenFlags is set only after OpenBox has succeeded, so a failed open leaves it as it was.
  int32_t Open(const std::string& basePath, int32_t flags = kZFileOpenRead) {
    int32_t result = OpenBox(basePath, flags);
    if (result == rc::kOk) m_lOpenFlags = 1;
    return result;
  }
  tagBOX_INDEX Record(int32_t k) {
    tagBOX_INDEX record;
    // The buffer starts as 0xAB bytes so that a _LoadIndex which left it untouched could not pass
    // for one that answered zeros.
    std::memset(&record, 0xAB, sizeof(record));
    _LoadIndex(k, &record);
    return record;
  }
};

constexpr GUID kSite = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

// Fields not assigned here are zero, among them the camera masks and the abySubBlock table, so a
// test marks just the sub-blocks it wants. The count is stored as given and need not match the
// records in the file.
tagBOX_FILE_INDEXHDR Header(int32_t boxId, int32_t count) {
  tagBOX_FILE_INDEXHDR h{};
  h.dwMagic = kBoxIndexMagic;
  h.dwVersion = kBoxVersion;
  h.guidSite = kSite;
  h.lBoxID = boxId;
  h.lItemCount = count;
  return h;
}

// Item numbers start at 1 while record indexes start at 0, and cameras repeat after four records:
// k = 5 gives item 6 on camera 1.
tagBOX_INDEX RecordAt(uint32_t k, int32_t time) {
  tagBOX_INDEX r{};
  r.dwItemNo = k + 1;
  r.frameID.lTime = time;
  r.frameID.byCamera = static_cast<uint8_t>(k % 4);
  return r;
}

// Writes a byte-exact .bix file: the header, then `records` records whose time is 1000 + k.
void WriteIndexFile(const std::string& hostPath, const tagBOX_FILE_INDEXHDR& header,
                    int32_t records) {
  // Truncating matters because the case tables write the same file name repeatedly; a longer file
  // from the case before would otherwise leave records behind.
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(&header), sizeof(header));
  for (int32_t k = 0; k < records; ++k) {
    tagBOX_INDEX r = RecordAt(static_cast<uint32_t>(k), 1000 + k);
    out.write(reinterpret_cast<const char*>(&r), sizeof(r));
  }
}

void WriteBytes(const std::string& hostPath, const std::string& bytes) {
  std::ofstream(hostPath, std::ios::binary | std::ios::trunc) << bytes;
}

tagBOX_FILE_FRAMEHDR FrameHeader(int32_t boxId) {
  tagBOX_FILE_FRAMEHDR h{};
  h.dwMagic = kBoxFrameMagic;
  h.dwVersion = kBoxVersion;
  h.guidSite = kSite;
  h.lBoxID = boxId;
  return h;
}

class BoxManagerBaseTest : public ::testing::Test {
 protected:
  std::string host(const std::string& name) const { return home_.path() + "/C/box/" + name; }
  // The folder has to exist before a test starts, because CreateBox answers kCreateFailed for a
  // missing one.
  void SetUp() override { home_.Sub("C/box"); }
  // Writes a box pair whose index holds `records` records and whose header says `count`.
  void WriteBox(const std::string& name, int32_t count, int32_t records) {
    WriteIndexFile(host(name + ".bix"), Header(7, count), records);
    tagBOX_FILE_FRAMEHDR fh = FrameHeader(7);
    WriteBytes(host(name + ".box"), std::string(reinterpret_cast<const char*>(&fh), sizeof(fh)));
  }

  dvrtest::TempHome home_;
  const std::string folder_ = "C:\\box";
};

TEST_F(BoxManagerBaseTest, CreateBoxWithPlannedSizes) {
  // Planned sizes are whole file sizes with the headers counted in: 1080 bytes of index header
  // plus 1000 records of 40 bytes give 41080, and 32 bytes of frame header plus 1000000 give
  // 1000032.
  const uint32_t indexSize = 1080 + 40 * 1000, dataSize = 1000032;
  tagBOX_FILE_INDEXHDR ih;
  tagBOX_FILE_FRAMEHDR fh;
  ASSERT_EQ(
      CBoxManagerBase::CreateBox(folder_ + "\\00000003", kSite, 3, indexSize, dataSize, &ih, &fh),
      rc::kOk);
  EXPECT_EQ(fs::file_size(host("00000003.bix")), indexSize);
  EXPECT_EQ(fs::file_size(host("00000003.box")), dataSize);

  OpenedBox box;
  ASSERT_EQ(box.Open(folder_ + "\\00000003"), rc::kOk);
  tagBOX_FILE_INDEXHDR read;
  tagBOX_FILE_FRAMEHDR readFrame;
  ASSERT_EQ(box.GetFileHeader(&read, &readFrame), rc::kOk);
  // The comparison covers the whole struct, and ih was uninitialised before the call, so CreateBox
  // has to fill all of what it hands out.
  EXPECT_EQ(std::memcmp(&read, &ih, sizeof(ih)), 0);
  EXPECT_EQ(std::memcmp(&readFrame, &fh, sizeof(fh)), 0);
  EXPECT_EQ(read.dwMagic, kBoxIndexMagic);
  EXPECT_EQ(read.lItemCount, 0);
  EXPECT_EQ(read.lBoxID, 3);
  EXPECT_TRUE(read.guidSite == kSite);
  EXPECT_EQ(
      read.dwCameraMask | read.dwSensorMask | read.dwStatus2CameraMask | read.dwStatus4CameraMask,
      0u);
  EXPECT_EQ(std::count(read.abySubBlock, read.abySubBlock + kSubBlockCount, 0), 1024);
  EXPECT_EQ(readFrame.dwMagic, kBoxFrameMagic);
  EXPECT_EQ(readFrame.lBoxID, 3);

  // A recorder that reuses a box through the writer's new mode starts it with the same headers.
  tagBOX_FILE_INDEXHDR made;
  tagBOX_FILE_FRAMEHDR madeFrame;
  CBoxManagerBase::MakeNewBoxHeaders(kSite, 3, &made, &madeFrame);
  EXPECT_EQ(std::memcmp(&made, &read, sizeof(made)), 0);
  EXPECT_EQ(std::memcmp(&madeFrame, &readFrame, sizeof(madeFrame)), 0);
}

TEST_F(BoxManagerBaseTest, CreateBoxWithZeroSizesHoldsOnlyTheHeaders) {
  // A planned size of zero still leaves room for the headers, and the header outputs may be null
  // when the caller does not need them.
  ASSERT_EQ(CBoxManagerBase::CreateBox(folder_ + "\\x", kSite, 1, 0, 0, nullptr, nullptr), rc::kOk);
  EXPECT_EQ(fs::file_size(host("x.bix")), 1080u);
  EXPECT_EQ(fs::file_size(host("x.box")), 32u);
}

TEST_F(BoxManagerBaseTest, CreateBoxFromHeaderWritesItUnchanged) {
  // This form names the files after the id in the header, padded to eight digits. The count of
  // 3000 is stored although no record follows, so the index file is exactly 1080 bytes long.
  tagBOX_FILE_INDEXHDR h = Header(42, 3000);
  h.dwCameraMask = 0x5;
  h.abySubBlock[2] = 1;
  // The folder works with or without a trailing backslash. The second round also replaces the box
  // of the first, which this form allows although that box counts 3000 records.
  for (const std::string& folder : {folder_, folder_ + "\\"}) {
    ASSERT_EQ(CBoxManagerBase::CreateBox(folder, &h), rc::kOk) << folder;
    ASSERT_EQ(fs::file_size(host("00000042.bix")), 1080u);
    ASSERT_EQ(fs::file_size(host("00000042.box")), 32u);
    OpenedBox box;
    ASSERT_EQ(box.Open(folder_ + "\\00000042"), rc::kOk);
    tagBOX_FILE_INDEXHDR read;
    tagBOX_FILE_FRAMEHDR frame;
    box.GetFileHeader(&read, &frame);
    EXPECT_EQ(std::memcmp(&read, &h, sizeof(h)), 0);
    EXPECT_EQ(frame.lBoxID, 42);
    EXPECT_EQ(frame.dwVersion, h.dwVersion);
    EXPECT_TRUE(frame.guidSite == kSite);
  }
}

TEST_F(BoxManagerBaseTest, CreateBoxFailuresAnswer1105) {
  dvr::FaultInjectionEnv faults;
  // The dot in the pattern matters because the folder itself is called box: the path of an .bix
  // file contains "box" but not ".box".
  auto failing = [&](const char* ext) {
    faults.FailOpens([ext](const std::string& p) { return p.find(ext) != std::string::npos; });
  };
  tagBOX_FILE_INDEXHDR h = Header(5, 0);

  failing(".bix");
  EXPECT_EQ(CBoxManagerBase::CreateBox(folder_, &h, &faults), rc::kCreateFailed);
  EXPECT_EQ(CBoxManagerBase::CreateBox(folder_ + "\\p", kSite, 5, 0, 0, nullptr, nullptr, &faults),
            rc::kCreateFailed);
  EXPECT_FALSE(fs::exists(host("00000005.bix")));

  // In both forms, the index file emptied is removed again when the data file fails.
  failing(".box");
  EXPECT_EQ(CBoxManagerBase::CreateBox(folder_, &h, &faults), rc::kCreateFailed);
  EXPECT_FALSE(fs::exists(host("00000005.bix")));
  EXPECT_FALSE(fs::exists(host("00000005.box")));
  WriteBox("00000005", 0, 0);  // a box without records may be replaced, also when that fails
  EXPECT_EQ(CBoxManagerBase::CreateBox(folder_ + "\\00000005", kSite, 5, 2000, 2000, nullptr,
                                       nullptr, &faults),
            rc::kCreateFailed);
  EXPECT_FALSE(fs::exists(host("00000005.bix")));

  // A folder that does not exist cannot take a box.
  EXPECT_EQ(CBoxManagerBase::CreateBox("C:\\missing", &h), rc::kCreateFailed);
}

TEST_F(BoxManagerBaseTest, CreateBoxFromHeaderOnAFullDiskLeavesNoFiles) {
  tagBOX_FILE_INDEXHDR h = Header(6, 0);
  // Bytes that still reach the disk: none, part of the index header, the index header and part
  // of the data file's header.
  for (int64_t budget : {0, 500, 1100}) {
    SCOPED_TRACE(budget);
    dvr::FaultInjectionEnv faults;
    // This form writes the index header first, so 500 stops within its 1080 bytes and 1100 lets
    // through 20 of the 32 bytes of the data file's header.
    faults.FailWritesAfter(budget);
    EXPECT_THROW(CBoxManagerBase::CreateBox(folder_, &h, &faults), CFileException);
    EXPECT_FALSE(fs::exists(host("00000006.bix")));
    EXPECT_FALSE(fs::exists(host("00000006.box")));
  }

  // A data file that the call never reached is left alone.
  WriteBytes(host("00000006.box"), "older data");
  dvr::FaultInjectionEnv faults;
  // With no byte allowed, the index header already fails, before the data file's turn, so clean-up
  // may remove just the index file.
  faults.FailWritesAfter(0);
  EXPECT_THROW(CBoxManagerBase::CreateBox(folder_, &h, &faults), CFileException);
  EXPECT_FALSE(fs::exists(host("00000006.bix")));
  EXPECT_TRUE(fs::exists(host("00000006.box")));

  EXPECT_EQ(CBoxManagerBase::CreateBox(folder_, nullptr), rc::kMissingRecord);
}

// CreateBox decides from the index file in place. A positive count refuses the call, a count of -1
// leaves the decision to whether record 0 was written, and a count of 0 allows it even with two
// records behind the header. An index file without a sound header protects nothing, although a
// data file is there in each case.
TEST_F(BoxManagerBaseTest, CreateBoxWithPlannedSizesNeverEmptiesRecordedFrames) {
  tagBOX_FILE_INDEXHDR counted = Header(7, 3);
  const std::string countedBytes(reinterpret_cast<const char*>(&counted), sizeof(counted));
  struct Case {
    const char* what;
    std::function<void(const std::string& hostBix)> lay;  // the index file in place
    int32_t result;
  } cases[] = {
      {"three counted records", [](auto& p) { WriteIndexFile(p, Header(7, 3), 3); },
       rc::kCreateFailed},
      {"count not recorded, record 0 written", [](auto& p) { WriteIndexFile(p, Header(7, -1), 2); },
       rc::kCreateFailed},
      {"count not recorded, no record", [](auto& p) { WriteIndexFile(p, Header(7, -1), 0); },
       rc::kOk},
      {"no record counted", [](auto& p) { WriteIndexFile(p, Header(7, 0), 2); }, rc::kOk},
      {"no index file", [](auto&) {}, rc::kOk},
      {"short header", [&](auto& p) { WriteBytes(p, countedBytes.substr(0, 1079)); }, rc::kOk},
      {"foreign bytes", [](auto& p) { WriteBytes(p, std::string(2000, 'z')); }, rc::kOk},
  };
  const uint32_t indexSize = 1080 + 40 * 10, dataSize = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The index file of the round before has to go first, or the case without an index file would
    // find one.
    fs::remove(host("r.bix"));
    c.lay(host("r.bix"));
    WriteBytes(host("r.box"), "older frames");
    const dvrtest::Bytes index = dvrtest::ReadHost(host("r.bix"));
    const dvrtest::Bytes data = dvrtest::ReadHost(host("r.box"));
    tagBOX_FILE_INDEXHDR ih{};
    ASSERT_EQ(
        CBoxManagerBase::CreateBox(folder_ + "\\r", kSite, 8, indexSize, dataSize, &ih, nullptr),
        c.result);
    if (c.result != rc::kOk) {
      EXPECT_TRUE(dvrtest::ReadHost(host("r.bix")) == index);
      EXPECT_TRUE(dvrtest::ReadHost(host("r.box")) == data);
      EXPECT_EQ(ih.dwMagic, 0u);  // no header handed out
      continue;
    }
    // Nothing of the old box may show through: the sizes are the planned 1480 and 500, and the
    // header read back has id 8, not the 7 that the cases wrote.
    EXPECT_EQ(fs::file_size(host("r.bix")), indexSize);
    EXPECT_EQ(fs::file_size(host("r.box")), dataSize);
    OpenedBox box;
    ASSERT_EQ(box.Open(folder_ + "\\r"), rc::kOk);
    tagBOX_FILE_INDEXHDR read;
    box.GetFileHeader(&read, nullptr);
    EXPECT_EQ(read.lBoxID, 8);
    EXPECT_EQ(read.lItemCount, 0);
  }
}

TEST_F(BoxManagerBaseTest, ARecordedBoxIsReplacedOnlyOnPurpose) {
  WriteBox("00000007", 3, 3);
  ASSERT_EQ(
      CBoxManagerBase::CreateBox(folder_ + "\\00000007", kSite, 9, 2000, 2000, nullptr, nullptr),
      rc::kCreateFailed);
  // A centre replaces its copy from the header it fetched.
  tagBOX_FILE_INDEXHDR copy = Header(7, 5000);
  // The same box with three records that refused the planned-sizes form gives way here, since
  // passing a complete header counts as the deliberate replacement.
  ASSERT_EQ(CBoxManagerBase::CreateBox(folder_, &copy), rc::kOk);
  OpenedBox box;
  ASSERT_EQ(box.Open(folder_ + "\\00000007"), rc::kOk);
  tagBOX_FILE_INDEXHDR read;
  box.GetFileHeader(&read, nullptr);
  EXPECT_EQ(read.lItemCount, 5000);
}

TEST_F(BoxManagerBaseTest, CreateBoxWithPlannedSizesOnAFullDiskLeavesNoFiles) {
  // Bytes that still reach the disk: none, part of the data file's header, that header, and it
  // with part of the index header. A box without records in place goes as well: this call
  // emptied it.
  for (bool replacing : {false, true}) {
    for (int64_t budget : {0, 16, 32, 600, 1100}) {
      SCOPED_TRACE(testing::Message() << "budget " << budget << " replacing " << replacing);
      if (replacing) WriteBox("00000006", 0, 0);
      dvr::FaultInjectionEnv faults;
      // This form writes the 32 byte data header first and the index header after it, so a budget
      // of 600 stops 568 bytes into the index header and 1100 stops 12 bytes before its end.
      faults.FailWritesAfter(budget);
      EXPECT_THROW(CBoxManagerBase::CreateBox(folder_ + "\\00000006", kSite, 6, 1080 + 400, 1000,
                                              nullptr, nullptr, &faults),
                   CFileException);
      EXPECT_FALSE(fs::exists(host("00000006.bix")));
      EXPECT_FALSE(fs::exists(host("00000006.box")));
    }
  }
}

// An Env whose deletes do nothing: what a recorder killed at a failing write leaves behind.
class NoCleanUpEnv : public dvr::FaultInjectionEnv {
 public:
  bool DeleteFile(const std::string&) override { return false; }
};

TEST_F(BoxManagerBaseTest, ACreateCutShortLeavesNoSoundIndexFile) {
  // The catalogue knows a box by its index header: wherever the writes stop, there is none.
  for (int64_t budget : {0, 16, 32, 600, 1080, 1100}) {
    SCOPED_TRACE(budget);
    // A sound box without records is in place first. If its index file were not emptied before the
    // data header is written, a budget of 0 or 16 would leave the old header readable and fail the
    // check below.
    WriteBox("00000006", 0, 0);
    NoCleanUpEnv faults;
    faults.FailWritesAfter(budget);
    EXPECT_THROW(CBoxManagerBase::CreateBox(folder_ + "\\00000006", kSite, 6, 1080 + 400, 1000,
                                            nullptr, nullptr, &faults),
                 CFileException);
    GUID site;
    int32_t boxId, count;
    tagBOX_FRAMEID first, last;
    const int32_t result =
        CBoxManagerBase::LoadInfo(folder_ + "\\00000006.bix", &site, &boxId, &count, &first, &last);
    // Either answer will do: kShortRecord for an index file that is empty or cut within its
    // header, kFileOpenFailed for one that is gone. The budgets all lie below the 1112 bytes that
    // both headers take together.
    EXPECT_TRUE(result == rc::kShortRecord || result == rc::kFileOpenFailed) << result;
  }
}

TEST_F(BoxManagerBaseTest, OpenBoxChecksTheHeaders) {
  WriteBytes(host("e.bix"), "");
  WriteBytes(host("e.box"), "");
  OpenedBox box;
  EXPECT_EQ(box.Open(folder_ + "\\e", kZFileOpenCreate), rc::kOk);  // reads no headers
  // CloseBox is called between opens, also after failed ones, so that one object can be reused
  // through the whole test.
  box.CloseBox();
  EXPECT_EQ(box.Open(folder_ + "\\e"), rc::kShortRecord);
  box.CloseBox();
  EXPECT_EQ(box.Open(folder_ + "\\missing"), rc::kBoxOpenFailed);
  box.CloseBox();

  WriteBox("ok", 0, 0);
  WriteIndexFile(host("short.bix"), Header(1, 0), 0);
  // One byte less than the full header is enough for a refusal. The data file beside it is a sound
  // copy, so the answer comes from the index file.
  fs::resize_file(host("short.bix"), 1079);
  fs::copy_file(host("ok.box"), host("short.box"));
  EXPECT_EQ(box.Open(folder_ + "\\short"), rc::kShortRecord);
  box.CloseBox();

  // 2000 bytes are long enough for a header, so it is the content that is refused, under the same
  // code as a file that is too short.
  WriteBytes(host("junk.bix"), std::string(2000, 'z'));
  fs::copy_file(host("ok.box"), host("junk.box"));
  EXPECT_EQ(box.Open(folder_ + "\\junk"), rc::kShortRecord);
  box.CloseBox();

  fs::copy_file(host("ok.bix"), host("nobox.bix"));
  EXPECT_EQ(box.Open(folder_ + "\\nobox"), rc::kBoxOpenFailed);
  box.CloseBox();
  EXPECT_EQ(box.Open(folder_ + "\\ok"), rc::kOk);
}

TEST_F(BoxManagerBaseTest, ClosedObjectAnswers) {
  OpenedBox box;
  // Preset to 99 to show that a closed object really writes zero and answers kOk, where the
  // getters below answer kNotReady.
  uint32_t count = 99;
  EXPECT_EQ(box.GetItemCount(&count), rc::kOk);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(box.IsOpen(), rc::kNothingOpen);
  // The open state is checked ahead of the arguments, so null pointers still give kNotReady.
  EXPECT_EQ(box.GetFileHeader(nullptr, nullptr), rc::kNotReady);
  tagIDENTIFY id;
  EXPECT_EQ(box.GetBoxID(&id), rc::kNotReady);
  std::string path;
  EXPECT_EQ(box.GetIndexPath(&path), rc::kNotReady);
  EXPECT_EQ(box.Flush(), rc::kNotReady);
  EXPECT_EQ(box.SetFileHeader(nullptr, nullptr, 1), rc::kNotReady);
  EXPECT_EQ(box.CloseBox(), rc::kOk);
}

TEST_F(BoxManagerBaseTest, OpenObjectAnswersAndRewritesHeadersInPlace) {
  WriteBox("b", 3, 3);
  OpenedBox box;
  ASSERT_EQ(box.Open(folder_ + "\\b", kZFileOpenReadWrite), rc::kOk);
  EXPECT_EQ(box.IsOpen(), rc::kOk);
  tagIDENTIFY id;
  ASSERT_EQ(box.GetBoxID(&id), rc::kOk);
  EXPECT_EQ(id.lBoxID, 7);
  std::string path;
  box.GetIndexPath(&path);
  EXPECT_EQ(path, folder_ + "\\b.bix");
  box.GetFramePath(&path);
  EXPECT_EQ(path, folder_ + "\\b.box");
  EXPECT_EQ(box.Record(2).frameID.lTime, 1002);

  tagBOX_FILE_INDEXHDR h = Header(7, 2);
  h.dwCameraMask = 0x3;
  ASSERT_EQ(box.SetFileHeader(&h, nullptr, 1), rc::kOk);
  EXPECT_EQ(box.Flush(), rc::kOk);
  box.CloseBox();

  // A second object reads the file afresh, which shows that the new header reached the disk and
  // not just the first object's memory.
  OpenedBox again;
  ASSERT_EQ(again.Open(folder_ + "\\b"), rc::kOk);
  tagBOX_FILE_INDEXHDR read;
  again.GetFileHeader(&read, nullptr);
  EXPECT_EQ(read.lItemCount, 2);
  EXPECT_EQ(read.dwCameraMask, 0x3u);
  EXPECT_EQ(again.Record(0).frameID.lTime, 1000);  // records untouched
}

TEST_F(BoxManagerBaseTest, RecordsBeyondTheFileReadAsZeros) {
  WriteBox("z", 5, 2);
  OpenedBox box;
  ASSERT_EQ(box.Open(folder_ + "\\z"), rc::kOk);
  const tagBOX_INDEX zero{};
  // Indexes 2 and 4 lie under the header's count of 5 but past the two records on file, 1000000
  // lies past both, and -1 lies before the first record. What the file holds decides, not the
  // count.
  for (int32_t k : {2, 4, 1000000, -1}) {
    tagBOX_INDEX r = box.Record(k);
    EXPECT_EQ(std::memcmp(&r, &zero, sizeof(r)), 0) << k;
  }
  EXPECT_EQ(box.Record(1).dwItemNo, 2u);
}

TEST_F(BoxManagerBaseTest, LoadInfoGivesTheSummary) {
  // LoadInfo fills in site, id and count even when it answers kNoRecords, so a caller can still
  // tell which box it is; the frame ids then stay untouched, here at -1. A count of -1 is handed
  // out unchanged and treated as no records, although two are on file.
  struct Case {
    int32_t count, records, result, firstTime, lastTime;
  } cases[] = {
      {1, 1, rc::kOk, 1000, 1000},    {3, 3, rc::kOk, 1000, 1002},
      {5, 3, rc::kOk, 1000, 0},  // a last record beyond the file is an unwritten one
      {0, 0, rc::kNoRecords, -1, -1}, {-1, 2, rc::kNoRecords, -1, -1},
  };
  for (const Case& c : cases) {
    WriteIndexFile(host("i.bix"), Header(9, c.count), c.records);
    GUID site{};
    int32_t boxId = 0, count = 0;
    tagBOX_FRAMEID first{-1, 0, 0, 0}, last{-1, 0, 0, 0};
    EXPECT_EQ(CBoxManagerBase::LoadInfo(folder_ + "\\i.bix", &site, &boxId, &count, &first, &last),
              c.result)
        << c.count;
    EXPECT_TRUE(site == kSite);
    EXPECT_EQ(boxId, 9);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(first.lTime, c.firstTime) << c.count;
    EXPECT_EQ(last.lTime, c.lastTime) << c.count;
  }
}

TEST_F(BoxManagerBaseTest, TimeAreaOfAWrittenBox) {
  // With 6 counted and 4 on file, record 5 is out of reach and GetTimeArea refuses, where LoadInfo
  // would give a last time of zero. Neither output is set then, although the first record could be
  // read.
  struct Case {
    int32_t count, records, result, firstTime, lastTime;
  } cases[] = {
      {1, 1, rc::kOk, 1000, 1000},
      {4, 4, rc::kOk, 1000, 1003},
      {0, 0, rc::kBoxEmpty, -1, -1},
      {6, 4, rc::kShortRecord, -1, -1},  // the last record lies beyond the file
  };
  for (const Case& c : cases) {
    WriteIndexFile(host("t.bix"), Header(1, c.count), c.records);
    int32_t first = -1, last = -1;
    EXPECT_EQ(CBoxManagerBase::GetTimeArea(folder_ + "\\t", &first, &last), c.result) << c.count;
    EXPECT_EQ(first, c.firstTime) << c.count;
    EXPECT_EQ(last, c.lastTime) << c.count;
  }
  int32_t first, last;
  EXPECT_EQ(CBoxManagerBase::GetTimeArea(folder_ + "\\none", &first, &last), rc::kBoxOpenFailed);
}

TEST_F(BoxManagerBaseTest, TimeAreaOfASegmentedBox) {
  // Sub-blocks hold 1024 records, so 3000 records fill sub-blocks 0 and 1 and put 952 into
  // sub-block 2. The area runs from the start of the first present sub-block to the end of the
  // last one, cut off by the count: with 0 and 2 present, records 0 and 2999 give 1000 and 3999,
  // and the gap between them does not show.
  struct Case {
    std::vector<int> present;
    int32_t result, firstTime, lastTime;
  } cases[] = {
      {{0, 2}, rc::kOk, 1000, 1000 + 2999},
      {{1}, rc::kOk, 1000 + 1024, 1000 + 2047},
      {{2}, rc::kOk, 1000 + 2048, 1000 + 2999},
      {{}, rc::kOk, -1, -1},  // no sub-block present: the outputs stay as they were
  };
  for (const Case& c : cases) {
    tagBOX_FILE_INDEXHDR h = Header(1, 3000);
    for (int n : c.present) h.abySubBlock[n] = 1;
    WriteIndexFile(host("s.bix"), h, 3000);
    int32_t first = -1, last = -1;
    EXPECT_EQ(CBoxManagerBase::GetTimeAreaSegmentedBox(folder_ + "\\s", &first, &last), c.result);
    EXPECT_EQ(first, c.firstTime);
    EXPECT_EQ(last, c.lastTime);
  }

  // A present sub-block whose records are not in the file is reported, not read as stale.
  tagBOX_FILE_INDEXHDR h = Header(1, 3000);
  h.abySubBlock[2] = 1;
  // 1500 records end inside sub-block 1, while the marked sub-block 2 would start at record 2048.
  WriteIndexFile(host("s.bix"), h, 1500);
  int32_t first = -1, last = -1;
  EXPECT_EQ(CBoxManagerBase::GetTimeAreaSegmentedBox(folder_ + "\\s", &first, &last),
            rc::kShortRecord);
  // A count of zero is answered first, although sub-block 2 is still marked present.
  h.lItemCount = 0;
  WriteIndexFile(host("s.bix"), h, 0);
  EXPECT_EQ(CBoxManagerBase::GetTimeAreaSegmentedBox(folder_ + "\\s", &first, &last),
            rc::kBoxEmpty);
}

// Empty, truncated and foreign index files answer codes and never crash any static reader.
TEST_F(BoxManagerBaseTest, DamagedIndexFilesAnswerCodes) {
  tagBOX_FILE_INDEXHDR good = Header(1, 1000);
  std::string goodBytes(reinterpret_cast<const char*>(&good), sizeof(good));
  const std::string files[] = {"", "IVRZ", goodBytes.substr(0, 1079), std::string(1080, '\xff'),
                               goodBytes};
  for (const std::string& bytes : files) {
    WriteBytes(host("d.bix"), bytes);
    GUID site;
    int32_t boxId, count, first, last;
    tagBOX_FRAMEID f, l;
    // The intact header is the one entry with both 1080 bytes and a leading I. LoadInfo accepts it
    // although its 1000 records are not on file, because unreachable records read as zeros;
    // GetTimeArea needs the records themselves and refuses all five files.
    EXPECT_EQ(CBoxManagerBase::LoadInfo(folder_ + "\\d.bix", &site, &boxId, &count, &f, &l),
              bytes.size() == 1080 && bytes[0] == 'I' ? rc::kOk : rc::kShortRecord);
    EXPECT_EQ(CBoxManagerBase::GetTimeArea(folder_ + "\\d", &first, &last), rc::kShortRecord);
  }
  GUID site;
  int32_t boxId, count;
  tagBOX_FRAMEID f, l;
  EXPECT_EQ(CBoxManagerBase::LoadInfo(folder_ + "\\none.bix", &site, &boxId, &count, &f, &l),
            rc::kFileOpenFailed);
}

}  // namespace
