// The options of a server's listening socket.
#pragma once

namespace dvr {

// Lets the listening socket `socket` bind an address whose earlier connections are still closing
// (SO_REUSEADDR), and nothing more: an address where another socket listens stays refused, so
// that two servers never share a port (no SO_REUSEPORT). False when the option cannot be set.
bool SetListenSocketOptions(int socket);

}  // namespace dvr
