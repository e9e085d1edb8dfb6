// Writes the seed corpora of the fuzz targets: files made by the library's own writer, index
// manager and catalogue, laid out as each target reads its input, with a tail of choices from a
// fixed random sequence. Usage: make_seeds <folder>; each target's seeds go to <folder>/<target>.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "box/BoxManagerBase.h"
#include "box/BoxManagerWriter.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/IndexManager.h"
#include "eventindex/TotalIndexManager.h"
#include "outside/IFrameMaker.h"
#include "outside/ZFrame.h"
#include "support/TestVideo.h"
#include "util/ZUtil.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A multiple of 60, so the ring events, spaced 60 apart from here, all have times that divide by
// 60.
constexpr int32_t kT0 = 1'700'000'040;

std::string g_out;
// One generator serves all the seeds and its start value is fixed, so each run draws the same
// bytes. The order of the calls in main is part of the result: an extra draw early on changes
// every later tail.
std::mt19937 g_rng(20261224);

// A file that cannot be opened gives an empty result rather than an error, and Part would then
// turn it into a bare zero length.
Bytes ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// These bytes go at the end of a seed because FuzzedDataProvider takes integers and bools from the
// back of the input, while ConsumeBytes, and so ConsumePart, takes from the front. The files and
// the choices thus do not disturb each other until they meet.
Bytes Choices(size_t n) {
  Bytes bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(g_rng());
  return bytes;
}

// Writes straight to the host, outside the store, so resetting the store does not touch the
// corpus. A seed of the same name from an earlier run is replaced.
void Save(const std::string& target, const std::string& name, Bytes input) {
  fs::create_directories(g_out + "/" + target);
  std::ofstream out(g_out + "/" + target + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(input.data()),
            static_cast<std::streamsize>(input.size()));
}

// The left side is taken by value, so a chain of temporaries is moved along, while a named operand
// such as a shared `files` is copied and stays usable for the next variant.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Part(const Bytes& bytes) {
  Bytes out;
  fuzz::AppendPart(&out, bytes);
  return out;
}

// Records `frames` frames of `cameras` cameras into box `boxId` at basePath (a logical path),
// a key frame every `keyEvery` frames of a camera; the header is written when `header` is set.
void RecordBox(const std::string& basePath, GUID site, int32_t boxId, int frames, int cameras,
               int keyEvery, bool header) {
  // The index has room for 16 records more than are written, so a box of no frames still gets a
  // valid record area.
  const uint32_t indexSize = kBoxIndexHeaderSize + kBoxIndexRecordSize * (frames + 16);
  const uint32_t dataSize = 1u << 20;
  tagBOX_FILE_INDEXHDR ih;
  tagBOX_FILE_FRAMEHDR fh;
  CBoxManagerBase::CreateBox(basePath, site, boxId, indexSize, dataSize, &ih, &fh);
  CBoxManagerWriter writer;
  writer.LoadBox(basePath, static_cast<int32_t>(indexSize), static_cast<int32_t>(dataSize),
                 CBoxManagerWriter::kModeNew, &ih, &fh);
  for (int i = 0; i < frames; ++i) {
    // Frames go round the cameras, n being the frame's number within its camera. With 4 cameras
    // and i = 25, camera is 1 and n is 6.
    const int camera = i % cameras;
    const int n = i / cameras;
    tagBOX_INDEX record{};
    record.frameID = {kT0 + n / 4, static_cast<uint8_t>(camera), static_cast<uint8_t>(n % 4), 0};
    // Rounds n down to the camera's latest key frame, at four frames to a time unit. With keyEvery
    // 4, n = 6 has time kT0 + 1 and sub-number 2, and refers to frame 4 at kT0 + 1, sub-number 0.
    // A key frame refers to itself.
    const int key = n - n % keyEvery;
    record.refFrameID = {kT0 + key / 4, static_cast<uint8_t>(camera), static_cast<uint8_t>(key % 4),
                         0};
    record.bySensor = static_cast<uint8_t>(camera);
    record.byImageFormat = 3;
    record.byKeyFrame = n % keyEvery == 0;
    record.dwStatus = record.byKeyFrame ? 0 : 1;
    // The payload is a short text rather than real video, which keeps the seeds small and gives
    // each frame of a box its own content.
    const std::string video = "frame " + std::to_string(i);
    CZFrame frame;
    frame.SetIndex(&record);
    frame.SetVideoData(0, reinterpret_cast<const uint8_t*>(video.data()),
                       static_cast<uint32_t>(video.size()));
    writer.Write(&frame);
  }
  if (header) writer.WriteIndexHeader();
  writer.CloseBox();
}

