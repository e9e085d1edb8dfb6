/*
 * Answers the viewer's HTTP requests about a store: status, recorded months, a day's counts,
 * recorded stretches, snapshots, clips and events sent from outside. AddViewerRoutes binds paths
 * to the handlers, which check parameters, borrow a store from the pool, ask the catalogue or
 * playback code and shape the result as JSON, a picture or a video. A bad request is thrown as a
 * Refusal from any depth and becomes an error answer in Answered, which wraps the handlers except
 * Status. Moments travel as microseconds in the store's time base and are rounded to whole seconds
 * where the catalogue is searched.
 */
#include "app/ViewerApi.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <regex>
#include <utility>
#include <vector>

#include "app/ApiRouter.h"
#include "app/AppError.h"
#include "app/Calendar.h"
#include "app/CameraPlayback.h"
#include "app/CatalogueSummary.h"
#include "app/ClipExport.h"
#include "app/DayCounts.h"
#include "app/Picture.h"
#include "app/PictureAt.h"
#include "app/RecordedSpans.h"
#include "app/TimeText.h"
#include "app/ViewJson.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/TotalIndexManager.h"
#include "format/BoxFormat.h"
#include "format/TimeIndex.h"
#include "platform/Text.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace tool {

namespace {

using nlohmann::json;

constexpr int64_t kSecondUs = 1000000;

// A request that cannot be answered as asked: the answer says why, naming the parameter.
struct Refusal {
  // The HTTP status of the answer; parameter may be empty when no single parameter is to blame, as
  // for the 503 and 422 of PostEvent.
  int status;
  std::string parameter;
  std::string message;
};

[[noreturn]] void Refuse(int status, const std::string& parameter, const std::string& message) {
  throw Refusal{status, parameter, message};
}

// The handler's answer, or the error answer of its refusal.
template <typename Work>
ApiAnswer Answered(Work work) {
  // Only a Refusal is caught. Other failures, such as an AppError that a handler rethrows, pass
  // through to whoever called the handler, so work that calls Refuse has to run inside this
  // wrapper.
  try {
    return work();
  } catch (const Refusal& refusal) {
    return ErrorAnswer(refusal.status, refusal.parameter, refusal.message);
  }
}

// Whether a failure says that the store holds no recording yet (no site, no box, no frame): a
// daemon asked before its first frame answers with an empty recording.
bool IsNoRecording(const AppError& e) {
  // The message is the only thing compared, and only at its beginning, so these prefixes must stay
  // equal to the wording of the errors thrown for an empty store. If one is reworded, a store
  // without recording gives an error instead of an empty answer.
  const std::string message = e.what();
  for (const char* start : {"no recording on ", "no box is recorded on ", "no box on "})
    if (message.rfind(start, 0) == 0) return true;
  return false;
}

// The longest value of a parameter taken; a longer one is refused before it is parsed or told.
constexpr size_t kMostParameterText = 64;

// A parameter's value, refused naming it when it is longer than any sound value.
const std::string& Bounded(const std::string& value, const std::string& name) {
  if (value.size() > kMostParameterText)
    Refuse(400, name, name + ": a value of " + std::to_string(value.size()) + " characters");
  return value;
}

// An empty value counts as missing. The reference returned points into the request, so it must not
// outlive it.
const std::string& Required(const ApiRequest& request, const std::string& name) {
  const std::string* value = request.Param(name);
  if (!value || value->empty()) Refuse(400, name, name + " is missing");
  return Bounded(*value, name);
}

// The bad value that `parse` throws, as a refusal naming the parameter.
template <typename Parse>
auto Parsed(const std::string& name, Parse parse) {
  try {
    return parse();
  } catch (const AppError& e) {
    // Only a bad value is the requester's doing; an error with another cause keeps its type and is
    // rethrown, so that a failing store is not reported as a wrong parameter.
    if (e.cause() != AppError::Cause::kBadValue) throw;
    Refuse(400, name, e.what());
  }
}

// A camera number 1 to 32 as a request gives it; refused naming `name` otherwise.
int CameraNumber(const std::string* text, const std::string& name) {
  static const std::regex kNumber(R"(\d{1,2})");
  if (!text || text->empty()) Refuse(400, name, name + " is missing");
  Bounded(*text, name);
  // The pattern is tested first, so stoi sees one or two digits and can neither throw nor
  // overflow. "07" is taken as 7, while "0", "33" and "+5" are refused.
  if (!std::regex_match(*text, kNumber) || std::stoi(*text) < 1 || std::stoi(*text) > kCameraCount)
    Refuse(400, name, name + " " + text->substr(0, 16) + ": cameras count from 1 to 32");
  return std::stoi(*text);
}

int PathCamera(const ApiRequest& request) {
  return CameraNumber(request.PathParam("camera"), "camera");
}

// A "+" of a zone offset that came unescaped in a query arrives as a space: "...T10:15:00 01:00".
std::string WithOffsetSign(std::string text) {
  // The space must follow a time of day and stand before hh:mm, so the space between a date and
  // its time, as in "2024-05-01 10:15", does not match and stays as it is.
  static const std::regex kSpacedOffset(R"((.*\d{2}:\d{2}(?::\d{2})?(?:\.\d+)?) (\d{2}:\d{2}))");
  std::smatch m;
  if (std::regex_match(text, m, kSpacedOffset)) return m[1].str() + "+" + m[2].str();
  return text;
}

// A moment of a request in microseconds of the store's GMT time base: what ParseTime takes, also
// with a fraction of a second after the seconds. Refused naming `name`.
int64_t MomentUs(dvr::Env* env, const std::string& given, const std::string& name) {
  // The offset sign is restored before the fraction is cut out, because the fraction pattern
  // carries whatever follows the digits, the zone offset included, over into the text that is
  // parsed.
  std::string text = WithOffsetSign(Bounded(given, name));
  int64_t fractionUs = 0;
  static const std::regex kFraction(R"((.*\d{2}:\d{2}:\d{2})\.(\d{1,9})(.*))");
  std::smatch m;
  if (std::regex_match(text, m, kFraction)) {
    // Padding and cutting to six digits gives microseconds: "5" becomes "500000", and "123456789"
    // becomes "123456", dropping what is finer. With "10:15:00.25+01:00" the fraction is 250000
    // and "10:15:00+01:00" is left for ParseTime.
    const std::string digits = (m[2].str() + "00000").substr(0, 6);
    fractionUs = std::stoll(digits);
    text = m[1].str() + m[3].str();
  }
  const int32_t stored = Parsed(name, [&] { return ParseTime(env, text, name); });
  // Widened before multiplying, since a 32-bit count of seconds times a million does not fit in 32
  // bits.
  return int64_t{stored} * kSecondUs + fractionUs;
}

// These two widen a window to whole seconds: for 1,500,000 us the first gives 1 and the second 2,
// while 2,000,000 us gives 2 from both. Division truncates toward zero, so this rounding holds for
// times from 0 up.
int32_t SecondsDown(int64_t us) { return static_cast<int32_t>(us / kSecondUs); }
int32_t SecondsUp(int64_t us) { return static_cast<int32_t>((us + kSecondUs - 1) / kSecondUs); }

// A moment as the answers give one: ISO 8601 with the offset (to the second) and Unix seconds
// with their fraction.
json MomentJson(dvr::Env* env, int64_t us) {
  // The whole second is converted to Unix time and the remaining microseconds are added back as a
  // fraction, so a moment 250,000 us into its second has a "time" ending in .25 and an "iso"
  // without it.
  const int32_t second = SecondsDown(us);
  return {{"iso", FormatIsoTime(env, second)},
          {"time", static_cast<double>(UnixTime(env, second)) +
                       static_cast<double>(us - int64_t{second} * kSecondUs) / kSecondUs}};
}

json DrivesJson(Store& store) {
  json drives = json::array();
  for (char letter : store.RecordingDrives()) {
    const std::string root = std::string(1, letter) + ":\\";
    json drive = {{"drive", std::string(1, letter) + ":"}};
    std::string host;
    // The folder and the sizes are added only when the lookup succeeds, so a drive that cannot be
    // resolved or measured is still listed by its letter.
    if (store.env()->ResolveHostPath(root, &host)) drive["folder"] = host;
    dvr::DiskSpace space;
    if (store.env()->GetDiskSpace(root, &space)) {
      drive["bytes"] = space.total;
      // The min keeps the used space from falling below zero if the free space reported exceeds
      // the total. Used space is reckoned from all free space but "freeBytes" is what the caller
      // may use, so the two need not add up to "bytes".
      drive["usedBytes"] = space.total - std::min(space.total, space.totalFree);
      drive["freeBytes"] = space.freeToCaller;
    }
    drives.push_back(drive);
  }
  return drives;
}

std::string MonthText(int year, int month) { return dvr::StrFormat("%04d-%02d", year, month); }

// The names of the rings an event from outside goes to, as requests and answers give them.
struct EventKindName {
  const char* name;
  int kind;
};
// Read in both directions: PostEvent looks up a kind by name, and EventKindText and DayEvents get
// the name from the kind. PostEvent takes 0 as no match, so no kind listed here may be 0.
constexpr EventKindName kEventKinds[] = {
    {"pre-alarm", kIndexKindPreAlarm},
    {"sensor", kIndexKindSensor},
    {"motion", kIndexKindMotion},
};

const char* EventKindText(int kind) {
  for (const EventKindName& k : kEventKinds)
    if (k.kind == kind) return k.name;
  return "unknown";
}

// The events per kind, camera and minute of the local day that begins at dayStart, from the
// rings of every drive; none for a store without recording.
json DayEvents(Store& store, int32_t dayStart, int onlyCamera) {
  // Held on the heap because the structure has counters for the minutes of a whole day by kind and
  // camera. It is zeroed before the store is read, so when there is no recording the loops below
  // find nothing and the answer has empty minutes and totals.
  auto data = std::make_unique<tagONEDAY_INFODATA>();
  *data = {};
  try {
    CConstitutionData catalogue(store.env());
    CTotalIndexManager indexes(store.env());
    // The catalogue and the indexes have to be gathered before the day's counters can be read from
    // the indexes.
    store.GatherForViewing(&catalogue, &indexes);
    indexes.GetNiceSavedDayData(dayStart, *data);
  } catch (const AppError& e) {
    if (!IsNoRecording(e)) throw;
  }
  json minutes = json::array();
  json totals = json::object();
  for (int i = 0; i < 24 * 60; ++i) {
    json minute = json::object();
    for (const EventKindName& k : kEventKinds) {
      json perCamera = json::object();
      for (int c = 0; c < kCameraCount; ++c) {
        if (onlyCamera > 0 && c != onlyCamera - 1) continue;
        // The counters are laid out by hour, minute and then a block of cameras for the kind:
        // minute 615 and camera 3 read [10][15] at the kind's block plus 2.
        const int32_t n = data->nCount[i / 60][i % 60][OneDayCounterBlock(k.kind) + c];
        if (n <= 0) continue;
        perCamera[std::to_string(c + 1)] = n;
        json& total = totals[k.name][std::to_string(c + 1)];
        // Indexing creates the entry as null on the first event of a kind and camera, so it is
        // tested for a number before adding. The sum is kept in 64 bits.
        total = total.is_number() ? total.get<int64_t>() + n : int64_t{n};
      }
      if (!perCamera.empty()) minute[k.name] = perCamera;
    }
    if (minute.empty()) continue;
    minute["time"] = dvr::StrFormat("%02d:%02d", i / 60, i % 60);
    minute["hour"] = i / 60;
    minute["minute"] = i % 60;
    minutes.push_back(minute);
  }
  return {{"minutes", minutes}, {"total", totals}};
}

// The camera's recording played from its boxes; refused (404) when the camera has none.
std::unique_ptr<CameraPlayback> PlaybackOf(Store& store, int camera) {
  std::unique_ptr<CameraPlayback> playback;
  try {
    // Requests number cameras from 1, the store from 0.
    playback = CameraPlayback::OfSite(&store, camera - 1);
  } catch (const AppError& e) {
    if (!IsNoRecording(e)) throw;
    Refuse(404, "camera", "nothing is recorded yet");
  }
  int64_t firstUs = 0, lastUs = 0;
  // The span's bounds are not used; the call only tells whether the camera has anything recorded,
  // so that callers get a playback with a recording in it.
  if (!playback->Span(&firstUs, &lastUs))
    Refuse(404, "camera", "camera " + std::to_string(camera) + " has no recording");
  return playback;
}

// A window of a request [from, to), refused naming `to` when it is empty or reversed.
struct Window {
  int64_t fromUs;
  int64_t toUs;
};

Window WindowOf(const ApiRequest& request, dvr::Env* env) {
  const std::string& fromText = Required(request, "from");
  const std::string& toText = Required(request, "to");
  const Window window{MomentUs(env, fromText, "from"), MomentUs(env, toText, "to")};
  // An equal start and end is refused too, so later code can count on a window that lasts at least
  // a microsecond.
  if (window.toUs <= window.fromUs) Refuse(400, "to", "to is not after from");
  return window;
}

AVCodecID PictureCodecOf(const ApiRequest& request) {
  const std::string* format = request.Param("format");
  // PNG is the default when no format is given. The length is checked here, before the other
  // comparisons, and an empty value is refused like any unknown name.
  if (!format || Bounded(*format, "format") == "png") return AV_CODEC_ID_PNG;
  if (*format == "jpeg" || *format == "jpg") return AV_CODEC_ID_MJPEG;
  Refuse(400, "format", "format " + format->substr(0, 16) + ": png or jpeg");
}

}  // namespace

