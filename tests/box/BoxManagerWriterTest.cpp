#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "box/BoxManagerLocalWriteReader.h"
#include "box/BoxManagerWriter.h"
#include "format/ResultCodes.h"
#include "platform/FaultInjectionEnv.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

constexpr GUID kSite = {0x0BADF00D, 0x1234, 0x5678, {9, 8, 7, 6, 5, 4, 3, 2}};
constexpr int32_t kNew = CBoxManagerWriter::kModeNew;
constexpr int32_t kResume = CBoxManagerWriter::kModeResume;

// Reaches the writer's protected state.
class TestWriter : public CBoxManagerWriter {
 public:
  using CBoxManagerWriter::_HeaderFlagSettings;
  using CBoxManagerWriter::_InitPosition;
  using CBoxManagerWriter::CBoxManagerWriter;
  // Offset in the .box file where the next payload goes. It moves on with each frame accepted,
  // including frames still kept in memory, so it can run ahead of the file.
  uint32_t writePos() const { return m_dwWritePos; }
  int32_t count() const { return m_indexHeader.lItemCount; }
  const tagBOX_FILE_INDEXHDR& header() const { return m_indexHeader; }
  int32_t keptMode() const { return m_lOpenFlags; }
  // This and frameTell go through the file pointers and can be called only while a box is open.
  int64_t indexTell() { return m_pIndexFile->Tell(); }
  int64_t frameTell() { return m_pFrameFile->Tell(); }
  // Both planned sizes are returned unsigned, so a size of 2 GiB or more does not come out
  // negative.
  uint32_t plannedIndex() const { return m_lIndexFileSize; }
  uint32_t plannedData() const { return m_lDataFileSize; }
};