// A Time ring of `entries` events a minute apart, in a ring of `slots` slots.
Bytes MakeRing(const std::string& folder, int entries, int slots) {
  const GUID site = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // A 44-byte header and 48 bytes a slot: 12 slots make 620 bytes. SiteApiFuzzer's ring limit uses
  // the same two sizes.
  const int length = 44 + 48 * slots;
  CZUtil::MakeDirectory(folder);
  CIndexManager::Create(folder + "\\", site, 0, length, length);
  CIndexManager manager;
  manager.SetIndexFileName(folder + "\\Time.inx");
  for (int i = 0; i < entries; ++i) {
    tagTimeIndex entry{};
    // Eight events to a box, with box and item numbers both starting at 1: event 9 is item 2 of
    // box 2, from camera 1, at kT0 + 540.
    entry.lBoxID = 1 + i / 8;
    entry.frameID = {kT0 + 60 * i, static_cast<uint8_t>(i % 4), 0, 0};
    entry.dwItemNo = static_cast<uint32_t>(1 + i % 8);
    entry.abyCamera[i % 4] = 1;
    manager.AddIndex(entry);
  }
  std::string host;
  dvr::Env::Default()->ResolveHostPath(folder + "\\Time.inx", &host);
  return ReadHost(host);
}

// Goes through the default Env, which is the store's only after Store::Get() has run. The callers
// see to that by resetting the store before they record anything.
std::string Host(const std::string& logical) {
  std::string host;
  dvr::Env::Default()->ResolveHostPath(logical, &host);
  return host;
}

void BoxSeeds() {
  const GUID site = {7, 7, 7, {7, 7, 7, 7, 7, 7, 7, 7}};
  struct Plan {
    const char* name;
    int frames, cameras, keyEvery;
    bool header;
  } plans[] = {{"four-cameras", 96, 4, 4, true},
               {"one-camera", 20, 1, 5, true},
               {"header-behind", 40, 2, 4, false},
               {"empty", 0, 1, 1, true}};
  // The reset lets box 7 be created afresh under the same path for each plan. The three variants
  // of a plan hold identical files and differ only in their tail of choices.
  for (const Plan& plan : plans) {
    fuzz::Store::Get().Reset();
    CZUtil::MakeDirectory("C:\\box");
    RecordBox("C:\\box\\00000007", site, 7, plan.frames, plan.cameras, plan.keyEvery, plan.header);
    const Bytes files = Part(ReadHost(Host("C:\\box\\00000007.bix"))) +
                        Part(ReadHost(Host("C:\\box\\00000007.box")));
    for (int k = 0; k < 3; ++k)
      Save("box_file", std::string(plan.name) + "-" + std::to_string(k), files + Choices(256));
  }
}

void EventIndexSeeds() {
  struct Plan {
    const char* name;
    int entries, slots;
  } plans[] = {{"empty", 0, 8}, {"half", 5, 12}, {"wrapped", 30, 12}, {"day", 200, 256}};
  for (const Plan& plan : plans) {
    fuzz::Store::Get().Reset();
    CZUtil::MakeDirectory("C:\\ZRV");
    const Bytes ring = MakeRing("C:\\ZRV\\idx", plan.entries, plan.slots);
    // Variant 0 has an empty second part, the others the ring twice. Even an empty part writes its
    // four length bytes, so whatever follows is still read in its place.
    for (int k = 0; k < 3; ++k)
      Save("event_index", std::string(plan.name) + "-" + std::to_string(k),
           Part(ring) + Part(k == 0 ? Bytes() : ring) + Choices(192));
  }
}

