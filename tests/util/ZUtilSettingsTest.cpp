/*
 * Tests CZUtil's string settings and its frame watermark check against real files under a
 * temporary home. The settings tests write a value and read it back; a missing, overlong or
 * unreachable value reads as an empty string. The watermark tests write a key file, make a digest
 * with CWaterMark, pack it into a raw frame buffer and load that into a CZFrame2. WaterMarkCheck
 * then answers 0 for a match, 1 for a mismatch, 2 for a clear flag, 3 for no usable key and 4 for
 * no usable frame data. The key file's state at the moment of each call decides the result, so the
 * order of writes and checks matters.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "outside/WaterMark.h"
#include "outside/ZFrame2.h"
#include "platform/SettingsStore.h"
#include "support/TempDir.h"
#include "util/ZUtil.h"

namespace {

namespace fs = std::filesystem;
using dvrtest::ScopedEnv;
using dvrtest::TempHome;

constexpr char kSettingsKey[] = "software\\tarn\\settings";

// --- Registry values -----------------------------------------------------------------------------

class ZUtilRegistryTest : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so a value written in one test is not there in
  // the next.
  TempHome home_;
};

TEST_F(ZUtilRegistryTest, ValueNeverWrittenReadsEmptyAndZero) {
  // Creates the key with a different value, so the first read below misses only the value, while
  // the last one misses the whole key.
  CZUtil::SetRegValue(HKEY_LOCAL_MACHINE, kSettingsKey, "updateboxlist", "NO");
  std::string text = CZUtil::GetRegValueString(HKEY_LOCAL_MACHINE, kSettingsKey, "MinBoxID");
  EXPECT_EQ(text, "");
  EXPECT_EQ(std::atoi(text.c_str()), 0);
  EXPECT_EQ(CZUtil::GetRegValueString(HKEY_LOCAL_MACHINE, "software\\nowhere", "MinBoxID"), "");
}

TEST_F(ZUtilRegistryTest, WriteCreatesTheKeyPathAndReadsBack) {
  const std::string key = "software\\tarn\\deeper\\settings";
  // Stays open across the writes made through CZUtil, so the KeyExists calls also show that those
  // writes are visible to a second user of the store.
  dvr::SettingsStore store;
  EXPECT_FALSE(store.KeyExists(HKEY_LOCAL_MACHINE, "software\\tarn"));

  CZUtil::SetRegValue(HKEY_LOCAL_MACHINE, key, "CurrentWriteBox", "42");
  EXPECT_TRUE(store.KeyExists(HKEY_LOCAL_MACHINE, "software\\tarn"));
  EXPECT_TRUE(store.KeyExists(HKEY_LOCAL_MACHINE, "software\\tarn\\deeper"));
  EXPECT_TRUE(store.KeyExists(HKEY_LOCAL_MACHINE, key));
  std::string text = CZUtil::GetRegValueString(HKEY_LOCAL_MACHINE, key, "CurrentWriteBox");
  EXPECT_EQ(text, "42");
  EXPECT_EQ(std::atoi(text.c_str()), 42);

  // A second write replaces the value; names compare ignoring case.
  CZUtil::SetRegValue(HKEY_LOCAL_MACHINE, key, "currentwritebox", "-7");
  EXPECT_EQ(CZUtil::GetRegValueString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarn\\Deeper\\Settings",
                                      "CurrentWriteBox"),
            "-7");
  // Another root is another place.
  EXPECT_EQ(CZUtil::GetRegValueString(static_cast<HKEY>(0x80000001), key, "CurrentWriteBox"), "");
}

TEST_F(ZUtilRegistryTest, LongestValueRoundTripsAndLongerReadsEmpty) {
  // 254 characters is the limit for reading back. A value of 255 reads as empty, not as its first
  // 254 characters.
  const std::string longest(254, 'a');
  CZUtil::SetRegValue(HKEY_LOCAL_MACHINE, kSettingsKey, "longest", longest);
  EXPECT_EQ(CZUtil::GetRegValueString(HKEY_LOCAL_MACHINE, kSettingsKey, "longest"), longest);

  CZUtil::SetRegValue(HKEY_LOCAL_MACHINE, kSettingsKey, "longer", std::string(255, 'b'));
  EXPECT_EQ(CZUtil::GetRegValueString(HKEY_LOCAL_MACHINE, kSettingsKey, "longer"), "");
  CZUtil::SetRegValue(HKEY_LOCAL_MACHINE, kSettingsKey, "longer", std::string(4000, 'c'));
  EXPECT_EQ(CZUtil::GetRegValueString(HKEY_LOCAL_MACHINE, kSettingsKey, "longer"), "");
}

TEST_F(ZUtilRegistryTest, FollowsTheStoreTheEnvironmentNames) {
  CZUtil::SetRegValue(HKEY_LOCAL_MACHINE, kSettingsKey, "Total Writed Box Count", "5");
  {
    // While this second home lives, the same key and name lead to another store; its end brings
    // the first one back. This would fail if the store's location were remembered from the first
    // use.
    TempHome other;
    EXPECT_EQ(CZUtil::GetRegValueString(HKEY_LOCAL_MACHINE, kSettingsKey, "Total Writed Box Count"),
              "");
  }
  EXPECT_EQ(CZUtil::GetRegValueString(HKEY_LOCAL_MACHINE, kSettingsKey, "Total Writed Box Count"),
            "5");
}

TEST(ZUtilRegistryOtherTest, UnusableStoreReadsEmptyAndIgnoresWrites) {
  TempHome home;
  // A folder where the database file should be: the store cannot open.
  const std::string blocked = home.Sub("blocked.db");
  ScopedEnv settings("DVRSTORE_SETTINGS", blocked);
  dvrtest::ScopedDefaultEnv defaultEnv;
  CZUtil::SetRegValue(HKEY_LOCAL_MACHINE, kSettingsKey, "MinBoxID", "3");
  EXPECT_EQ(CZUtil::GetRegValueString(HKEY_LOCAL_MACHINE, kSettingsKey, "MinBoxID"), "");
  EXPECT_TRUE(fs::is_directory(blocked));
}

// --- Watermark
// -------------------------------------------------------------------------------------

void WriteKeyFile(const std::string& path, const std::string& key, fs::perms perms) {
  // The temporary stream is destroyed at the end of this statement, so the key is flushed and the
  // file closed before the permissions change.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << key;
  // Sets exactly these bits, whatever the umask or an earlier file at this path left behind.
  fs::permissions(path, perms, fs::perm_options::replace);
}

// The mode of an acceptable key file. The refusal cases add a single bit to it.
constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

void PutU32(std::vector<uint8_t>* bytes, uint32_t value) {
  uint8_t raw[4];
  std::memcpy(raw, &value, 4);
  bytes->insert(bytes->end(), raw, raw + 4);
}

// A frame buffer of the second layout: the 60-byte record with dwFlags, then the video bytes
// and the 16 digest bytes as the first part, then an extra part.
std::vector<uint8_t> FrameBytes(uint32_t flags, const std::string& video,
                                const std::vector<uint8_t>& digest) {
  // Zero-filled, so dwFlags is the only field of the record that can be nonzero.
  std::vector<uint8_t> bytes(sizeof(tagBOX_INDEX2), 0);
  std::memcpy(bytes.data() + offsetof(tagBOX_INDEX2, dwFlags), &flags, 4);
  // The length covers video and digest together. For the fixture's 27-byte video and a 16-byte
  // digest it is 43, and the whole buffer is 60 + 4 + 43 + 4 + 5 = 116 bytes.
  PutU32(&bytes, static_cast<uint32_t>(video.size() + digest.size()));
  bytes.insert(bytes.end(), video.begin(), video.end());
  bytes.insert(bytes.end(), digest.begin(), digest.end());
  // With a part behind the first one, a digest taken from the end of the buffer would be the wrong
  // bytes.
  const std::string extra = "audio";
  PutU32(&bytes, static_cast<uint32_t>(extra.size()));
  bytes.insert(bytes.end(), extra.begin(), extra.end());
  return bytes;
}

void Load(CZFrame2* frame, std::vector<uint8_t> bytes) {
  // A failed ASSERT returns from Load only; the calling test runs on.
  ASSERT_TRUE(frame->Create(bytes.data(), static_cast<uint32_t>(bytes.size()), 1));
}

std::vector<uint8_t> FrameBuffer(const CZFrame2& frame) {
  uint8_t* p = nullptr;
  uint32_t length = 0;
  frame.GetBuffer(&p, &length);
  return std::vector<uint8_t>(p, p + length);
}

class ZUtilWaterMarkTest : public ::testing::Test {
 protected:
  // Keeps a key path set outside the test from taking effect, so the file at KeyPath() is the one
  // used.
  ZUtilWaterMarkTest() : keyFile_("DVRSTORE_WATERMARK_KEY_FILE", std::nullopt) {}

  std::string KeyPath() const { return home_.path() + "/watermark.key"; }

  // The digest of video under the current key.
  std::vector<uint8_t> DigestOf(const std::string& video) {
    CWaterMark waterMark;
    // MkWaterMark_Image writes a zero byte after the 16 digest bytes, so the buffer needs 17.
    uint8_t digest[17];
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. A usable key
    // file must be in place before this call.
    EXPECT_TRUE(waterMark.MkWaterMark_Image(reinterpret_cast<const uint8_t*>(video.data()),
                                            static_cast<uint32_t>(video.size()), digest));
    return std::vector<uint8_t>(digest, digest + 16);
  }

  TempHome home_;
  ScopedEnv keyFile_;
  const std::string video_ = "key frame bytes of camera 3";
};

TEST_F(ZUtilWaterMarkTest, DigestIsHmacSha256CutTo16Bytes) {
  // RFC 4231, test case 2.
  WriteKeyFile(KeyPath(), "Jefe", kOwnerOnly);
  const std::string data = "what do ya want for nothing?";
  const uint8_t expected[16] = {0x5b, 0xdc, 0xc1, 0x46, 0xbf, 0x60, 0x75, 0x4e,
                                0x6a, 0x04, 0x24, 0x26, 0x08, 0x95, 0x75, 0xc7};
  CWaterMark waterMark;
  uint8_t digest[17];
  // The filler makes the zero expected in digest[16] proof that the call wrote it.
  std::memset(digest, 0xEE, sizeof(digest));
  ASSERT_TRUE(waterMark.MkWaterMark_Image(reinterpret_cast<const uint8_t*>(data.data()),
                                          static_cast<uint32_t>(data.size()), digest));
  EXPECT_EQ(std::memcmp(digest, expected, 16), 0);
  EXPECT_EQ(digest[16], 0);
  EXPECT_TRUE(waterMark.CheckWaterMarkDigest(digest, expected));
  uint8_t other[16];
  std::memcpy(other, expected, 16);
  // One bit in the last byte is enough to differ, so a comparison that stops early would be
  // caught.
  other[15] ^= 1;
  EXPECT_FALSE(waterMark.CheckWaterMarkDigest(digest, other));
  EXPECT_FALSE(waterMark.CheckWaterMarkDigest(nullptr, expected));
  EXPECT_FALSE(waterMark.MkWaterMark_Image(nullptr, 0, digest));
}

TEST_F(ZUtilWaterMarkTest, MatchingDigestGivesZeroAndHandsOutTheStoredDigest) {
  WriteKeyFile(KeyPath(), "site secret", kOwnerOnly);
  std::vector<uint8_t> digest = DigestOf(video_);
  CZFrame2 frame;
  Load(&frame, FrameBytes(kIndex2FlagWaterMark, video_, digest));
  const std::vector<uint8_t> before = FrameBuffer(frame);

  char stored[16] = {};
  EXPECT_EQ(CZUtil::WaterMarkCheck(&frame, stored), 0);
  EXPECT_EQ(std::memcmp(stored, digest.data(), 16), 0);
  EXPECT_EQ(CZUtil::WaterMarkCheck(&frame, nullptr), 0);
  EXPECT_EQ(FrameBuffer(frame), before);  // the frame is not changed
}

TEST_F(ZUtilWaterMarkTest, ChangedVideoDigestOrKeyGivesOne) {
  WriteKeyFile(KeyPath(), "site secret", kOwnerOnly);
  const std::vector<uint8_t> digest = DigestOf(video_);

  std::string changed = video_;
  changed[0] ^= 1;
  std::vector<uint8_t> badDigest = digest;
  badDigest[15] ^= 0x80;
  struct Case {
    std::string video;
    std::vector<uint8_t> digest;
  };
  for (const Case& c : {Case{changed, digest}, Case{video_, badDigest}}) {
    CZFrame2 frame;
    // A second flag is set here, so the watermark bit has to be tested by itself, not by comparing
    // the whole of dwFlags.
    Load(&frame, FrameBytes(kIndex2FlagWaterMark | kIndex2FlagImgSize, c.video, c.digest));
    char stored[16] = {};
    EXPECT_EQ(CZUtil::WaterMarkCheck(&frame, stored), 1);
    // The stored digest is handed out although it does not match.
    EXPECT_EQ(std::memcmp(stored, c.digest.data(), 16), 0);
  }

  CZFrame2 frame;
  Load(&frame, FrameBytes(kIndex2FlagWaterMark, video_, digest));
  // The frame is intact and already loaded; only the key changes, which shows that the check uses
  // the key as it is now.
  WriteKeyFile(KeyPath(), "another secret", kOwnerOnly);
  EXPECT_EQ(CZUtil::WaterMarkCheck(&frame, nullptr), 1);
}

TEST_F(ZUtilWaterMarkTest, FlagClearAsksNothingAndLeavesTheOutAlone) {
  // No key at all: a frame without the watermark bit is answered before any digest is made.
  CZFrame2 frame;
  Load(&frame, FrameBytes(kIndex2FlagImgSize, video_, std::vector<uint8_t>(16, 0xAB)));
  char stored[16];
  std::memset(stored, 0x5A, sizeof(stored));
  EXPECT_EQ(CZUtil::WaterMarkCheck(&frame, stored), 2);
  for (char c : stored) EXPECT_EQ(c, 0x5A);
}

TEST_F(ZUtilWaterMarkTest, NoFrameRecordOrVideoGivesFour) {
  EXPECT_EQ(CZUtil::WaterMarkCheck(nullptr, nullptr), 4);
  CZFrame2 empty;
  EXPECT_EQ(CZUtil::WaterMarkCheck(&empty, nullptr), 4);

  // DigestOf needs a key below, and with a usable one in place a missing key cannot influence the
  // results that follow.
  WriteKeyFile(KeyPath(), "site secret", kOwnerOnly);
  char stored[16];
  std::memset(stored, 0x5A, sizeof(stored));
  // A first part too short to hold a digest, and one whose length runs past the buffer.
  CZFrame2 shortFrame;
  // 15 bytes is one short of a digest.
  Load(&shortFrame, FrameBytes(kIndex2FlagWaterMark, "", std::vector<uint8_t>(15, 1)));
  EXPECT_EQ(CZUtil::WaterMarkCheck(&shortFrame, stored), 4);
  std::vector<uint8_t> bytes = FrameBytes(kIndex2FlagWaterMark, video_, DigestOf(video_));
  // Leaves 60 + 4 + 27 + 8 = 99 bytes: the length field still says 43, but only 35 bytes follow
  // it.
  bytes.resize(sizeof(tagBOX_INDEX2) + 4 + video_.size() + 8);
  CZFrame2 cutFrame;
  Load(&cutFrame, bytes);
  EXPECT_EQ(CZUtil::WaterMarkCheck(&cutFrame, stored), 4);
  // A record with no payload at all.
  std::vector<uint8_t> record = FrameBytes(kIndex2FlagWaterMark, "", {});
  // Cuts off even the length field of the first part.
  record.resize(sizeof(tagBOX_INDEX2));
  CZFrame2 bare;
  Load(&bare, record);
  EXPECT_EQ(CZUtil::WaterMarkCheck(&bare, stored), 4);
  for (char c : stored) EXPECT_EQ(c, 0x5A);
}

TEST_F(ZUtilWaterMarkTest, NoUsableKeyGivesThreeAndStillHandsOutTheStoredDigest) {
  const std::vector<uint8_t> digest(16, 0xC3);
  CZFrame2 frame;
  Load(&frame, FrameBytes(kIndex2FlagWaterMark, video_, digest));

  // The same frame serves every case; only what lies at KeyPath() changes between calls.
  auto check = [&](const char* what) {
    char stored[16] = {};
    EXPECT_EQ(CZUtil::WaterMarkCheck(&frame, stored), 3) << what;
    EXPECT_EQ(std::memcmp(stored, digest.data(), 16), 0) << what;
  };
  check("no key file");
  WriteKeyFile(KeyPath(), "site secret", kOwnerOnly | fs::perms::group_read);
  check("group may read");
  WriteKeyFile(KeyPath(), "site secret", kOwnerOnly | fs::perms::others_read);
  check("others may read");
  WriteKeyFile(KeyPath(), "site secret", kOwnerOnly | fs::perms::group_write);
  check("group may write");
  WriteKeyFile(KeyPath(), "", kOwnerOnly);
  check("empty key");
  // One byte more than the largest accepted key, 4096 bytes.
  WriteKeyFile(KeyPath(), std::string(4097, 'k'), kOwnerOnly);
  check("key too long");
  // Giving a file to another user generally takes root, so the case is skipped otherwise.
  if (::geteuid() == 0) {
    // Root may read another user's private file; that user, not this one, chose its key.
    WriteKeyFile(KeyPath(), "site secret", kOwnerOnly);
    ASSERT_EQ(::chown(KeyPath().c_str(), 12345, 12345), 0);
    check("another user's file");
  }
  // The file has to go first, since a folder cannot be created at a path that a file holds.
  fs::remove(KeyPath());
  fs::create_directory(KeyPath());
  // No bits for group or others, so the mode is not what makes the folder unusable.
  fs::permissions(KeyPath(), fs::perms::owner_all, fs::perm_options::replace);
  check("a folder");
}

TEST_F(ZUtilWaterMarkTest, KeyFileNamedByTheEnvironment) {
  const std::string elsewhere = home_.Sub("keys") + "/dvr.key";
  WriteKeyFile(elsewhere, std::string(4096, 'k'), kOwnerOnly);  // the largest key accepted
  WriteKeyFile(KeyPath(), "home key", kOwnerOnly);
  // Has to be made before the variable is set below, while the home key is still the current one.
  const std::vector<uint8_t> homeDigest = DigestOf(video_);

  ScopedEnv named("DVRSTORE_WATERMARK_KEY_FILE", elsewhere);
  dvrtest::ScopedDefaultEnv defaultEnv;
  EXPECT_EQ(CWaterMark::KeyFilePath(), elsewhere);
  const std::vector<uint8_t> digest = DigestOf(video_);
  // Without this difference, the match below would not show which of the two keys was used.
  EXPECT_NE(digest, homeDigest);
  CZFrame2 frame;
  Load(&frame, FrameBytes(kIndex2FlagWaterMark, video_, digest));
  EXPECT_EQ(CZUtil::WaterMarkCheck(&frame, nullptr), 0);

  // The home key file is still usable here. Falling back to it would give 1, because its digest
  // differs from the one in the frame.
  fs::permissions(elsewhere, kOwnerOnly | fs::perms::others_read, fs::perm_options::replace);
  EXPECT_EQ(CZUtil::WaterMarkCheck(&frame, nullptr), 3);  // no fallback to the home key
}

}  // namespace
