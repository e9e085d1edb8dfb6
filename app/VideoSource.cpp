#include "app/VideoSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>

#include "app/AppError.h"
#include "app/RecordedFrame.h"
#include "platform/Text.h"

namespace tool {

namespace {

constexpr int kMostPacketBytes = 32 << 20;
constexpr int kMostConfigBytes = 1 << 20;
constexpr char kNetworkTimeoutUs[] = "10000000";
// libavformat's longest probe of a stream by default (its analyzeduration): a probe's wait is
// given this much besides the I/O timeout.
constexpr std::chrono::seconds kLongestProbe{5};
constexpr int64_t kDefaultFrameUs = 40000;
constexpr int kMostReorderedFrames = 16;  // H.264's and H.265's largest picture buffer
constexpr AVRational kMicroseconds{1, 1000000};
// Stream times further from 0 than this (about 285 years) are taken as missing, so that no
// difference of two of them overflows.
constexpr int64_t kMostStreamUs = int64_t{1} << 53;

std::string ErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

// The NAL units of an Annex B buffer: [begin, end) of each unit's bytes after its start code.
struct Unit {
  size_t begin;
  size_t end;
};

std::vector<Unit> UnitsOf(const uint8_t* data, size_t size) {
  std::vector<Unit> units;
  size_t i = 0;
  auto startCodeAt = [&](size_t at) {
    return at + 3 <= size && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1;
  };
  while (i + 3 <= size && !startCodeAt(i)) ++i;
  while (i + 3 <= size) {
    const size_t begin = i + 3;
    size_t next = begin;
    while (next + 3 <= size && !startCodeAt(next)) ++next;
    if (next + 3 > size) next = size;
    size_t end = next;
    while (end > begin && next < size && data[end - 1] == 0) --end;  // a 4-byte start code's zero
    units.push_back({begin, end});
    i = next;
  }
  return units;
}

int UnitType(uint8_t imageFormat, uint8_t header) {
  return imageFormat == kFormatH265 ? (header >> 1) & 0x3F : header & 0x1F;
}

bool IsParameterSet(uint8_t imageFormat, int type) {
  if (imageFormat == kFormatH265) return type >= 32 && type <= 34;  // VPS, SPS, PPS
  return type == 7 || type == 8;                                    // SPS, PPS
}

bool IsSequenceSet(uint8_t imageFormat, int type) {
  return imageFormat == kFormatH265 ? type == 33 : type == 7;
}

// The parameter sets of an Annex B buffer, each behind a 4-byte start code; empty without an
// SPS among them.
std::vector<uint8_t> ParameterSetsOf(uint8_t imageFormat, const uint8_t* data, size_t size) {
  std::vector<uint8_t> sets;
  bool haveSequenceSet = false;
  for (const Unit& unit : UnitsOf(data, size)) {
    if (unit.end <= unit.begin) continue;
    const int type = UnitType(imageFormat, data[unit.begin]);
    if (!IsParameterSet(imageFormat, type)) continue;
    haveSequenceSet |= IsSequenceSet(imageFormat, type);
    const uint8_t startCode[] = {0, 0, 0, 1};
    sets.insert(sets.end(), startCode, startCode + 4);
    sets.insert(sets.end(), data + unit.begin, data + unit.end);
  }
  return haveSequenceSet ? sets : std::vector<uint8_t>{};
}

// The bytes of an MPEG-4 Part 2 buffer before its first VOP, when they hold a VOL header.
std::vector<uint8_t> VolConfigOf(const uint8_t* data, size_t size) {
  bool haveVol = false;
  for (size_t i = 0; i + 4 <= size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    if (data[i + 3] == 0xB6)
      return haveVol ? std::vector<uint8_t>(data, data + i) : std::vector<uint8_t>{};
    if (data[i + 3] >= 0x20 && data[i + 3] <= 0x2F) haveVol = true;
  }
  return haveVol ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>{};
}

bool IsAnnexB(const uint8_t* data, int size) {
  return size >= 4 && data[0] == 0 && data[1] == 0 &&
         (data[2] == 1 || (data[2] == 0 && data[3] == 1));
}

}  // namespace

struct VideoSource::State {
  // A packet's times on the source's decoding timeline: microseconds after the first packet's
  // decoding time.
  struct Times {
    int64_t decodingUs = 0;
    int64_t presentationUs = 0;  // later than decodingUs for a picture that is reordered
  };

