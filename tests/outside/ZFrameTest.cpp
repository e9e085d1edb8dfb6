// Frames in memory touch no files, so these tests need no temporary folder.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "outside/ZFrame.h"
#include "outside/ZFrame2.h"
#include "util/ZUtil.h"

namespace {

// The time follows the item number, so item 7 gets 1007 and records of different items differ in
// more than one field. The data size stays 0, which lets a test see whether a frame method has
// changed it.
tagBOX_INDEX MakeRecord(uint32_t itemNo, uint32_t status) {
  tagBOX_INDEX record{};
  record.dwItemNo = itemNo;
  record.dwDataOffset = 32;
  record.dwDataSize = 0;
  record.frameID.lTime = 1000 + static_cast<int32_t>(itemNo);
  record.frameID.byCamera = 3;
  record.dwStatus = status;
  record.byImageFormat = 3;
  record.byKeyFrame = 1;
  return record;
}

void PutU32(std::vector<uint8_t>* bytes, uint32_t value) {
  uint8_t raw[4];
  std::memcpy(raw, &value, 4);
  bytes->insert(bytes->end(), raw, raw + 4);
}

// A payload in the three-part form.
std::vector<uint8_t> ThreePart(const std::vector<uint8_t>& video,
                               const std::vector<uint8_t>& extra) {
  // The extra length lands at 4 + video.size(). With 5 video bytes that is offset 9, the place the
  // tests below overwrite to damage it.
  std::vector<uint8_t> payload;
  PutU32(&payload, static_cast<uint32_t>(video.size()));
  payload.insert(payload.end(), video.begin(), video.end());
  PutU32(&payload, static_cast<uint32_t>(extra.size()));
  payload.insert(payload.end(), extra.begin(), extra.end());
  return payload;
}

// A whole frame buffer: `header` zero bytes (the record is filled in by the caller) then payload.
std::vector<uint8_t> FrameBytes(uint32_t header, const std::vector<uint8_t>& payload) {
  // The header is 40 for a CZFrame and 60 for a CZFrame2; the payload starts right behind it.
  std::vector<uint8_t> bytes(header, 0);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

// Loads bytes into a frame through an exact-size copy, so that any read past the end of the
// buffer is caught by the address sanitizer.
void LoadExact(CZFrame* frame, std::vector<uint8_t> bytes) {
  // Emptying the frame first keeps the copy from landing in a larger allocation left from before,
  // where a read past the end would go unnoticed. A failed ASSERT leaves only this helper; the
  // calling test runs on.
  ASSERT_TRUE(frame->SetBuffer(nullptr, 0));
  ASSERT_TRUE(frame->SetBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), 1));
}

// Header size and version are fixed answers that need no buffer, while whatever depends on a
// buffer reads as null or 0.
TEST(ZFrameTest, EmptyFrameHasNothing) {
  CZFrame frame;
  EXPECT_EQ(frame.GetSize(), 0u);
  EXPECT_EQ(frame.GetHeaderSize(), 40u);
  EXPECT_EQ(frame.GetVersion(), 0x100u);
  EXPECT_EQ(frame.GetStatusFlag(), 0u);
  EXPECT_EQ(frame.GetIndex(), nullptr);
  EXPECT_EQ(frame.GetData(), nullptr);
  EXPECT_EQ(frame.GetDataSize(), 0u);
  uint32_t length = 99;
  EXPECT_EQ(frame.GetVideoData(&length), nullptr);
  EXPECT_EQ(length, 0u);
  // The pointer starts as something other than null, so the check below passes only if GetBuffer
  // really writes null.
  uint8_t* p = reinterpret_cast<uint8_t*>(&length);
  frame.GetBuffer(&p, &length);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(length, 0u);
}

