// Routes like the daemon's for the router's and the server's tests: tokens of each role and
// handlers that echo what they were given, fail on demand, or hold heavy work open until told.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ApiMessage.h"
#include "app/ApiRouter.h"
#include "app/AppError.h"
#include "app/ServeConfig.h"

namespace apitest {

// printf %s <token> | sha256sum
constexpr char kViewerToken[] = "viewer-token";
constexpr char kStationToken[] = "station-token";
constexpr char kAdminToken[] = "admin-token";

inline std::vector<tool::ServeToken> Tokens() {
  return {{"desk", "d036bd6d01a1cae081d39a2f8dab751dc042de814fd60df31fcb553170950f29",
           tool::TokenRole::kViewer},
          {"centre", "73a3b24add0364d0f5ae729e5a46aacee2060227c96fcea6f61c560923224019",
           tool::TokenRole::kStation},
          {"panel", "10a4c7c9fc5206d6f36dc6944a81bb6f4a3cb0e25014ae3b12e6c3e52712292a",
           tool::TokenRole::kAdmin}};
}

inline std::string Bearer(const std::string& token) { return "Bearer " + token; }

// A gate that heavy handlers wait at until it is opened, each wait bounded.
class Gate {
 public:
  // Waits until Open() or `most`; true when opened.
  bool Wait(std::chrono::milliseconds most = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    const bool opened = changed_.wait_for(lock, most, [this] { return open_; });
    --waiting_;
    return opened;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until `count` handlers wait at the gate, or `most`; true when they do.
  bool AwaitWaiting(int count, std::chrono::milliseconds most = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, most, [&] { return waiting_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int waiting_ = 0;
};

// The text that the echo handlers answer: method, the path's parameters and the token's name.
inline std::string Echo(const tool::ApiRequest& request) {
  std::string text = request.method;
  for (const auto& [name, value] : request.pathParams) text += " " + name + "=" + value;
  return text + " by " + request.tokenName;
}

inline tool::ApiAnswer EchoAnswer(const tool::ApiRequest& request) {
  tool::ApiAnswer answer;
  answer.contentType = "text/plain";
  answer.body = Echo(request);
  return answer;
}

// The daemon's kinds of route: open, views, heavy views, the exchange, admin; and handlers that
// fail in each way the router turns into an answer. Heavy routes wait at `gate` when given.
inline void AddTestRoutes(tool::ApiRouter* router, Gate* gate = nullptr) {
  using tool::RouteClass;
  router->Add("GET", "/healthz", std::nullopt, [](const tool::ApiRequest&) {
    tool::ApiAnswer answer;
    answer.contentType = "text/plain";
    answer.body = "ok\n";
    return answer;
  });
  router->Add("GET", "/api/v1/status", RouteClass::kView, EchoAnswer);
  router->Add(
      "GET", "/api/v1/cameras/{camera}/snapshot", RouteClass::kView,
      [gate](const tool::ApiRequest& request) {
        if (gate != nullptr && !gate->Wait()) return tool::ErrorAnswer(504, "", "gate shut");
        return EchoAnswer(request);
      },
      true);
  router->Add("POST", "/api/v1/events", RouteClass::kAdmin, EchoAnswer);
  router->Add("GET", "/site/v1/boxes/{box}/frames/{item}", RouteClass::kSite, EchoAnswer);
  router->Add("GET", "/api/v1/fail/{how}", RouteClass::kView,
              [](const tool::ApiRequest& request) -> tool::ApiAnswer {
                const std::string how = *request.PathParam("how");
                if (how == "value") tool::FailValue("camera 40: cameras are numbered 1 to 32");
                if (how == "from")
                  tool::FailInput(tool::AppError::Cause::kBadValue, tool::AppError::Input::kFrom,
                                  "tomorrow", ": not a time");
                if (how == "work") tool::Fail("/srv/store/C/secret.bix: input/output error");
                if (how == "runtime") throw std::runtime_error("vector::_M_range_check: secret");
                if (how == "other") throw 7;
                if (how == "status") return tool::ErrorAnswer(0, "", "no status");
                return EchoAnswer(request);
              });
}

}  // namespace apitest
