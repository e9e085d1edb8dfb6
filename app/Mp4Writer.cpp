#include "app/Mp4Writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <climits>
#include <cstring>

#include "app/AppError.h"
#include "app/OutputFile.h"
#include "app/Picture.h"
#include "app/RecordedFrame.h"

namespace tool {

// The output as libavformat's I/O writes to it, with the first refusal kept for the message.
struct ClipSink {
  OutputFile* output;
  std::string error;
};

namespace {

// The bytes libavformat's I/O gathers before handing them on.
constexpr int kIoBufferBytes = 64 * 1024;
// A fragmented mp4 carries its index in pieces ahead of their frames, so that it is written
// front to back (to standard output) and plays without an index at the end.
constexpr char kStreamedMp4Flags[] = "frag_keyframe+empty_moov+default_base_moof";

#if LIBAVFORMAT_VERSION_MAJOR < 61
using IoBytes = uint8_t*;
#else
using IoBytes = const uint8_t*;
#endif

int WriteToSink(void* opaque, IoBytes data, int size) {
  ClipSink* sink = static_cast<ClipSink*>(opaque);
  try {
    sink->output->Write(data, static_cast<size_t>(size));
    return size;
  } catch (const AppError& e) {
    if (sink->error.empty()) sink->error = e.what();
    return AVERROR(EIO);
  }
}

int64_t SeekInSink(void* opaque, int64_t offset, int whence) {
  OutputFile* output = static_cast<ClipSink*>(opaque)->output;
  if (whence & AVSEEK_SIZE) return output->Length();
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      return output->Seek(offset, 0);
    case SEEK_CUR:
      return output->Seek(offset, 1);
    case SEEK_END:
      return output->Seek(offset, 2);
    default:
      return AVERROR(EINVAL);
  }
}

bool IsMp4(const AVOutputFormat* format) { return std::strcmp(format->name, "mp4") == 0; }
bool IsMov(const AVOutputFormat* format) { return std::strcmp(format->name, "mov") == 0; }

// The muxer's second pass over a faststart clip reads back the file it wrote: from the output,
// through an I/O context of its own (the one it writes through only writes).
struct ReadBack {
  OutputFile* output;
  int64_t position = 0;
};

int ReadFromOutput(void* opaque, uint8_t* data, int size) {
  ReadBack* back = static_cast<ReadBack*>(opaque);
  const int64_t got = back->output->ReadAt(back->position, data, static_cast<size_t>(size));
  if (got < 0) return AVERROR(EIO);
  if (got == 0) return AVERROR_EOF;
  back->position += got;
  return static_cast<int>(got);
}

int64_t SeekInReadBack(void* opaque, int64_t offset, int whence) {
  ReadBack* back = static_cast<ReadBack*>(opaque);
  if (whence & AVSEEK_SIZE) return back->output->Length();
  int64_t position = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      position = offset;
      break;
    case SEEK_CUR:
      position = back->position + offset;
      break;
    case SEEK_END:
      position = back->output->Length() + offset;
      break;
    default:
      return AVERROR(EINVAL);
  }
  if (position < 0) return AVERROR(EINVAL);
  back->position = position;
  return position;
}

// AVFormatContext::io_open of a clip: only the reading back of its own output is opened.
int OpenReadBack(AVFormatContext* context, AVIOContext** pb, const char* /*url*/, int flags,
                 AVDictionary** /*options*/) {
  if ((flags & AVIO_FLAG_WRITE) || !context->opaque) return AVERROR(EPERM);
  auto back =
      std::make_unique<ReadBack>(ReadBack{static_cast<ClipSink*>(context->opaque)->output, 0});
  uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  if (!buffer) return AVERROR(ENOMEM);
  *pb = avio_alloc_context(buffer, kIoBufferBytes, 0, back.get(), ReadFromOutput, nullptr,
                           SeekInReadBack);
  if (!*pb) {
    av_free(buffer);
    return AVERROR(ENOMEM);
  }
  (*pb)->seekable = AVIO_SEEKABLE_NORMAL;
  back.release();
  return 0;
}