TEST(ZFrameTest, CreateSetIndexAndDataRoundTrip) {
  CZFrame frame;
  ASSERT_TRUE(frame.Create(100));
  // The size counts the record as well: 40 + 100.
  EXPECT_EQ(frame.GetSize(), 140u);
  EXPECT_EQ(frame.GetDataSize(), 100u);
  ASSERT_NE(frame.GetIndex(), nullptr);
  EXPECT_EQ(frame.GetData(), reinterpret_cast<uint8_t*>(frame.GetIndex()) + 40);
  for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(frame.GetData()[i], 0) << i;

  tagBOX_INDEX record = MakeRecord(7, 0x6);
  ASSERT_TRUE(frame.SetIndex(&record));
  for (uint32_t i = 0; i < 100; ++i) frame.GetData()[i] = static_cast<uint8_t>(i);
  // UpdateData must leave both the record and the payload as they were written through the
  // pointers; the checks below compare every byte.
  EXPECT_TRUE(frame.UpdateData());

  EXPECT_EQ(std::memcmp(frame.GetIndex(), &record, sizeof record), 0);
  EXPECT_EQ(frame.GetStatusFlag(), 0x6u);
  for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(frame.GetData()[i], i);

  // A new Create starts from a zeroed record and payload.
  ASSERT_TRUE(frame.Create(10));
  EXPECT_EQ(frame.GetSize(), 50u);
  EXPECT_EQ(frame.GetIndex()->dwItemNo, 0u);
  EXPECT_EQ(frame.GetStatusFlag(), 0u);
}

// Without a buffer, SetIndex makes one that holds just the 40-byte record. A null record is
// refused before that.
TEST(ZFrameTest, SetIndexOnEmptyFrameGivesRecordOnly) {
  CZFrame frame;
  EXPECT_FALSE(frame.SetIndex(nullptr));
  tagBOX_INDEX record = MakeRecord(1, 0);
  ASSERT_TRUE(frame.SetIndex(&record));
  EXPECT_EQ(frame.GetSize(), 40u);
  EXPECT_EQ(frame.GetDataSize(), 0u);
  EXPECT_EQ(frame.GetIndex()->dwItemNo, 1u);
}

TEST(ZFrameTest, CreateRefusesOversizedPayloads) {
  CZFrame frame;
  ASSERT_TRUE(frame.Create(4));
  tagBOX_INDEX record = MakeRecord(2, 0);
  ASSERT_TRUE(frame.SetIndex(&record));

  EXPECT_FALSE(frame.Create(CZFrame::kMaxDataSize + 1));
  EXPECT_FALSE(frame.Create(0xFFFFFFFFu));
  // In 32 bits these lengths plus the 8 bytes of the length fields would wrap to 6, and the single
  // 0xFFFFFFFF above plus the 40-byte record to 39. A check made after such a sum would let them
  // through.
  EXPECT_FALSE(frame.Create(0xFFFFFFFFu, 0xFFFFFFFFu));
  // The limit covers the length fields too: kMaxDataSize - 7 + 8 is one byte too many, although
  // the video alone would fit.
  EXPECT_FALSE(frame.Create(CZFrame::kMaxDataSize - 7, 0));
  EXPECT_FALSE(frame.CreateUnfilled(CZFrame::kMaxDataSize + 1));
  // The frame is unchanged.
  EXPECT_EQ(frame.GetSize(), 44u);
  EXPECT_EQ(frame.GetIndex()->dwItemNo, 2u);
}

// Only the record and the sizes are checked here. The payload bytes are left out on purpose, since
// a caller of CreateUnfilled has to write them before reading them.
TEST(ZFrameTest, CreateUnfilledZeroesTheRecordAndSizesThePayload) {
  CZFrame frame;
  ASSERT_TRUE(frame.Create(8));
  tagBOX_INDEX record = MakeRecord(3, 0);
  ASSERT_TRUE(frame.SetIndex(&record));
  // A smaller payload reuses the allocation; the record is zeroed all the same.
  ASSERT_TRUE(frame.CreateUnfilled(6));
  EXPECT_EQ(frame.GetDataSize(), 6u);
  EXPECT_EQ(frame.GetIndex()->dwItemNo, 0u);
  ASSERT_TRUE(frame.CreateUnfilled(100));
  EXPECT_EQ(frame.GetSize(), 140u);
  EXPECT_EQ(frame.GetIndex()->dwDataSize, 0u);
}

