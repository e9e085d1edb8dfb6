#include "app/HttpServer.h"

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "app/AppError.h"
#include "app/ByteRange.h"
#include "platform/ListenSocket.h"
#include "platform/Terminal.h"

namespace tool {
namespace {

// The most bytes of a large body read and sent at once.
constexpr size_t kMostPieceBytes = 64 * 1024;
// How long Start waits for the serving thread to be listening.
constexpr auto kMostStartWait = std::chrono::seconds(10);

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), Lower);
  return text;
}

// The query of a request target ("/path?a=1&b=%20"), decoded, in its order; a piece without "="
// is a parameter with an empty value.
ApiFields QueryOf(const std::string& target) {
  ApiFields query;
  const size_t mark = target.find('?');
  if (mark == std::string::npos) return query;
  std::string_view rest(target);
  rest.remove_prefix(mark + 1);
  rest = rest.substr(0, rest.find('#'));
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (piece.empty()) continue;
    const size_t equals = piece.find('=');
    const std::string name(piece.substr(0, equals));
    const std::string value(equals == std::string_view::npos ? std::string_view()
                                                             : piece.substr(equals + 1));
    query.emplace_back(httplib::detail::decode_url(name, true),
                       httplib::detail::decode_url(value, true));
  }
  return query;
}

// The bytes the request's header fields took ("name: value\r\n" each).
size_t HeaderBytes(const httplib::Request& request) {
  size_t bytes = 0;
  for (const auto& [name, value] : request.headers) bytes += name.size() + value.size() + 4;
  return bytes;
}

ApiRequest ApiRequestOf(const httplib::Request& request) {
  ApiRequest out;
  out.method = request.method;
  out.path = request.path;
  out.query = QueryOf(request.target);
  for (const auto& [name, value] : request.headers)
    out.headers.emplace_back(LowerCase(name), value);
  return out;
}

// The part of a large answer's body that the request asks for: a byte range only of a whole
// answer (200), and not when the request makes it conditional on a validator (If-Range), since
// these answers carry none.
ByteRange RangeOf(const httplib::Request& request, const ApiAnswer& answer, uint64_t size) {
  if (answer.status != 200 || !request.has_header("Range") || request.has_header("If-Range"))
    return ByteRange{};
  return AskedRange(request.get_header_value("Range"), size);
}

// Sends bytes [first, first + length) of `body` as the answer's body, in pieces.
void SendPart(std::shared_ptr<ApiBody> body, uint64_t first, uint64_t length,
              const std::string& contentType, httplib::Response* response) {
  response->set_content_provider(
      static_cast<size_t>(length), contentType,
      [body = std::move(body), first](size_t offset, size_t left, httplib::DataSink& sink) {
        const size_t piece = std::min(left, kMostPieceBytes);
        std::string bytes;
        if (!body->Read(first + offset, piece, &bytes) || bytes.size() != piece) return false;
        return sink.write(bytes.data(), bytes.size());
      });
}

void SendLarge(const httplib::Request& request, ApiAnswer answer, httplib::Response* response) {
  const uint64_t size = answer.large->size();
  response->set_header("Accept-Ranges", "bytes");
  const ByteRange range = RangeOf(request, answer, size);
  switch (range.kind) {
    case ByteRange::Kind::kUnsatisfiable:
      response->status = 416;
      response->set_header("Content-Range", range.ContentRange(size));
      return;
    case ByteRange::Kind::kPart:
      response->status = 206;
      response->set_header("Content-Range", range.ContentRange(size));
      SendPart(std::move(answer.large), range.first, range.length, answer.contentType, response);
      return;
    case ByteRange::Kind::kWhole:
      break;
  }
  if (size == 0) {
    response->set_content("", answer.contentType);
  } else {
    SendPart(std::move(answer.large), 0, size, answer.contentType, response);
  }
}

// Keeps `ticket` until the library has sent the answer and lets its response go. The releaser
// of a response's content is the one thing of it that lives that long, whether it has a content
// provider or not; these answers set none of their own.
void KeepUntilSent(std::shared_ptr<void> ticket, httplib::Response* response) {
  response->content_provider_resource_releaser_ = [ticket = std::move(ticket)](bool) {};
}

void Send(const httplib::Request& request, ApiAnswer answer, httplib::Response* response) {
  response->status = answer.status;
  // A browser takes an answer for what its Content-Type says, never for what it looks like.
  response->set_header("X-Content-Type-Options", "nosniff");
  for (const auto& [name, value] : answer.headers) response->set_header(name, value);
  if (answer.large) {
    SendLarge(request, std::move(answer), response);
  } else {
    response->set_content(std::move(answer.body), answer.contentType);
  }
}

