// The server's connections send each write at once (TCP_NODELAY): an answer leaves in more than
// one write, its head and then its body, and a kept-alive connection that held the second back
// for the client's delayed acknowledgement would add tens of milliseconds to every answer after
// the first.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "app/ApiRouter.h"
#include "app/HttpServer.h"

namespace {

// The port of a socket's own end or of its peer; 0 when the descriptor is no TCP socket of IPv4.
int PortOf(int fd, bool peer) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  const int got = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                       : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  if (got != 0 || address.sin_family != AF_INET) return 0;
  return ntohs(address.sin_port);
}

// The descriptor of this process that is the server's end of the connection from the client's
// port `clientPort` to the server's port `serverPort`, waiting at most 5 s for the server to take
// it; nothing when it never does.
std::optional<int> ServerEnd(int serverPort, int clientPort) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    for (int fd = 0; fd < 4096; ++fd)
      if (PortOf(fd, false) == serverPort && PortOf(fd, true) == clientPort) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

TEST(HttpServerNoDelayTest, TheServersEndOfAConnectionSendsEachWriteAtOnce) {
  tool::ApiRouter router({}, tool::ApiLimits{}, nullptr);
  tool::HttpServerOptions options;
  options.listener.address = "127.0.0.1";
  options.listener.port = 0;
  tool::HttpServer server(options, &router);
  server.Start();

  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(server.port()));
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::optional<int> end = ServerEnd(server.port(), PortOf(client, false));
  ASSERT_TRUE(end.has_value()) << "the server took no connection";
  int noDelay = 0;
  socklen_t length = sizeof noDelay;
  ASSERT_EQ(::getsockopt(*end, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
  EXPECT_NE(noDelay, 0);
  ::close(client);
  server.Stop();
}

}  // namespace
