/*
 * Moves files over plain HTTP/1.1 in pieces, so that a large one is never whole in memory.
 * download_to_file and upload_file wrap the functions that check the URL and headers and then
 * drive one Exchange: connect, send the head, move the body, read the answer. Each step blocks the
 * calling thread. The TransferProgress is the shared state: the transfer writes its stage and
 * counts, progress_text words them, and a cancel seen there ends the running step, after which the
 * wrappers put the cancel text in place of the step's own error.
 */
#include "shell/transfer.hpp"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/util/os_text.hpp"
#include "shell/text.hpp"

namespace kv::shell {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kConnectTime = 15s;
// The server builds the whole archive (or checks the whole upload) before it answers: for a
// large shop that takes minutes. The user can cancel meanwhile.
constexpr auto kAnswerTime = std::chrono::hours(2);
// Once bytes flow, a pause this long means the connection is gone.
constexpr auto kQuietTime = 120s;
// The most a single step of a body moves; the progress count advances once per step.
constexpr std::size_t kPiece = 256 * 1024;
constexpr std::size_t kAnswerKept = 64 * 1024;

constexpr const char* kNoServerText =
    "Tidak dapat terhubung ke server. Pastikan aplikasi Kelvarind berjalan.";
constexpr const char* kNoAnswerText = "Server tidak menjawab. Coba lagi beberapa saat lagi.";
constexpr const char* kCutDownloadText =
    "Sambungan ke server terputus sebelum file selesai diterima. File tidak disimpan.";
constexpr const char* kCutUploadText =
    "Sambungan ke server terputus sebelum file selesai dikirim. Coba lagi.";

struct Address {
  std::string host;
  std::string port = "80";
  std::string authority;  // for the Host header
  std::string target;     // path and query
};

// Digits only (or none), within the port range.
bool valid_port(std::string_view port) {
  // Five digits keep value from overflowing; 99999 still fits and falls to the range test. An
  // empty port passes, and parse_url then keeps the default 80.
  if (port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return port.empty() || (value >= 1 && value <= 65535);
}

Result<Address> parse_url(std::string_view url) {
  auto invalid = [&] { return bad_request("Alamat server tidak valid: " + std::string(url)); };
  constexpr std::string_view kScheme = "http://";
  if (url.size() <= kScheme.size() ||
      strncasecmp(url.data(), kScheme.data(), kScheme.size()) != 0) {
    return invalid();
  }
  // A space or line break would break up the request line or the Host header built from these
  // parts.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return invalid();
  }
  std::string_view rest = url.substr(kScheme.size());
  const std::size_t end = rest.find_first_of("/?#");
  Address out;
  out.authority = std::string(rest.substr(0, end));
  std::string_view target = end == std::string_view::npos ? "/" : rest.substr(end);
  target = target.substr(0, target.find('#'));
  out.target = (target.starts_with('/') ? "" : "/") + std::string(target);
  std::string_view authority = out.authority;
  if (authority.empty() || authority.find('@') != std::string_view::npos) return invalid();
  std::string_view port;
  // An IPv6 address contains colons, so its brackets mark where it ends. The host loses them for
  // the resolver, while the authority keeps them for the Host header.
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return invalid();
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return invalid();
    if (!after.empty()) port = after.substr(1);
  } else {
    // Without a colon the npos position makes the whole authority the host.
    const std::size_t colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty() || !valid_port(port)) return invalid();
  if (!port.empty()) out.port = std::string(port);
  return out;
}

// A header the page may set: a token name, a value without line breaks or NUL.
bool valid_header(const std::string& name, const std::string& value) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7F ||
        std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) !=
            std::string_view::npos) {
      return false;
    }
  }
  // The length 3 is needed because the literal contains a NUL, where a plain C string would end.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// The disk's refusal in the user's words.
std::string disk_error_text(int err) {
  switch (err) {
    case ENOSPC:
      return "ruang disk tidak cukup";
    case EDQUOT:
      return "kuota disk habis";
    case EACCES:
    case EPERM:
      return "tidak ada izin menulis di folder itu";
    case EROFS:
      return "folder itu hanya bisa dibaca";
    default:
      return os_error_text(err);
  }
}