// Reads the whole file anew at each call and so shows the disk as it is at that moment. A file
// that cannot be opened gives an empty string.
std::string Slurp(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Copies a value out of the bytes, whatever the alignment of the offset. A place not wholly inside
// the bytes gives a zeroed value; tests rely on this when they expect item number 0 for a record
// that has not reached the file.
template <typename T>
T At(const std::string& bytes, size_t offset) {
  T value{};
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// Adds the value's bytes as they lie in memory, the same form in which At reads them back.
template <typename T>
void Append(std::string* bytes, const T& value) {
  bytes->append(reinterpret_cast<const char*>(&value), sizeof(T));
}

// Item number, data offset and data size stay 0. The writer fills in all three for a frame object;
// with the three-buffer form of Write the size is the caller's to set.
tagBOX_INDEX Record(uint8_t camera, uint8_t sensor = 0, uint32_t status = 0, int32_t time = 5000) {
  tagBOX_INDEX r{};
  r.frameID.lTime = time;
  r.frameID.byCamera = camera;
  r.refFrameID.lTime = time;
  r.dwStatus = status;
  r.bySensor = sensor;
  r.byImageFormat = 3;
  r.byKeyFrame = 1;
  return r;
}

// A frame whose payload is the three-part form of `video`; its record says nothing of the size.
std::unique_ptr<CZFrame> Frame(const tagBOX_INDEX& record, const std::string& video) {
  auto frame = std::make_unique<CZFrame>();
  frame->SetIndex(&record);
  frame->SetVideoData(0, reinterpret_cast<const uint8_t*>(video.data()),
                      static_cast<uint32_t>(video.size()));
  return frame;
}

// The bytes the .box file must hold for such a frame: the video length, the video, and a zero
// length for the empty extra part. This adds 8 bytes, so "next" becomes 12.
std::string FramePayload(const std::string& video) {
  std::string bytes;
  Append(&bytes, static_cast<uint32_t>(video.size()));
  bytes += video;
  Append(&bytes, uint32_t{0});
  return bytes;
}

class BoxManagerWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { home_.Sub("C/box"); }
  std::string host(const std::string& name) const { return home_.path() + "/C/box/" + name; }
  std::string base(const std::string& name) const { return "C:\\box\\" + name; }
  std::string bix(const std::string& name) const { return Slurp(host(name + ".bix")); }
  std::string box(const std::string& name) const { return Slurp(host(name + ".box")); }
  // The header as it stands in the file. It lags behind writer.header() until the writer puts its
  // header on disk.
  tagBOX_FILE_INDEXHDR DiskHeader(const std::string& name) const {
    return At<tagBOX_FILE_INDEXHDR>(bix(name), 0);
  }
  // The header takes 1080 bytes and a record 40, so record k starts at 1080 + 40 * k.
  tagBOX_INDEX DiskRecord(const std::string& name, int64_t k) const {
    return At<tagBOX_INDEX>(bix(name), static_cast<size_t>(BoxRecordOffset(k)));
  }

  // Creates a box with planned sizes, in place of any box recorded there before, and loads it
  // in `mode` with the headers CreateBox made.
  int32_t NewBox(TestWriter& writer, const std::string& name, int32_t indexSize, int32_t dataSize,
                 int32_t mode = kNew) {
    fs::remove(host(name + ".bix"));
    tagBOX_FILE_INDEXHDR ih;
    tagBOX_FILE_FRAMEHDR fh;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(CBoxManagerBase::CreateBox(base(name), kSite, 7, indexSize, dataSize, &ih, &fh),
              rc::kOk);
    return writer.LoadBox(base(name), indexSize, dataSize, mode, &ih, &fh);
  }

  // An itemNo of 0 asks for the regular number, k + 1 for record k; another value breaks the
  // numbering on purpose.
  struct Payload {
    uint32_t offset, size, itemNo;
  };
  // Writes a byte-exact box: a header counting `count`, the records (numbered k + 1 unless said
  // otherwise), `spare` zero records after them, and a .box file of `boxLength` bytes.
  void WriteBoxFiles(const std::string& name, int32_t count, const std::vector<Payload>& records,
                     int32_t spare, uint32_t boxLength) {
    tagBOX_FILE_INDEXHDR ih{};
    ih.dwMagic = kBoxIndexMagic;
    ih.dwVersion = kBoxVersion;
    ih.guidSite = kSite;
    ih.lBoxID = 7;
    ih.lItemCount = count;
    // Gives the header on disk a mark of its own, by which the resume test sees that the writer
    // took its header from the file.
    ih.dwCameraMask = 0x1;
    std::string index;
    Append(&index, ih);
    for (size_t k = 0; k < records.size(); ++k) {
      tagBOX_INDEX r = Record(0);
      r.dwItemNo = records[k].itemNo ? records[k].itemNo : static_cast<uint32_t>(k + 1);
      r.dwDataOffset = records[k].offset;
      r.dwDataSize = records[k].size;
      Append(&index, r);
    }
    // Zero records have item number 0. They stand for the planned but unused end of an index,
    // where counting by number has to stop.
    index.append(spare * sizeof(tagBOX_INDEX), '\0');
    std::ofstream(host(name + ".bix"), std::ios::binary | std::ios::trunc) << index;

    tagBOX_FILE_FRAMEHDR fh{kBoxFrameMagic, kBoxVersion, kSite, 7, 0};
    std::string data;
    Append(&data, fh);
    // Sets the exact file length, cutting or filling as needed. The filler is not zero, so payload
    // areas look like recorded bytes throughout; 32 leaves just the header.
    data.resize(boxLength, 'p');
    std::ofstream(host(name + ".box"), std::ios::binary | std::ios::trunc) << data;
  }

  // Ten records whose last payload lies at 700 with 100 bytes.
  static std::vector<Payload> TenRecords() {
    std::vector<Payload> records;
    // Nine payloads back to back from 32 end at 32 + 74 * 9 = 698. The tenth starts at 700, after
    // a small gap, and ends at 800.
    for (uint32_t k = 0; k < 9; ++k) records.push_back({32 + 74 * k, 74, 0});
    records.push_back({700, 100, 0});
    return records;
  }

  dvrtest::TempHome home_;
};

// Resuming derives two numbers: the count, from the header or by following the item numbers when
// the header's count is negative, and the write position, the end of the last counted payload.
// With a count of 4 the last one is record 3, at 254 with 74 bytes, so writing goes on at 328.
TEST_F(BoxManagerWriterTest, ResumeContinuesAfterTheLastCountedRecord) {
  std::vector<Payload> numberedFive;
  // Five payloads of 10 bytes from 32, ending at 82, the length the matching case gives the .box
  // file. No zero record follows, so counting has to stop at the end of the index.
  for (uint32_t k = 0; k < 5; ++k) numberedFive.push_back({32 + 10 * k, 10, 0});
  struct Case {
    const char* what;
    int32_t headerCount;
    std::vector<Payload> records;
    // Number of zero records after the real ones, followed by the length of the .box file. The
    // last two fields are the count and write position expected after loading.
    int32_t spare;
    uint32_t boxLength;
    int32_t count;
    uint32_t writePos;
  } cases[] = {
      {"empty box", 0, {}, 0, 32, 0, 32},
      {"ten records", 10, TenRecords(), 0, 800, 10, 800},
      {"planned sizes beyond the records", 10, TenRecords(), 20, 5000, 10, 800},
      // The header lags behind the records: writing goes on after the counted ones.
      {"header lags", 4, TenRecords(), 0, 800, 4, 32 + 74 * 4},
      // A count that was not recorded: the numbered records at the start are counted.
      {"unrecorded count, records then zeros", -1, TenRecords(), 10, 5000, 10, 800},
      {"unrecorded count, whole index numbered", -1, numberedFive, 0, 82, 5, 82},
      {"unrecorded count, no record", -1, {}, 3, 32, 0, 32},
      {"unrecorded count, numbering breaks",
       -5,
       {{32, 8, 0}, {40, 8, 0}, {48, 8, 7}},
       0,
       56,
       2,
       48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBoxFiles("r", c.headerCount, c.records, c.spare, c.boxLength);
    TestWriter writer;
    // Both header pointers may be null here because a resumed box supplies its own headers from
    // disk.
    ASSERT_EQ(writer.LoadBox(base("r"), 1080 + 40 * 100, 100000, kResume, nullptr, nullptr),
              rc::kOk);
    EXPECT_EQ(writer.keptMode(), kResume);
    EXPECT_EQ(writer.count(), c.count);
    EXPECT_EQ(writer.writePos(), c.writePos);
    // Both files must stand at the place of the next write, whatever lengths the files have.
    EXPECT_EQ(writer.indexTell(), BoxRecordOffset(c.count));
    EXPECT_EQ(writer.frameTell(), c.writePos);
    EXPECT_EQ(writer.header().dwCameraMask, 0x1u);  // the header read from disk

    auto frame = Frame(Record(2), "next");
    ASSERT_EQ(writer.Write(frame.get()), rc::kOk);
    // Closing writes the kept frame out, which the disk checks below depend on.
    writer.CloseBox();
    tagBOX_INDEX written = DiskRecord("r", c.count);
    EXPECT_EQ(written.dwItemNo, static_cast<uint32_t>(c.count + 1));
    EXPECT_EQ(written.dwDataOffset, c.writePos);
    EXPECT_EQ(box("r").substr(c.writePos, 12), FramePayload("next"));
    // The last counted record still has its own number, so the new one was put after it and not
    // over it.
    if (c.count > 0) {
      EXPECT_EQ(DiskRecord("r", c.count - 1).dwItemNo, uint32_t(c.count));
    }
  }
}

// A last record that cannot be the end of written data is not resumed: nothing is overwritten.
TEST_F(BoxManagerWriterTest, ResumeRefusesAnUnusableLastRecord) {
  // Swaps only the tenth record, so the nine before it stay valid and the refusal must come from
  // the last one.
  auto lastIs = [](Payload last) {
    std::vector<Payload> records = TenRecords();
    records.back() = last;
    return records;
  };
  // A usable last record carries the number the count says, starts after the .box header and not
  // before the end of the payload ahead of it (698 here), and ends within the file. The sum of
  // offset and size needs more than 32 bits: 0xFFFFFF00 + 0x200 would wrap to 0x100.
  struct Case {
    const char* what;
    int32_t headerCount;
    std::vector<Payload> records;
    uint32_t boxLength;
  } cases[] = {
      {"payload inside the .box header", 10, lastIs({10, 100, 0}), 800},
      {"payload at offset 0", 10, lastIs({0, 0, 0}), 800},
      {"payload beyond the .box file", 10, TenRecords(), 799},
      {"payload beyond 32-bit offsets", 10, lastIs({0xFFFFFF00u, 0x200, 0}), 800},
      {"count beyond the index", 12, TenRecords(), 800},
      {"last record not numbered as counted", 10, lastIs({700, 100, 3}), 800},
      {"payload starting inside the one before", 10, lastIs({100, 50, 0}), 800},
      {"unrecorded count ending in a bad payload", -1, lastIs({4, 10, 0}), 800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBoxFiles("bad", c.headerCount, c.records, 0, c.boxLength);
    // Taken before loading, so the comparison below covers the refused load as well as the refused
    // write.
    const std::string index = bix("bad"), data = box("bad");
    TestWriter writer;
    EXPECT_EQ(writer.LoadBox(base("bad"), 1080 + 40 * 100, 100000, kResume, nullptr, nullptr),
              rc::kShortRecord);
    // A refused resume leaves the writer closed, which is why the write that follows answers
    // kNotReady and cannot reach the files.
    EXPECT_EQ(writer.IsOpen(), rc::kNothingOpen);
    auto frame = Frame(Record(1), "x");
    EXPECT_EQ(writer.Write(frame.get()), rc::kNotReady);
    EXPECT_EQ(bix("bad"), index);
    EXPECT_EQ(box("bad"), data);
  }
}

TEST_F(BoxManagerWriterTest, OpenModes) {
  // The columns are the mode asked for, LoadBox's answer, the mode kept, the answers of the room
  // queries and of ReOpen, and the count. A mode needs 0x1 or 0x4. Room queries need 0x1, ReOpen
  // works in these cases for 0x1 alone, and with 0x4 the two recorded frames stay counted, even
  // when 0x1 is set too.
  struct Case {
    int32_t mode, result, kept, roomResult, reopenResult, count;
  } cases[] = {
      {0x1, rc::kOk, 0x1, rc::kOk, rc::kOk, 0},
      {0x3, rc::kOk, 0x1, rc::kOk, rc::kOk, 0},  // 0x2 is not kept
      {0x4, rc::kOk, 0x4, rc::kNotReady, rc::kNotReady, 2},
      {0x6, rc::kOk, 0x4, rc::kNotReady, rc::kNotReady, 2},
      {0x5, rc::kOk, 0x5, rc::kOk, rc::kNotReady, 2},  // resume takes precedence
      {0x9, rc::kOk, 0x9, rc::kOk, rc::kNotReady, 0},
      {0x0, rc::kBadArgument, 0, rc::kNotReady, rc::kNotReady, 2},
      {0x2, rc::kBadArgument, 0, rc::kNotReady, rc::kNotReady, 2},
      {0x8, rc::kBadArgument, 0, rc::kNotReady, rc::kNotReady, 2},
  };
  const int32_t indexSize = 1080 + 40 * 10, dataSize = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    {
      // A box holding two records, its header written.
      TestWriter first;
      ASSERT_EQ(NewBox(first, "m", indexSize, dataSize), rc::kOk);
      // The temporary frame lives until the end of the whole statement, so the raw pointer stays
      // valid during Write.
      for (int i = 0; i < 2; ++i) ASSERT_EQ(first.Write(Frame(Record(1), "ab").get()), rc::kOk);
      // Puts the count of 2 on disk, where resuming looks for it and where the refused modes must
      // leave it.
      ASSERT_EQ(first.WriteIndexHeader(), rc::kOk);
    }
    tagBOX_FILE_INDEXHDR ih = DiskHeader("m");
    tagBOX_FILE_FRAMEHDR fh = At<tagBOX_FILE_FRAMEHDR>(box("m"), 0);
    TestWriter writer;
    // The headers passed in were read from the file and say 2 records. A new box nevertheless
    // starts at 0, while a resumed one keeps the 2.
    ASSERT_EQ(writer.LoadBox(base("m"), indexSize, dataSize, c.mode, &ih, &fh), c.result);
    EXPECT_EQ(writer.keptMode(), c.kept);
    uint32_t n = 0;
    EXPECT_EQ(writer.GetEnableWriteIndexCount(&n), c.roomResult);
    EXPECT_EQ(writer.GetEnableWriteDataSize(&n), c.roomResult);
    if (c.result == rc::kOk) {
      EXPECT_EQ(writer.count(), c.count);
    }
    EXPECT_EQ(writer.ReOpen(), c.reopenResult);
    writer.CloseBox();
    // A refused mode leaves the box as it was; a new box starts empty.
    EXPECT_EQ(DiskHeader("m").lItemCount, c.result == rc::kOk ? c.count : 2);
  }
}

// A new box needs both headers. They are checked before either file is touched, so the box already
// recorded under that name survives byte for byte.
TEST_F(BoxManagerWriterTest, LoadBoxRefusesMissingHeaders) {
  TestWriter writer;
  ASSERT_EQ(NewBox(writer, "h", 1080 + 400, 1000), rc::kOk);
  ASSERT_EQ(writer.Write(Frame(Record(1), "abc").get()), rc::kOk);
  ASSERT_EQ(writer.WriteIndexHeader(), rc::kOk);
  writer.CloseBox();
  const std::string index = bix("h"), data = box("h");
  tagBOX_FILE_INDEXHDR ih = DiskHeader("h");
  tagBOX_FILE_FRAMEHDR fh = At<tagBOX_FILE_FRAMEHDR>(data, 0);

  struct Case {
    int32_t indexSize, dataSize, mode;
    const tagBOX_FILE_INDEXHDR* ih;
    const tagBOX_FILE_FRAMEHDR* fh;
    int32_t result;
  } cases[] = {
      {1480, 1000, kNew, nullptr, &fh, rc::kMissingRecord},
      {1480, 1000, kNew, &ih, nullptr, rc::kMissingRecord},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(writer.LoadBox(base("h"), c.indexSize, c.dataSize, c.mode, c.ih, c.fh), c.result);
    EXPECT_EQ(writer.IsOpen(), rc::kNothingOpen);
    EXPECT_EQ(bix("h"), index);
    EXPECT_EQ(box("h"), data);
  }
  // Resuming needs an existing box: a name without files fails to open, and the writer stays
  // closed.
  EXPECT_EQ(writer.LoadBox(base("missing"), 1480, 1000, kResume, nullptr, nullptr),
            rc::kBoxOpenFailed);
  EXPECT_EQ(writer.IsOpen(), rc::kNothingOpen);
}

TEST_F(BoxManagerWriterTest, NewBoxWritesTheHeadersAndStartsEmpty) {
  tagBOX_FILE_INDEXHDR ih{};
  ih.dwMagic = kBoxIndexMagic;
  ih.dwVersion = kBoxVersion;
  ih.lBoxID = 9;
  ih.lItemCount = 55;  // not true of an empty box
  ih.dwCameraMask = 0x10;
  tagBOX_FILE_FRAMEHDR fh{kBoxFrameMagic, kBoxVersion, kSite, 9, 0};
  TestWriter writer;
  // No box was created under this name, so loading in new mode makes both files itself. They hold
  // nothing but the headers, however large the planned sizes are.
  ASSERT_EQ(writer.LoadBox(base("n"), 1080 + 400, 1000, kNew, &ih, &fh), rc::kOk);
  EXPECT_EQ(writer.count(), 0);
  EXPECT_EQ(writer.writePos(), 32u);
  EXPECT_EQ(writer.plannedIndex(), 1480u);
  EXPECT_EQ(writer.plannedData(), 1000u);
  EXPECT_EQ(fs::file_size(host("n.bix")), 1080u);
  EXPECT_EQ(fs::file_size(host("n.box")), 32u);
  // The header on disk is the one given, except that the count is set to 0; correcting it here
  // lets the comparison cover the whole structure.
  ih.lItemCount = 0;
  tagBOX_FILE_INDEXHDR disk = DiskHeader("n");
  EXPECT_EQ(std::memcmp(&disk, &ih, sizeof(ih)), 0);
  EXPECT_EQ(box("n"), std::string(reinterpret_cast<const char*>(&fh), sizeof(fh)));

  ASSERT_EQ(writer.Write(Frame(Record(0), "v").get()), rc::kOk);
  // Masks continue from the header given: 0x10 was already set and camera 0 adds 0x1.
  EXPECT_EQ(writer.header().dwCameraMask, 0x11u);
  ASSERT_EQ(writer.Flush(), rc::kOk);
  EXPECT_EQ(DiskRecord("n", 0).dwItemNo, 1u);

  // Closing clears the planned sizes, the write position and the mode, so nothing of this box
  // leaks into the next one loaded.
  writer.CloseBox();
  EXPECT_EQ(writer.plannedIndex(), 0u);
  EXPECT_EQ(writer.plannedData(), 0u);
  EXPECT_EQ(writer.writePos(), 0u);
  EXPECT_EQ(writer.keptMode(), 0);
}

// Frames are kept in memory until a header write (or a flush) writes them out; the header that
// counts them reaches the file only after they do.
TEST_F(BoxManagerWriterTest, WritesNumberRecordsAndTheDiskHeaderWaitsForWriteIndexHeader) {
  TestWriter writer;
  ASSERT_EQ(NewBox(writer, "w", 1080 + 40 * 10, 10000), rc::kOk);
  const std::string boxHeader = box("w");
  const std::string videos[] = {"first", "second!", "third frame"};
  std::vector<tagBOX_INDEX> written;
  // The expected place of each payload. The videos have 5, 7 and 11 bytes and each payload 8 more,
  // so they start at 32, 45 and 60 and the last ends at 79.
  uint32_t offset = 32;
  for (uint32_t i = 0; i < 3; ++i) {
    auto frame = Frame(Record(static_cast<uint8_t>(i), 1, 0, 100 + i), videos[i]);
    ASSERT_EQ(writer.Write(frame.get()), rc::kOk);
    // The caller's frame carries what was written.
    EXPECT_EQ(frame->GetIndex()->dwItemNo, i + 1);
    EXPECT_EQ(frame->GetIndex()->dwDataOffset, offset);
    EXPECT_EQ(frame->GetIndex()->dwDataSize, frame->GetDataSize());
    // Copied after Write, when the record has its number, offset and size, for the byte comparison
    // with the disk later on.
    written.push_back(*frame->GetIndex());
    offset += frame->GetDataSize();
    EXPECT_EQ(writer.count(), static_cast<int32_t>(i + 1));
    EXPECT_EQ(DiskRecord("w", i).dwItemNo, 0u) << "kept until the header is written";
    EXPECT_EQ(DiskHeader("w").lItemCount, 0);
    EXPECT_EQ(DiskHeader("w").dwCameraMask, 0u);
  }
  EXPECT_EQ(writer.writePos(), offset);

  ASSERT_EQ(writer.WriteIndexHeader(), rc::kOk);
  tagBOX_FILE_INDEXHDR disk = DiskHeader("w");
  EXPECT_EQ(disk.lItemCount, 3);
  // Cameras 0 to 2 give bits 0x1, 0x2 and 0x4; the sensor was 1 throughout, hence 0x2 in the
  // sensor mask.
  EXPECT_EQ(disk.dwCameraMask, 0x7u);
  EXPECT_EQ(disk.dwSensorMask, 0x2u);
  EXPECT_EQ(std::memcmp(&disk, &writer.header(), sizeof(disk)), 0);
  offset = 32;
  for (uint32_t i = 0; i < 3; ++i) {
    tagBOX_INDEX record = DiskRecord("w", i);
    EXPECT_EQ(std::memcmp(&record, &written[i], sizeof(record)), 0) << i;
    EXPECT_EQ(box("w").substr(offset, written[i].dwDataSize), FramePayload(videos[i])) << i;
    offset += written[i].dwDataSize;
  }
  // The header went through a handle of its own: the writer's stands after the records.
  EXPECT_EQ(writer.indexTell(), BoxRecordOffset(3));
  EXPECT_EQ(box("w").substr(0, 32), boxHeader.substr(0, 32));

  ASSERT_EQ(writer.Write(Frame(Record(3), "fourth").get()), rc::kOk);
  // A flush writes out frames but not the header: record 3 reaches the index while the count on
  // disk stays at 3 and leaves it out.
  ASSERT_EQ(writer.Flush(), rc::kOk);
  EXPECT_EQ(DiskRecord("w", 3).dwItemNo, 4u);
  EXPECT_EQ(DiskHeader("w").lItemCount, 3);
}

// What is kept goes to the files also when the box is closed, or the writer destroyed, before
// a header write; more than the limits hold goes out on its own, payloads before records.
TEST_F(BoxManagerWriterTest, KeptFramesReachTheFilesAtCloseAndBeyondTheLimits) {
  // The inner block ends the writer's life, so the second round shows the destructor alone writing
  // out what the first round leaves to CloseBox.
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy);
    {
      TestWriter writer;
      ASSERT_EQ(NewBox(writer, "k", 1080 + 40 * 10, 10000), rc::kOk);
      ASSERT_EQ(writer.Write(Frame(Record(1), "kept").get()), rc::kOk);
      if (!destroy) writer.CloseBox();
    }
    EXPECT_EQ(DiskRecord("k", 0).dwItemNo, 1u);
    EXPECT_EQ(box("k").substr(32, FramePayload("kept").size()), FramePayload("kept"));
  }

  // 1100 frames of 3000 bytes: more records and more bytes than are kept at once.
  TestWriter writer;
  const int frames = 1100;
  ASSERT_EQ(NewBox(writer, "big", 1080 + 40 * frames, 32 + 3000 * frames), rc::kOk);
  // Two lengths of 4 bytes are added to each video, which brings the payload to 3000 bytes.
  const std::string video(3000 - 8, 'z');
  for (int i = 0; i < frames; ++i) ASSERT_EQ(writer.Write(Frame(Record(1), video).get()), rc::kOk);
  EXPECT_GE(fs::file_size(host("big.box")), uint64_t{3000} * 1024) << "payloads went out";
  // The 1024th record makes the kept records go out. The remaining 76 stay in memory until the
  // header write, so record 1024 still reads as 0 just below.
  EXPECT_EQ(DiskRecord("big", 1023).dwItemNo, 1024u) << "records went out at the limit";
  EXPECT_EQ(DiskRecord("big", 1024).dwItemNo, 0u);
  ASSERT_EQ(writer.WriteIndexHeader(), rc::kOk);
  EXPECT_EQ(DiskRecord("big", frames - 1).dwItemNo, static_cast<uint32_t>(frames));
  EXPECT_EQ(fs::file_size(host("big.box")), 32u + 3000u * frames);
}

