#include "core/backup/restore_upload.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/backup/archive.hpp"
#include "core/catalogue/image_base64.hpp"
#include "core/http/decode.hpp"
#include "core/util/base64.hpp"
#include "core/util/text.hpp"

namespace kv::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 4 * 1024 * 1024;  // a multiple of four base64 symbols
constexpr std::string_view kBase64Lead = "Data backup tidak valid: ";

Error errno_error(const fs::path& path) {
  return internal_error(path.string() + ": " + std::strerror(errno));
}

// The base64 text of an upload, read in pieces wherever it lies.
class Text {
 public:
  Text(const ArchiveText& text, const BodyBytes& source) : text_(text), source_(source) {}
  std::uint64_t size() const { return text_.small ? text_.small->size() : text_.length; }
  bool read(std::uint64_t offset, std::size_t length, std::string& out) const {
    if (!text_.small) return source_.read(text_.begin + offset, length, out);
    out.assign(*text_.small, static_cast<std::size_t>(offset),
               static_cast<std::size_t>(std::min<std::uint64_t>(length, size() - offset)));
    return true;
  }

 private:
  const ArchiveText& text_;
  const BodyBytes& source_;
};

Error base64_error(const Base64Fault& fault, std::uint64_t shift) {
  return bad_request(std::string(kBase64Lead) + catalogue::base64_fault_reason(fault, shift));
}

constexpr std::uint8_t kInvalid = 0xFF;
constexpr std::array<std::uint8_t, 256> kTable = [] {
  constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  return t;
}();

// Strict standard base64 into `fd`, with the very faults (and offsets) of kv::base64_decode on
// the whole text: its leading check of a lone stray last byte, the body of full quads, then
// the last quad decoded by it.
Status decode_into(const Text& text, int fd, const fs::path& file) {
  const std::uint64_t n = text.size();
  const std::uint64_t rem = n % 4;
  std::string piece;
  if (rem == 1) {
    if (!text.read(n - 1, 1, piece) || piece.size() != 1) return internal_error("baca gagal");
    if (piece[0] != '=' && kTable[static_cast<unsigned char>(piece[0])] == kInvalid) {
      return base64_error(
          {Base64Fault::Kind::invalid_symbol, static_cast<unsigned char>(piece[0]), n - 1}, 0);
    }
  }
  std::uint64_t body = n - rem;
  body = rem == 0 ? (body >= 4 ? body - 4 : 0) : body;
  std::string out;
  for (std::uint64_t at = 0; at < body; at += piece.size()) {
    if (!text.read(at, static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, body - at)),
                   piece) ||
        piece.empty()) {
      return internal_error("Gagal membaca isi permintaan");
    }
    out.resize(piece.size() / 4 * 3);
    char* o = out.data();
    for (std::size_t i = 0; i < piece.size(); i += 4) {
      std::uint32_t quad = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        std::uint8_t m = kTable[static_cast<unsigned char>(piece[i + k])];
        if (m == kInvalid) {
          return base64_error({Base64Fault::Kind::invalid_symbol,
                               static_cast<unsigned char>(piece[i + k]), at + i + k},
                              0);
        }
        quad = (quad << 6) | m;
      }
      *o++ = static_cast<char>(quad >> 16);
      *o++ = static_cast<char>(quad >> 8);
      *o++ = static_cast<char>(quad);
    }
    if (!write_all(fd, out.data(), out.size())) return errno_error(file);
  }
  if (!text.read(body, static_cast<std::size_t>(n - body), piece)) {
    return internal_error("Gagal membaca isi permintaan");
  }
  Base64Decoded tail = base64_decode(piece);
  if (!tail) return base64_error(*tail.fault, body);
  if (!write_all(fd, tail.bytes.data(), tail.bytes.size())) return errno_error(file);
  return Ok{};
}

// The one upload being received, if any. A claim's `withdrawn` is read and written under the
// slot's lock; a withdrawn claim (or one taken over) is no longer the slot's.
struct UploadClaim;
struct RestoreSlot {
  std::mutex mu;
  UploadClaim* held = nullptr;
};

RestoreSlot& restore_slot() {
  static RestoreSlot slot;
  return slot;
}