Error save_error(int err) {
  return internal_error("Gagal menyimpan file: " + disk_error_text(err));
}

// One HTTP exchange on its own event loop, run on the calling thread one operation at a time;
// the user's cancel (seen every 100 ms) and each operation's deadline end the one under way.
class Exchange {
 public:
  explicit Exchange(TransferProgress& progress) : progress_(progress), stream_(loop_) {}

  Status open(const Address& address) {
    tcp::resolver resolver(loop_);
    tcp::resolver::results_type found;
    stream_.expires_after(kConnectTime);
    // The lookup belongs to the resolver, not to the stream, so it brings its own cancel; the
    // default one in wait stops only stream operations.
    auto ec = wait(
        [&](auto done) {
          resolver.async_resolve(address.host, address.port,
                                 [&, done](beast::error_code e, tcp::resolver::results_type r) {
                                   found = std::move(r);
                                   done(e);
                                 });
        },
        [&] { resolver.cancel(); });
    if (!ec) {
      // The lookup may give several endpoints; async_connect tries them in turn until one accepts.
      ec = wait([&](auto done) {
        stream_.async_connect(found,
                              [done](beast::error_code e, const tcp::endpoint&) { done(e); });
      });
    }
    return failure(ec, kNoServerText);
  }

  template <class Serializer>
  Status send_head(Serializer& head) {
    stream_.expires_after(kQuietTime);
    return failure(wait([&](auto done) {
                     http::async_write_header(
                         stream_, head, [done](beast::error_code e, std::size_t) { done(e); });
                   }),
                   kCutUploadText);
  }

  // The caller first points the request body at the piece; those bytes must stay in place until
  // this returns.
  template <class Body>
  Status send_piece(http::request_serializer<Body>& serializer) {
    stream_.expires_after(kQuietTime);
    auto ec = wait([&](auto done) {
      http::async_write(stream_, serializer, [done](beast::error_code e, std::size_t) { done(e); });
    });
    // buffer_body reports need_buffer when it has used up the piece and expects another, which is
    // how a step normally ends.
    if (ec == http::error::need_buffer) ec = {};
    return failure(ec, kCutUploadText);
  }

  // Whether the server has answered already, before the request is whole.
  bool answered() {
    // Looks without blocking; a socket error counts as no answer yet.
    beast::error_code ec;
    return buffer_.size() > 0 || stream_.socket().available(ec) > 0;
  }

  template <class Parser>
  Status read_head(Parser& parser, const char* cut_text) {
    stream_.expires_after(kAnswerTime);
    return failure(wait([&](auto done) {
                     http::async_read_header(stream_, buffer_, parser,
                                             [done](beast::error_code e, std::size_t) { done(e); });
                   }),
                   cut_text);
  }

  // The next bytes of the body into `piece`: how many came (0 once the body is whole).
  template <class Parser>
  Result<std::size_t> read_body(Parser& parser, std::vector<char>& piece, const char* cut_text) {
    // async_read_some must not be called on a finished parser, and an answer without a body is
    // finished once its head is read.
    if (parser.is_done()) return std::size_t{0};
    auto& body = parser.get().body();
    // The parser fills piece and lowers body.size by what it stored. With 262144 offered and
    // 200000 left over, 62144 bytes came.
    body.data = piece.data();
    body.size = piece.size();
    stream_.expires_after(kQuietTime);
    auto ec = wait([&](auto done) {
      http::async_read_some(stream_, buffer_, parser,
                            [done](beast::error_code e, std::size_t) { done(e); });
    });
    if (ec == http::error::need_buffer) ec = {};
    if (auto failed = failure(ec, cut_text); !failed) return std::move(failed).error();
    return piece.size() - body.size;
  }

  // The rest of a short answer (a refusal, a JSON reply) whose head was read; its body kept up
  // to kAnswerKept.
  template <class Parser>
  Result<HttpAnswer> read_rest(Parser& parser, const char* cut_text) {
    HttpAnswer answer;
    answer.status = static_cast<int>(parser.get().result_int());
    std::vector<char> piece(64 * 1024);
    for (;;) {
      auto got = read_body(parser, piece, cut_text);
      if (!got) return std::move(got).error();
      // Zero bytes alone do not mean the end, since a step may take in nothing but chunk framing;
      // the parser has to confirm it.
      if (*got == 0 && parser.is_done()) return answer;
      // Once 65536 bytes are kept, room is 0: the rest is still read, so that the answer comes to
      // its end, but dropped.
      const std::size_t room = kAnswerKept - std::min(kAnswerKept, answer.body.size());
      answer.body.append(piece.data(), std::min(*got, room));
    }
  }

