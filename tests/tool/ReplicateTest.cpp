// dvrstore replicate: a recorded site with real H.264 video is copied into a center folder; the
// center's own playback of the copies must give the site's frames byte for byte, a second run must
// fetch nothing, and a site that answers nonsense must be refused without spoiling the copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Tool.h"
#include "app/InProcessTransport.h"
#include "app/Replicator.h"
#include "app/TimeText.h"
#include "outside/IFrameMaker.h"
#include "platform/Terminal.h"
#include "playback/RCCenterLocalSearch.h"
#include "playback/RCCenterRemoteSearch.h"
#include "playback/RCSiteLocalSearch.h"
#include "playback/RemoteSite.h"
#include "support/TestVideo.h"

namespace tool {
namespace {

using remotetest::kCameras;
using remotetest::kT0;
using FramePtr = std::unique_ptr<CZFrame>;

// The numbers here hang together, and the literal counts in the tests (76, 200, 700) are worked
// out from them. With three cameras, 800 frames each make 2400 records, 30 to a second, so a
// change to one constant shifts the box limits and the seconds the tests name.
constexpr int kEncodedFrames = 60;  // two groups of 30, repeated to fill the span
constexpr int kGop = 30;
constexpr int kFrames = 800;         // per camera: 2400 records, 80 seconds
constexpr int kFramesPerBox = 1100;  // boxes 1 and 2: sub-blocks 0 and 1; box 3: 200 records
constexpr int kBoxes = 3;
// A sub-block holds up to 1024 records, so 1100 records take two (1024 and 76) and the last 200
// take one: 2 + 2 + 1 = 5.
constexpr int kSubBlocks = 5;
// Bits 0, 1 and 2 stand for cameras 0 to 2; the mask has to widen if kCameras grows, or the
// playbacks would leave the new cameras out.
constexpr int32_t kAllCameras = 0x7;

constexpr int32_t kFwd = CBoxManagerReader::kMoveForward;
constexpr int32_t kHere = CBoxManagerReader::kMoveTestStart;
constexpr int32_t kLoad = CBoxManagerReader::kMoveLoadFrame;

// A frame as a player receives it.
struct Played {
  tagBOX_FRAMEID id;
  std::vector<uint8_t> payload;
  bool operator==(const Played& o) const {
    // The camera is compared beside FrameIDCompare, so equality does not depend on whether that
    // function takes the camera into account.
    return CZUtil::FrameIDCompare(&id, &o.id) == 0 && id.byCamera == o.id.byCamera &&
           payload == o.payload;
  }
};

using FrameKey = std::tuple<int32_t, int, int>;  // time, camera, frame count

// Two frames with the same time, camera and count share a key, so a map or set built on it hides a
// frame that was played twice. Tests that must catch duplicates or a wrong order compare the
// Played vectors instead.
FrameKey KeyOf(const tagBOX_FRAMEID& id) { return {id.lTime, id.byCamera, id.byFrameCount}; }

Played PlayedOf(const CZFrame& frame) {
  const uint8_t* data = frame.GetData();
  // The payload is copied out because the frame itself is destroyed at the end of each turn of the
  // loop in PlayAll.
  return Played{frame.GetIndex()->frameID, std::vector<uint8_t>(data, data + frame.GetDataSize())};
}

// The frames a read controller gives from the first frame at or after kT0 to its end.
template <typename Search>
std::vector<Played> PlayAll(Search& search, int32_t flags, int32_t expectedEnd) {
  search.SetCameraSelect(kAllCameras);
  std::vector<Played> played;
  // The search flags and those of the caller go into the first call only; after it, flags are set
  // anew so that the controller steps on from the frame it stands at. Keeping the search flag
  // would start again at kT0 on every call.
  flags |= CReadController::kMoveSearchFirst | kFwd | kHere | kLoad;
  for (;;) {
    CZFrame* raw = nullptr;
    const int32_t r = search.MoveFrame(flags, kT0, 0, nullptr, &raw);
    // The raw pointer gets its owner before the result is looked at, so that a frame is freed on
    // each way out of the loop.
    FramePtr frame(raw);
    if (r != rc::kOk) {
      // This check is not fatal: with an unexpected end code the frames played so far are still
      // returned, and the caller's comparison then shows how far playback came.
      EXPECT_EQ(r, expectedEnd);
      break;
    }
    played.push_back(PlayedOf(*frame));
    flags = kFwd | kLoad;
  }
  return played;
}

// What the center's own playback of the folder gives.
std::vector<Played> CenterPlays(const std::string& folder) {
  CRCCenterLocalSearch search;
  search.Create(folder);
  // The center's controller runs over the boxes of a folder and ends when there is no higher box,
  // while the site's playback in SitePlays ends with kNoNext. Each caller passes the end code of
  // its own controller.
  return PlayAll(search, 0, rc::kNoHigherBox);
}

std::vector<std::string> FilesOf(const std::string& folder) {
  // A directory is listed in no fixed order; the set sorts the names so that tests can compare
  // them with a literal list.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return {names.begin(), names.end()};
}

// A site that answers through the in-process transport, with each answer open to a change.
class AlteredTransport : public SiteTransport {
 public:
  // The sound transport is borrowed and must outlive this object. An instance with no function
  // replaced passes the answers through as they are.
  explicit AlteredTransport(SiteTransport* sound) : sound_(sound) {}