// A site of three boxes on drive C: (box 2 recorded) with a Time ring, gathered and saved.
struct SiteFiles {
  Bytes listC, listD, bix, box, ring;
};
// Makes boxes 1 to 3, of which only `recordedBox` gets frames: 64 from two cameras. The number
// must be 1 to 3, since the file names are seven zeros and one digit.
SiteFiles MakeSite(GUID site, int32_t recordedBox) {
  fuzz::Store::Get().Reset();
  const std::string folder = "C:\\ZRV\\" + CZUtil::SUIDToString(&site);
  CZUtil::MakeDirectory("C:\\ZRV");
  SiteFiles files;
  // Comes before the boxes because MakeRing also makes the site's folder, which they are created
  // in. The ring's bytes are taken here, before the catalogue is gathered.
  files.ring = MakeRing(folder, 24, 64);
  for (int32_t id = 1; id <= 3; ++id) {
    const std::string base = folder + "\\0000000" + std::to_string(id);
    RecordBox(base, site, id, id == recordedBox ? 64 : 0, 2, 4, true);
  }
  CTotalIndexManager indexes;
  CConstitutionData catalogue;
  GUID suid = site;
  catalogue.GatheringInformation(&suid, "", "", "", &indexes, CConstitutionData::kModeRecording,
                                 nullptr, nullptr);
  // Has to come before Box.lst is read back below.
  catalogue.SaveFileList();
  const std::string box = folder + "\\0000000" + std::to_string(recordedBox);
  files.listC = ReadHost(Host(folder + "\\Box.lst"));
  files.bix = ReadHost(Host(box + ".bix"));
  files.box = ReadHost(Host(box + ".box"));
  return files;
}

void BoxListSeeds() {
  const GUID site = {0xF0221157, 0x0102, 0x0304, {1, 2, 3, 4, 5, 6, 7, 8}};
  const SiteFiles files = MakeSite(site, 2);
  // Odd variants carry the box list twice, even ones have an empty second part.
  for (int k = 0; k < 4; ++k)
    Save("box_list", "site-" + std::to_string(k),
         Part(files.listC) + Part(k % 2 ? files.listC : Bytes()) + Part(files.bix) +
             Part(files.box) + Choices(256));
}

void SiteAnswerSeeds() {
  const GUID site = {0x517EA25E, 0x0102, 0x0304, {1, 2, 3, 4, 5, 6, 7, 8}};
  const SiteFiles files = MakeSite(site, 1);
  for (int k = 0; k < 4; ++k)
    Save("site_answer", "site-" + std::to_string(k),
         Part(files.bix) + Part(files.box) + Part(files.ring) + Choices(128));
}

// The same site for the site's handlers, with more choices for their requests.
void SiteApiSeeds() {
  // The same identity as kSite in SiteApiFuzzer, which puts the files in that site's folder. Box 1
  // is the recorded one because the target stores the first two parts as 00000001.bix and
  // 00000001.box. The third part becomes its Time.inx.
  const GUID site = {0x517EA25E, 0x0102, 0x0304, {1, 2, 3, 4, 5, 6, 7, 8}};
  const SiteFiles files = MakeSite(site, 1);
  for (int k = 0; k < 4; ++k)
    Save("site_api", "site-" + std::to_string(k),
         Part(files.bix) + Part(files.box) + Part(files.ring) + Choices(512));
}

// What a center receives: a box header, then a sub-block of records, then frames.
void CenterCopySeeds() {
  const GUID site = {5, 5, 5, {5, 5, 5, 5, 5, 5, 5, 5}};
  fuzz::Store::Get().Reset();
  CZUtil::MakeDirectory("C:\\box");
  RecordBox("C:\\box\\00000002", site, 2, 48, 3, 4, true);
  const Bytes bix = ReadHost(Host("C:\\box\\00000002.bix"));
  const Bytes box = ReadHost(Host("C:\\box\\00000002.box"));
  // The header goes into the seed without a length in front, as its size is fixed. The records and
  // the frames do get one.
  const Bytes header(bix.begin(), bix.begin() + kBoxIndexHeaderSize);
  const Bytes records(bix.begin() + kBoxIndexHeaderSize, bix.end());
  Bytes frames;
  // Takes at most the first eight records, 40 bytes each. Every frame part is the record followed
  // by the stretch of the data file that its offset and size name.
  for (size_t at = 0; at + 40 <= records.size() && at < 40 * 8; at += 40) {
    tagBOX_INDEX record;
    std::memcpy(&record, records.data() + at, sizeof record);
    Bytes frame(records.begin() + at, records.begin() + at + 40);
    frame.insert(frame.end(), box.begin() + record.dwDataOffset,
                 box.begin() + record.dwDataOffset + record.dwDataSize);
    frames = frames + Part(frame);
  }
  for (int k = 0; k < 4; ++k)
    Save("center_copy", "copy-" + std::to_string(k),
         header + Part(records) + frames + Choices(256));
}

