// A server's sockets: the options of its listening socket, and the end of its connections when
// it stops.
#pragma once

#include <string>
#include <vector>

namespace dvr {

// Lets the listening socket `socket` bind an address whose earlier connections are still closing
// (SO_REUSEADDR), and nothing more: an address where another socket listens stays refused, so
// that two servers never share a port (no SO_REUSEPORT). False when the option cannot be set.
bool SetListenSocketOptions(int socket);

// One TCP connection by its two ends, the addresses as numeric text ("127.0.0.1", "::1").
struct TcpConnection {
  std::string localAddress;
  int localPort = 0;
  std::string peerAddress;
  int peerPort = 0;
  bool operator==(const TcpConnection&) const = default;
};

// Shuts down both ways each socket of this process that is one of `connections`, so that whoever
// waits on it sees its end; a connection that is no longer open is passed over (no other socket
// has its two ends). Returns the sockets shut down.
int ShutDownConnections(const std::vector<TcpConnection>& connections);

}  // namespace dvr