  // Runs after the sound answer has been written, with *count as the number of boxes listed. It
  // may change the entries or claim a count that the array does not hold.
  std::function<void(SiteBox* boxes, int32_t* count)> alterListing = [](SiteBox*, int32_t*) {};
  std::function<void(tagBOX_FILE_INDEXHDR*)> alterHeader = [](tagBOX_FILE_INDEXHDR*) {};
  std::function<void(int32_t boxId, int32_t n, tagBOX_INDEX*, int32_t* count)> alterRecords =
      [](int32_t, int32_t, tagBOX_INDEX*, int32_t*) {};
  // Gives the frame of the item number the function returns in place of the one asked; 0 fails
  // the request with 1101 (a connection that broke).
  std::function<uint32_t(int32_t boxId, uint32_t item)> frameAnswered = [](int32_t, uint32_t i) {
    return i;
  };
  std::function<void(CZFrame*)> alterFrame = [](CZFrame*) {};

  int32_t ListBoxes(int32_t from, int32_t to, int32_t after, SiteBox* boxes,
                    int32_t* count) override {
    const int32_t r = sound_->ListBoxes(from, to, after, boxes, count);
    // The change is applied whatever the result was, so a replaced function has to cope with an
    // answer that lists few boxes or none.
    alterListing(boxes, count);
    return r;
  }
  int32_t GetBoxHeader(int32_t boxId, tagBOX_FILE_INDEXHDR* header) override {
    const int32_t r = sound_->GetBoxHeader(boxId, header);
    alterHeader(header);
    return r;
  }
  int32_t GetIndexBlock(int32_t boxId, int32_t n, tagBOX_INDEX* records, int32_t* count) override {
    const int32_t r = sound_->GetIndexBlock(boxId, n, records, count);
    alterRecords(boxId, n, records, count);
    return r;
  }
  int32_t GetFrame(int32_t boxId, uint32_t item, FramePtr* frame) override {
    // The item is swapped before the request, so the sound site gives a real and consistent frame
    // of the wrong item. alterFrame below instead damages the right one.
    const uint32_t answered = frameAnswered(boxId, item);
    if (answered == 0) return rc::kBoxOpenFailed;
    const int32_t r = sound_->GetFrame(boxId, answered, frame);
    // A failed request may leave no frame to change, so the change is made only on success.
    if (r == rc::kOk) alterFrame(frame->get());
    return r;
  }
  int32_t GetIFrame(int32_t boxId, uint32_t item, FramePtr* frame) override {
    return sound_->GetIFrame(boxId, item, frame);
  }

 private:
  SiteTransport* sound_;
};

// Builds a recorded site of three boxes and an empty center folder for each test, and offers the
// checks the tests share. The site's own playback is the measure for the copies. Tests wrap the
// broken site in an AlteredTransport over transport_, then use transport_ itself for the run that
// must put things right.
class ReplicateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves SetUp at once and the test body is not run, so site_ and transport_ may stay
    // null without harm.
    if (!dvrtest::CanEncode(kFormatH264)) GTEST_SKIP() << "H.264 cannot be encoded on this machine";
    remotetest::CameraStreams streams;
    for (int c = 0; c < kCameras; ++c) {
      std::vector<dvrtest::EncodedFrame> encoded =
          dvrtest::EncodeTestPattern(kFormatH264, c, kEncodedFrames, kGop);
      ASSERT_EQ(encoded.size(), static_cast<size_t>(kEncodedFrames));
      std::vector<remotetest::Packet> stream;
      // The 60 encoded frames are used again and again: frame 60 is encoded frame 0, a key frame,
      // so the stream still decodes across each seam. Frames 60 apart therefore have equal bytes,
      // and only their identity tells them apart, which is why the checks compare both.
      for (int n = 0; n < kFrames; ++n)
        stream.push_back({encoded[n % kEncodedFrames].bytes, encoded[n % kEncodedFrames].key});
      streams.push_back(std::move(stream));
    }
    site_ = std::make_unique<remotetest::RemoteSite>(streams, kFramesPerBox, kFormatH264);
    // The transport is given the addresses of the site's catalogue and indexes, so site_ must stay
    // alive as long as transport_ is used.
    transport_ =
        std::make_unique<InProcessTransport>(home_.env(), &site_->catalogue, &site_->indexes);
    center_ = home_.Sub("center");
  }

  // The frames the site's own playback gives (played once; the site does not change).
  const std::vector<Played>& SitePlays() {
    // An empty vector means not played yet. If the playback gave nothing it would be tried again
    // on each call, which changes no result.
    if (sitePlays_.empty()) {
      CRCSiteLocalSearch search;
      search.Create(&site_->catalogue, &site_->indexes);
      sitePlays_ = PlayAll(search, CReadController::kMoveIndexMode, rc::kNoNext);
    }
    return sitePlays_;
  }

  // Every frame the center plays is the site's frame of that identity, byte for byte, and the
  // frames of the site's box 1 are all there.
  void ExpectSoundCopies() {
    // Used on copies that may be incomplete: it lets frames of boxes 2 and 3 be absent, but no
    // frame may be foreign or altered. It notices neither the order nor a repeated frame.
    std::map<FrameKey, std::vector<uint8_t>> site;
    for (const Played& f : SitePlays()) site[KeyOf(f.id)] = f.payload;
    std::set<FrameKey> played;
    for (const Played& f : CenterPlays(center_)) {
      auto found = site.find(KeyOf(f.id));
      // A fatal failure returns from this helper alone. Callers that must not go on after it wrap
      // the call in ASSERT_NO_FATAL_FAILURE.
      ASSERT_NE(found, site.end()) << "the center plays a frame the site does not have";
      EXPECT_EQ(found->second, f.payload) << "frame at " << f.id.lTime << " camera "
                                          << int{f.id.byCamera} << " differs from the site's";
      played.insert(KeyOf(f.id));
    }
    for (int c = 0; c < kCameras; ++c) {
      for (int n = 0; n < kFrames; ++n) {
        // Box 1 is the one box that the interrupted or refused runs have finished before the
        // trouble in a later box, so its frames alone are required.
        if (site_->At(c, n).boxId != 1) continue;
        EXPECT_TRUE(played.count(KeyOf(remotetest::FrameIdOf(c, n))))
            << "frame " << n << " of camera " << c << " of box 1 is not played";
      }
    }
  }