// The JSON error body of an answer that the library makes itself (an empty body of status 400 and
// above): a request it could not parse or would not take.
httplib::Server::HandlerResponse LibraryError(const httplib::Request&,
                                              httplib::Response& response) {
  // A range that is unsatisfiable has no body; an answer with one is the router's.
  if (response.status == 416 || !response.body.empty() || response.content_provider_)
    return httplib::Server::HandlerResponse::Unhandled;
  const char* message = "the request was refused";
  switch (response.status) {
    case 400:
      message = "the request is malformed";
      break;
    case 404:
      message = "no such route";
      break;
    case 413:
      message = "the request's body is too large";
      break;
    case 414:
      message = "the request's target is too long";
      break;
    default:
      break;
  }
  response.set_content(ErrorAnswer(response.status, "", message).body, "application/json");
  return httplib::Server::HandlerResponse::Handled;
}

}  // namespace

// The connection each worker thread serves, and whether it is answering: a worker waiting for
// its connection's next request is idle, and Stop shuts its connection down rather than wait.
struct HttpServer::Workers {
  struct Worker {
    dvr::TcpConnection connection;
    int answering = 0;
  };
  // Marks the worker answering `request` until the ticket goes (with the answer, once sent).
  struct Ticket {
    Ticket(Workers* of, std::thread::id by) : workers(of), thread(by) {}
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    Workers* workers;
    std::thread::id thread;
    ~Ticket() {
      std::lock_guard<std::mutex> hold(workers->mutex);
      --workers->byThread[thread].answering;
    }
  };

  std::shared_ptr<Ticket> Answering(const httplib::Request& request) {
    std::lock_guard<std::mutex> hold(mutex);
    Worker& worker = byThread[std::this_thread::get_id()];
    worker.connection = {request.local_addr, request.local_port, request.remote_addr,
                         request.remote_port};
    ++worker.answering;
    return std::make_shared<Ticket>(this, std::this_thread::get_id());
  }

  // The answers being worked on or sent.
  int Answering() {
    std::lock_guard<std::mutex> hold(mutex);
    int answering = 0;
    for (const auto& [thread, worker] : byThread) answering += worker.answering;
    return answering;
  }

  std::vector<dvr::TcpConnection> IdleConnections() {
    std::lock_guard<std::mutex> hold(mutex);
    std::vector<dvr::TcpConnection> idle;
    for (const auto& [thread, worker] : byThread)
      if (worker.answering == 0) idle.push_back(worker.connection);
    return idle;
  }

  std::mutex mutex;
  std::map<std::thread::id, Worker> byThread;  // at most one per worker thread
};

HttpServer::HttpServer(HttpServerOptions options, const ApiRouter* router)
    : options_(std::move(options)), router_(router), workers_(std::make_unique<Workers>()) {}

HttpServer::~HttpServer() { Stop(); }

std::string HttpServer::Where() const {
  const std::string& address = options_.listener.address;
  const bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(options_.listener.port);
}

void HttpServer::Start() {
  if (server_) Fail("listener " + Where() + ": the server was started already");
  const ServeListener& listener = options_.listener;
  if (!listener.Tls() && !listener.allowPlainHttp && !IsLoopbackAddress(listener.address))
    FailValue("listener " + Where() +
              ": plain HTTP only on loopback; name a TLS certificate and key, or allow plain "
              "HTTP explicitly");
  if (listener.Tls()) {
    for (const std::string* file : {&listener.certificateFile, &listener.keyFile})
      if (file->empty() || !std::ifstream(*file).is_open())
        Fail("listener " + Where() + ": cannot read the TLS " +
             (file == &listener.keyFile ? "key " : "certificate ") + *file);
    server_ = std::make_unique<httplib::SSLServer>(listener.certificateFile.c_str(),
                                                   listener.keyFile.c_str());
    if (!server_->is_valid())
      Fail("listener " + Where() + ": the TLS certificate " + listener.certificateFile +
           " and key " + listener.keyFile +
           " cannot be used (not PEM, or the key is not the certificate's)");
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  Configure();
  // A client that hangs up in the middle of an answer fails that write, not the process.
  dvr::IgnoreBrokenPipes();

  errno = 0;
  if (listener.port == 0) {
    port_ = server_->bind_to_any_port(listener.address);
  } else {
    port_ = server_->bind_to_port(listener.address, listener.port) ? listener.port : -1;
  }
  if (port_ < 0) {
    const int cause = errno;
    port_ = 0;
    Fail("listener " + Where() + ": cannot listen: " +
         (cause != 0 ? std::string(std::strerror(cause))
                     : std::string("the address is not one of this machine's")));
  }
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    listened_ = true;
  });
  // Stop() stops only a server that is running, so Start returns once it is.
  const auto deadline = std::chrono::steady_clock::now() + kMostStartWait;
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server_->is_running()) {
    server_->stop();
    thread_.detach();
    Fail("listener " + Where() + ": the server did not start");
  }
}