json CameraJson(dvr::Env* env, int number, const std::string& name, const CameraHealth& health) {
  // "since" stays null when sinceUs is not above 0 or when the time cannot be stored, so one
  // camera's odd clock does not spoil the rest of its state.
  json since = nullptr;
  if (health.sinceUs > 0) {
    try {
      since = FormatIsoTime(env, ToStoredTime(env, health.sinceUs / kSecondUs, "", "since"));
    } catch (const AppError&) {
      // A clock the recorder cannot keep tells no time.
    }
  }
  return {{"number", number},
          {"name", name},
          {"connected", health.connected},
          {"since", since},
          {"frames", health.frames},
          {"bytes", health.bytes},
          {"framesPerSecond", health.framesPerSecond},
          {"bitsPerSecond", health.bitsPerSecond},
          {"reconnects", health.reconnects},
          {"framesDropped", health.framesDropped},
          {"groupsDropped", health.groupsDropped},
          {"queuePackets", health.queuePackets},
          {"queueBytes", health.queueBytes},
          {"width", health.width},
          {"height", health.height},
          {"lastError", health.lastError.empty() ? json(nullptr) : json(health.lastError)}};
}

// The pool and the clip store are built from options_, not from the parameter, which has been
// moved from by then. Members are initialised in the order of their declaration, so options_ must
// be declared before stores_ and clips_.
ViewerApi::ViewerApi(ViewerOptions options)
    : options_(std::move(options)),
      stores_(options_.store, options_.idleStores, options_.notice),
      clips_(options_.clipFolder, options_.clips),
      started_(std::chrono::steady_clock::now()) {}