  Result<HttpAnswer> read_answer(const char* cut_text) {
    http::response_parser<http::buffer_body> parser;
    // Beast limits the size of a response body by default. The limit is lifted here because
    // read_rest bounds what is kept.
    parser.body_limit(boost::none);
    KV_TRY(read_head(parser, cut_text));
    return read_rest(parser, cut_text);
  }

 private:
  // Runs one operation to its end; a cancel from the user aborts it.
  template <class Start, class Cancel>
  beast::error_code wait(Start&& start, Cancel&& cancel) {
    // After a cancel no further operation is started, so a transfer stops at its next step even if
    // none was running.
    if (progress_.cancelled()) return asio::error::operation_aborted;
    std::optional<beast::error_code> result;
    start([&result](beast::error_code ec) { result = ec; });
    // A loop that ran out of work stays stopped, and without this call run_one_for would return at
    // once without running the new operation.
    loop_.restart();
    bool cancelling = false;
    // The handler writes to the local result, so this function must not return before the handler
    // has run. A cancel therefore only asks the operation to stop, and the loop goes on until it
    // reports.
    while (!result) {
      loop_.run_one_for(100ms);
      if (!result && !cancelling && progress_.cancelled()) {
        cancel();
        cancelling = true;
      }
    }
    return *result;
  }
  template <class Start>
  beast::error_code wait(Start&& start) {
    return wait(std::forward<Start>(start), [this] { stream_.cancel(); });
  }

  // The stage's own text; once connected, a deadline passed means the server went quiet. The
  // caller words a cancel.
  Status failure(const beast::error_code& ec, const char* text) {
    if (!ec) return Ok{};
    // Compares the pointers, not the words: the connect step must pass kNoServerText itself to
    // keep its own text on a timeout.
    if (text != kNoServerText && ec == beast::error::timeout) return bad_request(kNoAnswerText);
    return bad_request(text);
  }

  TransferProgress& progress_;
  // Must be declared before stream_, which is constructed from it and has to be destroyed first.
  asio::io_context loop_;
  beast::tcp_stream stream_;
  // Holds bytes received but not yet parsed. Reading the head may bring in the start of the body,
  // so every read of an answer has to go through this same buffer.
  beast::flat_buffer buffer_;
};

template <class Message>
Status set_headers(Message& message, const Address& address, const HeaderPairs& headers) {
  message.set(http::field::host, address.authority);
  message.set(http::field::user_agent, "Kelvarind");
  // These come after the two defaults, and set replaces a field of the same name, so a given Host
  // or User-Agent wins. upload sets the content length afterwards, so a given one does not.
  for (const auto& [name, value] : headers) {
    if (!valid_header(name, value)) return bad_request("Header tidak valid: " + name);
    message.set(name, value);
  }
  return Ok{};
}

// A cancelled transfer's error, else the error itself.
Error finished_error(Error error, const TransferProgress& progress, const char* cancelled_text) {
  if (progress.cancelled()) return bad_request(cancelled_text);
  return error;
}