void HttpServer::Configure() {
  const size_t workers = std::max<size_t>(options_.workers, 1);
  server_->new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_max_count(std::max<size_t>(options_.keepAliveRequests, 1));
  server_->set_keep_alive_timeout(options_.keepAliveSeconds);
  server_->set_read_timeout(options_.readTimeoutSeconds);
  server_->set_write_timeout(options_.writeTimeoutSeconds);
  server_->set_payload_max_length(options_.mostBodyBytes);
  server_->set_error_handler(httplib::Server::HandlerWithResponse(LibraryError));

  server_->set_socket_options([](socket_t socket) { dvr::SetListenSocketOptions(socket); });

  const auto serve = [this](const httplib::Request& request, httplib::Response& response) {
    const auto ticket = workers_->Answering(request);
    Serve(request, request.body, &response);
    KeepUntilSent(ticket, &response);
  };
  const auto serveWithBody = [this](const httplib::Request& request, httplib::Response& response,
                                    const httplib::ContentReader& reader) {
    const auto ticket = workers_->Answering(request);
    // A request that gives neither its body's length nor chunks has no body (curl -X POST).
    if (!request.has_header("Content-Length") && !request.has_header("Transfer-Encoding")) {
      Serve(request, "", &response);
      KeepUntilSent(ticket, &response);
      return;
    }
    std::string body;
    bool tooLarge = false;
    const bool read = reader([&](const char* data, size_t length) {
      tooLarge = length > options_.mostBodyBytes - body.size();
      if (tooLarge) return false;
      body.append(data, length);
      return true;
    });
    if (!read) {
      // The rest of the body is still on the connection: it cannot serve another request.
      const bool refused = tooLarge || response.status == 413;
      Send(request,
           refused ? ErrorAnswer(413, "", "the request's body is too large")
                   : ErrorAnswer(400, "", "the request's body could not be read"),
           &response);
      response.set_header("Connection", "close");
    } else {
      Serve(request, body, &response);
    }
    KeepUntilSent(ticket, &response);
  };
  // Every path of every method the library knows reaches the router (GET also serves HEAD);
  // a body is read here, within its bound, whether its length is given or it comes in chunks.
  const std::string any = "[\\s\\S]*";
  server_->Get(any, serve);
  server_->Post(any, serveWithBody).Post(any, serve);
  server_->Put(any, serveWithBody).Put(any, serve);
  server_->Patch(any, serveWithBody).Patch(any, serve);
  server_->Delete(any, serveWithBody).Delete(any, serve);
  server_->Options(any, serve);
}

void HttpServer::Serve(const httplib::Request& request, const std::string& body,
                       httplib::Response* response) const {
  // Byte ranges are answered here, and only for large answers: the library's own handling
  // applies them to every body, error answers included, without keeping them within the body.
  // The request is the library's own non-const object, handed here as const.
  const_cast<httplib::Request&>(request).ranges.clear();
  if (stopping_) {
    ApiAnswer answer = ErrorAnswer(503, "", "the server is stopping");
    answer.headers.emplace_back("Retry-After", "5");
    answer.headers.emplace_back("Connection", "close");
    Send(request, std::move(answer), response);
    return;
  }
  if (HeaderBytes(request) > options_.mostHeaderBytes) {
    Send(request, ErrorAnswer(431, "", "the request's header fields are too large"), response);
    return;
  }
  ApiRequest asked = ApiRequestOf(request);
  asked.body = body;
  Send(request, router_->Answer(std::move(asked)), response);
}

void HttpServer::Stop() {
  if (!thread_.joinable()) return;
  // The library cuts the answers it is still sending when it stops: first let them finish,
  // while new requests are turned away. The library waits out the keep-alive time of each idle
  // connection before its workers end: shut those down instead, again as more answers finish.
  stopping_ = true;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options_.writeTimeoutSeconds);
  while (workers_->Answering() > 0 && std::chrono::steady_clock::now() < deadline) {
    dvr::ShutDownConnections(workers_->IdleConnections());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  server_->stop();
  while (!listened_) {
    dvr::ShutDownConnections(workers_->IdleConnections());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  thread_.join();
}

}  // namespace tool