// The first two buffers form one part under a common length, and the third gets its own. Buffers
// of 3, 2 and 4 bytes are laid out as the number 5, "abcde", the number 4 and "WXYZ", 17 bytes in
// all.
TEST_F(BoxManagerWriterTest, ThreeBufferPayloadLayout) {
  TestWriter writer;
  ASSERT_EQ(NewBox(writer, "t", 1080 + 40 * 10, 10000), rc::kOk);
  tagBOX_INDEX record = Record(4, 2, 0x2, 777);
  record.dwDataSize = 3 + 2 + 4 + 8;
  // A byte the writer has no value for, set so that the comparison at the end shows the record
  // going to disk whole.
  record.abyReserved[1] = 0x5A;
  ASSERT_EQ(writer.Write(&record, 3, "abc", 2, "de", 4, "WXYZ"), rc::kOk);
  EXPECT_EQ(record.dwItemNo, 1u);
  EXPECT_EQ(record.dwDataOffset, 32u);
  EXPECT_EQ(record.dwDataSize, 17u);
  EXPECT_EQ(writer.writePos(), 32u + 17);

  // Empty buffers may be null; the two lengths are still written.
  tagBOX_INDEX empty = Record(4);
  empty.dwDataSize = 8;
  ASSERT_EQ(writer.Write(&empty, 0, nullptr, 0, nullptr, 0, nullptr), rc::kOk);
  EXPECT_EQ(empty.dwDataOffset, 49u);
  EXPECT_EQ(writer.writePos(), 57u);

  // The record's size is the caller's, written as given.
  tagBOX_INDEX odd = Record(4);
  odd.dwDataSize = 1;
  // Eleven bytes go out (1 + 2 and two lengths) although the record claims 1. The write position
  // follows the bytes written, 57 to 68, so a wrong size in the record does not make later
  // payloads overlap.
  ASSERT_EQ(writer.Write(&odd, 1, "x", 0, nullptr, 2, "yz"), rc::kOk);
  EXPECT_EQ(writer.writePos(), 57u + 11);
  ASSERT_EQ(writer.Flush(), rc::kOk);

  std::string expected;
  Append(&expected, uint32_t{5});
  expected += "abcde";
  Append(&expected, uint32_t{4});
  expected += "WXYZ";
  Append(&expected, uint32_t{0});
  Append(&expected, uint32_t{0});
  Append(&expected, uint32_t{1});
  expected += "x";
  Append(&expected, uint32_t{2});
  expected += "yz";
  EXPECT_EQ(box("t").substr(32), expected);
  // The writer fills number and offset into the caller's records, so they can be compared with the
  // disk directly.
  const tagBOX_INDEX* records[] = {&record, &empty, &odd};
  for (int k = 0; k < 3; ++k) {
    tagBOX_INDEX disk = DiskRecord("t", k);
    EXPECT_EQ(std::memcmp(&disk, records[k], sizeof(disk)), 0) << k;
  }
  EXPECT_EQ(DiskRecord("t", 2).dwDataSize, 1u);
}