  // A full replicate over the sound site, and the center then plays exactly the site's frames.
  void ExpectCompleteAfterSoundRun() {
    // Runs over whatever the center folder holds at that moment, so it also shows that the remains
    // of a refused run do not stand in the way of a sound one.
    Replicator sound(home_.env(), center_, transport_.get());
    ASSERT_EQ(sound.Run(), rc::kOk) << sound.failure();
    EXPECT_TRUE(CenterPlays(center_) == SitePlays()) << "the copies do not play the site's frames";
  }

  int64_t PayloadBytes() {
    int64_t bytes = 0;
    for (const Played& f : SitePlays()) bytes += static_cast<int64_t>(f.payload.size());
    return bytes;
  }

  // Runs the command line in-process; its standard output goes to *out.
  int RunCommand(std::vector<std::string> args, std::string* out = nullptr,
                 std::string* err = nullptr) {
    // The program name, the command and the home folder go in front, so callers pass only the
    // options under test.
    args.insert(args.begin(), {"dvrstore", "replicate", "--home", home_.path()});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = RunTool(args);
    // Both captures are ended before anything is checked, so that the messages of a failing check
    // reach the real output.
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string complained = testing::internal::GetCapturedStderr();
    if (out) *out = printed;
    if (err) *err = complained;
    return code;
  }

  // Members are destroyed in reverse order: the transport goes before the site it points into, and
  // the home folder goes last. Keep the declarations in this order.
  dvrtest::TempHome home_;
  std::unique_ptr<remotetest::RemoteSite> site_;
  std::unique_ptr<InProcessTransport> transport_;
  std::string center_;
  std::vector<Played> sitePlays_;
};

TEST_F(ReplicateTest, CopiesPlayTheSitesFramesAndASecondRunFetchesNothing) {
  Replicator first(home_.env(), center_, transport_.get());
  ASSERT_EQ(first.Run(), rc::kOk) << first.failure();
  const ReplicaCounts& counts = first.counts();
  EXPECT_EQ(counts.boxesListed, kBoxes);
  EXPECT_EQ(counts.boxes, kBoxes);
  EXPECT_EQ(counts.subBlocks, kSubBlocks);
  EXPECT_EQ(counts.frames, kFrames * kCameras);
  // The byte count is compared with the payloads alone, so headers and index records must not be
  // counted in it.
  EXPECT_EQ(counts.bytes, PayloadBytes());
  EXPECT_EQ(FilesOf(center_),
            (std::vector<std::string>{"00000001.bix", "00000001.box", "00000002.bix",
                                      "00000002.box", "00000003.bix", "00000003.box"}));

  // Checking the size first keeps two empty playbacks from passing as equal.
  const std::vector<Played> site = SitePlays();
  ASSERT_EQ(site.size(), static_cast<size_t>(kFrames * kCameras));
  EXPECT_TRUE(CenterPlays(center_) == site) << "the copies do not play the site's frames";

  Replicator second(home_.env(), center_, transport_.get());
  ASSERT_EQ(second.Run(), rc::kOk) << second.failure();
  // The listing is still asked for and counted in a run that has nothing to fetch; the other
  // counts cover only what was fetched.
  EXPECT_EQ(second.counts().boxesListed, kBoxes);
  EXPECT_EQ(second.counts().boxes, 0);
  EXPECT_EQ(second.counts().subBlocks, 0);
  EXPECT_EQ(second.counts().frames, 0);
  EXPECT_EQ(second.counts().bytes, 0);
  EXPECT_TRUE(CenterPlays(center_) == site);
}

TEST_F(ReplicateTest, AListingOfSeveralPagesCopiesEveryBoxOnce) {
  // Room for one box needs a page per box, room for two leaves a last page that is half full, and
  // room for three is filled exactly by the whole listing.
  for (int32_t room : {1, 2, kBoxes}) {
    SCOPED_TRACE(room);
    // The folder is emptied for each room; otherwise the second turn would find the copies of the
    // first and fetch nothing.
    std::filesystem::remove_all(center_);
    std::filesystem::create_directories(center_);
    Replicator replicator(home_.env(), center_, transport_.get(), room);
    ASSERT_EQ(replicator.Run(), rc::kOk) << replicator.failure();
    EXPECT_EQ(replicator.counts().boxesListed, kBoxes);
    EXPECT_EQ(replicator.counts().boxes, kBoxes);
    EXPECT_EQ(replicator.counts().frames, kFrames * kCameras);
  }
  EXPECT_TRUE(CenterPlays(center_) == SitePlays());
}

