// The daemon's router asked anything: the input is a request as a client would write it (a
// request line "METHOD TARGET", header lines "name: value", an empty line, then the body), split
// and decoded as the server does, and answered by a router whose routes are like the daemon's:
// open, by role, heavy, with handlers that parse numbers, times and JSON. Every answer must have
// a status of 100..599, every error must be a JSON error, a request without a token reaches no
// handler, heavy work is released after each answer, and the metrics' route labels stay the
// routes' patterns. A Range header's value is also asked of bodies of several sizes.
#include <httplib.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/ApiMessage.h"
#include "app/ApiRouter.h"
#include "app/AppError.h"
#include "app/ByteRange.h"
#include "app/Metrics.h"

namespace {

using tool::ApiAnswer;
using tool::ApiRequest;
using tool::RouteClass;

// An input of more than 65536 bytes is skipped whole by the entry point, not cut down, so one of
// exactly that size still runs.
constexpr size_t kMostInputBytes = 64 * 1024;

// Reports a broken rule and aborts, which libFuzzer records as a crash together with the input. It
// must not throw instead, because some calls come from inside handlers, where the router could
// turn an exception into an ordinary 500.
[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "api_router: %s\n", what);
  std::abort();
}

// The number `text` spells within [low, high]; a bad value naming `name` otherwise.
int64_t Number(const std::string* text, const char* name, int64_t low, int64_t high) {
  // The next lines read through `text`, so FailValue has to leave this function by throwing and
  // must not return.
  if (text == nullptr) tool::FailValue(std::string(name) + ": missing");
  int64_t value = 0;
  const char* end = text->data() + text->size();
  // from_chars takes neither leading spaces nor a plus sign and reports overflow as an error.
  // "12x" yields 12 but stops before the end, so comparing `stop` with `end` is what refuses
  // trailing characters; empty text fails through `error`.
  const auto [stop, error] = std::from_chars(text->data(), end, value);
  if (error != std::errc() || stop != end || value < low || value > high)
    tool::FailValue(std::string(name) + ": not a number from " + std::to_string(low) + " to " +
                    std::to_string(high));
  return value;
}

ApiAnswer Text(std::string text) {
  ApiAnswer answer;
  answer.contentType = "text/plain";
  answer.body = std::move(text);
  return answer;
}

// A large answer of the size the request asks for, read only by the server.
class SizedBody : public tool::ApiBody {
 public:
  explicit SizedBody(uint64_t size) : size_(size) {}
  uint64_t size() const override { return size_; }
  // No server stands behind this router and the checks never read a large body, so only the size
  // matters and a read is refused.
  bool Read(uint64_t, size_t, std::string*) override { return false; }

 private:
  uint64_t size_;
};

// Has to list the same patterns as the routes added in Daemon's constructor. CheckLabels aborts on
// a route label that is not here, so a new route needs its pattern in both places.
const char* const kPatterns[] = {
    "/healthz",
    "/metrics",
    "/api/v1/status",
    "/api/v1/day",
    "/api/v1/cameras/{camera}/recordings",
    "/api/v1/cameras/{camera}/snapshot",
    "/api/v1/cameras/{camera}/clip.mp4",
    "/api/v1/events",
    "/site/v1/boxes",
    "/site/v1/boxes/{box}/blocks/{block}",
    "/site/v1/boxes/{box}/frames/{item}",
};

struct Daemon {
  // Declared before the router, which is given its address: members are built in this order and
  // destroyed in reverse, so the metrics outlive the router.
  tool::Metrics metrics;
  tool::ApiRouter router{
      {{"desk", "d036bd6d01a1cae081d39a2f8dab751dc042de814fd60df31fcb553170950f29",
        tool::TokenRole::kViewer},
       {"centre", "73a3b24add0364d0f5ae729e5a46aacee2060227c96fcea6f61c560923224019",
        tool::TokenRole::kStation},
       {"panel", "10a4c7c9fc5206d6f36dc6944a81bb6f4a3cb0e25014ae3b12e6c3e52712292a",
        tool::TokenRole::kAdmin}},
      tool::ApiLimits{2, 1},
      &metrics};
  // Grows over the whole run and is never reset; CheckAnswer compares it with the value taken just
  // before the request.
  size_t handled = 0;  // requests that reached a handler needing a token