TEST(ZFrameTest, CreateForVideoWritesTheLengths) {
  CZFrame frame;
  ASSERT_TRUE(frame.Create(5, 3));
  // 4 + 5 + 4 + 3 bytes: both parts with a length in front of each.
  EXPECT_EQ(frame.GetDataSize(), 16u);
  uint32_t length = 0;
  const uint8_t* video = frame.GetVideoData(&length);
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(video, frame.GetData() + 4);
  EXPECT_EQ(dvr::LoadU32(frame.GetData() + 9), 3u);
}

// One payload and what GetVideoData must answer. Where found is false the length is expected as 0.
struct VideoCase {
  const char* name;
  std::vector<uint8_t> payload;
  bool found;
  uint32_t length;
};

// The bytes come in by value, so the caller's payload stays whole for the next case. The four
// bytes at the offset must exist already, as nothing here grows the vector.
std::vector<uint8_t> WithU32At(std::vector<uint8_t> bytes, size_t at, uint32_t value) {
  std::memcpy(bytes.data() + at, &value, 4);
  return bytes;
}

// In the 15-byte payload the extra length sits at offset 9. A video length of 6 moves that read to
// offset 10, where it picks up 0, 0, 0, 9, on a little-endian machine a length far beyond the end.
// A video length of 0xFFFFFFFC plus its own 4-byte field wraps to 0 in 32 bits, so the bounds have
// to be checked without such a sum.
TEST(ZFrameTest, VideoDataNeverReadsOutsideTheBuffer) {
  const std::vector<uint8_t> video = {1, 2, 3, 4, 5};
  const std::vector<uint8_t> extra = {9, 9};
  const std::vector<uint8_t> good = ThreePart(video, extra);  // 5 + 2 + 8 = 15 bytes
  std::vector<uint8_t> padded = good;
  padded.push_back(0xAA);
  const std::vector<VideoCase> cases = {
      {"well formed", good, true, 5},
      {"trailing bytes are not interpreted", padded, true, 5},
      {"no video, no extra", ThreePart({}, {}), true, 0},
      {"empty payload", {}, false, 0},
      {"only three bytes", {5, 0, 0}, false, 0},
      {"video length without extra length", {0, 0, 0, 0}, false, 0},
      {"extra length cut short", std::vector<uint8_t>(good.begin(), good.begin() + 12), false, 0},
      {"extra bytes cut short", std::vector<uint8_t>(good.begin(), good.end() - 1), false, 0},
      {"video length one too many", WithU32At(good, 0, 6), false, 0},
      {"video length beyond the end", WithU32At(good, 0, 1000), false, 0},
      {"video length wraps", WithU32At(good, 0, 0xFFFFFFFCu), false, 0},
      {"video length maximal", WithU32At(good, 0, 0xFFFFFFFFu), false, 0},
      {"extra length one too many", WithU32At(good, 9, 3), false, 0},
      {"extra length wraps", WithU32At(good, 9, 0xFFFFFFFFu), false, 0},
  };
  for (const VideoCase& c : cases) {
    SCOPED_TRACE(c.name);
    CZFrame frame;
    LoadExact(&frame, FrameBytes(40, c.payload));
    // 77 is no expected length, so a refusal that leaves the output untouched fails the check for
    // 0.
    uint32_t length = 77;
    const uint8_t* p = frame.GetVideoData(&length);
    EXPECT_EQ(p != nullptr, c.found);
    EXPECT_EQ(length, c.length);
    if (p != nullptr) {
      EXPECT_EQ(p, frame.GetData() + 4);
      EXPECT_EQ(std::memcmp(p, c.payload.data() + 4, length), 0);
    }
  }
}

