// Recording: the writer against a plain write(2) loop of the same payload bytes into one file,
// and against libavformat's mp4 muxer given the same frames as packets.
#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "Store.h"
#include "Workloads.h"
#include "box/BoxManagerWriter.h"
#include "format/ResultCodes.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace bench {

namespace {

constexpr int kCameras = 4;
constexpr int kKeyEvery = 30;

// Every side writes the same payload bytes into the same folder, and each Run produces a complete
// output file from nothing. Before and Run therefore belong together: the first clears the files,
// the second creates them.
class IngestFixture : public Fixture {
 public:
  IngestFixture(const Params& params, uint32_t frameSize, bool synced, bool withMuxer)
      : store_(params.dir),
        frameSize_(frameSize),
        synced_(synced),
        withMuxer_(withMuxer),
        payload_(NoiseBytes(frameSize, 7)) {
    // The payload is copied into the frames once, here, so the timed loop of RunWriter fills in
    // index records only.
    for (int c = 0; c < kCameras; ++c) {
      frames_[c].Create(frameSize);
      std::copy(payload_.begin(), payload_.end(), frames_[c].GetData());
    }
    rawPath_ = store_.hostFolder() + "/raw.bin";
    mp4Path_ = store_.hostFolder() + "/muxed.mp4";
  }

  // Removes the output of all sides, whichever runs next, so that no timed run has to truncate an
  // old file or shares the disk with another side's output.
  void Before(int) override {
    store_.env()->DeleteFile(store_.BoxBase(1) + ".bix");
    store_.env()->DeleteFile(store_.BoxBase(1) + ".box");
    ::unlink(rawPath_.c_str());
    ::unlink(mp4Path_.c_str());
  }

  // Sides: the writer; the write loop; the muxer (when the case has it); the write loop after a
  // box's frame header, so that every payload lies where the box puts it.
  void Run(int side, int64_t units) override {
    if (side == 0) return RunWriter(units);
    if (side == 1) return RunRawWrites(units, 0);
    if (withMuxer_ && side == 2) return RunMuxer(units);
    // Reached by side 3 when the case has the muxer and by side 2 when it has not, so a case must
    // list this baseline last.
    RunRawWrites(units, kBoxFrameHeaderSize);
  }

 private:
  void RunWriter(int64_t units) {
    const std::string base = store_.BoxBase(1);
    // The box is made to fit exactly `units` frames. The sums are done in 64 bits, but LoadBox
    // takes them as int32_t, so a run must stay below 2 GiB; 2048 frames of 64 KiB come to 128 MiB
    // plus the header.
    const uint64_t indexSize = kBoxIndexHeaderSize + uint64_t{kBoxIndexRecordSize} * units;
    const uint64_t dataSize = kBoxFrameHeaderSize + uint64_t{frameSize_} * units;
    tagBOX_FILE_INDEXHDR indexHeader;
    tagBOX_FILE_FRAMEHDR frameHeader;
    if (CBoxManagerBase::CreateBox(base, store_.site(), 1, static_cast<uint32_t>(indexSize),
                                   static_cast<uint32_t>(dataSize), &indexHeader, &frameHeader,
                                   store_.env()) != rc::kOk)
      throw std::runtime_error("CreateBox");
    CBoxManagerWriter writer(store_.env());
    if (writer.LoadBox(base, static_cast<int32_t>(indexSize), static_cast<int32_t>(dataSize),
                       CBoxManagerWriter::kModeNew, &indexHeader, &frameHeader) != rc::kOk)
      throw std::runtime_error("LoadBox");
    for (int64_t i = 0; i < units; ++i) {
      CZFrame& frame = frames_[i % kCameras];
      tagBOX_INDEX* record = frame.GetIndex();
      *record = tagBOX_INDEX{};
      // Frames go round the cameras, and each camera counts its own at 30 per second. For i = 125
      // the camera is 1 and perCamera 31, which gives second 1700000001, frame count 1 and no key
      // frame.
      const int64_t perCamera = i / kCameras;
      record->frameID.lTime = 1700000000 + static_cast<int32_t>(perCamera / 30);
      record->frameID.byCamera = static_cast<uint8_t>(i % kCameras);
      record->frameID.byFrameCount = static_cast<uint8_t>(perCamera % 30);
      record->byKeyFrame = perCamera % kKeyEvery == 0 ? 1 : 0;
      record->byImageFormat = 2;
      // Can't happen while the sizes above match the loop; throwing keeps a box that filled early
      // from passing as a fast run.
      if (writer.IsDataFull(frameSize_) || writer.IsIndexFull()) throw std::runtime_error("full");
      if (writer.Write(&frame) != rc::kOk) throw std::runtime_error("Write");
      // Counts the frames of all cameras together: the header is written after i = 29, 59 and so
      // on.
      if (i % 30 == 29) writer.WriteIndexHeader();
    }
    // Covers the frames after the last periodic header: of 2048 frames, the 8 from i = 2040 on.
    writer.WriteIndexHeader();
    if (synced_) writer.Flush();
    writer.CloseBox();
  }