  Daemon() {
    router.SetLog([](const std::string&) {});
    // The one route without a role. Its handler does not call Guarded, because a request without a
    // token may come here and would then abort the run.
    router.Add("GET", "/healthz", std::nullopt, [](const ApiRequest&) { return Text("ok\n"); });
    // The handlers hold `this`, so a Daemon must stay at the address where it was built.
    router.Add("GET", "/metrics", RouteClass::kView, [this](const ApiRequest& request) {
      Guarded(request);
      return Text(metrics.Text());
    });
    router.Add("GET", "/api/v1/status", RouteClass::kView, [this](const ApiRequest& request) {
      Guarded(request);
      return tool::JsonAnswer("{\"cameras\": []}");
    });
    router.Add("GET", "/api/v1/day", RouteClass::kView, [this](const ApiRequest& request) {
      Guarded(request);
      const std::string* date = request.Param("date");
      // The length is tested first, since the tests after it index characters 4 and 7.
      if (date == nullptr || date->size() != 10 || (*date)[4] != '-' || (*date)[7] != '-')
        return tool::ErrorAnswer(400, "date", "date: not YYYY-MM-DD");
      // "2024-05-17" gives "2024" and "05"; from_chars reads the second as 5, leading zero and
      // all.
      const std::string year = date->substr(0, 4), month = date->substr(5, 2);
      Number(&year, "date", 1970, 2037);
      Number(&month, "date", 1, 12);
      return tool::JsonAnswer("{}");
    });
    router.Add("GET", "/api/v1/cameras/{camera}/recordings", RouteClass::kView,
               [this](const ApiRequest& request) {
                 Guarded(request);
                 Number(request.PathParam("camera"), "camera", 1, 32);
                 const int64_t from = Number(request.Param("from"), "from", 0, INT32_MAX);
                 // The lower bound is `from` itself, so from=1000 with to=500 fails as a bad value
                 // and the difference below cannot be negative.
                 const int64_t to = Number(request.Param("to"), "to", from, INT32_MAX);
                 // A span of exactly 86400 seconds is still accepted: from=1000 with to=87400
                 // passes, to=87401 gets the 400.
                 if (to - from > 86400) return tool::ErrorAnswer(400, "to", "more than a day");
                 return tool::JsonAnswer("[]");
               });
    router.Add(
        "GET", "/api/v1/cameras/{camera}/snapshot", RouteClass::kView,
        [this](const ApiRequest& request) {
          Guarded(request);
          Number(request.PathParam("camera"), "camera", 1, 32);
          const std::string* format = request.Param("format");
          // The format is optional: when it is absent the request passes here and the answer below
          // is labelled image/png.
          if (format != nullptr && *format != "png" && *format != "jpeg")
            return tool::ErrorAnswer(400, "format", "format: png or jpeg");
          ApiAnswer answer = Text("picture");
          answer.contentType = format != nullptr && *format == "jpeg" ? "image/jpeg" : "image/png";
          return answer;
        },
        true);
    router.Add(
        "GET", "/api/v1/cameras/{camera}/clip.mp4", RouteClass::kView,
        [this](const ApiRequest& request) {
          Guarded(request);
          Number(request.PathParam("camera"), "camera", 1, 32);
          const int64_t from = Number(request.Param("from"), "from", 0, INT32_MAX);
          // The sum is made in 64 bits, so the bound does not overflow even when `from` is
          // INT32_MAX.
          const int64_t to = Number(request.Param("to"), "to", from, from + 1800);
          // An empty span raises a failure that is no bad value of a parameter, so the router's
          // handling of that other kind of error is run as well.
          if (to == from) tool::Fail("no recording in that span: a failure of the work");
          ApiAnswer answer;
          answer.contentType = "video/mp4";
          // Only the size is made up, no memory is taken: 10 seconds claim 1,000,000 bytes and the
          // longest span, 1800 seconds, claims 180,000,000.
          answer.large = std::make_shared<SizedBody>(static_cast<uint64_t>(to - from) * 100000);
          return answer;
        },
        true);
    router.Add("POST", "/api/v1/events", RouteClass::kAdmin, [this](const ApiRequest& request) {
      Guarded(request);
      // With exceptions switched off, malformed JSON comes back as a discarded value, which is not
      // an object, so broken text and a bare number or array end in the same 400.
      const nlohmann::json event = nlohmann::json::parse(request.body, nullptr, false);
      if (!event.is_object()) return tool::ErrorAnswer(400, "body", "not a JSON object");
      const auto camera = event.find("camera");
      // The end test must come first, as the iterator may not be dereferenced when the key is
      // absent. A number written 3.0 is a float to the parser and is refused too.
      if (camera == event.end() || !camera->is_number_integer())
        return tool::ErrorAnswer(400, "camera", "camera: missing");
      const int64_t number = camera->get<int64_t>();
      if (number < 1 || number > 32) return tool::ErrorAnswer(400, "camera", "camera: 1..32");
      const auto kind = event.find("kind");
      if (kind == event.end() || !kind->is_string())
        return tool::ErrorAnswer(400, "kind", "kind: missing");
      // A value the handler did not foresee throws (a type error): the router answers 500.
      const std::string time = event.at("time").get<std::string>();
      return tool::JsonAnswer("{\"accepted\": true}", 202);
    });
    router.Add("GET", "/site/v1/boxes", RouteClass::kSite, [this](const ApiRequest& request) {
      Guarded(request);
      Number(request.Param("room"), "room", 1, 1024);
      return Text("");
    });
    router.Add("GET", "/site/v1/boxes/{box}/blocks/{block}", RouteClass::kSite,
               [this](const ApiRequest& request) {
                 Guarded(request);
                 Number(request.PathParam("box"), "box", 0, INT32_MAX);
                 Number(request.PathParam("block"), "block", 0, 1023);
                 const int64_t room = Number(request.Param("room"), "room", 1, 1024);
                 // The body is 40 zero bytes for each unit of room, so room=3 gives 120 bytes and
                 // the largest, 1024, gives 40960.
                 return Text(std::string(static_cast<size_t>(room) * 40, '\0'));
               });
    router.Add("GET", "/site/v1/boxes/{box}/frames/{item}", RouteClass::kSite,
               [this](const ApiRequest& request) {
                 Guarded(request);
                 Number(request.PathParam("box"), "box", 0, INT32_MAX);
                 Number(request.PathParam("item"), "item", 1, UINT32_MAX);
                 // CheckAnswer looks for the words "never told" in the body of a 500, so the two
                 // texts must change together. The return after the throw is never reached, but it
                 // gives the lambda its return type, which would otherwise be void.
                 throw std::runtime_error("a failure inside: never told to the client");
                 return Text("");
               });
  }