int CloseReadBack(AVFormatContext* /*context*/, AVIOContext* pb) {
  if (!pb) return 0;
  delete static_cast<ReadBack*>(pb->opaque);
  av_freep(&pb->buffer);
  avio_context_free(&pb);
  return 0;
}

// Whether a container carries the codec as a stream its readers know. Where libavformat cannot
// tell (a container without a codec table, such as MPEG-TS), a raw stream takes only its own
// codec, and another container the codecs of broadcast and streaming (H.264, H.265, MPEG-4
// Part 2), not MJPEG, which MPEG-TS would carry as private data.
bool CanHold(const AVOutputFormat* container, AVCodecID codec) {
  const int answer = avformat_query_codec(container, codec, FF_COMPLIANCE_NORMAL);
  if (answer >= 0) return answer == 1;
  if (container->flags & AVFMT_NOTIMESTAMPS) return codec == container->video_codec;
  return codec != AV_CODEC_ID_MJPEG;
}

constexpr AVRational kMicroseconds{1, 1000000};
constexpr AVRational kClipClock{1, 90000};
// How long a clip's only frame is shown: there is no next frame to tell.
constexpr int64_t kLoneFrameUs = 100000;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// A NAL unit of an Annex B stream: its start code begins at `codeAt`, its bytes at `dataAt`, and
// it ends where the next start code begins.
struct NalUnit {
  size_t codeAt;
  size_t dataAt;
  size_t end;
};

std::vector<NalUnit> SplitAnnexB(const uint8_t* data, size_t size) {
  std::vector<NalUnit> units;
  for (size_t i = 0; i + 3 <= size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const size_t codeAt = (i > 0 && data[i - 1] == 0) ? i - 1 : i;
    if (!units.empty()) units.back().end = codeAt;
    units.push_back(NalUnit{codeAt, i + 3, size});
    i += 2;
  }
  return units;
}

enum class NalKind { kParameterSet, kPicture, kOther };

NalKind KindOf(uint8_t imageFormat, uint8_t firstByte) {
  if (imageFormat == kFormatH264) {
    const int type = firstByte & 0x1f;
    if (type == 7 || type == 8) return NalKind::kParameterSet;
    return (type >= 1 && type <= 5) ? NalKind::kPicture : NalKind::kOther;
  }
  const int type = (firstByte >> 1) & 0x3f;  // H.265
  if (type >= 32 && type <= 34) return NalKind::kParameterSet;
  return type <= 31 ? NalKind::kPicture : NalKind::kOther;
}

std::vector<uint8_t> AnnexBParameterSets(uint8_t imageFormat, const uint8_t* data, size_t size) {
  std::vector<uint8_t> sets;
  for (const NalUnit& unit : SplitAnnexB(data, size)) {
    if (unit.dataAt >= unit.end) continue;
    const NalKind kind = KindOf(imageFormat, data[unit.dataAt]);
    if (kind == NalKind::kPicture) break;
    if (kind == NalKind::kParameterSet) {
      // Every set is given a four-byte start code, as the muxer's configuration reader expects.
      if (unit.dataAt - unit.codeAt == 3) sets.push_back(0);
      sets.insert(sets.end(), data + unit.codeAt, data + unit.end);
    }
  }
  return sets;
}

std::vector<uint8_t> Mpeg4Configuration(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 4 <= size; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6)
      return std::vector<uint8_t>(data, data + i);
  return {};
}

}  // namespace

std::vector<uint8_t> ParameterSets(uint8_t imageFormat, const uint8_t* data, size_t size) {
  if (data == nullptr) return {};
  switch (imageFormat) {
    case kFormatH264:
    case kFormatH265:
      return AnnexBParameterSets(imageFormat, data, size);
    case kFormatMpeg4:
      return Mpeg4Configuration(data, size);
    default:
      return {};
  }
}