void KeyFrameSeeds() {
  const int formats[] = {kFormatMjpeg, kFormatMpeg4, kFormatH264};
  for (uint8_t f = 0; f < 3; ++f) {
    std::vector<dvrtest::EncodedFrame> frames = dvrtest::EncodeTestPattern(formats[f], 1, 6, 3);
    Bytes input;
    // The single 1 after each frame is the byte KeyFrameFuzzer compares with 1 to ask for a key
    // frame, so a seed asks after every frame.
    for (const dvrtest::EncodedFrame& frame : frames) input = input + Part(frame.bytes) + Bytes{1};
    // The format choice goes last because the target reads it as an integer, from the end of the
    // input. Values 0 to 2 index a table in the same order as `formats`, so the two must stay in
    // step.
    input.push_back(f);
    Save("key_frame", "format-" + std::to_string(formats[f]), input);
  }
}

void TextSeeds() {
  const GUID site = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  const tagIDENTIFY box{7};
  // Stored with no length in front, since the target takes its whole input as the text. 2147483648
  // is one more than an int32_t can hold.
  const std::string texts[] = {CZUtil::SUIDToString(&site),
                               CZUtil::BoxIDToString(&box),
                               "-0000005",
                               "00AV",
                               " +2147483648",
                               "{--}"};
  int n = 0;
  for (const std::string& text : texts)
    Save("identifier", "text-" + std::to_string(n++), Bytes(text.begin(), text.end()));
  // Each "\\a" is two characters in the seed, a backslash and an "a", not the bell character. The
  // third text holds both limits of int32_t.
  const std::string values[] = {"4\\a7\\a3\\a1\\aNO\\a\\a\\a", "2\\a-5\\a99\\a2\\ano\\a",
                                "3\\a2147483647\\a\\a-2147483648\\aYES\\a"};
  n = 0;
  for (const std::string& text : values)
    Save("settings", "values-" + std::to_string(n++), Bytes(text.begin(), text.end()));
}

// Requests as a client writes them: each kind of route, with and without the right token.
void ApiRouterSeeds() {
  // A blank line ends the headers and a body may follow, as in the POST. Among the variations are
  // "%33", the percent-encoded form of "3", a header name in lower case, an open range and a
  // suffix range of zero bytes.
  const std::string requests[] = {
      "GET /healthz\n\n",
      "GET /api/v1/status\nAuthorization: Bearer viewer-token\n\n",
      "GET /api/v1/day?date=2027-01-04\nauthorization: Bearer admin-token\n\n",
      "GET /api/v1/cameras/3/recordings?from=1700000000&to=1700003600\n"
      "Authorization: Bearer viewer-token\n\n",
      "GET /api/v1/cameras/%33/snapshot?format=jpeg\nAuthorization: Bearer viewer-token\n\n",
      "HEAD /api/v1/cameras/2/clip.mp4?from=1700000000&to=1700000060\n"
      "Authorization: Bearer viewer-token\nRange: bytes=100-\n\n",
      "POST /api/v1/events\nAuthorization: Bearer admin-token\nContent-Type: application/json\n\n"
      "{\"camera\": 4, \"kind\": \"sensor\", \"time\": \"2027-01-04T10:15:00+01:00\"}",
      "GET /site/v1/boxes/12/blocks/0?room=1024\nAuthorization: Bearer station-token\n\n",
      "GET /site/v1/boxes/12/frames/7\nAuthorization: Bearer station-token\n\n",
      "GET /site/v1/boxes?room=16\nAuthorization: Bearer viewer-token\n\n",
      "DELETE /api/v1/status\nAuthorization: Bearer viewer-token\n\n",
      "GET /metrics\nAuthorization: Bearer wrong\nRange: bytes=-0\n\n",
  };
  int n = 0;
  for (const std::string& text : requests)
    Save("api_router", "request-" + std::to_string(n++), Bytes(text.begin(), text.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds <folder>\n");
    return 2;
  }
  // Has to be set before the first seed function, as Save builds its paths from it.
  g_out = argv[1];
  BoxSeeds();
  EventIndexSeeds();
  BoxListSeeds();
  SiteAnswerSeeds();
  CenterCopySeeds();
  KeyFrameSeeds();
  TextSeeds();
  ApiRouterSeeds();
  SiteApiSeeds();
  fuzz::Store::Get().Reset();
  return 0;
}