  using Clock = std::chrono::steady_clock;

  std::string url;
  int camera = 0;
  VideoSourceOptions options;
  // The moment the wait in progress gives up, when options.ioTimeout bounds it; the interrupt
  // callback notes that it did.
  std::optional<Clock::time_point> deadline;
  bool timedOut = false;
  int64_t firstTimeUs = 0;  // where the decoding timeline begins
  AVFormatContext* format = nullptr;
  AVBSFContext* bsf = nullptr;
  AVPacket* packet = nullptr;
  int streamIndex = -1;
  uint8_t imageFormat = kFormatUnknown;
  AVRational timeBase{1, 90000};
  AVCodecID codecId = AV_CODEC_ID_NONE;
  // Sizes each key frame from its own headers; none for a codec whose parser gives no size.
  AVCodecParserContext* sizeParser = nullptr;
  AVCodecContext* sizeContext = nullptr;
  std::vector<uint8_t> parseBuffer;  // a key frame with the padding the parser reads past it
  int pictureWidth = 0;              // of the last key frame
  int pictureHeight = 0;
  std::vector<uint8_t> config;  // parameter sets or VOL header put in front of key frames
  bool inputEnded = false;
  int audioStreams = 0;
  int64_t frameUs = kDefaultFrameUs;
  int64_t reorderUs = 0;  // how long the codec holds a picture back to reorder it
  // Stream times become packet times by subtracting originUs, which a reset moves.
  bool started = false;
  bool haveOrigin = false;
  int64_t originUs = 0;
  int64_t lastDecodingUs = 0;
  int resets = 0;

  ~State() {
    if (sizeParser) av_parser_close(sizeParser);
    avcodec_free_context(&sizeContext);
    av_packet_free(&packet);
    av_bsf_free(&bsf);
    avformat_close_input(&format);
  }

  [[noreturn]] void Fail(const std::string& what) const {
    tool::Fail((options.shownName.empty() ? url : options.shownName) + ": " + what);
  }

  bool StopRequested() const { return StopAsked(options.stopRequested); }

  // libavformat's interrupt callback: a wait ends once the stop predicate asks or its deadline
  // has passed.
  static int Interrupt(void* opaque) {
    State* s = static_cast<State*>(opaque);
    if (s->StopRequested()) return 1;
    if (s->deadline && Clock::now() > *s->deadline) {
      s->timedOut = true;
      return 1;
    }
    return 0;
  }

  // The wait that begins now gives up after the I/O timeout and `more`, when there is one.
  void StartWait(Clock::duration more = Clock::duration::zero()) {
    timedOut = false;
    if (options.ioTimeout.count() > 0) deadline = Clock::now() + options.ioTimeout + more;
  }

  // Why a wait failed with `error`.
  std::string WaitFailure(int error) const {
    if (!timedOut && error != AVERROR(ETIMEDOUT)) return ErrorText(error);
    const double seconds = options.ioTimeout.count() > 0
                               ? std::chrono::duration<double>(options.ioTimeout).count()
                               : std::atof(kNetworkTimeoutUs) / 1e6;
    return dvr::StrFormat("nothing came for %.1f s", seconds);
  }

  AVDictionary* OpenOptions() const {
    AVDictionary* dictionary = nullptr;
    const std::string timeoutUs =
        options.ioTimeout.count() > 0
            ? std::to_string(std::chrono::microseconds(options.ioTimeout).count())
            : std::string(kNetworkTimeoutUs);
    av_dict_set(&dictionary, "rw_timeout", timeoutUs.c_str(), 0);
    av_dict_set(&dictionary, "timeout", timeoutUs.c_str(), 0);
    if (options.rtspTransport && url.rfind("rtsp://", 0) == 0)
      av_dict_set(&dictionary, "rtsp_transport",
                  *options.rtspTransport == CameraTransport::kUdp ? "udp" : "tcp", 0);
    return dictionary;
  }