TEST_F(BoxManagerWriterTest, HeaderMasksOnlyGainBits) {
  // Masks add up over the rows. Cameras wrap at 32, so 40 sets bit 8 and 255 bit 31, whereas
  // sensors from 16 up are dropped and not wrapped. The status bits 0x2 and 0x4 each feed a mask
  // of cameras; 0xFFFFFFF9 has every bit but these two and so adds nothing to either.
  struct Case {
    uint8_t camera, sensor;
    uint32_t status;
    uint32_t cameraMask, sensorMask, status2Mask, status4Mask;  // after this record
  } cases[] = {
      {40, 20, 0, 1u << 8, 0, 0, 0},  // bit numbers are taken modulo 32; sensor 20 is left out
      {5, 0, 0x2, 1u << 8 | 1u << 5, 0x1, 1u << 5, 0},
      {3, 15, 0x4, 1u << 8 | 1u << 5 | 1u << 3, 0x8001, 1u << 5, 1u << 3},
      {31, 16, 0x6, 0x80000128, 0x8001, 0x80000020, 0x80000008},
      {255, 255, 0xFFFFFFF9, 0x80000128, 0x8001, 0x80000020, 0x80000008},
      {8, 3, 0x1, 0x80000128, 0x8009, 0x80000020, 0x80000008},
  };
  TestWriter writer;
  ASSERT_EQ(NewBox(writer, "k", 1080 + 40 * 10, 10000), rc::kOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.camera));
    ASSERT_EQ(writer.Write(Frame(Record(c.camera, c.sensor, c.status), "m").get()), rc::kOk);
    EXPECT_EQ(writer.header().dwCameraMask, c.cameraMask);
    EXPECT_EQ(writer.header().dwSensorMask, c.sensorMask);
    EXPECT_EQ(writer.header().dwStatus2CameraMask, c.status2Mask);
    EXPECT_EQ(writer.header().dwStatus4CameraMask, c.status4Mask);
  }
  EXPECT_EQ(writer._HeaderFlagSettings(nullptr), rc::kMissingRecord);
}

TEST_F(BoxManagerWriterTest, RoomQueries) {
  TestWriter writer;
  // Planned for three records and 100 payload bytes beyond the headers.
  ASSERT_EQ(NewBox(writer, "q", 1080 + 40 * 3, 32 + 100), rc::kOk);
  struct Step {
    // The first video of 52 bytes uses 60 of the 100 and leaves 40, the second uses exactly those.
    // Further frames are still accepted, since Write does not enforce the plan: callers have to
    // ask first. Once overfilled, the room stays at 0 and does not wrap to a huge unsigned number.
    uint32_t video;  // payload bytes are video + 8
    uint32_t recordsLeft, bytesLeft;
  } steps[] = {{52, 2, 40}, {32, 1, 0}, {0, 0, 0}, {10, 0, 0}};  // the last overfills both
  uint32_t n = 0;
  ASSERT_EQ(writer.GetEnableWriteIndexCount(&n), rc::kOk);
  EXPECT_EQ(n, 3u);
  ASSERT_EQ(writer.GetEnableWriteDataSize(&n), rc::kOk);
  EXPECT_EQ(n, 100u);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.video);
    ASSERT_EQ(writer.Write(Frame(Record(0), std::string(s.video, 'r')).get()), rc::kOk);
    ASSERT_EQ(writer.GetEnableWriteIndexCount(&n), rc::kOk);
    EXPECT_EQ(n, s.recordsLeft);
    EXPECT_EQ(writer.IsIndexFull(), s.recordsLeft == 0 ? 1 : 0);
    ASSERT_EQ(writer.GetEnableWriteDataSize(&n), rc::kOk);
    EXPECT_EQ(n, s.bytesLeft);
    // With exactly n bytes of room, n fit and n + 1 do not.
    EXPECT_EQ(writer.IsDataFull(s.bytesLeft), 0);
    EXPECT_EQ(writer.IsDataFull(s.bytesLeft + 1), 1);
  }

  // A planned index smaller than its header holds no record.
  TestWriter tiny;
  ASSERT_EQ(NewBox(tiny, "tiny", 0, 0), rc::kOk);
  EXPECT_EQ(tiny.IsIndexFull(), 1);
  // Zero bytes fit even where nothing is planned; a single byte does not.
  EXPECT_EQ(tiny.IsDataFull(0), 0);
  EXPECT_EQ(tiny.IsDataFull(1), 1);
  ASSERT_EQ(tiny.GetEnableWriteIndexCount(&n), rc::kOk);
  EXPECT_EQ(n, 0u);
}

TEST_F(BoxManagerWriterTest, SeekEndPosRestoresPlannedLengths) {
  const int32_t indexSize = 1080 + 40 * 50, dataSize = 4096;
  TestWriter writer;
  ASSERT_EQ(NewBox(writer, "e", indexSize, dataSize), rc::kOk);
  EXPECT_EQ(fs::file_size(host("e.bix")), 1080u);  // the new box starts empty
  EXPECT_EQ(fs::file_size(host("e.box")), 32u);
  // Starting a new box had cut both files down to their headers. This call stretches them to the
  // planned lengths again.
  ASSERT_EQ(writer.SeekEndPos(), rc::kOk);
  EXPECT_EQ(fs::file_size(host("e.bix")), uint64_t(indexSize));
  EXPECT_EQ(fs::file_size(host("e.box")), uint64_t(dataSize));

  // Writing goes on at the write positions, not at the ends the files now stand at.
  ASSERT_EQ(writer.Write(Frame(Record(1), "after the end").get()), rc::kOk);
  ASSERT_EQ(writer.Flush(), rc::kOk);
  EXPECT_EQ(DiskRecord("e", 0).dwItemNo, 1u);
  EXPECT_EQ(DiskRecord("e", 0).dwDataOffset, 32u);
  // 13 bytes of video and two lengths make 21.
  EXPECT_EQ(box("e").substr(32, 21), FramePayload("after the end"));
  // A second call with a record in place stretches nothing and must leave that record untouched.
  ASSERT_EQ(writer.SeekEndPos(), rc::kOk);
  EXPECT_EQ(fs::file_size(host("e.bix")), uint64_t(indexSize));
  EXPECT_EQ(fs::file_size(host("e.box")), uint64_t(dataSize));
  EXPECT_EQ(DiskRecord("e", 0).dwItemNo, 1u);

  writer.CloseBox();
  EXPECT_EQ(writer.SeekEndPos(), rc::kNotReady);
}

// Stretching a file works by writing its last byte. A full index already has its planned length,
// and that byte belongs to the last record, so writing it would damage the record.
TEST_F(BoxManagerWriterTest, SeekEndPosOnAFullIndexWritesNothingToTheIndex) {
  dvr::FaultInjectionEnv faults;
  TestWriter writer(&faults);
  const int32_t indexSize = 1080 + 40 * 2, dataSize = 1000;
  tagBOX_FILE_INDEXHDR ih;
  tagBOX_FILE_FRAMEHDR fh;
  ASSERT_EQ(CBoxManagerBase::CreateBox(base("f"), kSite, 7, indexSize, dataSize, &ih, &fh),
            rc::kOk);
  ASSERT_EQ(writer.LoadBox(base("f"), indexSize, dataSize, kNew, &ih, &fh), rc::kOk);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(writer.Write(Frame(Record(1), "full").get()), rc::kOk);
  ASSERT_EQ(writer.IsIndexFull(), 1);
  ASSERT_EQ(writer.Flush(), rc::kOk);  // nothing kept: what follows is SeekEndPos's own
  const std::string index = bix("f");
  const int64_t before = faults.counters().bytesWritten;
  ASSERT_EQ(writer.SeekEndPos(), rc::kOk);
  // The payloads end at 56 and the plan is 1000, so the .box file does need its last byte written,
  // and that is the whole output of the call.
  EXPECT_EQ(faults.counters().bytesWritten - before, 1);  // the .box file's last byte only
  EXPECT_EQ(bix("f"), index);
  EXPECT_EQ(fs::file_size(host("f.box")), uint64_t(dataSize));
}