// Runs without Answered because it takes no parameters and refuses nothing. An error other than a
// missing recording goes to the caller.
ApiAnswer ViewerApi::Status(const ApiRequest& /*request*/) {
  StorePool::Lease store = stores_.Borrow();
  dvr::Env* env = store->env();
  const auto uptime = std::chrono::steady_clock::now() - started_;
  json status = {
      {"version", options_.version},
      {"uptimeSeconds", std::chrono::duration_cast<std::chrono::seconds>(uptime).count()},
      {"now", MomentJson(env, NowUs(env))},
      {"drives", DrivesJson(*store)},
  };
  // Set before the catalogue is read, so a store without recording answers with zero counts and a
  // null "recorded" beside its drives and cameras.
  json boxes = {{"boxes", 0}, {"records", 0}, {"bytes", 0}, {"usedBytes", 0}};
  json recorded = nullptr;
  try {
    const std::vector<BoxSummary> summaries = SummarizeCatalogue(*store);
    const CatalogueTotal total = TotalOf(summaries);
    boxes = {{"boxes", summaries.size()},
             {"records", total.records},
             {"bytes", total.bytes},
             {"usedBytes", total.usedBytes}};
    if (total.HasSpan()) recorded = SpanJson(env, total.firstTime, total.lastTime);
  } catch (const AppError& e) {
    if (!IsNoRecording(e)) throw;
  }
  status["boxes"] = boxes;
  status["recorded"] = recorded;
  status["cameras"] = options_.cameraStatus ? options_.cameraStatus() : json::array();
  return JsonAnswer(status.dump());
}

