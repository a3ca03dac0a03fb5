// Test support: one TCP connection to the server, driven byte by byte, for what an HTTP client
// library hides (requests without a body, keep-alive, early answers, connection close).
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace kvtest {

struct RawResponse {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(const std::string& name) const;
};

class RawConnection {
 public:
  explicit RawConnection(int port);
  // From a source address of the loopback range (e.g. "127.0.0.2"), to look like another client.
  RawConnection(int port, const std::string& from_address);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Sends all bytes; false when the peer stopped taking them.
  bool send(const std::string& bytes);
  // Reads one response (head and Content-Length or chunked body); none on timeout or close
  // before its end.
  // `head_request`: the answer to HEAD carries no body whatever its Content-Length says.
  std::optional<RawResponse> read_response(
      std::chrono::milliseconds timeout = std::chrono::seconds(60), bool head_request = false);
  // True when the peer closed (or reset) the connection within the timeout and sent nothing
  // more before that.
  bool closed_by_peer(std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  int fd_ = -1;
  std::string pending_;
};

}  // namespace kvtest