TEST(ZFrameTest, SetVideoDataWritesTheThreePartForm) {
  CZFrame frame;
  tagBOX_INDEX record = MakeRecord(4, 1);
  ASSERT_TRUE(frame.Create(2));
  ASSERT_TRUE(frame.SetIndex(&record));
  const uint8_t bytes[] = {10, 20, 30, 40, 50, 60};
  // The payload grows from 2 to 14 bytes while the record stays byte for byte. That includes its
  // dwDataSize, still 0 afterwards: whoever needs the size in the record has to set it after this
  // call.
  ASSERT_TRUE(frame.SetVideoData(0, bytes, sizeof bytes));

  EXPECT_EQ(frame.GetDataSize(), sizeof bytes + 8);
  EXPECT_EQ(std::memcmp(frame.GetIndex(), &record, sizeof record), 0);  // record kept as it was
  EXPECT_EQ(dvr::LoadU32(frame.GetData()), 6u);
  EXPECT_EQ(dvr::LoadU32(frame.GetData() + 4 + 6), 0u);
  uint32_t length = 0;
  const uint8_t* video = frame.GetVideoData(&length);
  ASSERT_NE(video, nullptr);
  ASSERT_EQ(length, 6u);
  EXPECT_EQ(std::memcmp(video, bytes, 6), 0);

  // Shrinking keeps the form exact.
  ASSERT_TRUE(frame.SetVideoData(0, bytes, 1));
  // 1 video byte and 8 bytes of lengths; with the 40-byte record the frame is 49 bytes long.
  EXPECT_EQ(frame.GetDataSize(), 9u);
  EXPECT_EQ(frame.GetSize(), 49u);
  ASSERT_NE(frame.GetVideoData(&length), nullptr);
  EXPECT_EQ(length, 1u);
  // Empty video.
  ASSERT_TRUE(frame.SetVideoData(0, nullptr, 0));
  EXPECT_EQ(frame.GetDataSize(), 8u);
}

// Of the first arguments tried in these tests only 0 is accepted. The last two lengths fail on the
// 8 bytes added for the length fields: kMaxDataSize goes over the limit, and 0xFFFFFFFF would wrap
// to 7.
TEST(ZFrameTest, SetVideoDataRefusesBadArguments) {
  CZFrame frame;
  const uint8_t bytes[] = {1, 2, 3};
  ASSERT_TRUE(frame.SetVideoData(0, bytes, 3));
  EXPECT_FALSE(frame.SetVideoData(1, bytes, 3));
  EXPECT_FALSE(frame.SetVideoData(-1, bytes, 3));
  EXPECT_FALSE(frame.SetVideoData(0, nullptr, 3));
  EXPECT_FALSE(frame.SetVideoData(0, bytes, CZFrame::kMaxDataSize));
  EXPECT_FALSE(frame.SetVideoData(0, bytes, 0xFFFFFFFFu));
  EXPECT_EQ(frame.GetDataSize(), 11u);  // unchanged
}

TEST(ZFrameTest, SetVideoDataFromItsOwnBuffer) {
  CZFrame frame;
  std::vector<uint8_t> video(64);
  for (size_t i = 0; i < video.size(); ++i) video[i] = static_cast<uint8_t>(i + 1);
  ASSERT_TRUE(frame.SetVideoData(0, video.data(), 64));

  // Within the allocation: the video's own bytes, shifted.
  uint32_t length = 0;
  const uint8_t* own = frame.GetVideoData(&length);
  // Source and target overlap: video bytes 10 to 29 move to 0 to 19. The new extra length goes to
  // 20 to 23, which still belong to the source, so the bytes have to be moved, with overlap
  // allowed, before that length is written.
  ASSERT_TRUE(frame.SetVideoData(0, own + 10, 20));
  ASSERT_NE(own = frame.GetVideoData(&length), nullptr);
  ASSERT_EQ(length, 20u);
  EXPECT_EQ(std::memcmp(own, video.data() + 10, 20), 0);

  // Bytes that include the length field itself, and a size that needs a new allocation.
  CZFrame other;
  ASSERT_TRUE(other.SetVideoData(0, video.data(), 8));
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  other.GetBuffer(&buffer, &size);
  // The expected bytes are saved first because the call may replace the allocation and leave
  // buffer dangling; after it only the copy is used.
  std::vector<uint8_t> expected(buffer, buffer + size);
  // The source is the whole frame of 40 + 16 = 56 bytes, and the result needs 40 + 64 = 104. The
  // old bytes must be read before their allocation is released and before a new length is written
  // over them.
  ASSERT_TRUE(other.SetVideoData(0, buffer, size));
  ASSERT_NE(own = other.GetVideoData(&length), nullptr);
  ASSERT_EQ(length, size);
  EXPECT_EQ(std::memcmp(own, expected.data(), size), 0);
}