ApiAnswer ViewerApi::Calendar(const ApiRequest& request) {
  return Answered([&] {
    const std::string* month = request.Param("month");
    int year = 0, number = 0;
    // The month is checked before a store is borrowed, so a malformed request does not take one
    // from the pool.
    if (month)
      Parsed("month", [&] { ParseMonth(Bounded(*month, "month"), "month", &year, &number); });
    StorePool::Lease store = stores_.Borrow();
    std::vector<RecordedMonth> months;
    try {
      months = month ? std::vector{RecordedDaysOf(*store, year, number)} : RecordedMonths(*store);
    } catch (const AppError& e) {
      if (!IsNoRecording(e)) throw;
      // A month asked for by name is listed even when nothing is recorded yet; without the
      // parameter the list is empty.
      if (month) months.push_back(RecordedMonth{year, number, 0});
    }
    json list = json::array();
    for (const RecordedMonth& m : months)
      list.push_back({{"month", MonthText(m.year, m.month)}, {"days", m.Days()}});
    return JsonAnswer(json{{"months", list}}.dump());
  });
}

ApiAnswer ViewerApi::Day(const ApiRequest& request) {
  return Answered([&] {
    const std::string& date = Required(request, "date");
    const int64_t localStart = Parsed("date", [&] { return ParseLocalDay(date, "date"); });
    const std::string* cameraText = request.Param("camera");
    // 0 stands for all cameras, here and in DayEvents, as camera numbers begin at 1.
    const int onlyCamera = cameraText ? CameraNumber(cameraText, "camera") : 0;
    StorePool::Lease store = stores_.Borrow();
    dvr::Env* env = store->env();
    const DayBounds bounds =
        Parsed("date", [&] { return LocalDayBounds(env, localStart, date, "date"); });
    // Stays at its defaults when nothing is recorded yet, so the day is still answered with its
    // bounds.
    DayCounts counts;
    try {
      counts = CountDay(*store, bounds.start, bounds.end);
    } catch (const AppError& e) {
      if (!IsNoRecording(e)) throw;
    }
    // Must come before DayJson, which derives the camera list and the totals from the counters
    // left.
    if (onlyCamera > 0) KeepOnlyCamera(&counts, onlyCamera);
    json day = DayJson(env, date, bounds, counts);
    day["startIso"] = FormatIsoTime(env, bounds.start);
    day["endIso"] = FormatIsoTime(env, bounds.end);
    day["events"] = DayEvents(*store, bounds.start, onlyCamera);
    return JsonAnswer(day.dump());
  });
}

