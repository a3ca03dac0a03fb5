/*
 * Lets a second start reach the window already running on the same folder. Both sides compute the
 * same socket name with address_of; the running side binds it and takes connections, the second
 * start only connects. No bytes are exchanged: the connection itself is the request.
 */
#include "shell/single_window.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

namespace kv::shell {

namespace {

// The socket's abstract name: the user and a hash of the folder's canonical path, so that both
// programs find the same name however the folder was reached.
sockaddr_un address_of(const std::filesystem::path& data_dir, socklen_t& length) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::weakly_canonical(data_dir, ec);
  // A folder that cannot be made canonical still gets a name, from the path as given.
  if (ec) dir = data_dir;
  std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a
  for (const unsigned char c : dir.string()) {
    hash = (hash ^ c) * 1099511628211ULL;
  }
  // The longest name has 17 + 10 + 1 + 16 = 44 characters, which fits here and in sun_path.
  char name[96];
  const int n =
      std::snprintf(name, sizeof name, "kelvarind-window-%u-%016llx",
                    static_cast<unsigned>(::getuid()), static_cast<unsigned long long>(hash));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A leading zero byte: the abstract namespace, no file.
  std::memcpy(addr.sun_path + 1, name, static_cast<std::size_t>(n));
  // An abstract name is exactly the bytes the length covers, zeros included, so the length stops
  // after the n characters.
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return addr;
}

}  // namespace

int listen_for_second_starts(const std::filesystem::path& data_dir) {
  socklen_t length = 0;
  const sockaddr_un addr = address_of(data_dir, length);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // bind also fails while another socket holds the name.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool take_show_request(int listening) {
  const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  ucred peer{};
  socklen_t size = sizeof peer;
  // Abstract sockets have no file permissions, so the user id the kernel reports for the peer is
  // compared instead.
  const bool ours =
      ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
  ::close(fd);
  return ours;
}

bool ask_running_window_to_show(const std::filesystem::path& data_dir) {
  socklen_t length = 0;
  const sockaddr_un addr = address_of(data_dir, length);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // connect succeeds once the connection is queued; the window may not have accepted it yet.
  const bool asked = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0;
  ::close(fd);
  return asked;
}

}  // namespace kv::shell