TEST_F(BoxManagerWriterTest, ReOpenKeepsWhatWasWritten) {
  dvr::FaultInjectionEnv faults;
  TestWriter writer(&faults);
  tagBOX_FILE_INDEXHDR ih;
  tagBOX_FILE_FRAMEHDR fh;
  ASSERT_EQ(CBoxManagerBase::CreateBox(base("o"), kSite, 7, 2000, 2000, &ih, &fh), rc::kOk);
  ASSERT_EQ(writer.LoadBox(base("o"), 2000, 2000, kNew, &ih, &fh), rc::kOk);
  ASSERT_EQ(writer.Write(Frame(Record(1), "one").get()), rc::kOk);
  ASSERT_EQ(writer.Write(Frame(Record(2), "two").get()), rc::kOk);
  // Opens both files afresh and must put them back at the next free places, or the third frame
  // would land over the header or over the first two frames.
  ASSERT_EQ(writer.ReOpen(), rc::kOk);
  EXPECT_EQ(writer.indexTell(), BoxRecordOffset(2));
  EXPECT_EQ(writer.frameTell(), writer.writePos());
  ASSERT_EQ(writer.Write(Frame(Record(3), "three").get()), rc::kOk);
  ASSERT_EQ(writer.Flush(), rc::kOk);
  for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(DiskRecord("o", k).dwItemNo, k + 1);
  EXPECT_EQ(box("o").substr(32, 11), FramePayload("one"));

  // A file that cannot be opened again closes the writer.
  faults.FailOpens([](const std::string& path) { return path.ends_with(".box"); });
  EXPECT_EQ(writer.ReOpen(), rc::kBoxOpenFailed);
  EXPECT_EQ(writer.IsOpen(), rc::kNothingOpen);
  EXPECT_EQ(writer.Write(Frame(Record(3), "lost").get()), rc::kNotReady);
}

// The header is written through a second opening of the .bix file. When that fails, the caller
// gets a result code, one message names the file and the system's reason, and the count on disk
// stays as it was.
TEST_F(BoxManagerWriterTest, WriteIndexHeaderReportsASecondOpenThatFails) {
  dvr::FaultInjectionEnv faults;
  TestWriter writer(&faults);
  tagBOX_FILE_INDEXHDR ih;
  tagBOX_FILE_FRAMEHDR fh;
  ASSERT_EQ(CBoxManagerBase::CreateBox(base("x"), kSite, 7, 2000, 2000, &ih, &fh), rc::kOk);
  ASSERT_EQ(writer.LoadBox(base("x"), 2000, 2000, kNew, &ih, &fh), rc::kOk);
  ASSERT_EQ(writer.Write(Frame(Record(1), "frame").get()), rc::kOk);

  faults.FailOpens([](const std::string& path) { return path.ends_with(".bix"); });
  EXPECT_EQ(writer.WriteIndexHeader(), rc::kFileOpenFailed);
  EXPECT_EQ(faults.messageCount(), 1);
  EXPECT_NE(faults.lastMessage().find(base("x") + ".bix"), std::string::npos)
      << faults.lastMessage();
  EXPECT_NE(faults.lastMessage().find(std::strerror(EACCES)), std::string::npos);
  EXPECT_EQ(DiskHeader("x").lItemCount, 0);

  // The writer goes on; the header is written once the file can be opened.
  faults.FailOpens(nullptr);
  ASSERT_EQ(writer.Write(Frame(Record(1), "frame").get()), rc::kOk);
  EXPECT_EQ(writer.WriteIndexHeader(), rc::kOk);
  // Both frames are counted, including the one written before the failed attempt, and the success
  // adds no further message.
  EXPECT_EQ(DiskHeader("x").lItemCount, 2);
  EXPECT_EQ(faults.messageCount(), 1);
}

TEST_F(BoxManagerWriterTest, BadArgumentsChangeNothing) {
  TestWriter writer;
  ASSERT_EQ(NewBox(writer, "a", 2000, 2000), rc::kOk);
  tagBOX_INDEX record = Record(1);
  CZFrame emptyFrame;
  const char bytes[] = "0123456789";
  // Each call is checked for its answer and for leaving the count, position, masks, record and
  // both files alone. The two length cases exceed 32 bits at different points: 0xFFFFFFF0 + 0x20
  // already wraps in the first part, while 0x7FFFFFFF twice still fits and goes over with the
  // third buffer. The refusal must come before the buffers are read, as bytes holds far less than
  // these lengths claim.
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    int32_t result;
  } cases[] = {
      {"null frame", [&] { return writer.Write(nullptr); }, rc::kBadArgument},
      {"frame without a record", [&] { return writer.Write(&emptyFrame); }, rc::kMissingRecord},
      {"null record", [&] { return writer.Write(nullptr, 1, bytes, 0, nullptr, 0, nullptr); },
       rc::kMissingRecord},
      {"null first buffer",
       [&] { return writer.Write(&record, 4, nullptr, 0, nullptr, 0, nullptr); }, rc::kBadArgument},
      {"null second buffer", [&] { return writer.Write(&record, 1, bytes, 3, nullptr, 1, bytes); },
       rc::kBadArgument},
      {"null third buffer",
       [&] { return writer.Write(&record, 0, nullptr, 0, nullptr, 5, nullptr); }, rc::kBadArgument},
      {"lengths beyond 32 bits",
       [&] { return writer.Write(&record, 0xFFFFFFF0u, bytes, 0x20, bytes, 0, nullptr); },
       rc::kBadArgument},
      {"total beyond 32 bits",
       [&] { return writer.Write(&record, 0x7FFFFFFFu, bytes, 0x7FFFFFFFu, bytes, 0x10, bytes); },
       rc::kBadArgument},
      {"null count", [&] { return writer.GetEnableWriteIndexCount(nullptr); }, rc::kBadArgument},
      {"null size", [&] { return writer.GetEnableWriteDataSize(nullptr); }, rc::kBadArgument},
      {"null index records", [&] { return writer.WriteIndexBuf(nullptr, 1); }, rc::kBadArgument},
      {"negative record count", [&] { return writer.WriteIndexBuf(&record, -1); },
       rc::kBadArgument},
      {"no index records", [&] { return writer.WriteIndexBuf(nullptr, 0); }, rc::kOk},
      {"null last record", [&] { return writer._InitPosition(3, nullptr); }, rc::kMissingRecord},
  };
  const std::string index = bix("a"), data = box("a");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(writer.count(), 0);
    EXPECT_EQ(writer.writePos(), 32u);
    EXPECT_EQ(writer.header().dwCameraMask, 0u);
    // A refused Write must not have numbered the caller's record, which is shared by several of
    // the cases.
    EXPECT_EQ(record.dwItemNo, 0u);
    EXPECT_EQ(bix("a"), index);
    EXPECT_EQ(box("a"), data);
  }
}

// A header set with a negative count names no place for the next record: writing is refused
// instead of landing on the index header.
TEST_F(BoxManagerWriterTest, WriteRefusesANegativeCountSetThroughTheHeader) {
  TestWriter writer;
  ASSERT_EQ(NewBox(writer, "neg", 2000, 2000), rc::kOk);
  ASSERT_EQ(writer.Write(Frame(Record(1), "one").get()), rc::kOk);
  tagBOX_FILE_INDEXHDR h = writer.header();
  h.lItemCount = -1;
  ASSERT_EQ(writer.SetFileHeader(&h, nullptr, 1), rc::kOk);
  // Taken after SetFileHeader, so that the comparison shows the effect of the two refused writes
  // alone.
  const std::string index = bix("neg"), data = box("neg");
  tagBOX_INDEX record = Record(2);
  // One byte and two lengths make 9. The size is right, so the refusal can be put down to the
  // count.
  record.dwDataSize = 9;
  EXPECT_EQ(writer.Write(Frame(Record(2), "two").get()), rc::kBadArgument);
  EXPECT_EQ(writer.Write(&record, 1, "x", 0, nullptr, 0, nullptr), rc::kBadArgument);
  EXPECT_EQ(bix("neg"), index);
  EXPECT_EQ(box("neg"), data);
  EXPECT_EQ(writer.count(), -1);
}

// With nothing open, calls that would touch the box answer kNotReady. The two questions about
// being full answer 1, so a caller that asks before writing stops. Closing is harmless, and the
// last two calls are static and need no box.
TEST_F(BoxManagerWriterTest, ClosedWriterAnswers) {
  TestWriter writer;
  tagBOX_INDEX record = Record(1);
  auto frame = Frame(record, "v");
  uint32_t n = 0;
  EXPECT_EQ(writer.Write(frame.get()), rc::kNotReady);
  EXPECT_EQ(writer.Write(&record, 1, "v", 0, nullptr, 0, nullptr), rc::kNotReady);
  EXPECT_EQ(writer.GetEnableWriteIndexCount(&n), rc::kNotReady);
  EXPECT_EQ(writer.GetEnableWriteDataSize(&n), rc::kNotReady);
  EXPECT_EQ(writer.IsIndexFull(), 1);
  EXPECT_EQ(writer.IsDataFull(1), 1);
  EXPECT_EQ(writer.MoveWriteIndexPosition(), rc::kNotReady);
  EXPECT_EQ(writer.WriteIndexBuf(&record, 1), rc::kNotReady);
  EXPECT_EQ(writer.WriteIndexHeader(), rc::kNotReady);
  EXPECT_EQ(writer.ReOpen(), rc::kNotReady);
  EXPECT_EQ(writer.SeekEndPos(), rc::kNotReady);
  // The same null record gives kMissingRecord on an open writer, so the check for an open box
  // comes first.
  EXPECT_EQ(writer._InitPosition(0, nullptr), rc::kNotReady);
  EXPECT_EQ(writer.CloseBox(), rc::kOk);
  EXPECT_EQ(CBoxManagerWriter::WriteFile(), rc::kOk);
  EXPECT_EQ(CBoxManagerWriter::InitMemDebug(), rc::kOk);
}