TEST(ZFrameTest, KeyFrameResultSequence) {
  // A rebuilt key frame: Create(length, 0), SetIndex, SetVideoData, then the record's size.
  const std::vector<uint8_t> picture(300, 0x5A);
  tagBOX_INDEX target = MakeRecord(12, 0x3);
  // The target starts as a dependent frame, so the flag set further down is a real change.
  target.byKeyFrame = 0;
  CZFrame frame;
  ASSERT_TRUE(frame.Create(static_cast<uint32_t>(picture.size()), 0));
  ASSERT_TRUE(frame.SetIndex(&target));
  ASSERT_TRUE(frame.SetVideoData(0, picture.data(), static_cast<uint32_t>(picture.size())));
  frame.GetIndex()->byKeyFrame = 1;
  // Clearing this bit turns status 0x3 into 0x2 and leaves the other bit alone.
  frame.GetIndex()->dwStatus &= ~kStatusBit1;
  // This comes after SetVideoData, when the payload has its final 300 + 8 bytes; neither SetIndex
  // nor SetVideoData brings the record's size up to date.
  frame.GetIndex()->dwDataSize = frame.GetDataSize();

  EXPECT_EQ(frame.GetIndex()->dwDataSize, 308u);
  EXPECT_EQ(frame.GetIndex()->dwItemNo, 12u);
  EXPECT_EQ(frame.GetStatusFlag(), 0x2u);
  uint32_t length = 0;
  const uint8_t* video = frame.GetVideoData(&length);
  ASSERT_EQ(length, 300u);
  EXPECT_EQ(std::memcmp(video, picture.data(), 300), 0);
}

TEST(ZFrameTest, SetBufferCopiesOrTakesOver) {
  tagBOX_INDEX record = MakeRecord(9, 0x4);
  std::vector<uint8_t> bytes = FrameBytes(40, ThreePart({7, 7, 7}, {}));
  std::memcpy(bytes.data(), &record, sizeof record);

  CZFrame copied;
  // Without a third argument SetBuffer copies, which the changed byte below shows.
  ASSERT_TRUE(copied.SetBuffer(bytes.data(), static_cast<uint32_t>(bytes.size())));
  bytes[40] = 0xEE;  // the caller's bytes stay the caller's
  // Byte 40 is the low byte of the video length on a little-endian machine, so the frame's own
  // copy still reads 3.
  EXPECT_EQ(copied.GetData()[0], 3);
  EXPECT_EQ(copied.GetStatusFlag(), 0x4u);

  // Hand the buffer over: SetBufferNull gives it up, SetBuffer(p, n, 0) takes it.
  uint8_t* p = nullptr;
  uint32_t length = 0;
  // The pointer has to be fetched before SetBufferNull, since the frame forgets it there without
  // freeing it. From then until the next frame takes it over, the test holds the only reference to
  // the allocation.
  copied.GetBuffer(&p, &length);
  copied.SetBufferNull();
  EXPECT_EQ(copied.GetIndex(), nullptr);
  EXPECT_EQ(copied.GetSize(), 0u);
  CZFrame owner;
  ASSERT_TRUE(owner.SetBuffer(p, length, 0));
  uint8_t* q = nullptr;
  owner.GetBuffer(&q, &length);
  EXPECT_EQ(q, p);
  EXPECT_EQ(owner.GetIndex()->dwItemNo, 9u);

  // Taking over its own buffer changes nothing but the length in use; an inner pointer is no
  // buffer of its own.
  EXPECT_TRUE(owner.SetBuffer(q, length, 0));
  // The buffer is 51 bytes long, so 40 bytes from offset 1 would fit. The refusal is about the
  // pointer, not the length.
  EXPECT_FALSE(owner.SetBuffer(q + 1, 40, 0));
  EXPECT_FALSE(owner.SetBuffer(q, length + 1, 0));
  // Copying from its own buffer works.
  EXPECT_TRUE(owner.SetBuffer(q, 40, 1));
  EXPECT_EQ(owner.GetSize(), 40u);
  EXPECT_EQ(owner.GetIndex()->dwItemNo, 9u);
}