TEST_F(ReplicateTest, TheInProcessTransportAnswersAsTheSite) {
  // The listing: each box once, with the span of its records and the count of the site's header.
  std::vector<SiteBox> boxes(kBoxes + 1);
  int32_t count = static_cast<int32_t>(boxes.size());
  // A box is listed when its span touches the one asked for. Box 1 ends at second 36, before 40,
  // and is left out; box 2 (36 to 73) and box 3 (from 73) both reach into 40 to 75.
  ASSERT_EQ(transport_->ListBoxes(kT0 + 40, kT0 + 75, 0, boxes.data(), &count), rc::kOk);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(boxes[0].boxId, 2);
  EXPECT_EQ(boxes[0].itemCount, kFramesPerBox);
  EXPECT_EQ(boxes[0].firstTime, kT0 + 36);
  EXPECT_EQ(boxes[0].lastTime, kT0 + 73);
  EXPECT_TRUE(boxes[0].site == remotetest::kSite);
  EXPECT_EQ(boxes[1].boxId, 3);
  EXPECT_EQ(boxes[1].itemCount, kFrames * kCameras - 2 * kFramesPerBox);
  // The count goes in as the room of the array and comes out as the number listed, so it has to be
  // set again before each call.
  count = static_cast<int32_t>(boxes.size());
  // The third argument is the box id to go on after: with 2, boxes 1 and 2 are passed over
  // although their spans match.
  ASSERT_EQ(transport_->ListBoxes(0, kT0 + 100, 2, boxes.data(), &count), rc::kOk);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(boxes[0].boxId, 3);
  count = 0;
  EXPECT_EQ(transport_->ListBoxes(0, kT0, 0, boxes.data(), &count), rc::kBadArgument);

  // A key frame rebuilt for a dependent frame decodes alone and keeps the frame's identity.
  const remotetest::Placement& at = site_->At(1, 45);  // 15 frames after camera 1's key frame
  FramePtr key;
  ASSERT_EQ(transport_->GetIFrame(at.boxId, at.itemNumber, &key), rc::kOk);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->GetIndex()->byKeyFrame, 1);
  const tagBOX_FRAMEID wanted = remotetest::FrameIdOf(1, 45);
  EXPECT_EQ(CZUtil::FrameIDCompare(&key->GetIndex()->frameID, &wanted), 0);
  uint32_t length = 0;
  const uint8_t* video = key->GetVideoData(&length);
  EXPECT_TRUE(dvrtest::DecodeAlone(kFormatH264, video, length).has_value());
  // Item numbers start at 1, so 0 is refused. The pointer still holds the key frame from above,
  // which shows that a failed request clears it.
  EXPECT_EQ(transport_->GetFrame(at.boxId, 0, &key), rc::kBeyondCount);
  EXPECT_EQ(key, nullptr);
}

TEST_F(ReplicateTest, TheCommandSaysWhatItFetched) {
  std::string out;
  ASSERT_EQ(RunCommand({"--center", center_}, &out), 0);
  EXPECT_NE(
      out.find("replicated 3 boxes to " + center_ + ": fetched 3 box headers, 5 sub-blocks, " +
               std::to_string(kFrames * kCameras) + " frames, " + std::to_string(PayloadBytes()) +
               " bytes"),
      std::string::npos)
      << out;
  ASSERT_EQ(RunCommand({"--center", center_}, &out), 0);
  EXPECT_NE(out.find("fetched 0 box headers, 0 sub-blocks, 0 frames, 0 bytes"), std::string::npos)
      << out;
  EXPECT_TRUE(CenterPlays(center_) == SitePlays());
}

TEST_F(ReplicateTest, ASpanCopiesOnlyTheBoxesItReaches) {
  // Box 1 holds seconds 0 to 36, box 2 seconds 36 to 73, box 3 seconds 73 to 79.
  const std::string folder = home_.path() + "/made/on/the/way";
  std::string out;
  ASSERT_EQ(RunCommand({"--center", folder, "--from", FormatTime(nullptr, kT0 + 40), "--to",
                        FormatTime(nullptr, kT0 + 60)},
                       &out),
            0);
  EXPECT_NE(out.find("replicated 1 boxes"), std::string::npos) << out;
  EXPECT_EQ(FilesOf(folder), (std::vector<std::string>{"00000002.bix", "00000002.box"}));

  // Second 70 lies in box 2, so the span reaches boxes 2 and 3 and both count as replicated. Box 2
  // is already held whole, so the header, the sub-block and the 200 frames fetched are those of
  // box 3.
  ASSERT_EQ(RunCommand({"--center", folder, "--from", FormatTime(nullptr, kT0 + 70)}, &out), 0);
  EXPECT_NE(out.find("replicated 2 boxes"), std::string::npos) << out;
  EXPECT_NE(out.find("fetched 1 box headers, 1 sub-blocks, 200 frames"), std::string::npos) << out;
  EXPECT_EQ(FilesOf(folder), (std::vector<std::string>{"00000002.bix", "00000002.box",
                                                       "00000003.bix", "00000003.box"}));
}

TEST_F(ReplicateTest, AnInterruptedRunIsCompletedWithWhatIsMissingOnly) {
  constexpr uint32_t kBrokenAt = 700;  // box 2 breaks off in its first sub-block
  AlteredTransport breaking(transport_.get());
  breaking.frameAnswered = [](int32_t boxId, uint32_t item) {
    // Items 1 to 699 of box 2 are still answered, so the run stores 1100 + 699 = 1799 frames
    // before it breaks off. Items of box 1 with the same numbers are not touched.
    return boxId == 2 && item >= kBrokenAt ? 0u : item;
  };
  Replicator broken(home_.env(), center_, &breaking);
  EXPECT_EQ(broken.Run(), rc::kBoxOpenFailed);
  EXPECT_NE(broken.failure().find("item 700 of box 2"), std::string::npos) << broken.failure();
  EXPECT_EQ(broken.counts().frames, kFramesPerBox + kBrokenAt - 1);
  ExpectSoundCopies();

  Replicator resumed(home_.env(), center_, transport_.get());
  ASSERT_EQ(resumed.Run(), rc::kOk) << resumed.failure();
  EXPECT_EQ(resumed.counts().boxes, 1);      // box 3
  // Sub-block 0 of box 2 was stored before its frames were fetched, so it is not fetched again
  // although 325 of its 1024 frames were missing.
  EXPECT_EQ(resumed.counts().subBlocks, 2);  // box 2's second, box 3's only
  // 2400 - 1799 = 601 frames: 401 of box 2 and the 200 of box 3.
  EXPECT_EQ(resumed.counts().frames, kFrames * kCameras - (kFramesPerBox + kBrokenAt - 1));
  EXPECT_TRUE(CenterPlays(center_) == SitePlays());
}

