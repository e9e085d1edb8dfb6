// The daemon's HTTP server: cpp-httplib (HTTPS with the configured certificate and key, plain
// HTTP otherwise) under an ApiRouter. Every request becomes an ApiRequest (the path decoded, the
// query decoded in its order, header names in lower case) and the router's ApiAnswer goes back;
// a large answer is sent in pieces, and one byte range of it when asked (ByteRange), so that a
// browser's <video> plays and seeks a clip.
//
// Bounds: a request whose header fields hold more than mostHeaderBytes is answered 431, a body
// beyond mostBodyBytes 413; the library itself refuses a request line beyond 8 KiB (414) and a
// header line beyond 8 KiB (400), and holds the header fields of one request before they are
// counted here. Each open keep-alive connection holds one of `workers` threads while it lasts, up
// to keepAliveRequests requests or keepAliveSeconds of idleness; further connections wait for a
// worker. Answers that the library makes itself (413, 414, 400) get a JSON error body too.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "app/ApiRouter.h"
#include "app/ServeConfig.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tool {

struct HttpServerOptions {
  ServeListener listener;  // address, port (0: any free port), certificate and key, plain HTTP
  size_t workers = 64;     // threads answering connections, one per open keep-alive connection
  size_t keepAliveRequests = 1000;
  int keepAliveSeconds = 30;
  int readTimeoutSeconds = 10;
  int writeTimeoutSeconds = 30;
  size_t mostHeaderBytes = 16 * 1024;  // the names and values of a request's header fields
  size_t mostBodyBytes = 64 * 1024;    // a request's body
};

class HttpServer {
 public:
  // `router` outlives the server.
  HttpServer(HttpServerOptions options, const ApiRouter* router);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds the listener and serves on a thread of its own; from then on a client that hangs up
  // in the middle of an answer fails that write instead of ending the process (SIGPIPE). Fails with
  // an AppError naming the address and why: plain HTTP on an address other than loopback without
  // allowPlainHttp (a bad value; whatever the caller checked before), a certificate or key that
  // cannot be read or used, an address that cannot be listened on (in use, not this machine's),
  // a second call.
  void Start();
  // The port bound by Start (the one chosen when the listener's port is 0).
  int port() const { return port_; }
  // Lets the answers in flight finish, for up to writeTimeoutSeconds (what is still being sent
  // then is cut), while new requests are answered 503; stops listening; shuts down the keep-alive
  // connections that wait for their next request (the library would wait out their keep-alive
  // time); and joins the threads. A connection accepted whose first request has not come holds
  // this up to readTimeoutSeconds. Called again, or without Start, it does nothing.
  void Stop();

 private:
  void Configure();
  // Answers `request` with its `body` read (within its bound).
  void Serve(const httplib::Request& request, const std::string& body,
             httplib::Response* response) const;
  std::string Where() const;

  HttpServerOptions options_;
  const ApiRouter* router_;
  struct Workers;

  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<Workers> workers_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};  // Stop has begun: new requests are turned away
  std::atomic<bool> listened_{false};  // the serving thread is done
  int port_ = 0;
};

}  // namespace tool
