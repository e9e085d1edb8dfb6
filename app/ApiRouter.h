// The daemon's HTTP routes, apart from any socket: a request is matched with a route by its
// method and path, its bearer token is checked against the route's class, heavy work is bounded,
// and the handler's answer, or its failure, becomes the answer. The server hands every request
// it receives to Answer(); tests and fuzzers call Answer() directly.
//
// A route's pattern is a path of literal segments and {name} segments ("/api/v1/cameras/{camera}/
// snapshot"); a {name} segment matches one non-empty segment of the path, whose value the handler
// reads with ApiRequest::PathParam. Routes are tried in the order they were added.
//
// The answers the router gives itself, each an ErrorAnswer (JSON):
//   404  no route has the path
//   405  a route has the path but not the method; Allow lists the methods it has
//   401  the route needs a token and the request has none that is known; WWW-Authenticate: Bearer
//   403  the token's role may not use the route (TokenCheck)
//   503  the route is heavy, ApiLimits::heavyWork heavy requests are being worked on already, and
//        the waiting room is full or no place came free within its wait; Retry-After says when
//        to ask again
//   400  the handler threw an AppError of a bad value: its message, naming the value
//   500  the handler threw anything else: a generic message; the cause goes to the log only
// HEAD is answered as GET by the GET route; the answer keeps its body (or large body) so that
// the server tells its length, and the server sends none.
//
// Every answer is counted in the metrics (when given): requests by route pattern, method and
// status, and the latency by route in seconds. The route label is the pattern, or "none" when no
// route has the path, never the path itself, so that the labels stay a bounded set.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ApiMessage.h"
#include "app/Metrics.h"
#include "app/ServeConfig.h"
#include "app/TokenCheck.h"

namespace tool {

using ApiHandler = std::function<ApiAnswer(const ApiRequest&)>;

struct ApiLimits {
  size_t heavyWork = 4;       // heavy requests (snapshots, clips) worked on at once
  int retryAfterSeconds = 1;  // the Retry-After of a 503
  // Heavy requests beyond heavyWork that wait for a place, each for at most heavyWait; a
  // request beyond them is answered 503 at once. None by default: every one beyond is 503.
  size_t heavyWaiting = 0;
  std::chrono::milliseconds heavyWait{0};
};

// The limits of a daemon on this machine: a heavy request per core (at least two) and a waiting
// room that absorbs a burst of viewers (a page of pictures asks for every camera at once).
ApiLimits DaemonLimits();

class ApiRouter {
 public:
  // `metrics` may be null (no metrics); otherwise it outlives the router.
  ApiRouter(const std::vector<ServeToken>& tokens, ApiLimits limits, Metrics* metrics);
  ApiRouter(const ApiRouter&) = delete;
  ApiRouter& operator=(const ApiRouter&) = delete;

  // Adds the route of `method` ("GET", "POST", ...) and `pattern`. `access` is the class of
  // routes whose token the request needs, or std::nullopt for an open route (the health check);
  // a `heavy` route counts against ApiLimits::heavyWork. A pattern that does not begin with "/",
  // has an empty segment, or a {name} segment without a name or with a name used twice, fails
  // with std::invalid_argument; so does a second route of the same method and pattern.
  void Add(const std::string& method, const std::string& pattern, std::optional<RouteClass> access,
           ApiHandler handler, bool heavy = false);

  // The answer to `request`. Thread-safe once the routes are added and the log is set; the
  // handlers run on the caller's thread.
  ApiAnswer Answer(ApiRequest request) const;

  // Where the causes of 500 answers go (one line each); set before the first Answer. The callback
  // is called from the threads that call Answer.
  void SetLog(std::function<void(const std::string&)> log);

  // The heavy requests being worked on now, and those waiting for a place.
  size_t HeavyInFlight() const;
  size_t HeavyWaiting() const;

 private:
  struct Segment {
    std::string text;  // the literal, or the parameter's name
    bool parameter = false;
  };
  struct Route {
    std::string method;
    std::string pattern;
    std::vector<Segment> segments;
    std::optional<RouteClass> access;
    ApiHandler handler;
    bool heavy = false;
    prometheus::Histogram* latency = nullptr;
  };
  struct Found;

  // The route for `request`, or the router's own error answer when there is none.
  Found Find(const std::vector<std::string>& segments, const std::string& method) const;
  ApiAnswer AnswerRoute(const Route& route, ApiRequest request) const;
  ApiAnswer AnswerHeavy(const Route& route, const ApiRequest& request) const;
  // Takes a place for heavy work, waiting in the waiting room when there is one; false when the
  // request is to be answered 503.
  bool TakeHeavyPlace() const;
  void ReleaseHeavyPlace() const;
  ApiAnswer RunHandler(const Route& route, const ApiRequest& request) const;
  void Count(const std::string& route, const std::string& method, int status, double seconds,
             prometheus::Histogram* latency) const;

  TokenCheck tokens_;
  ApiLimits limits_;
  Metrics* metrics_;
  prometheus::Family<prometheus::Counter>* requests_ = nullptr;
  prometheus::Family<prometheus::Histogram>* latencies_ = nullptr;
  prometheus::Histogram* unroutedLatency_ = nullptr;
  std::vector<Route> routes_;
  std::function<void(const std::string&)> log_;
  mutable std::mutex heavyMutex_;
  mutable std::condition_variable heavyFreed_;
  mutable size_t heavyInFlight_ = 0;
  mutable size_t heavyWaiting_ = 0;
};

}  // namespace tool