// 39 bytes are one short of a record. The array lives on the stack, so a refused takeover must
// leave it with the caller: a frame that kept it would later free memory that was not allocated.
TEST(ZFrameTest, SetBufferRefusals) {
  uint8_t small[39] = {};
  CZFrame frame;
  ASSERT_TRUE(frame.Create(1));
  EXPECT_FALSE(frame.SetBuffer(small, sizeof small));
  EXPECT_FALSE(frame.SetBuffer(small, sizeof small, 0));
  EXPECT_FALSE(frame.SetBuffer(nullptr, 40));
  // The stated length is far larger than the array, so it has to be refused before a single byte
  // is read.
  EXPECT_FALSE(frame.SetBuffer(small, 40 + CZFrame::kMaxDataSize + 1));
  EXPECT_EQ(frame.GetSize(), 41u);
  EXPECT_TRUE(frame.SetBuffer(nullptr, 0));
  EXPECT_EQ(frame.GetSize(), 0u);
  EXPECT_EQ(frame.GetIndex(), nullptr);
}

TEST(ZFrameTest, CopyZFrameGivesAnIndependentCopy) {
  CZFrame source;
  tagBOX_INDEX record = MakeRecord(5, 0x2);
  const uint8_t bytes[] = {1, 2, 3, 4};
  ASSERT_TRUE(source.SetVideoData(0, bytes, 4));
  // Setting the record after the video keeps the payload, so the source has 40 + 12 bytes with
  // both in place.
  ASSERT_TRUE(source.SetIndex(&record));

  CZFrame dest;
  ASSERT_TRUE(dest.Create(500));  // whatever it held before is replaced
  ASSERT_EQ(CZUtil::CopyZFrame(&dest, &source), 1);
  ASSERT_EQ(dest.GetSize(), source.GetSize());
  EXPECT_NE(dest.GetIndex(), source.GetIndex());
  EXPECT_EQ(std::memcmp(dest.GetIndex(), source.GetIndex(), source.GetSize()), 0);

  // Changing either afterwards leaves the other alone; destroying the source too.
  source.GetIndex()->dwItemNo = 99;
  // Payload byte 4 is the first video byte, right behind the video length.
  source.GetData()[4] = 0xFF;
  EXPECT_EQ(dest.GetIndex()->dwItemNo, 5u);
  EXPECT_EQ(dest.GetData()[4], 1);
  {
    CZFrame temporary;
    ASSERT_TRUE(temporary.SetVideoData(0, bytes, 2));
    // The temporary is destroyed at the end of this block, so the reads after it would hit freed
    // memory if the two frames shared a buffer.
    ASSERT_EQ(CZUtil::CopyZFrame(&dest, &temporary), 1);
  }
  uint32_t length = 0;
  ASSERT_NE(dest.GetVideoData(&length), nullptr);
  EXPECT_EQ(length, 2u);

  // An empty source empties the destination; a frame copied onto itself stays as it is.
  CZFrame empty;
  ASSERT_EQ(CZUtil::CopyZFrame(&source, &source), 1);
  // 99 was written into the source above; a self-copy that emptied the destination first would
  // have lost it.
  EXPECT_EQ(source.GetIndex()->dwItemNo, 99u);
  ASSERT_EQ(CZUtil::CopyZFrame(&dest, &empty), 1);
  EXPECT_EQ(dest.GetSize(), 0u);
  EXPECT_EQ(CZUtil::CopyZFrame(nullptr, &source), 0);
  EXPECT_EQ(CZUtil::CopyZFrame(&dest, static_cast<CZFrame*>(nullptr)), 0);
}

// A CZFrame2 buffer: the 60-byte record with the given flags, then the payload.
std::vector<uint8_t> Frame2Bytes(uint32_t flags, const std::vector<uint8_t>& payload) {
  // The flags lie at byte 36 of the record, where GetFlags reads them; the rest of the record
  // stays zero.
  std::vector<uint8_t> bytes = FrameBytes(60, payload);
  std::memcpy(bytes.data() + 36, &flags, 4);
  return bytes;
}