// The process's stop flag (a Ctrl-C) belongs to the program that runs the replicator: a
// replicator asks only the predicate it was given.
TEST_F(ReplicateTest, AReplicatorAsksOnlyItsOwnStopPredicate) {
  dvr::SetStopRequested(true);
  Replicator replicator(home_.env(), center_, transport_.get());
  const int32_t result = replicator.Run();
  // The flag is global to the process, so it is put back before the checks; a failing check must
  // not leave it set for later tests.
  dvr::SetStopRequested(false);
  EXPECT_EQ(result, rc::kOk) << replicator.failure();
  EXPECT_EQ(replicator.counts().frames, kFrames * kCameras);
}

TEST_F(ReplicateTest, AStopRequestEndsTheRunBetweenFramesAndANewRunGoesOn) {
  Replicator stopped(home_.env(), center_, transport_.get());
  stopped.stopRequested = [] { return true; };
  const int32_t result = stopped.Run();
  EXPECT_EQ(result, rc::kStopped);
  EXPECT_EQ(stopped.counts().frames, 0);
  // The predicate is first heeded when a frame is due: by then box 1 has its header and sub-block
  // 0, but no frame. The next run thus needs two headers, four sub-blocks and all 2400 frames.
  EXPECT_EQ(stopped.counts().subBlocks, 1);

  Replicator resumed(home_.env(), center_, transport_.get());
  ASSERT_EQ(resumed.Run(), rc::kOk) << resumed.failure();
  EXPECT_EQ(resumed.counts().boxes, kBoxes - 1);
  EXPECT_EQ(resumed.counts().subBlocks, kSubBlocks - 1);
  EXPECT_EQ(resumed.counts().frames, kFrames * kCameras);
  EXPECT_TRUE(CenterPlays(center_) == SitePlays());
}

// A site whose box `boxId` counted only `early` records: the listing, the header and the
// sub-blocks say so.
void ShowEarly(AlteredTransport* t, int32_t boxId, int32_t early) {
  t->alterListing = [boxId, early](SiteBox* boxes, int32_t* count) {
    for (int32_t i = 0; i < *count; ++i)
      if (boxes[i].boxId == boxId) boxes[i].itemCount = early;
  };
  t->alterHeader = [boxId, early](tagBOX_FILE_INDEXHDR* header) {
    if (header->lBoxID == boxId) header->lItemCount = early;
  };
  t->alterRecords = [boxId, early](int32_t box, int32_t n, tagBOX_INDEX*, int32_t* count) {
    // Gives the part of the early count that falls into sub-block n. With 1000 records, sub-block
    // 0 gives 1000 and sub-block 1 gives clamp(-24, 0, 76) = 0; with 1024, sub-block 0 is full and
    // sub-block 1 is empty.
    if (box == boxId) *count = std::clamp(early - n * 1024, 0, *count);
  };
}

// The sizes of the copies' frame files.
std::map<std::string, uintmax_t> FrameFileSizes(const std::string& folder) {
  std::map<std::string, uintmax_t> sizes;
  for (const std::string& name : FilesOf(folder))
    if (name.size() > 4 && name.substr(name.size() - 4) == ".box")
      sizes[name] = std::filesystem::file_size(folder + "/" + name);
  return sizes;
}

// A box that was being recorded when its copy was made is continued: the later run fetches its
// new header, the sub-block the copy held in part, the sub-blocks after it and the new records'
// frames only; the copy then plays the site's frames and holds each payload once.
TEST_F(ReplicateTest, ACopyOfABoxThatHasGrownIsContinuedWithWhatIsNew) {
  // A copy made in one go gives the frame file sizes that a continued copy must match; a payload
  // appended a second time would make its file larger.
  const std::string whole = home_.Sub("whole");
  Replicator once(home_.env(), whole, transport_.get());
  ASSERT_EQ(once.Run(), rc::kOk) << once.failure();

  struct Case {
    int32_t boxId;
    int32_t early;      // the records the first run saw
    int32_t count;      // the box's records
    int64_t subBlocks;  // fetched by the later run
  };
  const int32_t box3 = kFrames * kCameras - 2 * kFramesPerBox;
  // The cases lie around the sub-block limit. A copy that stopped at 1000 holds sub-block 0 in
  // part and fetches it again along with sub-block 1; one that stopped at exactly 1024 holds it
  // whole and needs only sub-block 1. The last case starts from a single record.
  for (const Case& c : {Case{3, 100, box3, 1}, Case{1, 1000, kFramesPerBox, 2},
                        Case{1, 1024, kFramesPerBox, 1}, Case{2, 1, kFramesPerBox, 2}}) {
    SCOPED_TRACE("box " + std::to_string(c.boxId) + " seen with " + std::to_string(c.early));
    std::filesystem::remove_all(center_);
    std::filesystem::create_directories(center_);
    AlteredTransport early(transport_.get());
    ShowEarly(&early, c.boxId, c.early);
    Replicator first(home_.env(), center_, &early);
    ASSERT_EQ(first.Run(), rc::kOk) << first.failure();
    EXPECT_EQ(first.counts().frames, kFrames * kCameras - (c.count - c.early));

    Replicator later(home_.env(), center_, transport_.get());
    ASSERT_EQ(later.Run(), rc::kOk) << later.failure();
    EXPECT_EQ(later.counts().boxes, 1);
    EXPECT_EQ(later.counts().subBlocks, c.subBlocks);
    EXPECT_EQ(later.counts().frames, c.count - c.early);
    EXPECT_TRUE(CenterPlays(center_) == SitePlays()) << "the copies do not play the site's frames";
    EXPECT_EQ(FrameFileSizes(center_), FrameFileSizes(whole)) << "a payload was stored twice";

    Replicator again(home_.env(), center_, transport_.get());
    ASSERT_EQ(again.Run(), rc::kOk) << again.failure();
    EXPECT_EQ(again.counts().boxes + again.counts().subBlocks + again.counts().frames, 0);
  }
}

