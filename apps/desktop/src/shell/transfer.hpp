// Files between the disk and the API server for the page, streamed in pieces between the
// socket and the file: the page hands the shell an address and its headers, never the bytes.
// Plain HTTP only (the server speaks nothing else); the window shows the progress and may
// cancel.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/util/result.hpp"

namespace kv::shell {

inline constexpr const char* kSendCancelledText = "Pengiriman dibatalkan";

// Shared between the transfer's thread and the window's: how far it is, and the user's cancel.
class TransferProgress {
 public:
  enum class Stage { connecting, sending, waiting, receiving, done };
  std::atomic<Stage> stage{Stage::connecting};
  std::atomic<std::uint64_t> moved{0};
  std::atomic<std::uint64_t> total{0};  // 0 while unknown
  void cancel() { cancelled_ = true; }
  bool cancelled() const { return cancelled_; }

 private:
  std::atomic<bool> cancelled_{false};
};

// What the progress shows, in the user's words: "12,3 MB dari 1,2 GB", "Menunggu server...".
std::string progress_text(const TransferProgress& progress);
// "512 B", "1,5 KB", "12,3 MB", "1,2 GB".
std::string size_text(std::uint64_t bytes);

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// The server's answer: a status and, for any answer but a file written, its body (at most
// 64 KiB of it). `size` is the bytes written to the file.
struct HttpAnswer {
  int status = 0;
  std::string body;
  std::uint64_t size = 0;
};

// GET `url`. A 2xx answer's body is written to a new file beside `target` and renamed over it
// once it is whole and on the disk; any other answer is given back and nothing is written. On
// a failure (the connection, the disk, a reply cut short, a cancel) no file is left under the
// chosen name and an earlier file there is kept. A cancel seen before the rename is a cancel;
// the connection closes at once, which tells the server to stop making the file.
Result<HttpAnswer> download_to_file(const std::string& url, const HeaderPairs& headers,
                                    const std::string& target, TransferProgress& progress);

// POST the file at `path` as the body (its length known before the first byte). An answer the
// server gives before the whole body is sent (a refusal of its head) is given back as well. A
// cancel closes the connection at once, whatever stage it comes at; the server may still have
// kept the whole body by then (the caller takes that back).
Result<HttpAnswer> upload_file(const std::string& url, const HeaderPairs& headers,
                               const std::string& path, TransferProgress& progress);

}  // namespace kv::shell