  void Open() {
    avformat_network_init();
    format = avformat_alloc_context();
    packet = av_packet_alloc();
    if (!format || !packet) Fail("out of memory");
    format->interrupt_callback = {Interrupt, this};
    AVDictionary* dictionary = OpenOptions();
    StartWait();
    const int opened = avformat_open_input(&format, url.c_str(), nullptr, &dictionary);
    av_dict_free(&dictionary);
    if (opened < 0) Fail(WaitFailure(opened));
    StartWait(kLongestProbe);
    const int found = avformat_find_stream_info(format, nullptr);
    if (found < 0 || timedOut) Fail("no stream information: " + WaitFailure(found));
    for (unsigned i = 0; i < format->nb_streams && streamIndex < 0; ++i)
      if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        streamIndex = static_cast<int>(i);
    if (streamIndex < 0) Fail("holds no video stream");
    for (unsigned i = 0; i < format->nb_streams; ++i)
      if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++audioStreams;
    const AVStream* stream = format->streams[streamIndex];
    const AVCodecParameters* codec = stream->codecpar;
    codecId = codec->codec_id;
    imageFormat = ImageFormatOf(codec->codec_id);
    if (imageFormat == kFormatUnknown)
      Fail(std::string("the video is ") + avcodec_get_name(codec->codec_id) +
           ", which the recorder cannot keep (h264, hevc, mpeg4 or mjpeg)");
    CheckPictureSize(*codec);
    pictureWidth = codec->width;
    pictureHeight = codec->height;
    OpenSizeParser();
    timeBase = stream->time_base;
    if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0)
      frameUs = std::clamp<int64_t>(
          av_rescale_q(1, av_inv_q(stream->avg_frame_rate), kMicroseconds), 1, kMostTimeLeapUs);
    reorderUs = std::clamp(codec->video_delay, 0, kMostReorderedFrames) * frameUs;
    const uint8_t* extra = codec->extradata;
    const int extraSize = codec->extradata_size > kMostConfigBytes ? 0 : codec->extradata_size;
    if (imageFormat == kFormatH264 || imageFormat == kFormatH265) {
      if (extraSize > 0 && !IsAnnexB(extra, extraSize))
        OpenAnnexBFilter(imageFormat == kFormatH264 ? "h264_mp4toannexb" : "hevc_mp4toannexb");
      else if (extraSize > 0)
        config = ParameterSetsOf(imageFormat, extra, static_cast<size_t>(extraSize));
    } else if (imageFormat == kFormatMpeg4 && extraSize > 0) {
      config = VolConfigOf(extra, static_cast<size_t>(extraSize));
    }
  }

  // libavcodec sizes the stream's pictures while probing it; a header it refuses leaves no size.
  void CheckPictureSize(const AVCodecParameters& codec) const {
    const std::string name = avcodec_get_name(codec.codec_id);
    if (codec.width <= 0 || codec.height <= 0)
      Fail("the " + name + " video has no picture size that libavcodec accepts (its header " +
           "does not decode)");
    if (av_image_check_size(static_cast<unsigned>(codec.width), static_cast<unsigned>(codec.height),
                            0, nullptr) < 0)
      Fail(dvr::StrFormat("the %s video's pictures of %dx%d are larger than libavcodec decodes",
                          name.c_str(), codec.width, codec.height));
  }

  void OpenSizeParser() {
    sizeParser = av_parser_init(codecId);
    sizeContext = avcodec_alloc_context3(nullptr);
    if (!sizeParser || !sizeContext) {
      if (sizeParser) av_parser_close(sizeParser);
      sizeParser = nullptr;
      avcodec_free_context(&sizeContext);
      return;
    }
    sizeParser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    sizeContext->codec_type = AVMEDIA_TYPE_VIDEO;
    sizeContext->codec_id = codecId;
  }

