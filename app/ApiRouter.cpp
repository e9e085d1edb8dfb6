/*
 * Matches a request's path with the routes segment by segment, takes it through the token check,
 * the bound on heavy work and the handler, and counts the outcome. Answer drives this: it splits
 * the path, asks Find, and either gives the 404 or 405 itself or goes on to AnswerRoute, which
 * reaches RunHandler directly or through AnswerHeavy. Add and SetLog write the routes and the log
 * without a lock, so both must be finished before the first Answer. The counts of heavy requests
 * change while requests run, and heavyMutex_ guards them.
 */
#include "app/ApiRouter.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

#include "app/AppError.h"

namespace tool {
namespace {

constexpr char kUnrouted[] = "none";

// The segments of `path` after its leading "/" ("/a/b" gives a, b; "/" gives none); none when
// the path does not begin with "/".
std::optional<std::vector<std::string>> PathSegments(const std::string& path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string> segments;
  if (path.size() == 1) return segments;
  size_t start = 1;
  while (true) {
    const size_t end = path.find('/', start);
    // A trailing or doubled slash gives an empty segment: "/a/" gives "a" and "". Such a path
    // matches no route, as Add refuses empty segments and a parameter needs a non-empty value.
    segments.push_back(path.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return segments;
}

// The method as a label: one of the methods routes use, else "other".
const char* MethodLabel(const std::string& method) {
  // The method is the client's text, so folding unknown ones into one label keeps the metric
  // series bounded. Case counts: "get" is labelled "other".
  static const char* const kKnown[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"};
  for (const char* known : kKnown)
    if (method == known) return known;
  return "other";
}

// The parameter that a bad value of the caller's `input` names to a client.
std::string ParameterOf(AppError::Input input) {
  // An input without a query parameter here gives "", which makes ErrorAnswer leave "parameter"
  // out.
  switch (input) {
    case AppError::Input::kFrom:
      return "from";
    case AppError::Input::kAt:
      return "at";
    default:
      return "";
  }
}

// Adds `method` to `methods` unless it is there.
void Note(const std::string& method, std::vector<std::string>* methods) {
  if (std::find(methods->begin(), methods->end(), method) == methods->end())
    methods->push_back(method);
}

// The 401 answer, which tells a client that gave a token that it is not a valid one.
ApiAnswer Unauthorized(bool tokenGiven) {
  ApiAnswer answer = ErrorAnswer(401, "", "a valid bearer token is needed");
  answer.headers.emplace_back("WWW-Authenticate",
                              tokenGiven ? "Bearer error=\"invalid_token\"" : "Bearer");
  return answer;
}

}  // namespace

// Both pointers null means 404; `pathRoute` alone means 405. They point into routes_, which must
// therefore not grow while a request is being answered.
struct ApiRouter::Found {
  const Route* route = nullptr;      // the route to answer, when there is one
  const Route* pathRoute = nullptr;  // a route of the path, for its label, when there is one
  std::string allow;                 // the methods of the path's routes, when it has some
};

ApiRouter::ApiRouter(const std::vector<ServeToken>& tokens, ApiLimits limits, Metrics* metrics)
    : tokens_(tokens), limits_(limits), metrics_(metrics) {
  // Without metrics the family and histogram pointers stay null; Add and Count test for that
  // before using them.
  if (metrics_ == nullptr) return;
  requests_ = &metrics_->AddCounter("dvrstore_http_requests_total",
                                    "HTTP requests answered, by route pattern, method and status");
  latencies_ = &metrics_->AddHistogram("dvrstore_http_request_duration_seconds",
                                       "Time taken to answer an HTTP request, by route pattern");
  unroutedLatency_ = &latencies_->Add({{"route", kUnrouted}}, Metrics::LatencyBuckets());
}

void ApiRouter::Add(const std::string& method, const std::string& pattern,
                    std::optional<RouteClass> access, ApiHandler handler, bool heavy) {
  const auto texts = PathSegments(pattern);
  if (!texts) throw std::invalid_argument("route " + pattern + ": the pattern must begin with /");
  Route route{method, pattern, {}, access, std::move(handler), heavy, nullptr};
  for (const std::string& text : *texts) {
    if (text.empty()) throw std::invalid_argument("route " + pattern + ": an empty segment");
    Segment segment{text, false};
    // "{camera}" becomes a parameter named "camera", while "{id}.jpg" does not end in a brace and
    // stays a literal.
    if (text.front() == '{' && text.back() == '}') {
      segment = {text.substr(1, text.size() - 2), true};
      if (segment.text.empty())
        throw std::invalid_argument("route " + pattern + ": a parameter without a name");
      for (const Segment& before : route.segments)
        if (before.parameter && before.text == segment.text)
          throw std::invalid_argument("route " + pattern + ": the parameter {" + segment.text +
                                      "} twice");
    }
    route.segments.push_back(std::move(segment));
  }
  // Only identical pattern texts clash: "/a/{x}" and "/a/{y}" may both be added for one method,
  // and Find then takes the earlier.
  for (const Route& before : routes_)
    if (before.method == method && before.pattern == pattern)
      throw std::invalid_argument("route " + method + " " + pattern + " added twice");
  if (latencies_ != nullptr)
    route.latency = &latencies_->Add({{"route", pattern}}, Metrics::LatencyBuckets());
  // The route is stored last, so one refused above leaves routes_ as it was.
  routes_.push_back(std::move(route));
}

void ApiRouter::SetLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }

ApiRouter::Found ApiRouter::Find(const std::vector<std::string>& segments,
                                 const std::string& method) const {
  Found found;
  const Route* head = nullptr;  // a HEAD route of the path, which comes before its GET route
  const Route* get = nullptr;
  std::vector<std::string> methods;
  for (const Route& route : routes_) {
    if (route.segments.size() != segments.size()) continue;
    bool matches = true;
    for (size_t i = 0; i < segments.size() && matches; ++i)
      matches = route.segments[i].parameter ? !segments[i].empty()
                                            : route.segments[i].text == segments[i];
    if (!matches) continue;
    // Kept even when the method does not fit, so that a 405 is counted under a pattern rather than
    // under "none".
    if (found.pathRoute == nullptr) found.pathRoute = &route;
    Note(route.method, &methods);
    // A GET route also serves HEAD, so Allow names both: a GET and a POST route of one path give
    // "GET, HEAD, POST".
    if (route.method == "GET") Note("HEAD", &methods);
    // The first fitting route wins, so a literal route such as "/a/new" must be added before
    // "/a/{id}" of the same method to be reached.
    if (route.method == method && found.route == nullptr) found.route = &route;
    if (route.method == "HEAD" && head == nullptr) head = &route;
    if (route.method == "GET" && get == nullptr) get = &route;
  }
  if (method == "HEAD" && found.route == nullptr) found.route = head != nullptr ? head : get;
  for (const std::string& each : methods) found.allow += (found.allow.empty() ? "" : ", ") + each;
  return found;
}

ApiAnswer ApiRouter::Answer(ApiRequest request) const {
  const auto start = std::chrono::steady_clock::now();
  std::string label = kUnrouted;
  prometheus::Histogram* latency = unroutedLatency_;
  // Copied because `request` is moved into AnswerRoute before Count needs the method.
  const std::string method = request.method;
  ApiAnswer answer;
  const auto segments = PathSegments(request.path);
  Found found = segments ? Find(*segments, request.method) : Found{};
  if (found.pathRoute != nullptr) {
    label = found.pathRoute->pattern;
    latency = found.pathRoute->latency;
  }
  if (found.pathRoute == nullptr) {
    answer = ErrorAnswer(404, "", "no such route");
  } else if (found.route == nullptr) {
    answer = ErrorAnswer(405, "", "the route does not take " + std::string(MethodLabel(method)));
    answer.headers.emplace_back("Allow", found.allow);
  } else {
    // This may differ from the label set above: with GET "/a/{id}" added before POST "/a/new", a
    // POST to "/a/new" first gets the former pattern and here its own.
    label = found.route->pattern;
    latency = found.route->latency;
    // Find matched equal numbers of segments, so one index serves both lists: for
    // "/api/v1/cameras/{camera}/snapshot" and camera 3, index 3 yields the pair "camera", "3".
    for (size_t i = 0; i < segments->size(); ++i)
      if (found.route->segments[i].parameter)
        request.pathParams.emplace_back(found.route->segments[i].text, (*segments)[i]);
    answer = AnswerRoute(*found.route, std::move(request));
  }
  // The time includes the token check and any wait for a heavy place, but not the later sending of
  // the body.
  const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
  Count(label, method, answer.status, taken.count(), latency);
  return answer;
}

ApiAnswer ApiRouter::AnswerRoute(const Route& route, ApiRequest request) const {
  // The token is checked before a heavy place is sought, so a refused request neither takes a
  // place nor waits for one.
  if (route.access) {
    const std::string* authorization = request.Header("authorization");
    const TokenDecision decision =
        tokens_.Check(authorization != nullptr ? *authorization : "", *route.access);
    if (decision.verdict == TokenVerdict::kUnauthorized)
      return Unauthorized(authorization != nullptr);
    if (decision.verdict == TokenVerdict::kForbidden)
      return ErrorAnswer(403, "", "this token's role may not use this route");
    request.tokenName = decision.name;
  }
  return route.heavy ? AnswerHeavy(route, request) : RunHandler(route, request);
}

ApiAnswer ApiRouter::AnswerHeavy(const Route& route, const ApiRequest& request) const {
  if (!TakeHeavyPlace()) {
    ApiAnswer answer = ErrorAnswer(503, "", "busy with other snapshots and clips; ask again later");
    answer.headers.emplace_back("Retry-After", std::to_string(limits_.retryAfterSeconds));
    return answer;
  }
  // The destructor gives the place back on every way out, an exception included; a place not
  // returned would lower the bound for good. A `large` body read after Answer returns is no longer
  // covered by the place.
  struct Release {
    const ApiRouter* router;
    ~Release() { router->ReleaseHeavyPlace(); }
  } release{this};
  return RunHandler(route, request);
}

bool ApiRouter::TakeHeavyPlace() const {
  std::unique_lock<std::mutex> lock(heavyMutex_);
  if (heavyInFlight_ < limits_.heavyWork) {
    ++heavyInFlight_;
    return true;
  }
  // A wait of zero or less means no waiting room, whatever heavyWaiting says. With the default
  // limits, a fifth heavy request beside four running ones is refused here at once.
  if (heavyWaiting_ >= limits_.heavyWaiting || limits_.heavyWait.count() <= 0) return false;
  ++heavyWaiting_;
  // The mutex is released during the wait. A new request may take a freed place before the woken
  // one gets the mutex, so the condition is tested again and the wait goes on until its time is
  // up.
  const bool freed = heavyFreed_.wait_for(lock, limits_.heavyWait,
                                          [this] { return heavyInFlight_ < limits_.heavyWork; });
  --heavyWaiting_;
  if (freed) ++heavyInFlight_;
  return freed;
}

void ApiRouter::ReleaseHeavyPlace() const {
  {
    std::lock_guard<std::mutex> lock(heavyMutex_);
    --heavyInFlight_;
  }
  // One place came free, so one waiter is woken, and after the mutex is released so that it need
  // not block on it again.
  heavyFreed_.notify_one();
}

size_t ApiRouter::HeavyInFlight() const {
  std::lock_guard<std::mutex> lock(heavyMutex_);
  return heavyInFlight_;
}

size_t ApiRouter::HeavyWaiting() const {
  std::lock_guard<std::mutex> lock(heavyMutex_);
  return heavyWaiting_;
}

ApiLimits DaemonLimits() {
  ApiLimits limits;
  // hardware_concurrency may return 0 when the number of cores is unknown; the maximum then gives
  // 2.
  limits.heavyWork = std::max(2u, std::thread::hardware_concurrency());
  limits.heavyWaiting = 64;
  limits.heavyWait = std::chrono::seconds(5);
  return limits;
}

ApiAnswer ApiRouter::RunHandler(const Route& route, const ApiRequest& request) const {
  std::string cause;
  try {
    ApiAnswer answer = route.handler(request);
    // A status outside 100 to 599, such as 0, is treated as a failure of the handler: it is logged
    // and answered as 500.
    if (answer.status >= 100 && answer.status <= 599) return answer;
    cause = "answered the status " + std::to_string(answer.status);
  } catch (const AppError& e) {
    // The message of a bad value goes to the client word for word, so handlers must throw this
    // cause only with text meant for it. This clause must stay before that of std::exception, from
    // which AppError derives.
    if (e.cause() == AppError::Cause::kBadValue)
      return ErrorAnswer(400, ParameterOf(e.input()), e.what());
    cause = e.what();
  } catch (const std::exception& e) {
    cause = e.what();
  } catch (...) {
    cause = "an exception that is not a std::exception";
  }
  if (log_) log_(std::string(MethodLabel(request.method)) + " " + route.pattern + ": " + cause);
  return ErrorAnswer(500, "", "the request failed inside the server");
}

void ApiRouter::Count(const std::string& route, const std::string& method, int status,
                      double seconds, prometheus::Histogram* latency) const {
  if (requests_ == nullptr) return;
  // The family returns the existing counter when these labels are already known, and makes one
  // otherwise.
  requests_
      ->Add({{"route", route}, {"method", MethodLabel(method)}, {"status", std::to_string(status)}})
      .Increment();
  if (latency != nullptr) latency->Observe(seconds);
}

}  // namespace tool