ApiAnswer ViewerApi::Recordings(const ApiRequest& request) {
  return Answered([&] {
    const int camera = PathCamera(request);
    StorePool::Lease store = stores_.Borrow();
    dvr::Env* env = store->env();
    const Window window = WindowOf(request, env);
    // The start is rounded down and the end up, so a window with fractions still covers the
    // seconds it touches. The limit below applies to this widened window, and the subtraction is
    // done in 64 bits so that distant ends cannot overflow.
    const int32_t from = SecondsDown(window.fromUs), to = SecondsUp(window.toUs);
    if (int64_t{to} - from > kMostSpanWindowSeconds)
      Refuse(
          400, "to",
          "the window lasts more than " + std::to_string(kMostSpanWindowSeconds / 3600) + " hours");
    std::vector<RecordedSpan> spans;
    try {
      spans = FindRecordedSpans(*store, camera - 1, from, to);
    } catch (const AppError& e) {
      if (!IsNoRecording(e)) throw;
      Refuse(404, "camera", "nothing is recorded yet");
    }
    // Called only for its refusal; the playback is dropped. A camera that has recordings, but none
    // in this window, gets an answer with an empty list.
    if (spans.empty()) PlaybackOf(*store, camera);  // 404 for a camera without any recording
    json list = json::array();
    for (const RecordedSpan& span : spans) {
      // A stretch lasts to the end of its last frame's second.
      json entry = SpanJson(env, span.first, span.last + 1);
      entry["frames"] = span.frames;
      list.push_back(entry);
    }
    json answer = {{"camera", camera}, {"gapSeconds", kSpanGapSeconds}, {"spans", list}};
    // Adds the window itself, in whole seconds, under the same "from" and "to" keys that the
    // single spans use.
    answer.update(SpanJson(env, from, to));
    return JsonAnswer(answer.dump());
  });
}