  // Takes the picture size a key frame's headers give, when the parser finds one that
  // libavcodec would decode.
  void LearnPictureSize(const std::vector<uint8_t>& video) {
    if (!sizeParser || video.size() > static_cast<size_t>(kMostPacketBytes)) return;
    parseBuffer.assign(video.begin(), video.end());
    parseBuffer.resize(video.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    uint8_t* parsed = nullptr;
    int parsedSize = 0;
    av_parser_parse2(sizeParser, sizeContext, &parsed, &parsedSize, parseBuffer.data(),
                     static_cast<int>(video.size()), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    const int w = sizeParser->width;
    const int h = sizeParser->height;
    if (w <= 0 || h <= 0 ||
        av_image_check_size(static_cast<unsigned>(w), static_cast<unsigned>(h), 0, nullptr) < 0)
      return;
    pictureWidth = w;
    pictureHeight = h;
  }

  void OpenAnnexBFilter(const char* name) {
    const AVBitStreamFilter* filter = av_bsf_get_by_name(name);
    if (!filter) Fail(std::string("this machine's libavcodec has no ") + name + " filter");
    if (av_bsf_alloc(filter, &bsf) < 0 ||
        avcodec_parameters_copy(bsf->par_in, format->streams[streamIndex]->codecpar) < 0)
      Fail("out of memory");
    bsf->time_base_in = timeBase;
    const int r = av_bsf_init(bsf);
    if (r < 0) Fail(std::string("the ") + name + " filter refuses the stream: " + ErrorText(r));
    timeBase = bsf->time_base_out;
  }

  // The next packet of the video stream, through the filter when there is one. False at the end.
  bool Receive() {
    for (;;) {
      if (bsf) {
        const int r = av_bsf_receive_packet(bsf, packet);
        if (r == 0) return true;
        if (r == AVERROR_EOF) return false;
        if (r != AVERROR(EAGAIN)) Fail("the Annex B filter failed: " + ErrorText(r));
      }
      if (inputEnded) return false;
      const int r = av_read_frame(format, packet);
      if (timedOut) Fail("cannot be read: " + WaitFailure(r));
      if (r == AVERROR_EOF || StopRequested()) {
        inputEnded = true;
        if (!bsf) return false;
        av_bsf_send_packet(bsf, nullptr);
        continue;
      }
      if (r < 0) Fail("cannot be read: " + WaitFailure(r));
      if (packet->stream_index != streamIndex) {
        av_packet_unref(packet);
        continue;
      }
      const AVCodecID now = format->streams[streamIndex]->codecpar->codec_id;
      if (now != codecId)
        Fail(std::string("its video changed from ") + avcodec_get_name(codecId) + " to " +
             avcodec_get_name(now));
      if (!bsf) return true;
      const int sent = av_bsf_send_packet(bsf, packet);
      if (sent < 0) Fail("the Annex B filter refuses a packet: " + ErrorText(sent));
    }
  }

  // Puts the configuration in front of a key frame that lacks it, and learns it from one that
  // carries it.
  void CompleteKeyFrame(std::vector<uint8_t>* video) const {
    const uint8_t* data = video->data();
    const size_t size = video->size();
    if (imageFormat == kFormatH264 || imageFormat == kFormatH265) {
      if (!ParameterSetsOf(imageFormat, data, size).empty() || config.empty()) return;
    } else if (imageFormat == kFormatMpeg4) {
      if (!VolConfigOf(data, size).empty() || config.empty()) return;
    } else {
      return;
    }
    video->insert(video->begin(), config.begin(), config.end());
  }

  void LearnConfig(const std::vector<uint8_t>& video) {
    std::vector<uint8_t> found;
    if (imageFormat == kFormatH264 || imageFormat == kFormatH265)
      found = ParameterSetsOf(imageFormat, video.data(), video.size());
    else if (imageFormat == kFormatMpeg4)
      found = VolConfigOf(video.data(), video.size());
    if (!found.empty() && found.size() <= static_cast<size_t>(kMostConfigBytes))
      config = std::move(found);
  }

  // A stream time in microseconds; none when it is missing or out of bounds.
  std::optional<int64_t> StreamUs(int64_t time) const {
    if (time == AV_NOPTS_VALUE) return std::nullopt;
    const int64_t us = av_rescale_q(time, timeBase, kMicroseconds);
    if (us < -kMostStreamUs || us > kMostStreamUs) return std::nullopt;
    return us;
  }

  // The packet's times on the source's decoding timeline. A packet without times follows the one
  // before by a frame interval, presented when decoded.
  // A packet without a decoding time (a demuxer such as Matroska's gives none to the first
  // packets of reordered video) is decoded a frame interval after the one before, the first one
  // the codec's reorder delay before it is shown, as ffmpeg reckons; a packet without any time
  // is also shown then.
  Times TimesOf(const AVPacket& p) {
    std::optional<int64_t> dts = StreamUs(p.dts);
    const std::optional<int64_t> pts = StreamUs(p.pts);
    if (!dts && reorderUs == 0) dts = pts;
    const int64_t nextUs = started ? lastDecodingUs + frameUs : 0;
    if (!haveOrigin && (dts || pts)) {
      originUs = (dts ? *dts : *pts - reorderUs) - nextUs;
      haveOrigin = true;
    }
    int64_t decodingUs = dts ? *dts - originUs : nextUs;
    if (dts && started && IsReset(decodingUs)) {
      originUs += decodingUs - nextUs;
      decodingUs = nextUs;
      ++resets;
    }
    Times out;
    out.decodingUs = decodingUs;
    out.presentationUs = pts ? *pts - originUs : decodingUs;
    const int64_t offsetUs = out.presentationUs - decodingUs;
    if (offsetUs > kMostTimeLeapUs || offsetUs < -kMostTimeLeapUs) out.presentationUs = decodingUs;
    started = true;
    lastDecodingUs = decodingUs;
    return out;
  }

  bool IsReset(int64_t decodingUs) const {
    return decodingUs < lastDecodingUs || decodingUs - lastDecodingUs > kMostTimeLeapUs;
  }
};

namespace {

VideoSourceOptions StoppedBy(StopPredicate stopRequested) {
  VideoSourceOptions options;
  options.stopRequested = std::move(stopRequested);
  return options;
}

}  // namespace

VideoSource::VideoSource(const std::string& url, int camera, StopPredicate stopRequested)
    : VideoSource(url, camera, StoppedBy(std::move(stopRequested))) {}

VideoSource::VideoSource(const std::string& url, int camera, VideoSourceOptions options)
    : state_(std::make_unique<State>()) {
  state_->url = url;
  state_->camera = camera;
  state_->options = std::move(options);
  state_->Open();
}

VideoSource::~VideoSource() = default;

uint8_t VideoSource::imageFormat() const { return state_->imageFormat; }

int VideoSource::width() const {
  return state_->format->streams[state_->streamIndex]->codecpar->width;
}

int VideoSource::height() const {
  return state_->format->streams[state_->streamIndex]->codecpar->height;
}

double VideoSource::durationSeconds() const {
  const int64_t duration = state_->format->duration;
  return duration == AV_NOPTS_VALUE || duration <= 0 ? 0.0 : duration / double(AV_TIME_BASE);
}

int VideoSource::audioStreams() const { return state_->audioStreams; }

int VideoSource::timestampResets() const { return state_->resets; }

void VideoSource::Start(int64_t firstTimeUs) { state_->firstTimeUs = firstTimeUs; }

FrameSource::Step VideoSource::Next(SourceFrame* out) {
  State& s = *state_;
  for (;;) {
    s.StartWait();
    if (!s.Receive()) return s.StopRequested() ? Step::kStopped : Step::kEnd;
    AVPacket& packet = *s.packet;
    if (packet.size <= 0) {
      av_packet_unref(&packet);
      continue;
    }
    if (packet.size > kMostPacketBytes)
      s.Fail(dvr::StrFormat("a packet of %d bytes is larger than a frame may be", packet.size));
    out->video.assign(packet.data, packet.data + packet.size);
    out->key = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    const State::Times times = s.TimesOf(packet);
    av_packet_unref(&packet);
    if (out->key) {
      s.CompleteKeyFrame(&out->video);
      s.LearnConfig(out->video);
      s.LearnPictureSize(out->video);
    }
    out->camera = s.camera;
    out->timeUs = s.firstTimeUs + times.decodingUs;
    out->presentationOffsetUs = times.presentationUs - times.decodingUs;
    out->motion = false;
    out->imageFormat = s.imageFormat;
    out->width = s.pictureWidth;
    out->height = s.pictureHeight;
    return Step::kFrame;
  }
}

}  // namespace tool
