#include "platform/ListenSocket.h"

#include <sys/socket.h>

namespace dvr {

bool SetListenSocketOptions(int socket) {
  const int yes = 1;
  return ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes)) == 0;
}

}  // namespace dvr