TEST(ZFrame2Test, RecordAndBuffer) {
  CZFrame2 frame;
  EXPECT_EQ(frame.GetHeaderSize(), 60u);
  EXPECT_EQ(frame.GetVersion(), 0x300u);
  EXPECT_EQ(frame.GetIndex(), nullptr);
  EXPECT_EQ(frame.GetSize(), 0u);

  std::vector<uint8_t> bytes = Frame2Bytes(0x1001, ThreePart({1, 2}, {}));
  // Resolution code 1 is what GetImgDataSize turns into the 300 expected below.
  bytes[54] = 1;  // resolution code 1
  ASSERT_TRUE(frame.Create(bytes.data(), static_cast<uint32_t>(bytes.size()), 1));
  uint8_t* p = nullptr;
  uint32_t length = 0;
  frame.GetBuffer(&p, &length);
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p, bytes.data());
  EXPECT_EQ(length, bytes.size());
  ASSERT_EQ(reinterpret_cast<uint8_t*>(frame.GetIndex()), p);
  EXPECT_EQ(frame.GetIndex()->GetFlags(), 0x1001u);
  EXPECT_EQ(frame.GetIndex()->GetImgDataSize(), 300);
  EXPECT_EQ(frame.GetDataSize(), 10u);

  // One byte less than the 60-byte record is refused, and the frame keeps the 70 bytes it had.
  EXPECT_FALSE(frame.Create(bytes.data(), 59, 1));
  EXPECT_FALSE(frame.Create(nullptr, 60, 1));
  EXPECT_EQ(frame.GetSize(), bytes.size());  // unchanged
}

// The expected length counts the video alone, without a digest that shares the first part with it.
struct VideoBufferCase {
  const char* name;
  uint32_t flags;
  std::vector<uint8_t> payload;
  bool found;
  uint32_t length;
};

// A watermarked first part holds the video and a 16-byte digest: 22 bytes give a video of 6, 16
// give one of 0, and 15 must be refused because 15 - 16 would wrap. Without the flag, 16 bytes
// must still follow the video inside the payload: the extra length and 12 extra bytes are just
// enough, 4 + 1 are not.
TEST(ZFrame2Test, VideoBufferOnlyWhenTheDigestFits) {
  const std::vector<uint8_t> video = {1, 2, 3, 4, 5, 6};
  std::vector<uint8_t> digest(16);
  // The digest bytes run from 0xD0 to 0xDF and so differ from the video's 1 to 6; a pointer or
  // length that is off shows in the comparison.
  for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(0xD0 + i);
  std::vector<uint8_t> marked = video;
  marked.insert(marked.end(), digest.begin(), digest.end());
  const std::vector<uint8_t> withDigest = ThreePart(marked, {});
  const std::vector<VideoBufferCase> cases = {
      {"watermarked: digest behind the video", kIndex2FlagWaterMark, withDigest, true, 6},
      {"watermarked: digest and extra bytes", kIndex2FlagWaterMark, ThreePart(marked, {8, 8}), true,
       6},
      {"watermarked: digest only", kIndex2FlagWaterMark, ThreePart(digest, {}), true, 0},
      {"watermarked: first part shorter than a digest", kIndex2FlagWaterMark,
       ThreePart(std::vector<uint8_t>(15, 1), {}), false, 0},
      {"watermarked: cut inside the digest", kIndex2FlagWaterMark,
       std::vector<uint8_t>(withDigest.begin(), withDigest.begin() + 20), false, 0},
      {"watermarked: first length beyond the end", kIndex2FlagWaterMark,
       WithU32At(withDigest, 0, 0xFFFFFFF0u), false, 0},
      {"plain: 16 bytes follow the video", 0, ThreePart(video, std::vector<uint8_t>(12, 4)), true,
       6},
      {"plain: fewer than 16 bytes follow the video", 0, ThreePart(video, {1}), false, 0},
      {"plain: extra length beyond the end", 0,
       WithU32At(ThreePart(video, std::vector<uint8_t>(12, 4)), 10, 13), false, 0},
      {"empty payload", kIndex2FlagWaterMark, {}, false, 0},
  };
  for (const VideoBufferCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = Frame2Bytes(c.flags, c.payload);
    CZFrame2 frame;
    ASSERT_TRUE(frame.Create(bytes.data(), static_cast<uint32_t>(bytes.size()), 1));
    // Any address other than null will do here: a refusal has to overwrite it with null.
    uint8_t* p = reinterpret_cast<uint8_t*>(&bytes);
    uint32_t length = 77;
    EXPECT_EQ(frame.GetVideoBuffer(&p, &length), c.found);
    EXPECT_EQ(p != nullptr, c.found);
    EXPECT_EQ(length, c.length);
    if (p == nullptr) continue;
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    frame.GetBuffer(&buffer, &size);
    // 60 bytes of record and the 4-byte length come before the video.
    EXPECT_EQ(p, buffer + 64);
    // This holds for both kinds of frame: a caller may read 16 bytes behind the video without
    // looking at the flag.
    ASSERT_LE(p + length + 16, buffer + size);
    EXPECT_EQ(std::memcmp(p, video.data(), length), 0);
    // In a plain frame those 16 bytes are the extra length and extra data, so there is no digest
    // to compare.
    if (c.flags & kIndex2FlagWaterMark) {
      EXPECT_EQ(std::memcmp(p + length, digest.data(), 16), 0);
    }
  }
}