struct UploadClaim {
  bool withdrawn = false;
  // Whether the upload's client has gone. The HTTP layer lets a claim go before it closes the
  // connection, so this only ever looks at that connection.
  std::function<bool()> client_gone;
  UploadClaim() = default;
  UploadClaim(const UploadClaim&) = delete;
  UploadClaim& operator=(const UploadClaim&) = delete;
  ~UploadClaim() {
    std::lock_guard lock(restore_slot().mu);
    if (restore_slot().held == this) restore_slot().held = nullptr;
  }
};

Result<json::Value> keep_as_pending(ScratchPath& file, const fs::path& pending,
                                    const http::Request& req);

Error withdrawn_error() {
  return Error{409, std::string(kRestoreWithdrawnText)};
}

// Whether the upload may still be stored: not withdrawn, not taken over, its client still
// there. Under the slot's lock.
bool still_wanted(const http::Request& req) {
  const auto* claim = static_cast<const UploadClaim*>(req.claim.get());
  return (claim == nullptr || !claim->withdrawn) && !req.client_left();
}

// Tests hold an upload whose body has come in here while they do something else: it waits as
// long as the file that KV_RESTORE_UPLOAD_GATE names exists, a minute at most.
void wait_at_test_gate() {
  const char* gate = std::getenv("KV_RESTORE_UPLOAD_GATE");
  if (gate == nullptr || *gate == '\0') return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::error_code ec;
  while (fs::exists(gate, ec) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// An upload that can no longer be stored (withdrawn or given way meanwhile, its client gone)
// stops before its body is decoded or checked, so it does not work beside the one after it.
Status wanted_before_work(const http::Request& req) {
  wait_at_test_gate();
  std::lock_guard lock(restore_slot().mu);
  if (!still_wanted(req)) return withdrawn_error();
  return Ok{};
}

// restore_pending.zip's path, its folder (the data folder) made when missing.
Result<fs::path> pending_path_in_data_folder() {
  auto pending = pending_restore_path();
  if (!pending) return pending;
  std::error_code ec;
  fs::create_directories(pending->parent_path(), ec);
  if (ec) return internal_error(ec.message());
  return pending;
}

Result<json::Value> store(const RestoreUpload& upload) {
  auto pending = pending_path_in_data_folder();
  if (!pending) return std::move(pending).error();
  const auto data_dir = pending->parent_path();

  const ArchiveText& text = upload.text;
  const fs::path& source_file = text.unescaped ? text.unescaped->path() : upload.request->body_file;
  BodyBytes body = text.unescaped ? BodyBytes(text.unescaped->path()) : BodyBytes(*upload.request);
  if (!body.ok()) return errno_error(source_file);
  auto scratch = make_scratch_file(data_dir, "_restore_upload-");
  if (!scratch) return std::move(scratch).error();
  {
    int fd = ::open(scratch->path().c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno_error(scratch->path());
    Status decoded = decode_into(Text(text, body), fd, scratch->path());
    if (decoded && ::fsync(fd) != 0) decoded = errno_error(scratch->path());
    if (::close(fd) != 0 && decoded) decoded = errno_error(scratch->path());
    if (!decoded) return std::move(decoded).error();
  }
  return keep_as_pending(*scratch, *pending, *upload.request);
}

// The archive in `file` (flushed to the disk) checked whole, then renamed over the pending
// file in one step, so the pending file is always one whole archive. The rename happens under
// the slot's lock, after the last look at a withdrawal and at the client: a cancel that closed
// the connection, or a withdrawal, before it leaves nothing pending, and one after it finds the
// file to remove.
Result<json::Value> keep_as_pending(ScratchPath& file, const fs::path& pending,
                                    const http::Request& req) {
  const fs::path data_dir = pending.parent_path();
  KV_TRY(verify_backup_archive(file.path(), data_dir));
  std::lock_guard lock(restore_slot().mu);
  if (!still_wanted(req)) return withdrawn_error();
  std::error_code ec;
  const bool replaced = fs::exists(pending, ec);
  fs::rename(file.path(), pending, ec);
  if (ec) return internal_error(pending.string() + ": " + ec.message());
  file.release();
  KV_TRY(sync_dir(data_dir));
  json::Value reply = json::Value::object();
  reply["message"] = std::string(replaced ? kRestoreReplacedText : kRestoreReadyText);
  reply["needs_restart"] = true;
  reply["replaced"] = replaced;
  reply["success"] = true;
  return reply;
}

// The body as it came, under a name of this upload's own in a scratch folder: the body file
// linked there (the HTTP layer removes only its own name), else copied or written there.
Result<json::Value> store_archive(const http::Request& req) {
  if (req.body_over_limit || req.body.size() > req.body_limit) {
    return Error{413, "Failed to buffer the request body: length limit exceeded"};
  }
  auto pending = pending_path_in_data_folder();
  if (!pending) return std::move(pending).error();
  const auto data_dir = pending->parent_path();
  auto folder = make_scratch_dir(data_dir, "_restore_upload-");
  if (!folder) return std::move(folder).error();
  ScratchPath file(folder->path() / "archive.zip");
  if (req.body_file.empty()) {
    int fd =
        ::open(file.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno_error(file.path());
    bool written = write_all(fd, req.body.data(), req.body.size()) && ::fsync(fd) == 0;
    if (::close(fd) != 0) written = false;
    if (!written) return errno_error(file.path());
  } else if (::link(req.body_file.c_str(), file.path().c_str()) == 0) {
    int fd = ::open(file.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno_error(file.path());
    bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced) return errno_error(file.path());
  } else {
    KV_TRY(copy_regular_file(req.body_file, file.path(), true));
  }
  return keep_as_pending(file, *pending, req);
}

}  // namespace

Result<RestoreUpload> read_restore_upload(const http::Request& req) {
  KV_TRY(wanted_before_work(req));
  BodyBytes body(req);
  if (!body.ok()) return errno_error(req.body_file);
  // The decoder's refusals that come before the JSON itself, in its order.
  {
    http::Request probe;
    probe.headers = req.headers;
    probe.body_limit = req.body_limit;
    probe.body_over_limit = req.body_over_limit || body.size() > req.body_limit;
    auto refused = http::detail::parse_body(probe, json::NumberRange::deferred);
    if (!refused && refused.error().status != 400) return std::move(refused).error();
  }
  auto pending = pending_path_in_data_folder();
  if (!pending) return std::move(pending).error();
  auto text = find_archive_text(body, pending->parent_path());
  if (!text) return std::move(text).error();
  return RestoreUpload{&req, std::move(text).value()};
}

namespace {

// Every refusal after the body's own is 400; a withdrawn upload keeps its 409.
Result<json::Value> as_refusal(Result<json::Value> stored) {
  if (stored || stored.error().status == 413 || stored.error().status == 409) return stored;
  Error failed = std::move(stored).error();
  failed.status = 400;
  return failed;
}

}  // namespace

Result<json::Value> store_pending_restore(RestoreUpload upload) {
  return as_refusal(store(upload));
}

Result<json::Value> store_pending_archive(const http::Request& req) {
  KV_TRY(wanted_before_work(req));
  return as_refusal(store_archive(req));
}

Result<std::shared_ptr<void>> claim_restore_upload(const http::Request& head) {
  auto claim = std::make_shared<UploadClaim>();
  claim->client_gone = head.client_gone;
  std::lock_guard lock(restore_slot().mu);
  if (UploadClaim* holder = restore_slot().held; holder != nullptr) {
    // One whose client has gone is answered to no one: it gives way and stores nothing.
    if (!holder->client_gone || !holder->client_gone()) {
      return Error{409, std::string(kRestoreBusyText)};
    }
    holder->withdrawn = true;
  }
  restore_slot().held = claim.get();
  return std::shared_ptr<void>(std::move(claim));
}

Result<json::Value> withdraw_pending_restore() {
  auto pending = pending_restore_path();
  if (!pending) return std::move(pending).error();
  std::lock_guard lock(restore_slot().mu);
  bool withdrawn = false;
  // The withdrawn upload gives the slot up now: what it still does stores nothing.
  if (restore_slot().held != nullptr) {
    restore_slot().held->withdrawn = true;
    restore_slot().held = nullptr;
    withdrawn = true;
  }
  std::error_code ec;
  if (fs::remove(*pending, ec)) {
    withdrawn = true;
    KV_TRY(sync_dir(pending->parent_path()));
  }
  if (ec) return internal_error(pending->string() + ": " + ec.message());
  json::Value reply = json::Value::object();
  reply["message"] = std::string(withdrawn ? kRestoreWithdrawnText : kNoRestorePendingText);
  reply["success"] = true;
  reply["withdrawn"] = withdrawn;
  return reply;
}

}  // namespace kv::backup
