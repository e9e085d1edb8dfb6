#include "platform/ListenSocket.h"

#include <dirent.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

namespace dvr {
namespace {

// The numeric address and port of `address`; none when it is not an internet address.
std::optional<std::pair<std::string, int>> NumericEnd(const sockaddr_storage& address,
                                                      socklen_t length) {
  if (address.ss_family != AF_INET && address.ss_family != AF_INET6) return std::nullopt;
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof(host), port,
                    sizeof(port), NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return std::nullopt;
  return std::make_pair(std::string(host), std::atoi(port));
}

// The two ends of the connected socket `fd`; none when it is not one.
std::optional<TcpConnection> EndsOf(int fd) {
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t localLength = sizeof(local);
  socklen_t peerLength = sizeof(peer);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
    return std::nullopt;
  const auto localEnd = NumericEnd(local, localLength);
  const auto peerEnd = NumericEnd(peer, peerLength);
  if (!localEnd || !peerEnd) return std::nullopt;
  return TcpConnection{localEnd->first, localEnd->second, peerEnd->first, peerEnd->second};
}

}  // namespace

bool SetListenSocketOptions(int socket) {
  const int yes = 1;
  return ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes)) == 0;
}

int ShutDownConnections(const std::vector<TcpConnection>& connections) {
  if (connections.empty()) return 0;
  std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir("/proc/self/fd"), ::closedir);
  if (!folder) return 0;
  std::vector<int> fds;
  while (const dirent* entry = ::readdir(folder.get()))
    if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') fds.push_back(std::atoi(entry->d_name));
  int shut = 0;
  for (int fd : fds) {
    const std::optional<TcpConnection> ends = EndsOf(fd);
    if (!ends || std::find(connections.begin(), connections.end(), *ends) == connections.end())
      continue;
    if (::shutdown(fd, SHUT_RDWR) == 0) ++shut;
  }
  return shut;
}

}  // namespace dvr