ApiAnswer ViewerApi::Snapshot(const ApiRequest& request) {
  return Answered([&] {
    const int camera = PathCamera(request);
    const std::string& atText = Required(request, "at");
    // The format is checked before the store is borrowed; the moment has to wait, as reading it
    // needs the store's time base.
    const AVCodecID codec = PictureCodecOf(request);
    StorePool::Lease store = stores_.Borrow();
    const int64_t atUs = MomentUs(store->env(), atText, "at");
    std::unique_ptr<CameraPlayback> playback = PlaybackOf(*store, camera);
    FoundPicture found;
    try {
      found = FindPictureAt(playback.get(), atUs, "at " + atText);
    } catch (const AppError& e) {
      // Only a failure that blames the requested moment becomes a 404; others are rethrown as they
      // are.
      if (e.input() != AppError::Input::kAt) throw;
      Refuse(404, "at", e.what());
    }
    const std::vector<uint8_t> bytes = EncodePicture(*found.picture, codec);
    // Not a Refusal, so it passes through Answered: the request was sound and the failure lies on
    // this side.
    if (bytes.empty())
      Fail("the picture of camera " + std::to_string(camera) + " cannot be encoded");
    ApiAnswer answer;
    answer.contentType = codec == AV_CODEC_ID_PNG ? "image/png" : "image/jpeg";
    answer.body.assign(bytes.begin(), bytes.end());
    return answer;
  });
}

ApiAnswer ViewerApi::Clip(const ApiRequest& request) {
  return Answered([&] {
    const int camera = PathCamera(request);
    StorePool::Lease store = stores_.Borrow();
    const Window window = WindowOf(request, store->env());
    // The limit is tested on exact microseconds, before any playback is opened.
    if (window.toUs - window.fromUs > options_.mostClipUs)
      Refuse(400, "to",
             "a clip lasts at most " + std::to_string(options_.mostClipUs / kSecondUs) + " s");
    std::unique_ptr<CameraPlayback> playback = PlaybackOf(*store, camera);
    // The span must hold some of the camera's recording: a clip of nothing is no clip.
    if (FindRecordedSpans(*store, camera - 1, SecondsDown(window.fromUs), SecondsUp(window.toUs))
            .empty())
      Refuse(404, "from", "camera " + std::to_string(camera) + " has no recording in the span");
    // The key holds the exact microsecond bounds, so two requests share a key only when camera,
    // start and end are all equal. The callback writes the clip to the path it is given. It
    // captures the playback and the window by reference, so it must have finished by the time this
    // handler returns.
    std::shared_ptr<ApiBody> body =
        clips_.Get(ClipKey{camera, window.fromUs, window.toUs}, [&](const std::string& path) {
          ClipExport clip(playback.get(), window.fromUs, window.toUs, path, true);
          // Puts the MP4 index ahead of the media data, so a player can start before the whole
          // file has arrived.
          clip.faststart = true;
          clip.Run();
        });
    ApiAnswer answer;
    answer.contentType = "video/mp4";
    answer.large = std::move(body);
    return answer;
  });
}