// A site's box whose records are no longer those its copy holds (the box was written again under
// its id) is copied anew: the copy never mixes the two.
TEST_F(ReplicateTest, ABoxWrittenAgainUnderItsIdIsCopiedAnew) {
  AlteredTransport other(transport_.get());
  ShowEarly(&other, 3, 100);
  // Second 73 is shared: the last ten records of box 2 fall into it too. Those have item numbers
  // 1091 to 1100, so the test for item 100 or less below keeps them out.
  auto isBox3 = [](const tagBOX_INDEX& r) { return r.frameID.lTime >= kT0 + 73; };
  // Replaces the function that ShowEarly set, so the cut to 100 records has to be made here again.
  // The records and the frames get the same change, so the first run sees a consistent box.
  other.alterRecords = [](int32_t box, int32_t, tagBOX_INDEX* records, int32_t* count) {
    if (box != 3) return;
    *count = std::min(*count, 100);
    for (int32_t i = 0; i < *count; ++i) records[i].bySensor ^= 0x5;
  };
  other.alterFrame = [isBox3](CZFrame* f) {
    if (isBox3(*f->GetIndex()) && f->GetIndex()->dwItemNo <= 100) f->GetIndex()->bySensor ^= 0x5;
  };
  Replicator first(home_.env(), center_, &other);
  ASSERT_EQ(first.Run(), rc::kOk) << first.failure();

  Replicator later(home_.env(), center_, transport_.get());
  ASSERT_EQ(later.Run(), rc::kOk) << later.failure();
  const int32_t box3 = kFrames * kCameras - 2 * kFramesPerBox;
  EXPECT_EQ(later.counts().boxes, 1);
  EXPECT_EQ(later.counts().subBlocks, 1);
  // All 200 frames are fetched, not just the 100 new ones: the first 100 records differ from those
  // in the copy, so the copy cannot be continued.
  EXPECT_EQ(later.counts().frames, box3);
  EXPECT_TRUE(CenterPlays(center_) == SitePlays()) << "the copies do not play the site's frames";
}