TEST(ZFrame2Test, CopyZFrameGivesAnIndependentCopy) {
  std::vector<uint8_t> bytes =
      Frame2Bytes(kIndex2FlagWaterMark, ThreePart(std::vector<uint8_t>(20, 3), {}));
  CZFrame2 source;
  ASSERT_TRUE(source.Create(bytes.data(), static_cast<uint32_t>(bytes.size()), 1));
  CZFrame2 dest;
  ASSERT_EQ(CZUtil::CopyZFrame(&dest, &source), 1);

  uint8_t* a = nullptr;
  uint8_t* b = nullptr;
  uint32_t la = 0;
  uint32_t lb = 0;
  source.GetBuffer(&a, &la);
  dest.GetBuffer(&b, &lb);
  ASSERT_EQ(la, lb);
  EXPECT_NE(a, b);
  EXPECT_EQ(std::memcmp(a, b, la), 0);
  // Clearing the flags in the source shows that the destination has a record of its own.
  source.GetIndex()->SetFlags(0);
  EXPECT_EQ(dest.GetIndex()->GetFlags(), kIndex2FlagWaterMark);

  // The copy outlives its source.
  {
    CZFrame2 temporary;
    // 60 bytes are the smallest buffer accepted: a record with no payload.
    ASSERT_TRUE(temporary.Create(bytes.data(), 60, 1));
    ASSERT_EQ(CZUtil::CopyZFrame(&dest, &temporary), 1);
  }
  EXPECT_EQ(dest.GetSize(), 60u);
  EXPECT_EQ(dest.GetIndex()->GetFlags(), kIndex2FlagWaterMark);
  EXPECT_EQ(CZUtil::CopyZFrame(&dest, &dest), 1);
  EXPECT_EQ(dest.GetSize(), 60u);
  EXPECT_EQ(CZUtil::CopyZFrame(static_cast<CZFrame2*>(nullptr), &dest), 0);
}

TEST(ZFrame2Test, HandOverWithSetBufferNull) {
  std::vector<uint8_t> bytes = Frame2Bytes(0, ThreePart({1}, {}));
  CZFrame2 first;
  ASSERT_TRUE(first.Create(bytes.data(), static_cast<uint32_t>(bytes.size())));
  uint8_t* p = nullptr;
  uint32_t length = 0;
  first.GetBuffer(&p, &length);
  // The pointer was fetched first, as the frame no longer gives it out after this call. The
  // allocation lives on and the second frame becomes its owner.
  first.SetBufferNull();
  EXPECT_EQ(first.GetIndex(), nullptr);
  CZFrame2 second;
  ASSERT_TRUE(second.Create(p, length, 0));
  EXPECT_EQ(reinterpret_cast<uint8_t*>(second.GetIndex()), p);
  // The buffer has 69 bytes, so 60 bytes from offset 4 lie inside it and are enough for a record.
  // They are refused because an inner pointer is no allocation that could be freed.
  EXPECT_FALSE(second.Create(p + 4, 60, 0));
}

}  // namespace