TEST_F(BoxManagerWriterTest, WriteIndexBufAndMoveWriteIndexPosition) {
  TestWriter writer;
  ASSERT_EQ(NewBox(writer, "b", 2000, 2000), rc::kOk);
  ASSERT_EQ(writer.Write(Frame(Record(1), "one").get()), rc::kOk);
  tagBOX_INDEX extra[2] = {Record(9), Record(10)};
  // Numbers out of sequence, to show that WriteIndexBuf puts records down as given. It does not
  // number or count them or add them to the masks, and they are on disk at once without a flush.
  extra[0].dwItemNo = 77;
  extra[1].dwItemNo = 78;
  ASSERT_EQ(writer.WriteIndexBuf(extra, 2), rc::kOk);  // at the cursor, after record 0
  EXPECT_EQ(writer.count(), 1);
  EXPECT_EQ(writer.header().dwCameraMask, 1u << 1);
  EXPECT_EQ(DiskRecord("b", 1).dwItemNo, 77u);
  EXPECT_EQ(DiskRecord("b", 2).dwItemNo, 78u);
  EXPECT_EQ(writer.indexTell(), BoxRecordOffset(3));
  // Goes back to the place the count names, just after record 0. The next regular record would
  // therefore overwrite the two extra ones.
  ASSERT_EQ(writer.MoveWriteIndexPosition(), rc::kOk);
  EXPECT_EQ(writer.indexTell(), BoxRecordOffset(1));
}