// The new file beside the chosen one: a dot name of its own, removed unless it is renamed.
class PartFile {
 public:
  static Result<PartFile> create(const fs::path& target) {
    fs::path dir = target.parent_path();
    // A bare file name has no parent folder; it means the current one.
    if (dir.empty()) dir = ".";
    // In the target's own folder the later rename stays within one file system and can replace the
    // target in one step. "/data/a.zip" gives "/data/.a.zip.XXXXXX", whose last six characters
    // mkostemp fills in.
    std::string name = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return save_error(errno);
    return PartFile(fd, name);
  }
  PartFile(PartFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {
    // A moved-from string need not be empty, and the destructor of the source would delete the
    // file it still names.
    other.path_.clear();
  }
  PartFile& operator=(PartFile&&) = delete;
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  Status write(const char* data, std::size_t size) {
    while (size > 0) {
      // write may take fewer bytes than offered, so the loop goes on from where it stopped; an
      // interrupted call is repeated.
      ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return save_error(errno);
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return Ok{};
  }

  // On the disk, then under the chosen name in one step.
  Status keep_as(const fs::path& target) {
    // mkostemp creates the file readable by its owner alone, hence the new mode. The contents are
    // synced before the rename, so that after a power cut the chosen name does not stand for data
    // that never reached the disk.
    if (::fchmod(fd_, 0644) != 0 || ::fsync(fd_) != 0) return save_error(errno);
    // The descriptor is given up before close, whose failure must not lead the destructor to close
    // the same number again.
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return save_error(errno);
    if (::rename(path_.c_str(), target.c_str()) != 0) return save_error(errno);
    // The file now has its final name; with an empty path the destructor leaves the disk alone.
    path_.clear();
    fs::path dir = target.parent_path();
    // Syncing the folder puts the rename itself on the disk. A failure here is not reported, since
    // the file is already in place.
    int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
      ::fsync(dir_fd);
      ::close(dir_fd);
    }
    return Ok{};
  }

 private:
  PartFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// Every return before keep_as succeeds leaves the target as it was, and the destructor of PartFile
// removes what was written.
Result<HttpAnswer> download(const std::string& url, const HeaderPairs& headers,
                            const fs::path& target, TransferProgress& progress) {
  auto address = parse_url(url);
  if (!address) return std::move(address).error();
  http::request<http::empty_body> request{http::verb::get, address->target, 11};
  KV_TRY(set_headers(request, *address, headers));
  // The connection serves a single exchange, so the server is told to close it.
  request.keep_alive(false);
  // The folder takes the file before the server is asked: a folder the user cannot write
  // refuses at once, not after the server has built the whole archive.
  auto part = PartFile::create(target);
  if (!part) return std::move(part).error();

  Exchange exchange(progress);
  KV_TRY(exchange.open(*address));
  {
    http::request_serializer<http::empty_body> head(request);
    KV_TRY(exchange.send_head(head));
  }
  progress.stage = TransferProgress::Stage::waiting;
  http::response_parser<http::buffer_body> parser;
  // An archive may be larger than Beast's default body limit, which would end the download with an
  // error.
  parser.body_limit(boost::none);
  KV_TRY(exchange.read_head(parser, kCutDownloadText));
  const int status = static_cast<int>(parser.get().result_int());
  // Any other answer is the server's word: nothing is written.
  if (status < 200 || status > 299) return exchange.read_rest(parser, kCutDownloadText);
  // An answer sent in chunks has no Content-Length and leaves total alone; progress_text names a
  // total only when it is above 0.
  if (auto length = parser.content_length()) progress.total = *length;
  progress.stage = TransferProgress::Stage::receiving;
  std::vector<char> piece(kPiece);
  HttpAnswer answer;
  answer.status = status;
  for (;;) {
    auto got = exchange.read_body(parser, piece, kCutDownloadText);
    if (!got) return std::move(got).error();
    if (*got == 0 && parser.is_done()) break;
    KV_TRY(part->write(piece.data(), *got));
    answer.size += *got;
    progress.moved = answer.size;
  }
  // The last moment a cancel keeps the file from being kept.
  if (progress.cancelled()) return bad_request(kCutDownloadText);
  KV_TRY(part->keep_as(target));
  progress.stage = TransferProgress::Stage::done;
  return answer;
}

Result<HttpAnswer> upload(const std::string& url, const HeaderPairs& headers,
                          const std::string& path, TransferProgress& progress) {
  auto read_failed = [](int err) {
    return bad_request("Gagal membaca file: " + os_error_text(err));
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return read_failed(errno);
  // Closes the file on each return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return read_failed(errno);
  // The content length is announced before the first byte is read, and only a regular file has a
  // size that can be relied on for that.
  if (!S_ISREG(info.st_mode)) return read_failed(EINVAL);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  auto address = parse_url(url);
  if (!address) return std::move(address).error();

  http::request<http::buffer_body> request{http::verb::post, address->target, 11};
  KV_TRY(set_headers(request, *address, headers));
  request.keep_alive(false);
  request.content_length(size);
  // No data with more set tells the serializer that the body follows later; an empty file has
  // nothing to follow.
  request.body().data = nullptr;
  request.body().more = size > 0;
  progress.total = size;

  Exchange exchange(progress);
  KV_TRY(exchange.open(*address));
  http::request_serializer<http::buffer_body> serializer(request);
  KV_TRY(exchange.send_head(serializer));
  progress.stage = TransferProgress::Stage::sending;
  std::vector<char> piece(kPiece);
  std::uint64_t sent = 0;
  while (sent < size) {
    // A refusal of the head comes before the body is read: it is the answer.
    if (exchange.answered()) return exchange.read_answer(kCutUploadText);
    // Never asks for more than the announced size, so a file that grows meanwhile is sent up to
    // its old end. One that shrank gives 0 bytes too early, which is an error because the
    // announced length can no longer be met.
    ssize_t n = ::read(fd, piece.data(),
                       static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - sent)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return read_failed(errno);
    if (n == 0) return bad_request("Gagal membaca file: file berubah saat dikirim");
    sent += static_cast<std::uint64_t>(n);
    request.body().data = piece.data();
    request.body().size = static_cast<std::size_t>(n);
    // False on the last piece completes the body. A file of 600000 bytes goes out as 262144,
    // 262144 and 75712, with more false only for the third.
    request.body().more = sent < size;
    if (auto written = exchange.send_piece(serializer); !written) {
      // The server may have answered and stopped reading; its answer says why.
      if (!progress.cancelled()) {
        // If no answer can be read either, the error of the write is returned below.
        if (auto answer = exchange.read_answer(kCutUploadText)) return answer;
      }
      return std::move(written).error();
    }
    progress.moved = sent;
  }
  // An empty file never enters the loop, so the serializer is brought to its end here.
  if (size == 0) KV_TRY(exchange.send_piece(serializer));
  progress.stage = TransferProgress::Stage::waiting;
  auto answer = exchange.read_answer(kCutUploadText);
  // Set whether or not an answer came; the returned Result tells which.
  progress.stage = TransferProgress::Stage::done;
  return answer;
}

}  // namespace

// Divides by 1024 until the value is below 1024 or the unit is TB: 1536 gives "1,5 KB" and
// 5368709120 gives "5,0 GB". Below 1024 the exact count is shown.
std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  std::string out = text;
  // Indonesian uses a decimal comma. Under a locale where snprintf already writes one, no dot is
  // found and the text stays.
  if (auto dot = out.find('.'); dot != std::string::npos) out[dot] = ',';
  return out;
}

std::string progress_text(const TransferProgress& progress) {
  switch (progress.stage.load()) {
    case TransferProgress::Stage::connecting:
      return "Menghubungi server...";
    case TransferProgress::Stage::waiting:
      // Both directions pass through this stage: a download waits before any byte has moved, an
      // upload after its file was sent.
      return progress.moved > 0 ? "Menunggu jawaban server..."
                                : "Menunggu server menyiapkan file...";
    case TransferProgress::Stage::sending:
    case TransferProgress::Stage::receiving:
    case TransferProgress::Stage::done: {
      std::string text = size_text(progress.moved);
      if (progress.total > 0) text += " dari " + size_text(progress.total);
      return text;
    }
  }
  return "";
}

Result<HttpAnswer> download_to_file(const std::string& url, const HeaderPairs& headers,
                                    const std::string& target, TransferProgress& progress) {
  auto answer = download(url, headers, target, progress);
  // A refusal by the server is an answer too, so callers must look at its status. A cancel that
  // comes after the answer no longer changes the outcome.
  if (answer) return answer;
  return finished_error(std::move(answer).error(), progress, "Penyimpanan dibatalkan");
}

Result<HttpAnswer> upload_file(const std::string& url, const HeaderPairs& headers,
                               const std::string& path, TransferProgress& progress) {
  auto answer = upload(url, headers, path, progress);
  if (answer) return answer;
  return finished_error(std::move(answer).error(), progress, kSendCancelledText);
}

}  // namespace kv::shell