  // A handler of a route that needs a token: the request has one, and each path parameter is one
  // non-empty segment.
  void Guarded(const ApiRequest& request) {
    // Counted before the checks, so that CheckAnswer sees every guarded handler that was entered,
    // whatever the handler does next.
    ++handled;
    // RequestOf never sets tokenName, so a name found here was put there by the router when it
    // accepted the token.
    if (request.Header("authorization") == nullptr || request.tokenName.empty())
      Broken("a handler was reached without a token");
    for (const auto& [name, value] : request.pathParams)
      if (value.empty() || value.find('/') != std::string::npos)
        Broken("a path parameter is not one segment");
  }
};

// Calls httplib's own decoder, so that paths and queries are decoded by the library's rules. A
// plus becomes a space only when asked, which RequestOf does for the query and not for the path.
std::string Decoded(std::string_view text, bool plusIsSpace) {
  return httplib::detail::decode_url(std::string(text), plusIsSpace);
}

// The request that `input` writes, split and decoded as the server does.
ApiRequest RequestOf(std::string_view input) {
  ApiRequest request;
  const size_t lineEnd = input.find('\n');
  std::string_view line = input.substr(0, lineEnd);
  // The missing newline needs its own case: npos + 1 is 0, so substr would hand back the whole
  // input again. The loops below guard their separators in the same way, and without that they
  // would not end.
  input = lineEnd == std::string_view::npos ? std::string_view() : input.substr(lineEnd + 1);
  const size_t space = line.find(' ');
  request.method = std::string(line.substr(0, space));
  // Everything after the first space is the target, so a trailing " HTTP/1.1" would become part of
  // the path. A line without a space is all method, with an empty path.
  const std::string_view target =
      space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  // The target is split before it is decoded, so an encoded %3F stays in the path and does not
  // start a query.
  const size_t mark = target.find('?');
  request.path = Decoded(target.substr(0, mark), false);
  std::string_view query =
      mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
  // Pieces are cut at '&' and '=' before decoding, so encoded ones remain data: "a=1&b&c=x%26y"
  // gives a with "1", b with an empty value and c with "x&y".
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t equals = piece.find('=');
    request.query.emplace_back(
        Decoded(piece.substr(0, equals), true),
        Decoded(equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1),
                true));
  }
  while (!input.empty()) {
    const size_t end = input.find('\n');
    line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    // The empty line has already been taken off `input` here, so what remains is exactly the body.
    // If no empty line comes, the headers use up the input and the body is empty.
    if (line.empty()) break;
    const size_t colon = line.find(':');
    std::string name(line.substr(0, colon));
    // Handlers and checks ask for names such as "authorization" in lower case. The cast to
    // unsigned char is needed because tolower is undefined for negative values, which bytes above
    // 127 can be.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view value =
        colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(std::move(name), std::string(value));
  }
  request.body = std::string(input);
  return request;
}

