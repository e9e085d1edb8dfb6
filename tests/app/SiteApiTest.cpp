// The site's /site/v1 handlers and their wire form: a center that asks through the wire (request
// encoded, handler, answer decoded) is answered as the site's remote search answers in process,
// and copies the same boxes; bad numbers are refused naming them before any work; the decoders
// refuse answers that do not fit their question.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/ApiRouter.h"
#include "app/ApiSiteTransport.h"
#include "app/ApiTestRoutes.h"
#include "app/HttpServer.h"
#include "app/InProcessTransport.h"
#include "app/Recorder.h"
#include "app/Replicator.h"
#include "app/SiteApi.h"
#include "app/SiteWire.h"
#include "app/Store.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/TotalIndexManager.h"
#include "format/ResultCodes.h"
#include "support/TempDir.h"
#include "support/TestVideo.h"

namespace {

namespace wire = tool::sitewire;

// Two cameras of 40 frames make 80 records, and at 32 records a box they fill two boxes and leave
// 16 records in a third. Several tests lean on that count of three, such as a listing room of 2
// that must go on to a second request.
constexpr int kCameras = 2;
constexpr int kFramesPerCamera = 40;
constexpr int kGop = 10;
constexpr int64_t kFrameEveryUs = 100000;
constexpr uint32_t kRecordsPerBox = 32;
// The largest int32_t, used as an open upper bound for times and as a box number that no box of
// these recordings has.
constexpr int32_t kMost32 = std::numeric_limits<int32_t>::max();

// The site's routes on a router with the test's tokens.
std::unique_ptr<tool::ApiRouter> SiteRouter(tool::SiteApi* api) {
  auto router = std::make_unique<tool::ApiRouter>(apitest::Tokens(), tool::ApiLimits{}, nullptr);
  tool::AddSiteRoutes(router.get(), api);
  return router;
}

// The answer of `router` to `request`, asked with the station's token.
tool::ApiAnswer AsStation(const tool::ApiRouter& router, tool::ApiRequest request) {
  // The request is taken by value, so the token goes onto a copy. A caller's own request stays
  // without one, which lets a test ask the same request first without a token and then as the
  // station.
  request.headers.emplace_back("authorization", apitest::Bearer(apitest::kStationToken));
  return router.Answer(std::move(request));
}

bool SameBytes(const void* a, const void* b, size_t size) { return std::memcmp(a, b, size) == 0; }

// The fields are compared one by one, so bytes lying between them could never make two equal boxes
// differ. Only the GUID is compared as raw bytes.
bool SameBox(const tool::SiteBox& a, const tool::SiteBox& b) {
  return a.boxId == b.boxId && SameBytes(&a.site, &b.site, sizeof(GUID)) &&
         a.itemCount == b.itemCount && a.firstTime == b.firstTime && a.lastTime == b.lastTime;
}

// The record and payload of a frame; empty for none.
std::string FrameBytes(const std::unique_ptr<CZFrame>& frame) {
  // A missing frame becomes an empty string, so two sides that both gave no frame compare equal
  // and one that gave a frame with bytes does not match one that gave none.
  if (frame == nullptr) return "";
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  frame->GetBuffer(&bytes, &length);
  // The bytes are copied by length, not up to a zero byte, because frame data may hold zeros. The
  // string also stays valid after the frame is gone.
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

std::string ReadHostFile(const std::filesystem::path& path) {
  // Binary mode keeps every byte as stored, since the copies are compared byte for byte.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The files under a host folder by their relative path, with their bytes.
std::vector<std::pair<std::string, std::string>> FilesUnder(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files.emplace_back(std::filesystem::relative(entry.path(), folder).string(),
                         ReadHostFile(entry.path()));
  // A directory iterator gives entries in no fixed order, so both folders must be sorted before
  // their lists can be compared. Comparing the pairs then checks names and contents together.
  std::sort(files.begin(), files.end());
  return files;
}

// A site recorded by the app's Recorder (H.264 test patterns of two cameras, several boxes), its
// remote search in process, and its /site/v1 handlers over a reading store of their own.
class SiteApiTest : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so site_ is never used while still null.
  void SetUp() override {
    if (!dvrtest::CanEncode(kFormatH264)) GTEST_SKIP() << "H.264 cannot be encoded here";
    site_ = std::make_unique<tool::Store>(tool::StoreOptions{siteDir_.path(), ""});
  }

  // Records `frames` frames of each camera into at most `boxes` boxes (the oldest reused),
  // calling `written` with the frames of each camera written so far (0 once the recorder has
  // started), when set.
  void Record(int frames = kFramesPerCamera, uint32_t boxes = 8,
              const std::function<void(int)>& written = nullptr) {
    // All frames are encoded before the recorder starts. The streams must outlive the write loop,
    // because each FrameToRecord only points into their bytes.
    std::vector<std::vector<dvrtest::EncodedFrame>> streams;
    for (int c = 0; c < kCameras; ++c)
      streams.push_back(dvrtest::EncodeTestPattern(kFormatH264, c, frames, kGop));
    tool::RecorderOptions options;
    options.boxes = boxes;
    // One mebibyte of data per box is meant to be ample for these frames: the tests' box counts
    // hold only if a box is full by its 32 records before it is full by its data.
    options.boxDataSize = 1 << 20;
    options.recordsPerBox = kRecordsPerBox;
    tool::Recorder recorder(site_.get(), options);
    recorder.Start();
    // The first time comes from the started recorder, so it is read after Start and the frame
    // times count up from it.
    const int64_t startUs = recorder.FirstTimeUs();
    if (written) written(0);
    for (int n = 0; n < frames; ++n)
      for (int c = 0; c < kCameras; ++c) {
        tool::FrameToRecord frame;
        frame.camera = c;
        // Both cameras' frames of one step share a time: for n = 3 each is stamped startUs +
        // 300000. The step is a 64-bit constant, so the product is 64-bit too.
        frame.timeUs = startUs + n * kFrameEveryUs;
        frame.key = streams[c][n].key;
        frame.imageFormat = kFormatH264;
        frame.video = streams[c][n].bytes.data();
        frame.videoSize = static_cast<uint32_t>(streams[c][n].bytes.size());
        // A failed ASSERT returns from Record only, not from the test that called it.
        ASSERT_TRUE(recorder.Write(frame));
        // The callback waits for the last camera of the step, so the count n + 1 holds for each
        // camera and not just for the first.
        if (written && c == kCameras - 1) written(n + 1);
      }
    recorder.Stop();
  }

  // The site's handlers over a reading store of their own, and a transport through them.
  void OpenApi() {
    // The order matters: the handlers use the reading store's environment, the router uses the
    // handlers, and the transport asks the router. The store is a second one over the same folder
    // as site_, so what the recorder writes reaches the handlers only through the files.
    reading_ = std::make_unique<tool::Store>(tool::StoreOptions{siteDir_.path(), ""},
                                             tool::StoreUse::kReading);
    api_ = std::make_unique<tool::SiteApi>(reading_->env(), tool::GatheringOf(reading_.get()));
    router_ = SiteRouter(api_.get());
    wire_ = std::make_unique<tool::ApiSiteTransport>(
        [this](const tool::ApiRequest& request) { return AsStation(*router_, request); });
  }

  // The site's remote search in process, over a gathering of the recording store.
  void OpenInProcess() {
    catalogue_ = std::make_unique<CConstitutionData>(site_->env());
    indexes_ = std::make_unique<CTotalIndexManager>(site_->env());
    // The tests call this after Record, so the gathering sees the finished boxes. The transport
    // made next keeps answering from these two objects, which therefore have to live as long as it
    // does.
    site_->GatherForViewing(catalogue_.get(), indexes_.get());
    inProcess_ =
        std::make_unique<tool::InProcessTransport>(site_->env(), catalogue_.get(), indexes_.get());
  }

  // Every box of the site, asked in process.
  std::vector<tool::SiteBox> SiteBoxes() {
    std::vector<tool::SiteBox> boxes(64);
    // The count goes in as the room of the array and comes back as the number of boxes given; 64
    // is far above the few boxes recorded here.
    int32_t count = 64;
    // This is an EXPECT because gtest's ASSERT macros work only in functions that return void.
    EXPECT_EQ(inProcess_->ListBoxes(0, kMost32, -1, boxes.data(), &count), rc::kOk);
    boxes.resize(static_cast<size_t>(count));
    return boxes;
  }

  // The replicator asking through `site` makes the copies that it makes asking in process.
  void ExpectTheInProcessCopies(tool::SiteTransport* site) {
    dvrtest::TempDir overWire, inProcess;
    tool::Store wireCenter(tool::StoreOptions{overWire.path(), ""});
    tool::Store processCenter(tool::StoreOptions{inProcess.path(), ""});
    // The folder is named by a drive path inside each store and is found on the host under the
    // store's own folder as C/copies, which is where the files are read back for the comparison.
    ASSERT_TRUE(wireCenter.env()->CreateDirectory("C:\\copies"));
    ASSERT_TRUE(processCenter.env()->CreateDirectory("C:\\copies"));
    // A small listing room, so that the listing goes on over several requests.
    tool::Replicator throughWire(wireCenter.env(), "C:\\copies", site, 2);
    tool::Replicator inSameProcess(processCenter.env(), "C:\\copies", inProcess_.get(), 2);
    ASSERT_EQ(throughWire.Run(), rc::kOk) << throughWire.failure();
    ASSERT_EQ(inSameProcess.Run(), rc::kOk) << inSameProcess.failure();
    // 2 cameras of 40 frames, so 80 frames. Without this fixed number, two replicators that both
    // copied too little would still agree with each other.
    EXPECT_EQ(throughWire.counts().frames, kCameras * kFramesPerCamera);
    EXPECT_EQ(throughWire.counts().frames, inSameProcess.counts().frames);
    EXPECT_EQ(throughWire.counts().bytes, inSameProcess.counts().bytes);
    const auto copied = FilesUnder(overWire.path() + "/C/copies");
    // Two empty folders would compare equal, so the list is first checked to hold something.
    EXPECT_FALSE(copied.empty());
    EXPECT_TRUE(copied == FilesUnder(inProcess.path() + "/C/copies"))
        << "the copies made through the wire differ from those made in process";
    // A second run finds nothing to fetch.
    ASSERT_EQ(throughWire.Run(), rc::kOk) << throughWire.failure();
    // The count of the second run alone is meant here: the 80 frames of the first run are not
    // carried over into it.
    EXPECT_EQ(throughWire.counts().frames, 0);
  }

  // Members are destroyed in the reverse of this order. The folder therefore goes last, after the
  // stores in it, and each transport goes before the router, handlers, catalogue and indexes that
  // it reaches into. Keep that order when adding one.
  dvrtest::TempDir siteDir_;
  std::unique_ptr<tool::Store> site_;
  std::unique_ptr<tool::Store> reading_;
  std::unique_ptr<tool::SiteApi> api_;
  std::unique_ptr<tool::ApiRouter> router_;
  std::unique_ptr<tool::ApiSiteTransport> wire_;
  std::unique_ptr<CConstitutionData> catalogue_;
  std::unique_ptr<CTotalIndexManager> indexes_;
  std::unique_ptr<tool::InProcessTransport> inProcess_;
};

TEST_F(SiteApiTest, ListingsThroughTheWireAreTheSiteListings) {
  Record();
  OpenInProcess();
  OpenApi();
  const std::vector<tool::SiteBox> all = SiteBoxes();
  // Rounded up: (80 + 31) / 32 is 3, two full boxes and one with the 16 records left over. The
  // cases below use all[0] and all[1], so this must stop the test when it fails.
  ASSERT_EQ(all.size(), static_cast<size_t>((kCameras * kFramesPerCamera + kRecordsPerBox - 1) /
                                            kRecordsPerBox));
  const int32_t first = all.front().firstTime, last = all.back().lastTime;
  struct Case {
    int32_t from, to, after, room;
  };
  // No expected values are written down, as the in-process search gives them. The cases cover
  // listings cut by their room, continued after a box (all[1] with room 1 leaves just the third),
  // and time bounds that touch one end or miss the recording. The last five use numbers the
  // handler itself refuses, such as room 3000 or from -5, and the transport must still answer them
  // as the in-process search does.
  const Case cases[] = {
      {0, kMost32, -1, 64},
      {0, kMost32, -1, 1},
      {0, kMost32, -1, 2},
      {0, kMost32, all[0].boxId, 64},
      {0, kMost32, all[1].boxId, 1},
      {0, kMost32, kMost32, 5},
      {last, last, -1, 64},
      {first, first, -1, 64},
      {last + 1, kMost32, -1, 64},
      {0, first - 1, -1, 64},
      {0, kMost32, -1, 3000},
      {-5, kMost32, -7, 64},
      {0, -1, -1, 64},
      {0, kMost32, -1, 0},
      {0, kMost32, -1, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << " to " << c.to << " after " << c.after
                                    << " room " << c.room);
    // At least one element, so that the arrays exist even for a room of 0 or -3; the count passed
    // on still carries the room as the case gives it.
    const size_t room = static_cast<size_t>(std::max(c.room, 1));
    std::vector<tool::SiteBox> here(room), there(room);
    int32_t hereCount = c.room, thereCount = c.room;
    EXPECT_EQ(wire_->ListBoxes(c.from, c.to, c.after, here.data(), &hereCount),
              inProcess_->ListBoxes(c.from, c.to, c.after, there.data(), &thereCount));
    // Stops the test on different counts, because the loop below indexes both arrays by the one
    // count.
    ASSERT_EQ(hereCount, thereCount);
    for (int32_t i = 0; i < hereCount; ++i) EXPECT_TRUE(SameBox(here[i], there[i])) << i;
  }
  // The transport must have noted no fault in any case, including those whose numbers lie outside
  // what the handler takes.
  EXPECT_EQ(wire_->fault(), "");
}

TEST_F(SiteApiTest, HeadersBlocksAndFramesThroughTheWireAreTheSites) {
  Record();
  OpenInProcess();
  OpenApi();
  const std::vector<tool::SiteBox> all = SiteBoxes();
  ASSERT_FALSE(all.empty());
  // Numbers at and beyond the edges come before the site's own, so that the codes for boxes that
  // are not there are compared as well as the answers for those that are.
  std::vector<int32_t> boxIds = {-1, 0, all.back().boxId + 1, kMost32};
  int frames = 0, keyFrames = 0;
  for (const tool::SiteBox& box : all) boxIds.push_back(box.boxId);

  for (const int32_t boxId : boxIds) {
    SCOPED_TRACE(testing::Message() << "box " << boxId);
    tagBOX_FILE_INDEXHDR here{}, there{};
    const int32_t headerResult = inProcess_->GetBoxHeader(boxId, &there);
    // The test stops on a mismatch because this result decides, through known, which sub-blocks,
    // rooms and items are asked below.
    ASSERT_EQ(wire_->GetBoxHeader(boxId, &here), headerResult);
    if (headerResult == rc::kOk) {
      EXPECT_TRUE(SameBytes(&here, &there, sizeof here));
    }
    const bool known = headerResult == rc::kOk;

    // Sub-blocks and rooms the wire carries, and (for a box the site holds) ones it does not.
    std::vector<int32_t> subBlocks = {0, 1};
    std::vector<int32_t> rooms = {0, 1, 10, static_cast<int32_t>(kRecordsPerBox), 1024};
    if (known) {
      // Sub-block 1024 and room 5000 lie past the handler's bounds, which refuse a block of 1024
      // and a room of 1025, and -1 lies below them. The transport must give the in-process code
      // for these too.
      subBlocks.insert(subBlocks.end(), {-1, 1023, 1024, kMost32});
      rooms.insert(rooms.end(), {-1, 5000});
    }
    for (const int32_t subBlock : subBlocks)
      for (const int32_t room : rooms) {
        SCOPED_TRACE(testing::Message() << "sub-block " << subBlock << " room " << room);
        const size_t size = static_cast<size_t>(std::max(room, 1));
        std::vector<tagBOX_INDEX> hereRecords(size), thereRecords(size);
        int32_t hereCount = room, thereCount = room;
        ASSERT_EQ(wire_->GetIndexBlock(boxId, subBlock, hereRecords.data(), &hereCount),
                  inProcess_->GetIndexBlock(boxId, subBlock, thereRecords.data(), &thereCount));
        ASSERT_EQ(hereCount, thereCount);
        if (hereCount > 0) {
          EXPECT_TRUE(SameBytes(hereRecords.data(), thereRecords.data(),
                                sizeof(tagBOX_INDEX) * static_cast<size_t>(hereCount)));
        }
      }

    // Every item of the box and past it; key frames rebuilt for a few of them.
    std::vector<uint32_t> items = {1, kRecordsPerBox + 1, 1u << 20};
    if (known) {
      // This replaces the three items above with 0, the largest 32-bit number and every item from
      // 1 to one past the box's count. Each recorded frame is thus asked for once, which the total
      // at the end depends on.
      items = {0, std::numeric_limits<uint32_t>::max()};
      for (uint32_t item = 1; item <= static_cast<uint32_t>(there.lItemCount) + 1; ++item)
        items.push_back(item);
    }
    for (const uint32_t item : items) {
      SCOPED_TRACE(testing::Message() << "item " << item);
      std::unique_ptr<CZFrame> hereFrame, thereFrame;
      EXPECT_EQ(wire_->GetFrame(boxId, item, &hereFrame),
                inProcess_->GetFrame(boxId, item, &thereFrame));
      EXPECT_EQ(FrameBytes(hereFrame), FrameBytes(thereFrame));
      // Only frames that carry data are counted, so the item past the end and the two extremes
      // must add nothing to the total.
      if (thereFrame != nullptr && thereFrame->GetDataSize() > 0) ++frames;
      // In a box of 32 items this lets through 3, 10, 17, 24 and 31, and also 4294967295, which
      // leaves 3 when divided by 7. For a box that is not there, no item is skipped.
      if (known && item % 7 != 3) continue;
      // The result is held in a variable because it is used twice: as the expected value for the
      // wire and to count the key frames rebuilt.
      const int32_t rebuilt = inProcess_->GetIFrame(boxId, item, &thereFrame);
      EXPECT_EQ(wire_->GetIFrame(boxId, item, &hereFrame), rebuilt);
      EXPECT_EQ(FrameBytes(hereFrame), FrameBytes(thereFrame));
      if (rebuilt == rc::kOk) ++keyFrames;
    }
  }
  // Every one of the 80 recorded frames must have been given with its data. Comparing the two
  // sides alone would not notice a frame that both of them miss.
  EXPECT_EQ(frames, kCameras * kFramesPerCamera);
  // Shows that some rebuilds succeeded, so that the comparison of key frames was not made on
  // failures alone.
  EXPECT_GT(keyFrames, 0);
  EXPECT_EQ(wire_->fault(), "");
}

TEST_F(SiteApiTest, ReplicatorThroughTheWireMakesTheInProcessCopies) {
  Record();
  OpenInProcess();
  OpenApi();
  ExpectTheInProcessCopies(wire_.get());
}

// The wire's requests and answers cross a real server and client unchanged: the replicator
// asking through cpp-httplib's client makes the same copies.
TEST_F(SiteApiTest, ReplicatorThroughARealServerMakesTheInProcessCopies) {
  Record();
  OpenInProcess();
  OpenApi();
  tool::HttpServerOptions options;
  options.listener.address = "127.0.0.1";
  // Port 0 lets the system choose a free port, so the client can be made only after Start, from
  // server.port().
  options.listener.port = 0;
  options.workers = 2;
  tool::HttpServer server(options, router_.get());
  server.Start();
  httplib::Client client("127.0.0.1", server.port());
  client.set_connection_timeout(10);
  client.set_read_timeout(10);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  // These requests do not pass through AsStation, so the token has to travel as a real header on
  // each call.
  const httplib::Headers token = {{"Authorization", apitest::Bearer(apitest::kStationToken)}};
  tool::ApiSiteTransport overHttp([&](const tool::ApiRequest& request) {
    std::string target = request.path;
    // Builds a target such as /site/v1/boxes?from=0&to=10&after=-1&room=4. The values are put in
    // unescaped, which fits because the queries carry plain numbers.
    for (size_t i = 0; i < request.query.size(); ++i)
      target += (i == 0 ? "?" : "&") + request.query[i].first + "=" + request.query[i].second;
    tool::ApiAnswer answer;
    const httplib::Result result = client.Get(target, token);
    // No response at all becomes status 0, which no HTTP server sends, so a broken connection
    // cannot be taken for an answer of the site.
    if (!result) {
      answer.status = 0;
      return answer;
    }
    answer.status = result->status;
    // All headers are handed on, also those the server adds by itself, so the transport has to
    // pick the result header out from among the others.
    for (const auto& [name, value] : result->headers) answer.headers.emplace_back(name, value);
    answer.body = result->body;
    return answer;
  });
  ExpectTheInProcessCopies(&overHttp);
  EXPECT_EQ(overHttp.fault(), "");

  const httplib::Result frame = client.Get("/site/v1/boxes/1/frames/1", token);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->status, 200);
  EXPECT_EQ(frame->get_header_value("Content-Type"), wire::kContentType);
  // The code travels as decimal text in a header of its own, next to the HTTP status; 0 is the
  // code of a successful answer.
  EXPECT_EQ(frame->get_header_value(wire::kResultHeader), "0");
  // Asked without the transport, item 0 reaches the handler and is refused with 400. Through the
  // transport the same item gave the in-process code in the test above.
  const httplib::Result refused = client.Get("/site/v1/boxes/1/frames/0", token);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_NE(refused->body.find("\"parameter\":\"item\""), std::string::npos) << refused->body;
  // The client's keep-alive connection is closed first, so that the server's stop need not wait
  // for it.
  client.stop();
  server.Stop();
}

TEST_F(SiteApiTest, BoxesRecordedAfterTheHandlersBeganAreFound) {
  // The handlers are opened on a site with no recording yet, so whatever they gather first holds
  // no boxes and the later questions need a new gathering.
  OpenApi();
  // Nothing recorded yet: no box listed, no box there.
  tool::SiteBox boxes[8];
  int32_t count = 8;
  EXPECT_EQ(wire_->ListBoxes(0, kMost32, -1, boxes, &count), rc::kOk);
  EXPECT_EQ(count, 0);
  tagBOX_FILE_INDEXHDR header{};
  EXPECT_EQ(wire_->GetBoxHeader(1, &header), rc::kNoBox);

  Record();
  OpenInProcess();
  const std::vector<tool::SiteBox> recorded = SiteBoxes();
  ASSERT_GE(recorded.size(), 2u);
  // A box above every one gathered before is gathered for, without a listing first.
  ASSERT_EQ(wire_->GetBoxHeader(recorded.back().boxId, &header), rc::kOk);
  EXPECT_EQ(header.lBoxID, recorded.back().boxId);
  // The count was left at 0 by the first listing and has to be set to the array's room again,
  // because it is read before it is written.
  count = 8;
  EXPECT_EQ(wire_->ListBoxes(0, kMost32, -1, boxes, &count), rc::kOk);
  ASSERT_EQ(count, static_cast<int32_t>(recorded.size()));
  for (int32_t i = 0; i < count; ++i) EXPECT_TRUE(SameBox(boxes[i], recorded[i])) << i;
  // A box the site does not hold answers the site's code, with no body.
  const tool::ApiAnswer unknown = AsStation(*router_, wire::HeaderRequest(kMost32));
  EXPECT_EQ(unknown.status, 200);
  EXPECT_TRUE(unknown.body.empty());
  // An answer without a body carries the result header and nothing else, so there is no content
  // type either.
  ASSERT_EQ(unknown.headers.size(), 1u);
  EXPECT_EQ(unknown.headers[0].first, "X-Dvr-Result");
  EXPECT_EQ(unknown.headers[0].second, std::to_string(rc::kNotFound));
}

// One round of a center's questions through `site`: the listing, and of each box its header,
// its first sub-block and a few of its frames. The answers must fit their questions whatever the
// recorder is doing meanwhile; the codes are the site's. The frames given go to *frames.
void AskEverything(tool::SiteTransport* site, int* frames) {
  tool::SiteBox boxes[16];
  int32_t count = 16;
  ASSERT_EQ(site->ListBoxes(0, kMost32, -1, boxes, &count), rc::kOk);
  std::vector<tagBOX_INDEX> records(kSubBlockRecords);
  for (int32_t b = 0; b < count; ++b) {
    tagBOX_FILE_INDEXHDR header;
    // Between the listing and this question the recorder may have taken the box for new frames, so
    // a code other than kOk is no failure here; the box is left out of this round.
    if (site->GetBoxHeader(boxes[b].boxId, &header) != rc::kOk) continue;
    // Set afresh for each box, since the call before has overwritten it with the number of records
    // given.
    int32_t given = static_cast<int32_t>(records.size());
    if (site->GetIndexBlock(boxes[b].boxId, 0, records.data(), &given) != rc::kOk) continue;
    // Every seventh record keeps a round short: a full box of 32 gives the records at 0, 7, 14, 21
    // and 28, so five frames.
    for (int32_t i = 0; i < given; i += 7) {
      std::unique_ptr<CZFrame> frame;
      const int32_t result = site->GetFrame(boxes[b].boxId, records[i].dwItemNo, &frame);
      // A frame must come exactly when the code is kOk. The lines below use the frame on the
      // strength of this check.
      ASSERT_EQ(result == rc::kOk, frame != nullptr) << result;
      if (result != rc::kOk) continue;
      EXPECT_EQ(frame->GetIndex()->dwItemNo, records[i].dwItemNo);
      // The size stated in the frame's own record must be the size of the data that came, even if
      // the box was being rewritten while the frame was read.
      EXPECT_EQ(frame->GetIndex()->dwDataSize, frame->GetDataSize());
      ++*frames;
    }
  }
}

// The recorder writes the store in one thread, reusing its boxes, while a center asks the site
// through the wire in another: every answer fits its question, and once the recorder has stopped
// the site answers as it does in process.
TEST_F(SiteApiTest, TheSiteAnswersWhileTheRecorderWrites) {
  OpenApi();
  // Two centers, each with a transport of its own, ask at once.
  constexpr int kCenters = 2;
  // One transport for each thread, so that no transport is used by two threads at once and each
  // fault can be read on its own at the end. The router and handlers behind them are shared, and
  // that sharing is what is under test.
  std::vector<std::unique_ptr<tool::ApiSiteTransport>> centers;
  for (int k = 0; k < kCenters; ++k)
    centers.push_back(std::make_unique<tool::ApiSiteTransport>(
        [this](const tool::ApiRequest& request) { return AsStation(*router_, request); }));
  std::atomic<bool> recording{true};
  // Counts the centers still asking. When it reaches 0 the recorder stops waiting for rounds that
  // nobody will finish.
  std::atomic<int> asking{kCenters};
  std::atomic<int> rounds{0};
  // Plain integers suffice: each thread writes only its own element, and the test reads them after
  // the threads are joined.
  int framesWhileRecording[kCenters] = {};
  std::vector<std::thread> threads;
  const auto ask = [&](int k) {
    // Ends when the recorder has stopped, or after 5000 rounds of both centers together should the
    // recording take unusually long.
    while (recording.load() && rounds.load() < 5000) {
      AskEverything(centers[k].get(), &framesWhileRecording[k]);
      ++rounds;
    }
    --asking;
  };
  // Seven boxes' worth of records in three boxes; every few frames the recorder lets the centers
  // finish a round (each wait bounded), so that rounds fall all over the recording.
  Record(static_cast<int>(kRecordsPerBox) * 7 / kCameras, 3, [&](int written) {
    // The centers start once the recorder has started. This call does not return here, as 0 % 4 is
    // 0: it goes on to wait for a first round before any frame is written.
    if (written == 0)
      for (int k = 0; k < kCenters; ++k) threads.emplace_back(ask, k);
    if (written % 4 != 0) return;
    const int seen = rounds.load();
    // Waits up to 10000 steps of a millisecond or more for the round count to move, and gives up
    // early when no center asks any longer, so a stuck center slows the recorder without hanging
    // it.
    for (int wait = 0; wait < 10000 && asking.load() > 0 && rounds.load() == seen; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  // Must come before the joins, since the threads loop for as long as this is true.
  recording = false;
  ASSERT_EQ(threads.size(), static_cast<size_t>(kCenters));
  for (std::thread& thread : threads) thread.join();
  // The recorder waited at 4, 8 and so on up to 112 frames, which is 28 times, and each wait
  // normally ends with at least one more round.
  EXPECT_GE(rounds.load(), static_cast<int>(kRecordsPerBox) * 7 / kCameras / 4);
  for (int k = 0; k < kCenters; ++k) {
    // Both centers must have been given frames, or the test would pass on codes alone without a
    // frame ever being read during the recording.
    EXPECT_GT(framesWhileRecording[k], 0) << k;
    EXPECT_EQ(centers[k]->fault(), "") << k;
  }

  OpenInProcess();
  const std::vector<tool::SiteBox> all = SiteBoxes();
  // The store was limited to three boxes, so three are left although seven boxes' worth was
  // written.
  ASSERT_EQ(all.size(), 3u);
  tool::SiteBox listed[16];
  int32_t count = 16;
  // The fixture's own transport asks the same handlers that answered during the recording, so this
  // also shows that they do not hold on to an earlier state of the reused boxes.
  ASSERT_EQ(wire_->ListBoxes(0, kMost32, -1, listed, &count), rc::kOk);
  ASSERT_EQ(count, 3);
  for (int32_t b = 0; b < count; ++b) EXPECT_TRUE(SameBox(listed[b], all[b])) << b;
  int frames = 0;
  AskEverything(wire_.get(), &frames);
  EXPECT_GT(frames, 0);
}

// A request with a bad number is refused naming it, before the site is gathered or read.
TEST(SiteApiRequestTest, BadNumbersAnswer400NamingThem) {
  int gatherings = 0;
  // There is no environment behind these handlers. The gathering stands in for the site: it counts
  // the requests that got past the checks and ends them with a code, so nothing after it is
  // needed.
  tool::SiteApi api(nullptr, [&](CConstitutionData*, CTotalIndexManager*) {
    ++gatherings;
    return rc::kNoBox;
  });
  const std::unique_ptr<tool::ApiRouter> router = SiteRouter(&api);
  const std::string huge = "99999999999999999999999999";
  struct Case {
    std::string path;
    tool::ApiFields query;
    std::string parameter;
  };
  // A query whose four numbers are all accepted. Each case spoils one of them, so the parameter
  // named in the refusal can only be that one.
  const tool::ApiFields list = {{"from", "0"}, {"to", "10"}, {"after", "-1"}, {"room", "4"}};
  auto without = [&](const std::string& name) {
    tool::ApiFields fields;
    for (const auto& field : list)
      if (field.first != name) fields.push_back(field);
    return fields;
  };
  // The old field is taken out before the new one is added, so the name appears once and the
  // refusal is about the value, not about a repeated field.
  auto with = [&](const std::string& name, const std::string& value) {
    tool::ApiFields fields = without(name);
    fields.emplace_back(name, value);
    return fields;
  };
  std::vector<Case> cases;
  // -1 is sound for after, as in the list above, so -2 is the first negative that is wrong for all
  // four. 4294967296 is 2 to the power 32 and would become 0 if cut to 32 bits. The forms +1, 01,
  // 0x10 and a leading space are ones that a lenient number parser would let through.
  for (const char* name : {"from", "to", "after", "room"}) {
    cases.push_back({"/site/v1/boxes", without(name), name});
    for (const std::string& bad :
         {std::string("-2"), huge, std::string("4294967296"), std::string("x"), std::string(""),
          std::string("1.5"), std::string("+1"), std::string(" 1"), std::string("0x10"),
          std::string("01")})
      cases.push_back({"/site/v1/boxes", with(name, bad), name});
  }
  // A listing needs room for at least one box, while a block may be asked with room 0, as the
  // accepted requests at the end of this test show.
  cases.push_back({"/site/v1/boxes", with("room", "0"), "room"});
  cases.push_back({"/site/v1/boxes", with("room", "1025"), "room"});
  // 2147483648 is one above the largest int32_t and would turn negative if cut to 32 bits. In a
  // path even -1 is refused, unlike in the after field of a listing.
  for (const std::string& bad :
       {std::string("-1"), huge, std::string("2147483648"), std::string("b"), std::string("-")}) {
    cases.push_back({"/site/v1/boxes/" + bad + "/header", {}, "box"});
    cases.push_back({"/site/v1/boxes/" + bad + "/blocks/0", {{"room", "4"}}, "box"});
    cases.push_back({"/site/v1/boxes/" + bad + "/frames/1", {}, "box"});
    cases.push_back({"/site/v1/boxes/" + bad + "/keyframes/1", {}, "box"});
    cases.push_back({"/site/v1/boxes/1/blocks/" + bad, {{"room", "4"}}, "block"});
    cases.push_back({"/site/v1/boxes/1/blocks/0", {{"room", bad}}, "room"});
    cases.push_back({"/site/v1/boxes/1/frames/" + bad, {}, "item"});
    cases.push_back({"/site/v1/boxes/1/keyframes/" + bad, {}, "item"});
  }
  cases.push_back({"/site/v1/boxes/1/blocks/1024", {{"room", "4"}}, "block"});
  cases.push_back({"/site/v1/boxes/1/blocks/0", {{"room", "1025"}}, "room"});
  cases.push_back({"/site/v1/boxes/1/blocks/0", {}, "room"});
  cases.push_back({"/site/v1/boxes/1/frames/0", {}, "item"});
  // 1048577 is 2 to the power 20 plus 1, the first item number past the bound.
  cases.push_back({"/site/v1/boxes/1/frames/1048577", {}, "item"});
  cases.push_back({"/site/v1/boxes/1/keyframes/0", {}, "item"});
  for (const Case& c : cases) {
    tool::ApiRequest request;
    request.method = "GET";
    request.path = c.path;
    request.query = c.query;
    const tool::ApiAnswer answer = AsStation(*router, request);
    std::string shown = c.path;
    for (const auto& [name, value] : c.query) shown += " " + name + "=" + value;
    EXPECT_EQ(answer.status, 400) << shown;
    EXPECT_NE(answer.body.find("\"parameter\":\"" + c.parameter + "\""), std::string::npos)
        << shown << ": " << answer.body;
  }
  // Checked before the accepted requests below, since those do reach the gathering and would raise
  // the count.
  EXPECT_EQ(gatherings, 0);

  // The bounds themselves are numbers the site takes.
  tool::ApiRequest edge = wire::ListRequest(kMost32, kMost32, kMost32, wire::kMostListingRoom);
  EXPECT_EQ(AsStation(*router, edge).status, 200);
  // Status 200 says only that the numbers were taken; the code in the answer is the gathering's
  // kNoBox. Both ends are tried: the greatest numbers, and box 0, block 0, room 0 and item 1.
  for (const tool::ApiRequest& request :
       {wire::BlockRequest(kMost32, wire::kLastSubBlock, wire::kMostBlockRoom),
        wire::BlockRequest(0, 0, 0), wire::FrameRequest(kMost32, wire::kMostItemNumber),
        wire::KeyFrameRequest(0, 1), wire::HeaderRequest(0)})
    EXPECT_EQ(AsStation(*router, request).status, 200) << request.path;
}

// The site's routes are the station's: no token 401, another role's 403, before any work.
TEST(SiteApiRequestTest, TheRoutesNeedTheStationsToken) {
  int gatherings = 0;
  tool::SiteApi api(nullptr, [&](CConstitutionData*, CTotalIndexManager*) {
    ++gatherings;
    return rc::kNoBox;
  });
  const std::unique_ptr<tool::ApiRouter> router = SiteRouter(&api);
  for (const tool::ApiRequest& request :
       {wire::ListRequest(0, 1, -1, 1), wire::HeaderRequest(1), wire::BlockRequest(1, 0, 1),
        wire::FrameRequest(1, 1), wire::KeyFrameRequest(1, 1)}) {
    EXPECT_EQ(router->Answer(request).status, 401) << request.path;
    for (const char* token : {apitest::kViewerToken, apitest::kAdminToken}) {
      // A copy for each token, so that no request ever carries two authorization headers.
      tool::ApiRequest other = request;
      other.headers.emplace_back("authorization", apitest::Bearer(token));
      EXPECT_EQ(router->Answer(other).status, 403) << request.path << " " << token;
    }
    EXPECT_EQ(AsStation(*router, request).status, 200) << request.path;
  }
  // Only the five station requests reached the gathering, one each; the fifteen refused ones did
  // not. A gathering that returned a failure is not kept, so each request made its own.
  EXPECT_EQ(gatherings, 5);
}

TEST(SiteApiRequestTest, AFailedGatheringAnswersItsCode) {
  tool::SiteApi api(nullptr,
                    [](CConstitutionData*, CTotalIndexManager*) { return rc::kBoxOpenFailed; });
  const std::unique_ptr<tool::ApiRouter> router = SiteRouter(&api);
  tool::ApiSiteTransport site(
      [&](const tool::ApiRequest& request) { return AsStation(*router, request); });
  tool::SiteBox boxes[2];
  int32_t count = 2;
  EXPECT_EQ(site.ListBoxes(0, 10, -1, boxes, &count), rc::kBoxOpenFailed);
  // A failed listing leaves the caller's count as it was, so only the returned code tells that
  // nothing was given.
  EXPECT_EQ(count, 2);
  std::unique_ptr<CZFrame> frame;
  EXPECT_EQ(site.GetFrame(1, 1, &frame), rc::kBoxOpenFailed);
  EXPECT_EQ(frame, nullptr);
}

// A gathering that throws fails its request (the router answers 500); the next request gathers
// again rather than answering from what the failed one left.
TEST(SiteApiRequestTest, AGatheringThatThrowsIsMadeAgain) {
  int gatherings = 0;
  tool::SiteApi api(nullptr, [&](CConstitutionData*, CTotalIndexManager*) -> int32_t {
    // A catalogue left as made: the site's search answers from an empty one.
    if (++gatherings == 2) throw std::runtime_error("the settings cannot be read");
    return rc::kOk;
  });
  const std::unique_ptr<tool::ApiRouter> router = SiteRouter(&api);
  // The first gathering succeeds, so the handlers already hold something to answer from when the
  // next one throws.
  EXPECT_EQ(AsStation(*router, wire::HeaderRequest(1)).status, 200);
  const tool::ApiAnswer failed = AsStation(*router, wire::ListRequest(0, 1, -1, 1));
  EXPECT_EQ(failed.status, 500);
  // The text of the exception stays on the server's side, and the client learns only that the
  // request failed.
  EXPECT_EQ(failed.body.find("settings"), std::string::npos) << "the cause reached the client";
  // Box 0 is asked so that the new gathering comes from the failure and not from a box number
  // above those gathered. The header request makes the third gathering and the frame request
  // answers from it, which gives the total of 3 below.
  for (const tool::ApiRequest& request : {wire::HeaderRequest(0), wire::FrameRequest(0, 1)}) {
    const tool::ApiAnswer answer = AsStation(*router, request);
    EXPECT_EQ(answer.status, 200) << request.path;
    ASSERT_EQ(answer.headers.size(), 1u) << request.path;
    // An empty catalogue holds no box 0, so the code must be something other than success, though
    // the HTTP status is 200.
    EXPECT_NE(answer.headers[0].second, "0") << request.path;
  }
  EXPECT_EQ(gatherings, 3);
}

// Answers made by hand: each decoder takes the sound one and refuses every one that does not fit.
TEST(SiteWireTest, DecodersRefuseAnswersThatDoNotFit) {
  tool::SiteBox listed[3] = {};
  listed[0].boxId = 4;
  listed[0].itemCount = 9;
  listed[1].boxId = 7;
  const tool::ApiAnswer listing = wire::ListingAnswer(listed, 2);
  // The body is a four-byte count followed by the boxes, with nothing between or after them. The
  // changed answers below rely on this layout.
  ASSERT_EQ(listing.body.size(), 4 + 2 * sizeof(wire::WireBox));
  tagBOX_FILE_INDEXHDR header{};
  header.lBoxID = 4;
  const tool::ApiAnswer headerAnswer = wire::HeaderAnswer(header);
  tagBOX_INDEX records[3] = {};
  records[0].dwItemNo = 1;
  records[1].dwItemNo = 2;
  const tool::ApiAnswer block = wire::BlockAnswer(records, 2);
  CZFrame made;
  ASSERT_TRUE(made.Create(5));
  // The record has to state the payload's size, because the decoder checks the two against each
  // other.
  made.GetIndex()->dwDataSize = 5;
  std::memcpy(made.GetData(), "abcde", 5);
  const tool::ApiAnswer frame = wire::FrameAnswer(made);
  ASSERT_EQ(frame.body.size(), sizeof(tagBOX_INDEX) + 5);

  auto decodeListing = [&](const tool::ApiAnswer& answer, int32_t room) {
    tool::SiteBox boxes[3];
    // -7 is a value no decoder would give as a count, so finding it afterwards shows that the
    // output was not touched. Every sound listing in the table has two boxes, hence the fixed 2.
    int32_t count = -7;
    const int32_t result = wire::DecodeListing(answer, room, boxes, &count);
    EXPECT_EQ(count, result == rc::kOk ? 2 : -7) << "a refused answer set the count";
    return result;
  };
  auto decodeHeader = [&](const tool::ApiAnswer& answer, int32_t) {
    tagBOX_FILE_INDEXHDR out{};
    return wire::DecodeHeader(answer, &out);
  };
  auto decodeBlock = [&](const tool::ApiAnswer& answer, int32_t room) {
    tagBOX_INDEX out[3];
    int32_t count = -7;
    const int32_t result = wire::DecodeBlock(answer, room, out, &count);
    // Unlike the listing, a sound block may hold two records or none, so only the refused answers
    // are checked for an untouched count.
    if (result != rc::kOk) {
      EXPECT_EQ(count, -7) << "a refused answer set the count";
    }
    return result;
  };
  auto decodeFrame = [&](const tool::ApiAnswer& answer, int32_t) {
    std::unique_ptr<CZFrame> out;
    const int32_t result = wire::DecodeFrame(answer, &out);
    EXPECT_EQ(out != nullptr, result == rc::kOk);
    return result;
  };
  // The answer is taken by value and the change is made to the copy, so the sound answers stay as
  // encoded for the other cases and for the checks at the end.
  auto changed = [](tool::ApiAnswer answer, auto change) {
    change(&answer);
    return answer;
  };
  // A negative delta cuts bytes off the end and a positive one adds zero bytes there. The count or
  // stated size inside is left alone, so it no longer fits the length.
  auto resized = [&](const tool::ApiAnswer& answer, long delta) {
    return changed(answer, [&](tool::ApiAnswer* a) {
      if (delta < 0)
        a->body.resize(a->body.size() - static_cast<size_t>(-delta));
      else
        a->body.append(static_cast<size_t>(delta), '\0');
    });
  };
  // Writes over the first four bytes, the count, and leaves the length as it was.
  auto counted = [&](const tool::ApiAnswer& answer, uint32_t count) {
    return changed(answer,
                   [&](tool::ApiAnswer* a) { std::memcpy(a->body.data(), &count, sizeof count); });
  };
  // All headers are replaced by this one, so the answer has a single result header whatever it had
  // before.
  auto result = [&](const tool::ApiAnswer& answer, const std::string& value) {
    return changed(answer, [&](tool::ApiAnswer* a) { a->headers = {{"x-dvr-result", value}}; });
  };
  auto status = [&](const tool::ApiAnswer& answer, int code) {
    return changed(answer, [&](tool::ApiAnswer* a) { a->status = code; });
  };
  // Changes the size stated in the frame's record while the payload keeps its five bytes, so
  // anything but 5 is a contradiction.
  auto stated = [&](uint32_t size) {
    return changed(frame, [&](tool::ApiAnswer* a) {
      std::memcpy(a->body.data() + offsetof(tagBOX_INDEX, dwDataSize), &size, sizeof size);
    });
  };
  const tool::ApiAnswer noResult = changed(listing, [](tool::ApiAnswer* a) { a->headers = {}; });
  // The listing already carries one result header, so this adds a second. It is refused although
  // both give a code.
  const tool::ApiAnswer twoResults =
      changed(listing, [](tool::ApiAnswer* a) { a->headers.emplace_back("X-Dvr-Result", "0"); });

  using Decoder = std::function<int32_t(const tool::ApiAnswer&, int32_t)>;
  struct Case {
    const char* what;
    Decoder decode;
    tool::ApiAnswer answer;
    int32_t room;
    int32_t expected;
  };
  // A status of 400 becomes kRefusedRequest, 403 and 500 become kNoAnswer, and a site's code
  // without a body is returned as it is. The block of room 0 loses 80 bytes, its two records of
  // 40, and keeps just the count. A block count of 0x80000000 is negative when read as a signed
  // number and would slip under a signed comparison with the room.
  const Case cases[] = {
      {"listing", decodeListing, listing, 3, rc::kOk},
      {"listing at its room", decodeListing, listing, 2, rc::kOk},
      {"listing above its room", decodeListing, listing, 1, wire::kMalformedAnswer},
      {"listing for a negative room", decodeListing, listing, -1, wire::kMalformedAnswer},
      {"listing short", decodeListing, resized(listing, -1), 3, wire::kMalformedAnswer},
      {"listing long", decodeListing, resized(listing, 1), 3, wire::kMalformedAnswer},
      {"listing counts more", decodeListing, counted(listing, 3), 3, wire::kMalformedAnswer},
      {"listing counts less", decodeListing, counted(listing, 1), 3, wire::kMalformedAnswer},
      {"listing counts hugely", decodeListing, counted(listing, 0xFFFFFFFF), 3,
       wire::kMalformedAnswer},
      {"listing without count", decodeListing, resized(listing, -66), 3, wire::kMalformedAnswer},
      {"listing without result", decodeListing, noResult, 3, wire::kMalformedAnswer},
      {"listing with two results", decodeListing, twoResults, 3, wire::kMalformedAnswer},
      {"listing of result 1003 with a body", decodeListing, result(listing, "1003"), 3,
       wire::kMalformedAnswer},
      {"result 1003", decodeListing, wire::ResultAnswer(1003), 3, 1003},
      {"result not a number", decodeListing, result(wire::ResultAnswer(0), "x"), 3,
       wire::kMalformedAnswer},
      {"result negative", decodeListing, result(wire::ResultAnswer(0), "-1"), 3,
       wire::kMalformedAnswer},
      {"result huge", decodeListing, result(wire::ResultAnswer(0), "100000"), 3,
       wire::kMalformedAnswer},
      {"refused request", decodeListing, tool::ErrorAnswer(400, "room", "bad"), 3,
       wire::kRefusedRequest},
      {"no right", decodeListing, status(listing, 403), 3, wire::kNoAnswer},
      {"failure", decodeListing, status(listing, 500), 3, wire::kNoAnswer},
      {"header", decodeHeader, headerAnswer, 0, rc::kOk},
      {"header short", decodeHeader, resized(headerAnswer, -1), 0, wire::kMalformedAnswer},
      {"header long", decodeHeader, resized(headerAnswer, 40), 0, wire::kMalformedAnswer},
      {"header empty", decodeHeader, wire::ResultAnswer(0), 0, wire::kMalformedAnswer},
      {"header of result 2501", decodeHeader, wire::ResultAnswer(2501), 0, 2501},
      {"block", decodeBlock, block, 3, rc::kOk},
      {"block above its room", decodeBlock, block, 1, wire::kMalformedAnswer},
      {"block for a negative room", decodeBlock, block, -2, wire::kMalformedAnswer},
      {"block of room 0", decodeBlock, counted(resized(block, -80), 0), 0, rc::kOk},
      {"block short", decodeBlock, resized(block, -39), 3, wire::kMalformedAnswer},
      {"block long", decodeBlock, resized(block, 40), 3, wire::kMalformedAnswer},
      {"block counts more", decodeBlock, counted(block, 3), 3, wire::kMalformedAnswer},
      {"block counts hugely", decodeBlock, counted(block, 0x80000000), 3, wire::kMalformedAnswer},
      {"block of result 1001", decodeBlock, wire::ResultAnswer(1001), 3, 1001},
      {"frame", decodeFrame, frame, 0, rc::kOk},
      {"frame short", decodeFrame, resized(frame, -1), 0, wire::kMalformedAnswer},
      {"frame long", decodeFrame, resized(frame, 1), 0, wire::kMalformedAnswer},
      {"frame stating more", decodeFrame, stated(6), 0, wire::kMalformedAnswer},
      {"frame stating hugely", decodeFrame, stated(0xFFFFFFFF), 0, wire::kMalformedAnswer},
      {"frame stating none", decodeFrame, stated(0), 0, wire::kMalformedAnswer},
      {"frame without record", decodeFrame, resized(frame, -10), 0, wire::kMalformedAnswer},
      {"frame empty", decodeFrame, wire::ResultAnswer(0), 0, wire::kMalformedAnswer},
      {"frame of result 2709", decodeFrame, wire::ResultAnswer(2709), 0, 2709},
  };
  for (const Case& c : cases) EXPECT_EQ(c.decode(c.answer, c.room), c.expected) << c.what;

  // The sound answers decode to what was encoded.
  tool::SiteBox boxes[3];
  int32_t count = 0;
  ASSERT_EQ(wire::DecodeListing(listing, 3, boxes, &count), rc::kOk);
  EXPECT_TRUE(SameBox(boxes[0], listed[0]) && SameBox(boxes[1], listed[1]));
  tagBOX_INDEX blockOut[3];
  ASSERT_EQ(wire::DecodeBlock(block, 3, blockOut, &count), rc::kOk);
  ASSERT_EQ(count, 2);
  EXPECT_TRUE(SameBytes(blockOut, records, 2 * sizeof(tagBOX_INDEX)));
  std::unique_ptr<CZFrame> frameOut;
  ASSERT_EQ(wire::DecodeFrame(frame, &frameOut), rc::kOk);
  // The payload has no closing zero byte, so the string is built with its length given.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(frameOut->GetData()), 5), "abcde");
}

}  // namespace