// Sets count and write position from a count and last record given by the caller. Success is
// answered with 1 and not with kOk.
TEST_F(BoxManagerWriterTest, InitPositionFromTheCallersKnowledge) {
  TestWriter writer;
  ASSERT_EQ(NewBox(writer, "i", 2000, 2000), rc::kOk);
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(writer.Write(Frame(Record(1), std::string(12, 'i')).get()), rc::kOk);  // to 72
  auto last = [](uint32_t offset, uint32_t size) {
    tagBOX_INDEX r{};
    r.dwDataOffset = offset;
    r.dwDataSize = size;
    return r;
  };
  // With a count of 2 the position is the end of the record given, 40 + 10 = 50. A count of 0 or
  // less makes the box empty, and the record is then ignored. The two frames written end at 72, so
  // 60 + 12 is accepted and 60 + 13 is not.
  struct Case {
    int32_t count;
    tagBOX_INDEX last;
    int32_t result, countAfter;
    uint32_t writePosAfter;
  } cases[] = {
      {2, last(40, 10), 1, 2, 50},
      {0, last(40, 10), 1, 0, 32},
      {-3, last(0, 0), 1, 0, 32},
      {2, last(8, 10), rc::kShortRecord, 0, 32},
      {1, last(60, 13), rc::kShortRecord, 0, 32},  // ends beyond the .box file
      {1, last(60, 12), 1, 1, 72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    // The writer is shared by the cases, so a refusal has to preserve what the case before left
    // behind, which is not necessarily the state of a new box.
    const int32_t countBefore = writer.count();
    const uint32_t posBefore = writer.writePos();
    EXPECT_EQ(writer._InitPosition(c.count, &c.last), c.result);
    if (c.result != 1) {
      EXPECT_EQ(writer.count(), countBefore);
      EXPECT_EQ(writer.writePos(), posBefore);
      continue;
    }
    EXPECT_EQ(writer.count(), c.countAfter);
    EXPECT_EQ(writer.writePos(), c.writePosAfter);
    EXPECT_EQ(writer.indexTell(), BoxRecordOffset(c.countAfter));
    EXPECT_EQ(writer.frameTell(), c.writePosAfter);
  }
}

// A file error while kept frames are written out passes to the caller of the call that writes
// them (here WriteIndexHeader), with the writer's count, write position and masks as they were
// and the header on disk as it was: no header counts a frame that is not in the files. The
// frames stay kept, the next header write writes and counts them, and resuming finds that end.
TEST_F(BoxManagerWriterTest, FailedWritesLeaveTheStateAsOnDisk) {
  const std::string video(92, 'v');  // a 100-byte frame payload
  // Two "ok" frames of 10 bytes follow the 32-byte header, so the last payload starts at 52 and
  // ends at 152, or at 120 with three buffers. Beyond the payloads, 39 bytes stop just short of
  // the first whole record, and 120 let all three records through and stop at the header.
  struct Case {
    bool threeBuffers;
    int64_t budget;    // bytes that still reach the disk
    bool pastPayload;  // the budget counts from the end of the payload bytes
  } cases[] = {
      {false, 0, false}, {false, 99, false}, {false, 100, false},  // in the payloads
      {true, 0, false},  {true, 38, false},  {true, 68, false},
      {false, 39, true},  // in the records
      {true, 120, true},  // the header itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threeBuffers << " " << c.budget << " " << c.pastPayload);
    dvr::FaultInjectionEnv faults;
    TestWriter writer(&faults);
    tagBOX_FILE_INDEXHDR ih;
    tagBOX_FILE_FRAMEHDR fh;
    fs::remove(host("fail.bix"));  // the box of the case before
    ASSERT_EQ(CBoxManagerBase::CreateBox(base("fail"), kSite, 7, 4000, 4000, &ih, &fh), rc::kOk);
    ASSERT_EQ(writer.LoadBox(base("fail"), 4000, 4000, kNew, &ih, &fh), rc::kOk);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(writer.Write(Frame(Record(1), "ok").get()), rc::kOk);
    const uint32_t posBefore = writer.writePos();

    // Camera, sensor and status differ from the two earlier frames, so this frame adds a bit to
    // each of the four masks and a lost or doubled update would show.
    const tagBOX_INDEX fresh = Record(7, 9, 0x6);
    auto frame = Frame(fresh, video);
    tagBOX_INDEX record = fresh;
    // Three buffers and the two lengths: 68 bytes, which the caller has to enter for this form of
    // Write.
    record.dwDataSize = 10 + 20 + 30 + 8;
    const std::string parts(60, 'b');
    ASSERT_EQ(c.threeBuffers
                  ? writer.Write(&record, 10, parts.data(), 20, parts.data(), 30, parts.data())
                  : writer.Write(frame.get()),
              rc::kOk);
    const uint32_t size = c.threeBuffers ? 68 : 100;
    // Taken after the third frame was accepted: what must survive the failure is the state that
    // includes it.
    const tagBOX_FILE_INDEXHDR kept = writer.header();
    EXPECT_EQ(writer.count(), 3);
    EXPECT_EQ(writer.writePos(), posBefore + size);

    // The kept payload bytes go out from offset 0, the box's frame header included.
    faults.FailWritesAfter(c.pastPayload ? writer.writePos() + c.budget : c.budget);
    // A failing write surfaces as an exception, unlike the refused opening of the .bix file, which
    // comes back as a result code.
    EXPECT_THROW(writer.WriteIndexHeader(), CFileException);
    EXPECT_EQ(std::memcmp(&writer.header(), &kept, sizeof(kept)), 0);
    EXPECT_EQ(writer.writePos(), posBefore + size);
    // Holds even where all payloads and records got through, because the header goes out last.
    EXPECT_EQ(DiskHeader("fail").lItemCount, 0);

    faults.FailWritesAfter(-1);
    // With the limit lifted, the same call has to write out all that was kept, including parts the
    // failed attempt had already begun.
    ASSERT_EQ(writer.WriteIndexHeader(), rc::kOk);
    EXPECT_EQ(DiskHeader("fail").lItemCount, 3);
    tagBOX_INDEX disk = DiskRecord("fail", 2);
    EXPECT_EQ(disk.dwItemNo, 3u);
    EXPECT_EQ(disk.dwDataOffset, posBefore);
    EXPECT_EQ(writer.header().dwStatus4CameraMask, 1u << 7);
    writer.CloseBox();

    // Resuming accepts the box only if its last record is numbered right and its payload lies
    // within the file, so this checks the repaired files once more from the outside.
    ASSERT_EQ(writer.LoadBox(base("fail"), 4000, 4000, kResume, nullptr, nullptr), rc::kOk);
    EXPECT_EQ(writer.count(), 3);
    EXPECT_EQ(writer.writePos(), posBefore + size);
  }
}

// A recorded box emptied for reuse keeps whole headers whichever write a kill stops at: it is
// the old box with its records and payloads, or an empty box whose index carries the new id.
TEST_F(BoxManagerWriterTest, ANewBoxOverARecordedOneKeepsWholeHeadersAtEveryStep) {
  for (int64_t cut = 1; cut <= 3; ++cut) {
    SCOPED_TRACE(cut);
    WriteBoxFiles("r", 10, TenRecords(), 0, 800);
    dvr::FaultInjectionEnv faults;
    faults.CutPowerAtWrite(cut);  // from that write on, nothing more reaches the files
    {
      TestWriter writer(&faults);
      tagBOX_FILE_INDEXHDR ih;
      tagBOX_FILE_FRAMEHDR fh;
      CBoxManagerBase::MakeNewBoxHeaders(kSite, 8, &ih, &fh);
      ASSERT_EQ(writer.LoadBox(base("r"), 4000, 4000, kNew, &ih, &fh), rc::kOk);
    }
    const std::string index = bix("r");
    const std::string data = box("r");
    ASSERT_GE(index.size(), sizeof(tagBOX_FILE_INDEXHDR));
    ASSERT_GE(data.size(), sizeof(tagBOX_FILE_FRAMEHDR));
    const auto ih = At<tagBOX_FILE_INDEXHDR>(index, 0);
    const auto fh = At<tagBOX_FILE_FRAMEHDR>(data, 0);
    EXPECT_EQ(+ih.dwMagic, kBoxIndexMagic);
    EXPECT_EQ(+fh.dwMagic, kBoxFrameMagic);
    if (ih.lItemCount == 10) {
      EXPECT_EQ(+ih.lBoxID, 7) << "the old box, untouched";
      EXPECT_EQ(data.size(), 800u);
    } else {
      EXPECT_EQ(+ih.lItemCount, 0);
      EXPECT_EQ(+ih.lBoxID, 8);
      EXPECT_EQ(index.size(), sizeof(tagBOX_FILE_INDEXHDR));
      EXPECT_EQ(data.size(), sizeof(tagBOX_FILE_FRAMEHDR));
    }
    if (cut == 3) {
      EXPECT_EQ(+fh.lBoxID, 8) << "both headers are written";
    }
  }
}

// Boxes whose planned sizes reach 2 GiB or more, up to 4 GiB - 1: the sizes travel through the
// int32_t parameters of LoadBox as the unsigned numbers CreateBox takes. The files stay sparse;
// the write position is brought near the top by a record placed through WriteIndexBuf and a
// header count set through SetFileHeader, as a resumed box would have it.
class LargeBoxTest : public BoxManagerWriterTest {
 protected:
  static constexpr uint32_t k2GiB = 0x80000000u;
  static constexpr int32_t kResumeWithRoom = kResume | kNew;  // room queries need kNew

  // Loads the box in `mode` with both planned sizes `size`.
  int32_t Load(TestWriter& writer, uint32_t size, int32_t mode) {
    // Sizes from 2 GiB up become negative in the cast, 0xFFFFFFFF being passed as -1, and the
    // writer has to take them back as unsigned.
    return writer.LoadBox(base("big"), static_cast<int32_t>(size), static_cast<int32_t>(size), mode,
                          &ih_, &fh_);
  }
  uint32_t Room(TestWriter& writer) {
    uint32_t room = 0;
    EXPECT_EQ(writer.GetEnableWriteDataSize(&room), rc::kOk);
    return room;
  }
  // The video bytes of frame k: 32 bytes, a 40-byte payload.
  static std::string VideoOf(int k) { return std::string(31, 'a' + k) + "!"; }

  tagBOX_FILE_INDEXHDR ih_{};
  tagBOX_FILE_FRAMEHDR fh_{};
};

TEST_F(LargeBoxTest, RecordsResumesAndReadsBackNearTheTopOfTheOffsets) {
  // In the first case the first frame runs from 2 GiB - 10 to 2 GiB + 30, across the border where
  // signed offsets would turn negative. In the second, three payloads of 40 bytes starting 120
  // below 0xFFFFFFFF end exactly on it.
  struct Case {
    const char* what;
    uint32_t size;   // both planned sizes
    uint32_t start;  // where the placed record's payload ends
  } cases[] = {
      // The first frame written straddles 2 GiB.
      {"2.5 GiB", k2GiB + (k2GiB >> 2), k2GiB - 10},
      // Three frames fill the box to its last offset.
      {"4 GiB - 1", 0xFFFFFFFFu, 0xFFFFFFFFu - 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(host("big.bix"));
    ASSERT_EQ(CBoxManagerBase::CreateBox(base("big"), kSite, 7, c.size, c.size, &ih_, &fh_),
              rc::kOk);
    EXPECT_EQ(fs::file_size(host("big.bix")), c.size);
    EXPECT_EQ(fs::file_size(host("big.box")), c.size);

    TestWriter writer;
    ASSERT_EQ(Load(writer, c.size, kNew), rc::kOk);
    EXPECT_EQ(writer.plannedIndex(), c.size);
    EXPECT_EQ(writer.plannedData(), c.size);
    uint32_t records = 0;
    ASSERT_EQ(writer.GetEnableWriteIndexCount(&records), rc::kOk);
    EXPECT_EQ(records, (c.size - 1080) / 40);
    EXPECT_EQ(writer.IsIndexFull(), 0);
    EXPECT_EQ(Room(writer), c.size - 32);
    // The .box header takes 32 bytes of the plan, so size - 32 is the largest payload that still
    // fits.
    EXPECT_EQ(writer.IsDataFull(c.size - 32), 0);
    EXPECT_EQ(writer.IsDataFull(c.size - 31), 1);
    // Also needed for what follows: the placed record points to a payload near the top, and
    // resuming refuses a payload that ends beyond the .box file.
    ASSERT_EQ(writer.SeekEndPos(), rc::kOk);
    EXPECT_EQ(fs::file_size(host("big.bix")), c.size);
    EXPECT_EQ(fs::file_size(host("big.box")), c.size);

    // One record whose payload ends at `start`, counted by the header on disk.
    tagBOX_INDEX placed = Record(0, 0, 0, 4999);
    placed.dwItemNo = 1;
    // Only the record is placed. The 40 bytes it points to lie in the stretched part of the .box
    // file and are not written.
    placed.dwDataOffset = c.start - 40;
    placed.dwDataSize = 40;
    // SeekEndPos left the index file at its end; the placed record belongs at the position of
    // record 0.
    ASSERT_EQ(writer.MoveWriteIndexPosition(), rc::kOk);
    ASSERT_EQ(writer.WriteIndexBuf(&placed, 1), rc::kOk);
    tagBOX_FILE_INDEXHDR header = writer.header();
    header.lItemCount = 1;
    // Puts the count of 1 where the next load finds it. WriteIndexBuf leaves the count alone, and
    // without this the box would resume as empty.
    ASSERT_EQ(writer.SetFileHeader(&header, nullptr, 1), rc::kOk);
    writer.CloseBox();

    // Two sessions: two frames, then one more after a resume.
    for (int session = 0, k = 1; session < 2; ++session) {
      ASSERT_EQ(Load(writer, c.size, kResumeWithRoom), rc::kOk);
      const uint32_t resumedAt = c.start + 40 * (k - 1);
      EXPECT_EQ(writer.writePos(), resumedAt);
      EXPECT_EQ(Room(writer), c.size - resumedAt);
      for (int n = 0; n < 2 - session; ++n, ++k) {
        auto frame = Frame(Record(1, 0, 0, 5000 + k), VideoOf(k));
        ASSERT_EQ(writer.Write(frame.get()), rc::kOk);
        EXPECT_EQ(frame->GetIndex()->dwDataOffset, c.start + 40 * (k - 1));
      }
      // k already names the next frame here, so 40 * (k - 1) is what has been written beyond the
      // placed record.
      EXPECT_EQ(Room(writer), c.size - c.start - 40 * (k - 1));
      ASSERT_EQ(writer.WriteIndexHeader(), rc::kOk);
      ASSERT_EQ(writer.SeekEndPos(), rc::kOk);
      EXPECT_EQ(fs::file_size(host("big.box")), c.size);
      writer.CloseBox();
    }
    ASSERT_EQ(Load(writer, c.size, kResumeWithRoom), rc::kOk);
    // The placed record and the three frames.
    EXPECT_EQ(writer.count(), 4);
    if (c.size == 0xFFFFFFFFu) {
      // Full to the last offset: no byte of room, and a further frame is refused.
      EXPECT_EQ(Room(writer), 0u);
      EXPECT_EQ(writer.IsDataFull(1), 1);
      // The payload would start at 0xFFFFFFFF, and its end no longer fits a 32-bit offset.
      EXPECT_EQ(writer.Write(Frame(Record(1), VideoOf(9)).get()), rc::kBadArgument);
    }
    writer.CloseBox();

    CBoxManagerLocalWriteReader reader;
    ASSERT_EQ(reader.LoadBox(base("big"), CBoxManagerReader::kOpenRead), rc::kOk);
    // Begins at 1 because record 0 is the placed one, which has no video behind it.
    for (int k = 1; k <= 3; ++k) {
      SCOPED_TRACE(k);
      CZFrame* frame = nullptr;
      ASSERT_EQ(reader.GetFrameOffset(k, &frame), rc::kOk);
      ASSERT_NE(frame, nullptr);
      std::unique_ptr<CZFrame> owned(frame);
      uint32_t length = 0;
      const uint8_t* video = owned->GetVideoData(&length);
      ASSERT_NE(video, nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(video), length), VideoOf(k));
      EXPECT_EQ(owned->GetIndex()->dwDataOffset, c.start + 40 * (k - 1));
    }
  }
}

// What an application does: record frames of four cameras through a box made with planned
// sizes, bring the header up to date, stop, resume and record more.
class RecordingScenario : public BoxManagerWriterTest {
 protected:
  static constexpr int32_t kFrames = 10000;
  static constexpr int32_t kFirstSession = 6000;
  static constexpr int32_t kUncounted = 100;  // written after the last header of session one
  // Room for 12000 records, 2000 more than are written, so the index must not report itself full
  // at any point.
  static constexpr int32_t kIndexSize = 1080 + 40 * 12000;
  // Videos have at most 169 bytes, and 2 extra bytes and 8 for the lengths make 179 a frame. Ten
  // thousand of them stay below 2000000.
  static constexpr int32_t kDataSize = 32 + 2000000;

  // Make puts the bare video bytes into payload; WriteFrame replaces them by the full bytes
  // expected in the .box file, lengths included.
  struct Expected {
    tagBOX_INDEX record;
    std::string payload;
  };

  // Frame k of a session: its record and its payload. The payload differs between sessions
  // so that frames written over uncounted ones can be told apart.
  static Expected Make(int32_t k, int session) {
    tagBOX_INDEX r{};
    // 25 frames share a second, and byFrameCount tells them apart.
    r.frameID.lTime = 1000000 + k / 25;
    r.frameID.byCamera = static_cast<uint8_t>(k % 4);
    r.frameID.byFrameCount = static_cast<uint8_t>(k % 25);
    r.refFrameID = r.frameID;
    // Every seventh frame has a sensor from 16 to 18, which the header mask leaves out. The others
    // use 0 to 12, which gives the expected mask 0x1FFF.
    r.bySensor = static_cast<uint8_t>(k % 7 == 0 ? 16 + k % 3 : k % 13);
    if (k % 4 < 2 && k % 3 == 0) r.dwStatus |= kStatusBit2;   // cameras 0 and 1
    if (k % 4 == 2 && k % 5 == 0) r.dwStatus |= kStatusBit4;  // camera 2
    r.byKeyFrame = k % 30 == 0 ? 1 : 0;
    // Lengths run from 20 to 169 and shift with the session: frame 6000 has 33 bytes in session
    // one and 46 in session two. The contents shift as well.
    std::string video(20 + (k * 7 + session * 13) % 150, '\0');
    for (size_t i = 0; i < video.size(); ++i) video[i] = static_cast<char>(k * 31 + i + session);
    return {r, video};
  }

  // Writes frame k: even frames as frame objects, odd ones from three buffers with a few
  // extra bytes. Returns what the .box file must then hold for it.
  static Expected WriteFrame(TestWriter& writer, int32_t k, int session) {
    Expected e = Make(k, session);
    std::string payload;
    if (k % 2 == 0) {
      auto frame = Frame(e.record, e.payload);
      EXPECT_EQ(writer.IsDataFull(frame->GetDataSize()), 0);
      EXPECT_EQ(writer.Write(frame.get()), rc::kOk);
      // The frame's record now has its number, offset and size, so it can serve as the expected
      // record on disk.
      e.record = *frame->GetIndex();
      payload = FramePayload(e.payload);
    } else {
      const std::string extra(k % 3, 'a');
      // The video is handed over in two halves, which must appear in the file as one run under one
      // length. The extra bytes, 0 to 2 of them, form the second part.
      const size_t half = e.payload.size() / 2;
      const uint32_t size = static_cast<uint32_t>(e.payload.size() + extra.size() + 8);
      e.record.dwDataSize = size;
      EXPECT_EQ(writer.IsDataFull(size), 0);
      EXPECT_EQ(
          writer.Write(&e.record, static_cast<uint32_t>(half), e.payload.data(),
                       static_cast<uint32_t>(e.payload.size() - half), e.payload.data() + half,
                       static_cast<uint32_t>(extra.size()), extra.data()),
          rc::kOk);
      Append(&payload, static_cast<uint32_t>(e.payload.size()));
      payload += e.payload;
      Append(&payload, static_cast<uint32_t>(extra.size()));
      payload += extra;
    }
    e.payload = payload;
    return e;
  }
};

TEST_F(RecordingScenario, TenThousandFramesAcrossAResume) {
  const std::string name = "00000077";
  tagBOX_FILE_INDEXHDR ih;
  tagBOX_FILE_FRAMEHDR fh;
  ASSERT_EQ(CBoxManagerBase::CreateBox(base(name), kSite, 77, kIndexSize, kDataSize, &ih, &fh),
            rc::kOk);
  std::vector<Expected> written;
  uint32_t end = 32;

  // Session one: new mode, the header brought up to date, then frames it does not count.
  {
    // The block ends the first writer without a further header write. Its destructor puts the
    // uncounted frames into the files, where the header on disk does not cover them.
    TestWriter writer;
    ASSERT_EQ(writer.LoadBox(base(name), kIndexSize, kDataSize, kNew, &ih, &fh), rc::kOk);
    for (int32_t k = 0; k < kFirstSession; ++k) {
      ASSERT_EQ(writer.IsIndexFull(), 0);
      written.push_back(WriteFrame(writer, k, 1));
      end += static_cast<uint32_t>(written.back().payload.size());
    }
    uint32_t left = 0;
    ASSERT_EQ(writer.GetEnableWriteIndexCount(&left), rc::kOk);
    EXPECT_EQ(left, uint32_t(12000 - kFirstSession));
    ASSERT_EQ(writer.GetEnableWriteDataSize(&left), rc::kOk);
    EXPECT_EQ(left, uint32_t(kDataSize) - end);
    ASSERT_EQ(writer.WriteIndexHeader(), rc::kOk);
    for (int32_t k = kFirstSession; k < kFirstSession + kUncounted; ++k) {
      // Camera 9 and sensor 12 with both status bits would show in the masks if these records were
      // ever counted.
      tagBOX_INDEX r = Record(9, 12, 0x6);  // camera 9 must not reach the header on disk
      ASSERT_EQ(writer.Write(Frame(r, "uncounted").get()), rc::kOk);
    }
    EXPECT_EQ(writer.count(), kFirstSession + kUncounted);
  }
  EXPECT_EQ(DiskHeader(name).lItemCount, kFirstSession);

  // Session two: resume continues after the counted frames.
  TestWriter writer;
  ASSERT_EQ(writer.LoadBox(base(name), kIndexSize, kDataSize, kResume, nullptr, nullptr), rc::kOk);
  EXPECT_EQ(writer.count(), kFirstSession);
  // The end of the last counted payload. The uncounted ones lie beyond it and are written over
  // from here on.
  EXPECT_EQ(writer.writePos(), end);
  uint32_t left = 0;
  // Resume mode alone does not permit the room queries, though IsDataFull and IsIndexFull, used
  // while writing below, still answer.
  EXPECT_EQ(writer.GetEnableWriteDataSize(&left), rc::kNotReady);
  for (int32_t k = kFirstSession; k < kFrames; ++k) {
    ASSERT_EQ(writer.IsIndexFull(), 0);
    written.push_back(WriteFrame(writer, k, 2));
    end += static_cast<uint32_t>(written.back().payload.size());
  }
  ASSERT_EQ(writer.WriteIndexHeader(), rc::kOk);
  EXPECT_EQ(writer.count(), kFrames);
  EXPECT_EQ(writer.writePos(), end);
  EXPECT_EQ(writer.indexTell(), BoxRecordOffset(kFrames));
  EXPECT_EQ(writer.frameTell(), end);

  tagBOX_FILE_INDEXHDR disk = DiskHeader(name);
  EXPECT_EQ(disk.lItemCount, kFrames);
  EXPECT_EQ(disk.lBoxID, 77);
  EXPECT_EQ(disk.dwCameraMask, 0xFu);
  EXPECT_EQ(disk.dwSensorMask, 0x1FFFu);  // sensors 16 to 18 are left out
  EXPECT_EQ(disk.dwStatus2CameraMask, 0x3u);
  EXPECT_EQ(disk.dwStatus4CameraMask, 0x4u);
  // After a header write, memory and disk agree in the whole header.
  EXPECT_EQ(std::memcmp(&disk, &writer.header(), sizeof(disk)), 0);

  // Stretches both files to their planned lengths, so that the index also has bytes to read after
  // the last record.
  ASSERT_EQ(writer.SeekEndPos(), rc::kOk);
  writer.CloseBox();
  EXPECT_EQ(fs::file_size(host(name + ".bix")), uint64_t(kIndexSize));
  EXPECT_EQ(fs::file_size(host(name + ".box")), uint64_t(kDataSize));

  // Every record and payload as written, back to back from 32; nothing after the last record.
  const std::string index = bix(name), data = box(name);
  uint32_t offset = 32;
  // Each offset must equal the sum of the sizes before it. This shows that the resumed session
  // left no gap and that no uncounted frame remained between the two sessions.
  for (int32_t k = 0; k < kFrames; ++k) {
    const tagBOX_INDEX r = At<tagBOX_INDEX>(index, static_cast<size_t>(BoxRecordOffset(k)));
    const Expected& e = written[static_cast<size_t>(k)];
    ASSERT_EQ(r.dwItemNo, static_cast<uint32_t>(k + 1)) << k;
    ASSERT_EQ(r.dwDataOffset, offset) << k;
    ASSERT_EQ(r.dwDataSize, e.payload.size()) << k;
    ASSERT_EQ(std::memcmp(&r, &e.record, sizeof(r)), 0) << k;
    ASSERT_EQ(data.compare(offset, e.payload.size(), e.payload), 0) << k;
    offset += r.dwDataSize;
  }
  // Item number 0 marks the place after the last record, where counting by number would stop.
  EXPECT_EQ(At<tagBOX_INDEX>(index, static_cast<size_t>(BoxRecordOffset(kFrames))).dwItemNo, 0u);

  GUID site;
  int32_t boxId = 0, count = 0, firstTime = 0, lastTime = 0;
  tagBOX_FRAMEID first, last;
  // LoadInfo takes the full name of the index file, while GetTimeArea below takes the path without
  // an extension. Both read the closed box from disk, and the last frame's time is 1000000 + 9999
  // / 25 = 1000399.
  ASSERT_EQ(CBoxManagerBase::LoadInfo(base(name) + ".bix", &site, &boxId, &count, &first, &last),
            rc::kOk);
  EXPECT_EQ(count, kFrames);
  EXPECT_EQ(last.lTime, 1000000 + (kFrames - 1) / 25);
  ASSERT_EQ(CBoxManagerBase::GetTimeArea(base(name), &firstTime, &lastTime), rc::kOk);
  EXPECT_EQ(firstTime, 1000000);
  EXPECT_EQ(lastTime, 1000000 + (kFrames - 1) / 25);
}

}  // namespace