// Checks one answer on its own and against the daemon's state. It must run before the next
// request, since `handledBefore` covers this one only.
void CheckAnswer(const ApiRequest& request, const ApiAnswer& answer, size_t handledBefore,
                 const Daemon& daemon) {
  if (answer.status < 100 || answer.status > 599) Broken("a status outside 100..599");
  if (answer.status >= 400) {
    if (answer.contentType != "application/json") Broken("an error that is not JSON");
    const nlohmann::json error = nlohmann::json::parse(answer.body, nullptr, false);
    // The order matters: contains and the const operator[] are used only once the value is known
    // to be an object, and operator[] only once the key is known to exist.
    if (!error.is_object() || !error.contains("error") || !error["error"].is_string())
      Broken("an error without its message");
  }
  if (answer.status == 500 && answer.body.find("never told") != std::string::npos)
    Broken("a 500 tells its cause");
  if (request.Header("authorization") == nullptr && daemon.handled != handledBefore)
    Broken("a request without a token reached a handler");
  // The answer still holds its large body at this point, so the count has to be back at zero once
  // Answer has returned, not when a body has been sent.
  if (daemon.router.HeavyInFlight() != 0) Broken("heavy work was not released");
}

// Every route label of the metrics is a route's pattern or "none".
void CheckLabels(Daemon* daemon) {
  const std::set<std::string> known(std::begin(kPatterns), std::end(kPatterns));
  const std::string text = daemon->metrics.Text();
  for (size_t at = text.find("route=\""); at != std::string::npos;
       at = text.find("route=\"", at + 1)) {
    // Seven is the length of the text searched for, opening quote included, so the label runs from
    // here to the next quote.
    const size_t start = at + 7;
    const std::string label = text.substr(start, text.find('"', start) - start);
    if (label != "none" && known.count(label) == 0) Broken("a route label that is no pattern");
  }
}

void CheckRange(const std::string& header) {
  // Covers an empty body, a single byte, an ordinary size, one beyond 32 bits and the largest
  // possible, where sums of offset and length could wrap.
  for (uint64_t size : {uint64_t{0}, uint64_t{1}, uint64_t{1000}, uint64_t{1} << 40, UINT64_MAX}) {
    const tool::ByteRange range = tool::AskedRange(header, size);
    if (range.kind != tool::ByteRange::Kind::kPart) continue;
    // Subtracting avoids the sum first + length, which could wrap near UINT64_MAX, and the test
    // before it keeps the subtraction from wrapping. With size 1000 and first 990, a length of 10
    // passes and 11 does not.
    if (range.length == 0 || range.first >= size || range.length > size - range.first)
      Broken("a byte range outside the body");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  // Built once and never deleted, so the counters and metrics carry over from one input to the
  // next.
  static Daemon* daemon = new Daemon;
  static size_t inputs = 0;
  if (size > kMostInputBytes) return 0;
  const ApiRequest request =
      RequestOf(std::string_view(reinterpret_cast<const char*>(bytes), size));
  const size_t handledBefore = daemon->handled;
  const ApiAnswer answer = daemon->router.Answer(request);
  CheckAnswer(request, answer, handledBefore, *daemon);
  if (const std::string* range = request.Header("range")) CheckRange(*range);
  // The label check goes through the whole metrics text, so it runs on every 256th input only. The
  // metrics outlive the inputs, so labels added in between can still be found then.
  if (++inputs % 256 == 0) CheckLabels(daemon);
  return 0;
}
