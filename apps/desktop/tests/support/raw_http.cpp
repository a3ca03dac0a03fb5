/*
 * Drives a blocking TCP socket by hand and cuts HTTP responses out of the byte stream. Received
 * bytes collect in pending_, and read_response removes one response from its front, so what
 * arrives early waits for the next call. One deadline, set when a call begins, covers all of its
 * waits. When a body stops halfway, its head has already been removed, so reading on from the same
 * connection would start in the wrong place.
 */
#include "support/raw_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace kvtest {

// Steps from line break to line break, which skips the status line. The last header has no line
// break after it, because read_response cuts the head before the blank line, so it runs to the end
// of the text.
std::optional<std::string> RawResponse::header(const std::string& name) const {
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    std::size_t start = at + 2;
    std::size_t end = head.find("\r\n", start);
    std::string line =
        head.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::size_t colon = line.find(':');
    // The colon must sit right after the name; otherwise "Content" would match "Content-Length".
    if (colon != std::string::npos && colon == name.size() &&
        strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
      std::size_t v = line.find_first_not_of(' ', colon + 1);
      return v == std::string::npos ? "" : line.substr(v);
    }
    at = end;
  }
  return std::nullopt;
}

RawConnection::RawConnection(int port) : RawConnection(port, "") {}

RawConnection::RawConnection(int port, const std::string& from_address) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (!from_address.empty()) {
    // The port stays 0, so the system picks a free source port.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (inet_pton(AF_INET, from_address.c_str(), &from.sin_addr) != 1 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  // Small writes go out at once instead of being held back to be merged, which matters when a test
  // sends a request in pieces.
  int yes = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) close(fd_);
}

bool RawConnection::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error return instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

// Reads what is there within the deadline: >0 bytes, 0 on orderly close, -1 on timeout/error.
ssize_t read_some(int fd, std::string& into, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // A negative timeout would make poll wait without limit, so a deadline that has passed returns
  // first.
  if (left.count() < 0) return -1;
  pollfd pfd{fd, POLLIN, 0};
  if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return -1;
  char buf[65536];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  if (n > 0) into.append(buf, static_cast<std::size_t>(n));
  return n;
}

}  // namespace

std::optional<RawResponse> RawConnection::read_response(std::chrono::milliseconds timeout,
                                                        bool head_request) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (read_some(fd_, pending_, deadline) <= 0) return std::nullopt;
  }
  RawResponse res;
  res.head = pending_.substr(0, end);
  pending_.erase(0, end + 4);
  // In "HTTP/1.1 200 OK" the first space is at 8, so reading starts at 9 and stops after 200.
  res.status = std::atoi(res.head.c_str() + res.head.find(' ') + 1);
  if (!head_request &&
      strcasecmp(res.header("Transfer-Encoding").value_or("").c_str(), "chunked") == 0) {
    // Chunks without extensions or trailers, as the server writes them.
    for (;;) {
      std::size_t line_end;
      while ((line_end = pending_.find("\r\n")) == std::string::npos) {
        if (read_some(fd_, pending_, deadline) <= 0) return std::nullopt;
      }
      std::size_t size = std::strtoull(pending_.c_str(), nullptr, 16);
      // For "5\r\nhello\r\n" line_end is 1, so 1 + 2 + 5 + 2 = 10 bytes are needed and the data
      // starts at 3. The closing "0\r\n\r\n" takes 5 bytes and ends the body.
      while (pending_.size() < line_end + 2 + size + 2) {
        if (read_some(fd_, pending_, deadline) <= 0) return std::nullopt;
      }
      res.body.append(pending_, line_end + 2, size);
      pending_.erase(0, line_end + 2 + size + 2);
      if (size == 0) return res;
    }
  }
  // A missing Content-Length counts as an empty body; the connection is not read until it closes.
  std::size_t length =
      head_request ? 0
                   : std::strtoull(res.header("Content-Length").value_or("0").c_str(), nullptr, 10);
  while (pending_.size() < length) {
    if (read_some(fd_, pending_, deadline) <= 0) return std::nullopt;
  }
  res.body = pending_.substr(0, length);
  pending_.erase(0, length);
  return res;
}

bool RawConnection::closed_by_peer(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string more;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd pfd{fd_, POLLIN, 0};
    if (left.count() < 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    // Bytes left over in pending_ count as sent too, so a response nobody read makes this false.
    if (n <= 0) return pending_.empty() && more.empty();
    more.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace kvtest