const AVOutputFormat* ClipContainerFor(const std::string& name) {
  const std::string extension = name == OutputFile::kStandardOutput ? "" : ExtensionOf(name);
  if (extension.empty()) return av_guess_format("mp4", nullptr, nullptr);
  const std::string probe = "clip." + extension;
  const AVOutputFormat* format = av_guess_format(nullptr, probe.c_str(), nullptr);
  // Muxers that open files of their own (pictures, playlists) and those without video are no
  // clip containers.
  if (!format || (format->flags & AVFMT_NOFILE) || format->video_codec == AV_CODEC_ID_NONE)
    FailInput(AppError::Cause::kBadValue, AppError::Input::kOutput, name,
              ": ." + extension +
                  " is no clip container (mp4, mkv, mov, ts, ... or - for standard output)");
  return format;
}

Mp4Writer::Mp4Writer(OutputFile* output, uint8_t imageFormat, const uint8_t* keyFrame, size_t size,
                     bool faststart)
    : path_(output->isStandardOutput() ? "the standard output" : output->name()),
      sink_(std::make_unique<ClipSink>(ClipSink{output, ""})) {
  const AVOutputFormat* container = ClipContainerFor(output->name());
  const AVCodecID codec = CodecOf(imageFormat);
  if (codec == AV_CODEC_ID_NONE || !CanHold(container, codec))
    Fail(path_ + ": " +
         (codec == AV_CODEC_ID_NONE ? "image format " + std::to_string(imageFormat)
                                    : FormatName(imageFormat) + " video") +
         " cannot go into a " + container->name + " clip");
  PicturePtr picture = DecodeAlone(imageFormat, keyFrame, size);
  if (!picture)
    Fail("the clip's first key frame (" + FormatName(imageFormat) + ") does not decode");
  width_ = picture->width;
  height_ = picture->height;
  const std::vector<uint8_t> configuration = ParameterSets(imageFormat, keyFrame, size);
  if (configuration.empty() && (imageFormat == kFormatH264 || imageFormat == kFormatH265))
    Fail("the clip's first key frame carries no parameter sets");

  if (avformat_alloc_output_context2(&context_, container, nullptr, nullptr) < 0 || !context_)
    Fail(std::string("no ") + container->name + " muxer for " + path_);
  try {
    stream_ = avformat_new_stream(context_, nullptr);
    if (!stream_) Fail("no track for " + path_);
    AVCodecParameters* parameters = stream_->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = codec;
    parameters->width = width_;
    parameters->height = height_;
    parameters->format = picture->format;
    parameters->sample_aspect_ratio = picture->sample_aspect_ratio;
    if (!configuration.empty()) {
      parameters->extradata =
          static_cast<uint8_t*>(av_mallocz(configuration.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!parameters->extradata) Fail("out of memory for " + path_);
      std::memcpy(parameters->extradata, configuration.data(), configuration.size());
      parameters->extradata_size = static_cast<int>(configuration.size());
    }
    stream_->time_base = kClipClock;
    OpenOutput();
    AVDictionary* options = nullptr;
    if (output->isStandardOutput() && IsMp4(container)) {
      av_dict_set(&options, "movflags", kStreamedMp4Flags, 0);
    } else if (faststart && !output->isStandardOutput() && (IsMp4(container) || IsMov(container))) {
      av_dict_set(&options, "movflags", "+faststart", 0);
      context_->opaque = sink_.get();
      context_->io_open = OpenReadBack;
      context_->io_close2 = CloseReadBack;
    }
    const int result = avformat_write_header(context_, &options);
    av_dict_free(&options);
    if (result < 0) FailWrite("cannot write the header of " + path_, result);
    headerWritten_ = true;
  } catch (...) {
    Close();
    throw;
  }
}

Mp4Writer::~Mp4Writer() { Close(); }

// libavformat writes through its own I/O into the output, which seeks unless it is the
// standard output.
void Mp4Writer::OpenOutput() {
  uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  if (!buffer) Fail("out of memory for " + path_);
  const bool seekable = !sink_->output->isStandardOutput();
  io_ = avio_alloc_context(buffer, kIoBufferBytes, 1, sink_.get(), nullptr, WriteToSink,
                           seekable ? SeekInSink : nullptr);
  if (!io_) {
    av_free(buffer);
    Fail("out of memory for " + path_);
  }
  io_->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
  context_->pb = io_;
  context_->flags |= AVFMT_FLAG_CUSTOM_IO;
}

// The output's own words when it refused the bytes, else libavformat's.
void Mp4Writer::FailWrite(const std::string& what, int result) {
  if (!sink_->error.empty()) Fail(sink_->error);
  Fail(what + ": " + AvError(result));
}

void Mp4Writer::Add(const uint8_t* data, size_t size, bool key, int64_t presentationUs,
                    int64_t decodingUs) {
  if (finished_) return;
  if (size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) Fail("a frame is too large for " + path_);
  if (!holding_ && frames_ == 0) {
    firstUs_ = presentationUs;
    endUs_ = presentationUs;
  } else if (holding_) {
    if (decodingUs <= heldUs_) decodingUs = heldUs_ + 1;
    WriteHeld(decodingUs - heldUs_);
  }
  held_.assign(data, data + size);
  heldKey_ = key;
  heldUs_ = decodingUs;
  heldPresentationUs_ = std::max(presentationUs, decodingUs);
  holding_ = true;
}

void Mp4Writer::WriteHeld(int64_t durationUs) {
  AVPacket* packet = av_packet_alloc();
  if (!packet || av_new_packet(packet, static_cast<int>(held_.size())) < 0) {
    av_packet_free(&packet);
    Fail("out of memory for " + path_);
  }
  if (!held_.empty()) std::memcpy(packet->data, held_.data(), held_.size());
  const AVRational clock = stream_->time_base;
  int64_t dts = av_rescale_q(heldUs_ - firstUs_, kMicroseconds, clock);
  if (wroteOne_ && dts <= lastDts_) dts = lastDts_ + 1;
  packet->dts = dts;
  packet->pts = std::max(dts, av_rescale_q(heldPresentationUs_ - firstUs_, kMicroseconds, clock));
  packet->duration = std::max<int64_t>(1, av_rescale_q(durationUs, kMicroseconds, clock));
  packet->stream_index = stream_->index;
  if (heldKey_) packet->flags |= AV_PKT_FLAG_KEY;
  const int result = av_write_frame(context_, packet);
  av_packet_free(&packet);
  if (result < 0) FailWrite("cannot write " + path_, result);
  wroteOne_ = true;
  lastDts_ = dts;
  lastDurationUs_ = durationUs;
  endUs_ = std::max(endUs_, heldPresentationUs_ + durationUs);
  ++frames_;
  holding_ = false;
}

void Mp4Writer::Finish() {
  if (finished_) return;
  finished_ = true;
  if (holding_) WriteHeld(lastDurationUs_ > 0 ? lastDurationUs_ : kLoneFrameUs);
  const int result = av_write_trailer(context_);
  headerWritten_ = false;
  if (result < 0) FailWrite("cannot finish " + path_, result);
  avio_flush(io_);
  if (io_->error < 0) FailWrite("cannot write " + path_, io_->error);
  sink_->output->Commit();
}

// What the muxer holds is let go without a trailer: an unfinished clip is not kept.
void Mp4Writer::Close() {
  if (context_) {
    context_->pb = nullptr;
    avformat_free_context(context_);
    context_ = nullptr;
    stream_ = nullptr;
  }
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  headerWritten_ = false;
}

}  // namespace tool