ApiAnswer ViewerApi::PostEvent(const ApiRequest& request) {
  return Answered([&] {
    // With exceptions turned off, malformed text comes back as a discarded value, which is refused
    // below together with arrays and bare values.
    const json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) Refuse(400, "body", "the body is no JSON object");
    const auto field = [&](const char* name) -> const json* {
      const auto it = body.find(name);
      return it == body.end() ? nullptr : &*it;
    };
    const json* cameraField = field("camera");
    // The range is checked in 64 bits before the number is narrowed to int, so a huge value cannot
    // wrap into a valid camera. A text such as "5" or a fraction such as 1.0 is refused.
    if (!cameraField || !cameraField->is_number_integer() || cameraField->get<int64_t>() < 1 ||
        cameraField->get<int64_t>() > kCameraCount)
      Refuse(400, "camera", "camera: a number from 1 to 32");
    const int camera = cameraField->get<int>();
    const json* kindField = field("kind");
    int kind = 0;
    // A missing kind, one that is no text and an unknown name all leave 0, which the next check
    // refuses.
    if (kindField && kindField->is_string())
      for (const EventKindName& k : kEventKinds)
        if (kindField->get<std::string>() == k.name) kind = k.kind;
    if (kind == 0) Refuse(400, "kind", "kind: sensor, pre-alarm or motion");
    const json* timeField = field("time");
    if (timeField && !timeField->is_string()) Refuse(400, "time", "time: a text (ISO 8601)");

    StorePool::Lease store = stores_.Borrow();
    dvr::Env* env = store->env();
    const int64_t nowUs = NowUs(env);
    // An event without a time is taken to happen now, by the clock of the store's environment,
    // which is also the clock the limits below are measured from.
    const int64_t timeUs = timeField ? MomentUs(env, timeField->get<std::string>(), "time") : nowUs;
    if (timeUs < nowUs - options_.eventPastUs || timeUs > nowUs + options_.eventAheadUs)
      Refuse(400, "time",
             "time: within " + std::to_string(options_.eventPastUs / kSecondUs) +
                 " s before now and " + std::to_string(options_.eventAheadUs / kSecondUs) +
                 " s after it");
    // Checked after the request's own fields, so a malformed event gets its 400 even where no
    // recorder is attached.
    if (!options_.addEvent) Refuse(503, "", "nothing records here");
    const OutsideEventResult result = options_.addEvent(camera, kind, timeUs);
    if (result.outcome == OutsideEventResult::Outcome::kRefused)
      Refuse(422, "", result.reason.empty() ? "the recorder refused the event" : result.reason);
    const bool added = result.outcome == OutsideEventResult::Outcome::kAdded;
    json event = {{"camera", camera},
                  {"kind", EventKindText(kind)},
                  {"at", MomentJson(env, timeUs)},
                  {"state", added ? "added" : "held"}};
    if (added && result.frameTimeUs != 0) event["frame"] = MomentJson(env, result.frameTimeUs);
    // 201 says that the event was added, 202 that it is held. The "frame" moment is given only for
    // an added event whose frame time is known, that is, not 0.
    return JsonAnswer(event.dump(), added ? 201 : 202);
  });
}

// The routes keep the bare api pointer, so the ViewerApi must outlive the router's use of them.
// Posting an event needs admin access; the reading routes need view access. The heavy flag marks
// the two that encode a picture or write a clip.
void AddViewerRoutes(ApiRouter* router, ViewerApi* api) {
  using Handler = ApiAnswer (ViewerApi::*)(const ApiRequest&);
  const struct {
    const char* method;
    const char* pattern;
    RouteClass access;
    Handler handler;
    bool heavy;
  } routes[] = {
      {"GET", "/api/v1/status", RouteClass::kView, &ViewerApi::Status, false},
      {"GET", "/api/v1/calendar", RouteClass::kView, &ViewerApi::Calendar, false},
      {"GET", "/api/v1/day", RouteClass::kView, &ViewerApi::Day, false},
      {"GET", "/api/v1/cameras/{camera}/recordings", RouteClass::kView, &ViewerApi::Recordings,
       false},
      {"GET", "/api/v1/cameras/{camera}/snapshot", RouteClass::kView, &ViewerApi::Snapshot, true},
      {"GET", "/api/v1/cameras/{camera}/clip.mp4", RouteClass::kView, &ViewerApi::Clip, true},
      {"POST", "/api/v1/events", RouteClass::kAdmin, &ViewerApi::PostEvent, false},
  };
  for (const auto& route : routes) {
    // Copied out of the table so that the lambda holds its own member pointer; the table is local
    // and gone once this function returns.
    const Handler handler = route.handler;
    router->Add(
        route.method, route.pattern, route.access,
        [api, handler](const ApiRequest& request) { return (api->*handler)(request); },
        route.heavy);
  }
}

}  // namespace tool