// A box that grows between its header and its sub-blocks: a fresh header takes the new records
// in, a few times at most; a site that keeps answering so leaves the copy with the records its
// header counts, and a later run continues it.
TEST_F(ReplicateTest, ABoxThatGrowsWhileItIsCopiedIsFollowed) {
  const int32_t box3 = kFrames * kCameras - 2 * kFramesPerBox;
  struct Case {
    const char* what;
    int earlyHeaders;  // headers of box 3 that count 100 records; the sub-blocks hold all
    int64_t frames;    // box 3's frames the run stores
  };
  const Case cases[] = {
      {"once", 1, box3},
      {"up to the last fresh header", Replicator::kMostRefreshes, box3},
      {"beyond", 1000, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(center_);
    std::filesystem::create_directories(center_);
    AlteredTransport growing(transport_.get());
    // Listing and early headers say 100 while the sub-blocks, which are not altered, hold 200.
    // That difference is what makes the replicator ask for a fresh header.
    growing.alterListing = [](SiteBox* boxes, int32_t* count) {
      for (int32_t i = 0; i < *count; ++i)
        if (boxes[i].boxId == 3) boxes[i].itemCount = 100;
    };
    int headers = 0;
    growing.alterHeader = [&headers, &c](tagBOX_FILE_INDEXHDR* header) {
      // The counter goes up for headers of box 3 alone, because the box id is tested first. The
      // first earlyHeaders of them say 100, and later ones give the true count.
      if (header->lBoxID == 3 && ++headers <= c.earlyHeaders) header->lItemCount = 100;
    };
    Replicator replicator(home_.env(), center_, &growing);
    ASSERT_EQ(replicator.Run(), rc::kOk) << replicator.failure();
    EXPECT_EQ(replicator.counts().frames, 2 * kFramesPerBox + c.frames);
    // One early header leads to two requests. However long the site goes on, there is the first
    // header and at most kMostRefreshes fresh ones.
    EXPECT_EQ(headers, std::min(c.earlyHeaders + 1, Replicator::kMostRefreshes + 1));
    ASSERT_NO_FATAL_FAILURE(ExpectSoundCopies());

    Replicator later(home_.env(), center_, transport_.get());
    ASSERT_EQ(later.Run(), rc::kOk) << later.failure();
    // Nothing is left to fetch where the run caught up with the box; in the case beyond the limit
    // the other 100 frames are.
    EXPECT_EQ(later.counts().frames, box3 - c.frames);
    EXPECT_TRUE(CenterPlays(center_) == SitePlays()) << "the copies do not play the site's frames";
  }
}

// One kind of nonsense a site may answer, for box 2 unless the case says otherwise.
struct Nonsense {
  const char* name;
  std::function<void(AlteredTransport*)> apply;
  int32_t expected;
  const char* named;  // what the failure must name
  bool copiedBox1;    // whether box 1 was copied whole before the nonsense came
  bool box2HasCopy;   // whether box 2's copy was made before it
};

TEST_F(ReplicateTest, ASiteAnsweringNonsenseIsRefusedAndTheCopiesStaySound) {
  // The cases follow the order of a run: listing, header, sub-blocks, frames. The later the false
  // answer comes, the more is already in the folder: nothing after a bad listing, box 1 after a
  // bad header, and also the copy of box 2 once its header was accepted.
  const std::vector<Nonsense> cases = {
      {"a listing beyond its room",
       [](AlteredTransport* t) {
         t->alterListing = [](SiteBox*, int32_t* count) { *count = Replicator::kListingRoom + 1; };
       },
       rc::kBadArgument, "room of 64", false, false},
      {"a listing out of order",
       [](AlteredTransport* t) {
         t->alterListing = [](SiteBox* boxes, int32_t* count) {
           // The count is tested so that the swap is made only in a listing that holds all three
           // boxes. The ids then come as 1, 3, 2.
           if (*count == kBoxes) std::swap(boxes[1], boxes[2]);
         };
       },
       rc::kBadArgument, "box 2 after box 3", false, false},
      {"a listing of two sites",
       [](AlteredTransport* t) {
         t->alterListing = [](SiteBox* boxes, int32_t* count) {
           if (*count == kBoxes) boxes[1].site.Data1 ^= 1;
         };
       },
       rc::kShortRecord, "box 2 recorded by another site", false, false},
      {"the header of another box",
       [](AlteredTransport* t) {
         t->alterHeader = [](tagBOX_FILE_INDEXHDR* h) {
           if (h->lBoxID == 2) h->lBoxID = 3;
         };
       },
       rc::kShortRecord, "header of box 3", true, false},
      {"a header with a count beyond the sub-block table",
       [](AlteredTransport* t) {
         t->alterHeader = [](tagBOX_FILE_INDEXHDR* h) {
           // The sub-block table covers 1024 * 1024 = 1048576 records, so this is the smallest
           // count that does not fit.
           if (h->lBoxID == 2) h->lItemCount = 1024 * 1024 + 1;
         };
       },
       rc::kBadArgument, "1048577 records", true, false},
      {"a sub-block count beyond the room",
       [](AlteredTransport* t) {
         t->alterRecords = [](int32_t boxId, int32_t, tagBOX_INDEX*, int32_t* count) {
           if (boxId == 2) *count = 1025;
         };
       },
       rc::kBadArgument, "1025 records of sub-block 0 of box 2", true, true},
      {"a sub-block short of the box's count",
       [](AlteredTransport* t) {
         t->alterRecords = [](int32_t boxId, int32_t n, tagBOX_INDEX*, int32_t* count) {
           // Sub-block 1 of box 2 must hold 1100 - 1024 = 76 records, and the site gives 75.
           if (boxId == 2 && n == 1) *count -= 1;
         };
       },
       rc::kBadArgument, "sub-block 1 of box 2, which holds 76", true, true},
      {"the records of another sub-block",
       [](AlteredTransport* t) {
         t->alterRecords = [](int32_t boxId, int32_t n, tagBOX_INDEX* records, int32_t* count) {
           if (boxId == 2 && n == 1)
             for (int32_t i = 0; i < *count; ++i) records[i].dwItemNo += kSubBlockRecords;
         };
       },
       rc::kShortRecord, "of sub-block 1 of box 2", true, true},
      {"a record of camera 40",
       [](AlteredTransport* t) {
         t->alterRecords = [](int32_t boxId, int32_t, tagBOX_INDEX* records, int32_t*) {
           // Index 5 is item 6, as item numbers start at 1; the failure names the item.
           if (boxId == 2) records[5].frameID.byCamera = 40;
         };
       },
       rc::kBadArgument, "item 6 of box 2 of camera 40", true, true},
      {"another item's frame",
       [](AlteredTransport* t) {
         t->frameAnswered = [](int32_t boxId, uint32_t item) {
           return boxId == 2 && item == 10 ? 11u : item;
         };
       },
       rc::kShortRecord, "item 10 of box 2 with another frame", true, true},
      {"a frame whose record is not its sub-block's",
       [](AlteredTransport* t) {
         t->alterFrame = [](CZFrame* f) {
           tagBOX_INDEX* record = f->GetIndex();
           // Item 20 exists in each box. The one in box 1 is recorded in second 0 and the one in
           // box 2 in second 37, so the time test spares box 1, which has to be copied whole.
           if (record->dwItemNo == 20 && record->frameID.lTime > kT0 + 30) record->byKeyFrame ^= 1;
         };
       },
       rc::kShortRecord, "item 20 of box 2 with another frame", true, true},
      {"a payload shorter than its record says",
       [](AlteredTransport* t) {
         t->alterFrame = [](CZFrame* f) {
           // Changes the size in the frame's record, not in the sub-block. Box 1 ends at second 36
           // and is not touched. The frame now also differs from its index record, yet the failure
           // expected is the one about the payload.
           if (f->GetIndex()->frameID.lTime > kT0 + 40) f->GetIndex()->dwDataSize += 1;
         };
       },
       rc::kBadArgument, "of box 2 with a payload", true, true},
  };
  for (const Nonsense& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(center_);
    std::filesystem::create_directories(center_);
    AlteredTransport nonsense(transport_.get());
    c.apply(&nonsense);
    Replicator replicator(home_.env(), center_, &nonsense);
    EXPECT_EQ(replicator.Run(), c.expected);
    EXPECT_NE(replicator.failure().find(c.named), std::string::npos) << replicator.failure();

    // The folder is read through a fresh object, so the answers come from what the run left on
    // disk.
    CRCCenterRemoteSearch center;
    center.Create(center_);
    const tagIDENTIFY box2{2}, box3{3};
    EXPECT_EQ(center.IsBoxExist(&box2) == rc::kOk, c.box2HasCopy);
    // The run must end at box 2, or before it, so box 3 may not have a copy in any case.
    EXPECT_EQ(center.IsBoxExist(&box3), rc::kBoxOpenFailed);
    if (c.copiedBox1)
      ASSERT_NO_FATAL_FAILURE(ExpectSoundCopies());
    else
      EXPECT_TRUE(FilesOf(center_).empty());
    ASSERT_NO_FATAL_FAILURE(ExpectCompleteAfterSoundRun());
  }
}

std::string BytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty string, the same as an empty file.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ReplicateTest, AFileThatIsNotTheSitesCopyIsRefusedAndLeftAsItIs) {
  struct Case {
    const char* name;
    std::function<void(const std::string& bix)> make;
    std::string named;  // what the failure must name
    bool copiesBox1;    // whether the run copies box 1 before it refuses
  };
  const std::vector<Case> cases = {
      {"a copy of another site's box",
       [this](const std::string&) {
         tagBOX_FILE_INDEXHDR header;
         ASSERT_EQ(transport_->GetBoxHeader(2, &header), rc::kOk);
         // One changed bit in the site's id is enough to make this a copy from elsewhere, with the
         // right box id and file name.
         header.guidSite.Data1 ^= 1;
         CRCCenterRemoteSearch center;
         center.Create(center_);
         ASSERT_EQ(center.AddBox(&header), rc::kOk);
       },
       "holds 00000002.bix, a copy of another site", false},
      {"a copy of another box of the site",
       [this](const std::string&) {
         tagBOX_FILE_INDEXHDR header;
         ASSERT_EQ(transport_->GetBoxHeader(3, &header), rc::kOk);
         CRCCenterRemoteSearch center;
         center.Create(center_);
         ASSERT_EQ(center.AddBox(&header), rc::kOk);
         // The renamed files carry the right site but the header of box 3. File name and site look
         // right, so the mismatch shows only when the run comes to box 2, after box 1 has been
         // copied.
         std::filesystem::rename(center_ + "/00000003.bix", center_ + "/00000002.bix");
         std::filesystem::rename(center_ + "/00000003.box", center_ + "/00000002.box");
       },
       "the copy of box 2 in " + center_ + " belongs to another site or box", true},
      {"a file that is no copy",
       [](const std::string& bix) { std::ofstream(bix, std::ios::binary) << "not a box"; },
       "the copy of box 2 in " + center_ + " cannot be read", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(center_);
    std::filesystem::create_directories(center_);
    const std::string bix = center_ + "/00000002.bix";
    // A failed assertion inside make leaves only the lambda, so this wrapper is needed to end the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(c.make(bix));
    const std::string before = BytesOf(bix);

    Replicator replicator(home_.env(), center_, transport_.get());
    EXPECT_EQ(replicator.Run(), rc::kShortRecord);
    EXPECT_NE(replicator.failure().find(c.named), std::string::npos) << replicator.failure();
    // Refusing is not enough: the file may belong to someone else's copy, so its bytes must be the
    // same as before the run.
    EXPECT_EQ(BytesOf(bix), before);
    if (c.copiesBox1)
      ASSERT_NO_FATAL_FAILURE(ExpectSoundCopies());
    else
      EXPECT_EQ(replicator.counts().frames, 0);
  }
}

// What a run killed while it made a copy leaves: an empty index file, or this site's index file
// without a frame file that holds its header. A later run makes that copy again.
TEST_F(ReplicateTest, ACopyWhoseMakingWasCutShortIsMadeAgain) {
  struct Case {
    const char* name;
    std::function<void()> cut;
  };
  const std::vector<Case> cases = {
      {"an empty index file",
       [this] { std::ofstream(center_ + "/00000002.bix", std::ios::binary | std::ios::trunc); }},
      {"no frame file", [this] { std::filesystem::remove(center_ + "/00000002.box"); }},
      {"an empty frame file",
       [this] { std::ofstream(center_ + "/00000002.box", std::ios::binary | std::ios::trunc); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(center_);
    std::filesystem::create_directories(center_);
    tagBOX_FILE_INDEXHDR header;
    ASSERT_EQ(transport_->GetBoxHeader(2, &header), rc::kOk);
    CRCCenterRemoteSearch center;
    center.Create(center_);
    ASSERT_EQ(center.AddBox(&header), rc::kOk);
    c.cut();
    Replicator replicator(home_.env(), center_, transport_.get());
    ASSERT_EQ(replicator.Run(), rc::kOk) << replicator.failure();
    // The header of box 2 is fetched again although files with its name were there, so all three
    // boxes are counted.
    EXPECT_EQ(replicator.counts().boxes, kBoxes);
    EXPECT_TRUE(CenterPlays(center_) == SitePlays()) << "the copies do not play the site's frames";
  }
}

TEST_F(ReplicateTest, BadUsageAndBadValuesGiveOneClearLine) {
  const std::string aFile = home_.path() + "/a-file";
  std::FILE* made = std::fopen(aFile.c_str(), "w");
  ASSERT_NE(made, nullptr);
  std::fclose(made);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string named;
  };
  // Code 2 is for a command line that is wrong in itself: no center, a time that cannot be read,
  // or a span that ends before it starts. Code 1 is for well-formed requests that fail when run,
  // such as a file in place of the folder or a time after the last recording.
  const std::vector<Case> cases = {
      {{}, 2, "--center"},
      {{"--center", center_, "--from", "yesterday"}, 2, "yesterday"},
      {{"--center", center_, "--from", FormatTime(nullptr, kT0 + 50), "--to",
        FormatTime(nullptr, kT0 + 10)},
       2,
       "--from"},
      {{"--center", aFile}, 1, aFile},
      {{"--center", center_, "--from", FormatTime(nullptr, kT0 + 3600)},
       1,
       FormatTime(nullptr, kT0 + 3600)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no --center" : c.args.back());
    std::string err;
    EXPECT_EQ(RunCommand(c.args, nullptr, &err), c.code);
    // Searching backwards from position 0 can match only at the start, so this tests that the line
    // begins with the program's name.
    EXPECT_EQ(err.rfind("dvrstore: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(c.named), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace tool