  // The payloads start `headerSize` bytes into the file, written first.
  void RunRawWrites(int64_t units, uint32_t headerSize) {
    const int fd = ::open(rawPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("open raw");
    // The header's content doesn't matter here, only the shift it gives the payloads, so its bytes
    // are borrowed from the payload.
    if (headerSize > 0 &&
        ::write(fd, payload_.data(), headerSize) != static_cast<ssize_t>(headerSize))
      throw std::runtime_error("write raw header");
    for (int64_t i = 0; i < units; ++i) {
      if (::write(fd, payload_.data(), frameSize_) != static_cast<ssize_t>(frameSize_))
        throw std::runtime_error("write raw");
    }
    if (synced_) ::fdatasync(fd);
    ::close(fd);
  }

  void RunMuxer(int64_t units) {
    AVFormatContext* context = nullptr;
    if (avformat_alloc_output_context2(&context, nullptr, "mp4", mp4Path_.c_str()) < 0)
      throw std::runtime_error("mp4 context");
    for (int c = 0; c < kCameras; ++c) {
      AVStream* stream = avformat_new_stream(context, nullptr);
      // Only a request: avformat_write_header may choose another time base, which is why the loop
      // below rescales into the stream's own.
      stream->time_base = AVRational{1, 30};
      stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
      stream->codecpar->codec_id = AV_CODEC_ID_MPEG4;
      stream->codecpar->width = 1280;
      stream->codecpar->height = 720;
    }
    // The output must be open before avformat_write_header, which writes through context->pb.
    if (avio_open(&context->pb, mp4Path_.c_str(), AVIO_FLAG_WRITE) < 0)
      throw std::runtime_error("mp4 open");
    if (avformat_write_header(context, nullptr) < 0) throw std::runtime_error("mp4 header");
    AVPacket* packet = av_packet_alloc();
    for (int64_t i = 0; i < units; ++i) {
      const int camera = static_cast<int>(i % kCameras);
      const int64_t perCamera = i / kCameras;
      // The packet refers to the payload; the muxer copies what it keeps.
      packet->data = payload_.data();
      packet->size = static_cast<int>(frameSize_);
      packet->stream_index = camera;
      packet->pts = packet->dts =
          av_rescale_q(perCamera, AVRational{1, 30}, context->streams[camera]->time_base);
      packet->duration = av_rescale_q(1, AVRational{1, 30}, context->streams[camera]->time_base);
      // The same key-frame pattern as in RunWriter, so both sides record the same stream layout.
      packet->flags = perCamera % kKeyEvery == 0 ? AV_PKT_FLAG_KEY : 0;
      if (av_write_frame(context, packet) < 0) throw std::runtime_error("mp4 frame");
    }
    // The packet never owned a buffer, so this leaves payload_ alone.
    av_packet_free(&packet);
    // The trailer holds the mp4 index and still goes through pb, so it comes before the close;
    // freeing the context would not close pb.
    av_write_trailer(context);
    avio_closep(&context->pb);
    avformat_free_context(context);
    if (synced_) {
      // avio keeps its descriptor to itself. A new one serves as well, because fdatasync writes
      // out the file's data whichever descriptor wrote it.
      const int fd = ::open(mp4Path_.c_str(), O_WRONLY);
      ::fdatasync(fd);
      ::close(fd);
    }
  }

  Store store_;
  uint32_t frameSize_;
  bool synced_;
  bool withMuxer_;
  std::vector<uint8_t> payload_;
  CZFrame frames_[kCameras];
  std::string rawPath_;
  std::string mp4Path_;
};

}  // namespace

std::vector<Case> IngestCases(bool quick) {
  std::vector<Case> cases;
  Case synced;
  synced.id = "ingest64";
  synced.name = "ingest 64 KiB, 4 cameras, synced";
  synced.unit = "frame";
  synced.library = "CBoxManagerWriter, header every 30 frames, Flush";
  synced.baselines = {"write(2) loop + fdatasync", "libavformat mp4 muxer + fdatasync",
                      "write(2) loop after a 32-byte header + fdatasync"};
  // PairsOf returns `pairs` when it is filled, so the goals there are the ones it hands out; keep
  // both in step.
  synced.goals = {0.95, 1.0, 0};
  // The last row shows what the payloads' place alone costs the write loop.
  synced.pairs = {{0, 1, 0.95}, {0, 2, 1.0}, {0, 3, 0}, {3, 1, 0}};
  synced.units = quick ? 512 : 2048;
  synced.probeUnits = 200;
  synced.make = [](const Params& p) {
    return std::make_unique<IngestFixture>(p, 65536, true, true);
  };
  cases.push_back(synced);

  Case small;
  small.id = "ingest16";
  small.name = "ingest 16 KiB, 4 cameras, not synced";
  small.unit = "frame";
  small.library = "CBoxManagerWriter, header every 30 frames";
  small.baselines = {"one write(2) per frame", "one write(2) per frame after a 32-byte header"};
  small.goals = {0.95, 0};
  small.pairs = {{0, 1, 0.95}, {0, 2, 0}, {2, 1, 0}};
  small.units = quick ? 4096 : 16384;
  // The probes do 600 and 1800 frames, both multiples of 30, so the difference holds exactly one
  // periodic header per 30 frames.
  small.probeUnits = 600;
  small.make = [](const Params& p) {
    return std::make_unique<IngestFixture>(p, 16384, false, false);
  };
  cases.push_back(small);
  return cases;
}

}  // namespace bench
