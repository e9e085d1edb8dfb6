// The recorder and the event rings it finds: a ring that cannot be read is rebuilt from the boxes
// while every sound ring stays as it is, and a resume drops the events of the records it writes
// again.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/Recorder.h"
#include "app/TimeText.h"
#include "app/Verifier.h"
#include "catalogue/ConstitutionData.h"
#include "platform/FaultInjectionEnv.h"
#include "support/HostBytes.h"
#include "tool/RecordingPlayback.h"
#include "tool/RingEntries.h"
#include "util/ZUtil.h"

namespace {

using namespace tooltest;

constexpr int64_t kMicros = 1000000;
constexpr int kCameras = 2;
constexpr int kFps = 10;

// Writes `seconds` of small frames of two cameras at ten a second from the recorder's first time
// on: a key frame every half second, every other one showing motion. Returns the frames written.
uint64_t WriteFrames(tool::Recorder* recorder, int seconds) {
  const int64_t start = recorder->FirstTimeUs();
  std::vector<uint8_t> video(40);
  for (int n = 0; n < seconds * kFps; ++n) {
    for (int camera = 0; camera < kCameras; ++camera) {
      tool::FrameToRecord frame;
      frame.camera = camera;
      frame.timeUs = start + static_cast<int64_t>(n) * kMicros / kFps;
      frame.key = n % 5 == 0;
      frame.imageFormat = kFormatH264;
      std::fill(video.begin(), video.end(), static_cast<uint8_t>(n * 3 + camera));
      frame.video = video.data();
      frame.videoSize = static_cast<uint32_t>(video.size());
      EXPECT_TRUE(recorder->Write(frame, n % 10 == 0));
    }
  }
  return recorder->stats().frames;
}

tool::RecorderOptions SmallBoxes() {
  tool::RecorderOptions options;
  options.boxDataSize = 64 << 10;
  options.eventRingLength = 44 + 48 * 4096;
  return options;
}

std::string RingPath(const StoreHome& home, char drive, const std::string& site, const char* ring) {
  return home.Sub(std::string(1, drive)) + "/ZRV/" + site + "/" + ring;
}

bool SameBytes(const tagTimeIndex& a, const tagTimeIndex& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// A ring of drive C: is damaged between two runs. The next start rebuilds that ring alone from
// the boxes of its folder and keeps the damaged file aside: the Time ring comes back with every
// event it held, a Motion ring comes back empty (the records do not say which frames moved);
// the three other rings of C: and the four of D: keep their bytes, and every frame still plays.
TEST(RingRecoveryTest, ARecordKeepsSoundRingsAndRebuildsADamagedOneFromTheBoxes) {
  struct Case {
    const char* name;
    const char* ring;
    std::function<void(const std::string&)> damage;
  };
  const std::vector<Case> cases = {
      {"an emptied Sensor.inx", "Sensor.inx",
       [](const std::string& path) { std::filesystem::resize_file(path, 0); }},
      {"an emptied Time.inx", "Time.inx",
       [](const std::string& path) { std::filesystem::resize_file(path, 0); }},
      {"a Time.inx cut inside its header", "Time.inx",
       [](const std::string& path) { std::filesystem::resize_file(path, 30); }},
      {"a Time.inx of another kind", "Time.inx",
       [](const std::string& path) {
         dvrtest::Bytes bytes = dvrtest::ReadHost(path);
         bytes[28] = 2;
         dvrtest::WriteHost(path, bytes);
       }},
      {"a missing Time.inx", "Time.inx",
       [](const std::string& path) { std::filesystem::remove(path); }},
      {"an emptied Motion.inx", "Motion.inx",
       [](const std::string& path) { std::filesystem::resize_file(path, 0); }},
  };
  const char* rings[] = {"Time.inx", "PreAlarm.inx", "Sensor.inx", "Motion.inx"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreHome home(/*twoDrives=*/true);
    uint64_t frames = 0;
    std::string site;
    {
      tool::Store store(home.options());
      tool::Recorder recorder(&store, SmallBoxes());
      recorder.Start();
      frames = WriteFrames(&recorder, 30);
      recorder.Stop();
      ASSERT_GE(recorder.currentBoxId(), 3) << "the recording fills boxes on both drives";
      GUID guid = store.Site();
      site = CZUtil::SUIDToString(&guid);
    }
    std::map<std::string, dvrtest::Bytes> before;
    for (char drive : {'C', 'D'})
      for (const char* ring : rings)
        before[RingPath(home, drive, site, ring)] =
            dvrtest::ReadHost(RingPath(home, drive, site, ring));
    const std::string damagedPath = RingPath(home, 'C', site, c.ring);
    const std::vector<tagTimeIndex> events = RingEntries(damagedPath);
    ASSERT_EQ(events.empty(), std::string(c.ring) == "Sensor.inx")
        << "the recorder adds no Sensor events";
    const bool existed = std::string(c.name).find("missing") == std::string::npos;
    c.damage(damagedPath);
    const dvrtest::Bytes damaged = dvrtest::ReadHost(damagedPath);

    {
      tool::Store store(home.options());
      std::vector<std::string> notices;
      tool::RecorderOptions options = SmallBoxes();
      options.notice = [&notices](const std::string& text) { notices.push_back(text); };
      tool::Recorder recorder(&store, options);
      recorder.Start();
      EXPECT_EQ(notices.size(), 1u);
      if (!notices.empty()) {
        EXPECT_NE(notices[0].find(damagedPath), std::string::npos) << notices[0];
        const std::string rebuilt =
            std::string(c.ring) == "Time.inx"
                ? "rebuilt from the boxes with " + std::to_string(events.size()) + " Time events"
                : "made anew, empty: the boxes do not tell which frames were " +
                      std::string(c.ring).substr(0, std::string(c.ring).find('.')) + " events";
        EXPECT_NE(notices[0].find(rebuilt), std::string::npos) << notices[0];
      }
      recorder.Stop();
    }

    for (const auto& [path, bytes] : before)
      if (path != damagedPath) {
        EXPECT_EQ(dvrtest::ReadHost(path), bytes) << path;
      }
    if (existed) {
      EXPECT_EQ(dvrtest::ReadHost(damagedPath + ".damaged"), damaged) << "kept aside";
    }
    const std::vector<tagTimeIndex> rebuilt = RingEntries(damagedPath);
    if (std::string(c.ring) == "Time.inx") {
      ASSERT_EQ(rebuilt.size(), events.size());
      for (size_t i = 0; i < events.size(); ++i) EXPECT_TRUE(SameBytes(rebuilt[i], events[i])) << i;
    } else {
      EXPECT_TRUE(rebuilt.empty());
    }
    EXPECT_EQ(std::filesystem::file_size(damagedPath), 44u + 48 * 4096);

    tool::Store store(home.options());
    CConstitutionData catalogue(store.env());
    CTotalIndexManager indexes(store.env());
    store.GatherForViewing(&catalogue, &indexes);
    EXPECT_EQ(PlayAll(store.env(), &catalogue, &indexes).size(), frames)
        << "a frame no longer plays";
  }
}

// A recorder ended before its header counted its last two frames, whose events it had added.
// The next start resumes the box at its count and writes those records again: the events that
// named the old frames go first, so that no event names a frame that is not its own.
TEST(RingRecoveryTest, AResumeDropsTheEventsOfTheRecordsItWritesAgain) {
  StoreHome home;
  const int64_t second = (tool::NowUs(nullptr) / kMicros + 3600) * kMicros;
  // Frames at S + 0.5 s (the header that counts it is written after it), S + 1.1 s and S + 1.4 s
  // (no header counts them), each a key frame with its Time event.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    tool::Store store(home.options());
    tool::Recorder recorder(&store, tool::RecorderOptions{});
    recorder.Start();
    std::vector<uint8_t> video(40, 7);
    for (int64_t offset : {500000, 1100000, 1400000}) {
      tool::FrameToRecord frame;
      frame.timeUs = second + offset;
      frame.key = true;
      frame.imageFormat = kFormatH264;
      frame.video = video.data();
      frame.videoSize = static_cast<uint32_t>(video.size());
      recorder.Write(frame);
    }
    ::_exit(0);  // as a kill: no stop, no last header write
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  tool::Store store(home.options());
  {
    tool::Recorder recorder(&store, tool::RecorderOptions{});
    recorder.Start();
    WriteFrames(&recorder, 2);
    recorder.Stop();
  }
  tool::Verifier verifier(store.env(), store.Site(), store.RecordingDrives());
  verifier.Run();
  EXPECT_TRUE(verifier.sound());
  EXPECT_EQ(verifier.leftoverEvents(), 0u) << "events of the records written again are left";
  EXPECT_EQ(verifier.uncountedEvents(), 0u);
  GUID guid = store.Site();
  const std::vector<tagTimeIndex> events =
      RingEntries(RingPath(home, 'C', CZUtil::SUIDToString(&guid), "Time.inx"));
  ASSERT_EQ(events.size(), 1u + 2 * 4) << "the counted frame and the new key frames";
  for (size_t i = 1; i < events.size(); ++i)
    EXPECT_GT(+events[i].dwItemNo, +events[i - 1].dwItemNo) << "the events name records in order";
}

// A recorder (or an import) killed between a box change and the save of the box lists leaves
// lists that the settings mark as not current. The next start, which resumes the write box,
// saves them at once: a recorder killed again soon after leaves current lists.
TEST(RingRecoveryTest, AStartSavesBoxListsThatAreNotCurrent) {
  StoreHome home;
  {
    tool::Store store(home.options());
    tool::Recorder recorder(&store, SmallBoxes());
    recorder.Start();
    WriteFrames(&recorder, 30);
    recorder.Stop();
  }
  tool::Store store(home.options());
  GUID guid = store.Site();
  const std::string list = home.Sub("C") + "/ZRV/" + CZUtil::SUIDToString(&guid) + "/Box.lst";
  // The first entry names another box id, as the list saved before a reuse does.
  dvrtest::Bytes bytes = dvrtest::ReadHost(list);
  ASSERT_GT(bytes.size(), 24u);
  bytes[20] = 99;
  dvrtest::WriteHost(list, bytes);
  ASSERT_TRUE(CZUtil::SetRegValue(store.env(), HKEY_LOCAL_MACHINE, dvr::kCatalogueSettingsKey,
                                  dvr::kUpdateBoxListValue, "YES"));
  {
    tool::Verifier before(store.env(), guid, store.RecordingDrives());
    before.Run();
    ASSERT_EQ(before.staleLists(), 1);
  }

  tool::Recorder recorder(&store, SmallBoxes());
  recorder.Start();
  tool::Verifier verifier(store.env(), guid, store.RecordingDrives());
  verifier.Run();
  EXPECT_TRUE(verifier.sound());
  EXPECT_EQ(verifier.staleLists(), 0) << "the lists are still not current while it records";
  EXPECT_TRUE(verifier.leftovers().empty());
  recorder.Stop();
}

// A drive that fills up in the middle of a recording ends the box being written and reuses the
// oldest: what that leaves is checked sound, with nothing but what a recording leaves.
TEST(RingRecoveryTest, AFullDiskLeavesASoundRecording) {
  StoreHome home;
  tool::Store store(home.options());
  dvr::FaultInjectionEnv disk(store.env());
  store.RouteThrough(&disk);
  disk.LimitDiskTo(1 << 20);
  tool::RecorderOptions options = SmallBoxes();
  options.boxes = 8;
  options.eventRingLength = 44 + 48 * 256;
  tool::Recorder recorder(&store, options);
  recorder.Start();
  const int64_t start = recorder.FirstTimeUs();
  const std::vector<uint8_t> video(1000, 0x5a);
  auto record = [&](int from, int to) {
    for (int n = from * kFps; n < to * kFps; ++n)
      for (int camera = 0; camera < kCameras; ++camera) {
        tool::FrameToRecord frame;
        frame.camera = camera;
        frame.timeUs = start + int64_t{n} * kMicros / kFps;
        frame.key = n % kFps == 0;
        frame.imageFormat = kFormatH264;
        frame.video = video.data();
        frame.videoSize = static_cast<uint32_t>(video.size());
        ASSERT_TRUE(recorder.Write(frame));
      }
  };
  record(0, 10);
  {
    // Another program's file takes all but 40 KiB.
    dvr::DiskSpace space;
    ASSERT_TRUE(disk.GetDiskSpace("C:\\", &space));
    dvr::OpenMode mode;
    mode.write = mode.create = true;
    std::unique_ptr<dvr::File> filler = disk.OpenFile("C:\\other.bin", mode, nullptr);
    ASSERT_TRUE(filler);
    const std::string bytes(space.freeToCaller - (40 << 10), 'f');
    filler->Write(bytes.data(), bytes.size());
  }
  record(10, 60);
  EXPECT_GE(recorder.stats().fullDisks, 1u) << "the disk never filled up";

  for (bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "recording");
    if (stopped) recorder.Stop();
    tool::Verifier verifier(store.env(), store.Site(), store.RecordingDrives());
    verifier.Run();
    std::string damages;
    for (const tool::Damage& d : verifier.damages()) damages += d.file + ": " + d.what + "\n";
    EXPECT_TRUE(verifier.sound()) << damages;
    EXPECT_EQ(verifier.leftoverEvents(), 0u);
  }
}

}  // namespace
