// kv: compile alone: Asio and Beast make it the core's longest unit, built beside the others
#include "core/http/engine.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "core/db/data_dir.hpp"
#include "core/db/pool.hpp"
#include "core/http/password_pool.hpp"

namespace kv::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Deadlines. Browsers and the web view send whole requests at once and read replies at once;
// these only cut off connections that hold the server without using it.
constexpr auto kIdleTimeout = 5s;    // between requests, until the next one's first byte
                                     // (KELVARIND_IDLE_SECONDS sets another)
constexpr auto kHeadTimeout = 10s;   // from a request's first byte to the end of its head
constexpr auto kStallTimeout = 10s;  // a body or reply that moves no byte for this long
// Bytes per second a body keeps after that (64 KiB every 10 s), and a reply (a slow reader's).
constexpr std::uint64_t kMinBodyRate = 64 * 1024 / 10;
constexpr std::uint64_t kMinReplyRate = 1024;
// A reply's reader earns a longer pause by what it has taken: past the first 16 MiB, a second
// for each MiB, up to five minutes. A client taking a long reply whole (a backup's hundreds of
// MB) stops reading while it grows its buffer, and the more it holds the longer that takes on
// a busy machine; one that takes nothing, or a trickle, is still cut after kStallTimeout.
constexpr std::uint64_t kPauseFree = 16ull << 20;
constexpr std::uint64_t kPausePerSecond = 1ull << 20;
constexpr auto kMaxReplyPause = 300s;
constexpr auto kLingerTimeout = 2s;  // reading and dropping what follows a final answer

// Beyond this many open connections the oldest idle ones (then the oldest still sending a
// request) are closed to make room; connections whose request is being served are kept.
constexpr std::size_t kMaxConnections = 1024;
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kReadSize = 16 * 1024;
// Deadlines are checked this often, by one timer for all connections.
constexpr auto kSweepEvery = 250ms;
// Freed memory of a large body or reply goes back to the system: every worker thread has its
// own allocator arena, which would otherwise keep it.
constexpr std::size_t kTrimAbove = 4 * 1024 * 1024;
// Request bodies held in memory at once, all connections together (KELVARIND_BODY_BUDGET
// replaces it, in bytes), of which one client address holds at most a quarter. Past either a
// new body is refused rather than read. Bodies up to the open routes' limit are not counted:
// anyone may send those, and the connection cap bounds them (64 MiB at most).
constexpr std::uint64_t kDefaultBodyBudget = 1ull << 30;
constexpr std::uint64_t kAddressShares = 4;
constexpr std::uint64_t kSmallBody = kOpenBodyLimit;
constexpr const char* kRetryAfter = "5";
constexpr std::string_view kBusyText = "Server sedang sibuk. Coba lagi dalam beberapa detik.";
// A reply from a source is written in pieces of about this much, each made when the one before
// has left for the socket.
constexpr std::size_t kPieceSize = 64 * 1024;

constexpr const char* kVary =
    "origin, access-control-request-method, access-control-request-headers";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

class Session;
using Registry = std::list<std::weak_ptr<Session>>;

// The bytes of large request bodies held in memory, in all and by client address.
class BodyBudget {
 public:
  std::uint64_t limit = kDefaultBodyBudget;

  // False when the body would pass the budget or the address's share.
  bool take(const std::string& address, std::uint64_t size) {
    std::lock_guard lock(mu_);
    std::uint64_t mine = 0;
    if (auto it = by_address_.find(address); it != by_address_.end()) mine = it->second;
    if (held_ + size > limit || mine + size > limit / kAddressShares) return false;
    held_ += size;
    by_address_[address] = mine + size;
    return true;
  }
  void give_back(const std::string& address, std::uint64_t size) {
    std::lock_guard lock(mu_);
    held_ -= size;
    auto it = by_address_.find(address);
    if (it != by_address_.end() && (it->second -= size) == 0) by_address_.erase(it);
  }

 private:
  std::mutex mu_;
  std::uint64_t held_ = 0;
  std::unordered_map<std::string, std::uint64_t> by_address_;  // only addresses holding bytes
};

struct Engine {
  Router router;
  App app;
  // One event loop per I/O thread, each connection on one of them: a connection's handlers
  // never run at once, and no lock or hand-over between I/O threads is needed.
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::size_t next_loop = 0;  // the accept loop's, round robin
  tcp::acceptor acceptor;
  asio::steady_timer retry;
  asio::steady_timer sweeper;
  std::optional<asio::thread_pool> workers;
  std::optional<PasswordPool> passwords;            // Lane::Passwords
  std::optional<std::filesystem::path> upload_dir;  // the data folder, for upload bodies

  BodyBudget bodies;
  Clock::duration idle_timeout = kIdleTimeout;

  std::mutex mu;  // guards `all` and every session's place in it
  Registry all;   // every open connection
  std::atomic<bool> trim_queued{false};

  Engine(Router r, App a, int io_threads)
      : router(std::move(r)),
        app(std::move(a)),
        loops(make_loops(io_threads)),
        acceptor(*loops.front()),
        retry(*loops.front()),
        sweeper(*loops.front()) {}

  static std::vector<std::unique_ptr<asio::io_context>> make_loops(int count) {
    std::vector<std::unique_ptr<asio::io_context>> out;
    for (int i = 0; i < count; ++i) out.push_back(std::make_unique<asio::io_context>(1));
    return out;
  }

  bool make_room();
  void sweep();
  void trim_later();
};

// Bytes of the body budget taken by one request, given back when it ends.
class BodyHold {
 public:
  BodyHold() = default;
  BodyHold(BodyBudget* budget, std::string address, std::uint64_t size)
      : budget_(budget), address_(std::move(address)), size_(size) {}
  BodyHold(BodyHold&& other) noexcept
      : budget_(std::exchange(other.budget_, nullptr)),
        address_(std::move(other.address_)),
        size_(other.size_) {}
  BodyHold& operator=(BodyHold&& other) noexcept {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    address_ = std::move(other.address_);
    size_ = other.size_;
    return *this;
  }
  ~BodyHold() { release(); }
  void release() {
    if (budget_) budget_->give_back(address_, size_);
    budget_ = nullptr;
  }

 private:
  BodyBudget* budget_ = nullptr;
  std::string address_;
  std::uint64_t size_ = 0;
};

// False when a large body would pass the budget or its address's share.
bool hold_body(Engine& engine, const std::string& address, std::uint64_t size, BodyHold& hold) {
  if (size <= kSmallBody) return true;
  if (!engine.bodies.take(address, size)) return false;
  hold = BodyHold(&engine.bodies, address, size);
  return true;
}

enum class Phase { Busy, Idle, Reading };

bool is_http_error(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category();
}

// The parser refuses header values that hold control bytes, yet the token check must see such a
// value (it counts as no token at all): in header lines they become the byte 0x80, which no
// check accepts either. Line ends, and so the framing, are left as they are. True when a header
// line is folded (begins with a space or tab): such a head is refused.
bool soften_control_bytes(beast::flat_buffer& buffer) {
  auto* data = static_cast<char*>(buffer.data().data());
  std::string_view text(data, buffer.size());
  std::size_t start = text.find("\r\n");
  if (start == std::string_view::npos) return false;
  std::size_t end = std::min(text.find("\r\n\r\n", start), text.size());
  bool folded = false;
  for (std::size_t i = start + 2; i < end; ++i) {
    auto c = static_cast<unsigned char>(data[i]);
    if ((c == ' ' || c == '\t') && data[i - 1] == '\n') folded = true;
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) data[i] = '\x80';
  }
  return folded;
}

// Exactly one Transfer-Encoding field naming chunked alone. Any other coding, or a list, leaves
// the body's end to a guess that a proxy in front may make otherwise.
bool transfer_coding_ok(const bhttp::request_header<>& head) {
  auto [first, last] = head.equal_range(bhttp::field::transfer_encoding);
  if (first == last) return true;
  if (std::next(first) != last) return false;
  std::string_view value = first->value();
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return beast::iequals(value, "chunked");
}

// The request without its body.
Request head_request(const bhttp::request_header<>& in, const std::string& client_address) {
  Request req;
  req.method = std::string(in.method_string());
  std::string_view target = in.target();
  std::size_t q = target.find('?');
  req.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
  for (const auto& field : in) {
    req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  req.client_address = client_address;
  return req;
}

// The status line and header fields, with the blank line that ends them.
std::string head_text(const bhttp::response_header<>& head) {
  std::ostringstream out;
  out << head;
  return std::move(out).str();
}

std::string address_text(const tcp::socket& socket) {
  beast::error_code ec;
  auto address = socket.remote_endpoint(ec).address();
  if (ec) return {};
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

// Kept by the page for ten minutes (WebKit's ceiling): one preflight per URL, not per call. The
// asked headers are named back, since a browser's cache never lets "*" cover Authorization.
Reply preflight(const Request& req) {
  Reply reply;
  reply.status = 200;
  auto asked = req.header("Access-Control-Request-Headers");
  reply.headers = {
      {"Access-Control-Allow-Methods", "*"},
      {"Access-Control-Allow-Headers", asked && !asked->empty() ? std::string(*asked) : "*"},
      {"Access-Control-Max-Age", "600"}};
  return reply;
}

Reply bare(int status) {
  Reply reply;
  reply.status = status;
  return reply;
}

constexpr Clock::rep kNever = std::numeric_limits<Clock::rep>::max();

// Whether the peer closed its side of the connection or reset it; bytes of a body or of a next
// request waiting there do not count. Asked from other threads than the connection's (its
// handler's worker, a route's claim held for it), never once the descriptor is closed.
bool peer_gone(int fd) {
  pollfd watched{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&watched, 1, 0) <= 0) return false;
  return (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// One connection. Its handlers run on its event loop's thread; requests are served one after
// the other, so answers to pipelined requests leave in the order the requests came. While a
// request is with a worker (Busy) only the worker touches the connection.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Engine& engine, tcp::socket socket)
      : engine_(engine),
        socket_(std::move(socket)),
        client_address_(address_text(socket_)),
        delay_(socket_.get_executor()) {
    beast::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    socket_.non_blocking(true, ignored);  // for the worker's first write
  }

  ~Session() {
    remove_upload();
    std::lock_guard lock(engine_.mu);
    engine_.all.erase(slot_);
  }

  void start() {
    {
      std::lock_guard lock(engine_.mu);
      slot_ = engine_.all.insert(engine_.all.end(), weak_from_this());
    }
    next_request();
  }

  Phase phase() const { return phase_; }
  Clock::rep since() const { return since_; }
  bool past_deadline(Clock::rep now) const { return deadline_ <= now; }
  bool evicting() const { return evicting_; }

  // From the sweeper: closes unless the connection moved on in the meantime.
  void expire() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      if (self->past_deadline(Clock::now().time_since_epoch().count())) self->close();
    });
  }

  // From the accept loop, to make room: closes unless a request is being served by then.
  bool take_for_eviction() { return !evicting_.exchange(true); }
  void evict() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      if (self->phase_ != Phase::Busy) return self->close();
      self->evicting_ = false;
    });
  }

 private:
  void enter(Phase phase, Clock::time_point deadline) {
    if (phase != phase_) since_ = Clock::now().time_since_epoch().count();
    phase_ = phase;
    deadline_ = deadline.time_since_epoch().count();
  }
  void enter_busy() {
    phase_ = Phase::Busy;
    deadline_ = kNever;
  }

  // A claim goes first: other requests may ask it whether this client is still there, and the
  // descriptor's number may be another connection's once closed.
  void close() {
    claim_.reset();
    beast::error_code ignored;
    socket_.close(ignored);
  }

  // Any 10 s without a byte ends a body or reply (a reply's reader may earn a longer pause);
  // so does falling below the minimum rate once the first 10 s are over. Only the time spent
  // waiting on the client counts: a reply's time making its pieces is added to phase_start_.
  Clock::time_point progress_deadline() const {
    auto earned =
        phase_start_ + kStallTimeout + std::chrono::milliseconds(moved_ * 1000 / min_rate_);
    return std::min(earned, Clock::now() + pause_allowed());
  }

  Clock::duration pause_allowed() const {
    if (!replying_ || moved_ <= kPauseFree) return kStallTimeout;
    auto earned = kStallTimeout + std::chrono::seconds((moved_ - kPauseFree) / kPausePerSecond);
    return std::min<Clock::duration>(earned, kMaxReplyPause);
  }

  void next_request() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(boost::none);  // judged per route once the head is known
    over_limit_ = false;
    route_ = nullptr;
    claim_.reset();
    head_started_ = false;
    version_ = 11;
    enter(Phase::Idle, Clock::now() + engine_.idle_timeout);
    read_head();
  }

  // The head is parsed once it is whole; until its first byte the connection is idle.
  void read_head() {
    if (buffer_.size() > 0) {
      if (!head_started_) {
        head_started_ = true;
        enter(Phase::Reading, Clock::now() + kHeadTimeout);
      }
      if (soften_control_bytes(buffer_)) return refuse(bare(400));
      beast::error_code ec;
      buffer_.consume(parser_->put(buffer_.data(), ec));
      if (!ec) return on_head();
      if (ec != bhttp::error::need_more) return on_read_error(ec, /*in_body=*/false);
    }
    socket_.async_read_some(buffer_.prepare(kReadSize),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec) return self->close();
                              self->buffer_.commit(n);
                              self->read_head();
                            });
  }

  void on_head() {
    auto& req = parser_->get();
    version_ = req.version();
    head_ = req.method() == bhttp::verb::head;
    if (!transfer_coding_ok(req)) return refuse(bare(400));
    std::string_view target = req.target();
    auto match = engine_.router.match(req.method_string(), target.substr(0, target.find('?')));
    route_ = match.route;
    // Answers that wait for nothing (404, 405, quick routes) are made right here.
    lane_ = route_ ? route_->lane : Lane::Quick;
    // The caller is checked before a byte of the body is read: a refused one never gets to
    // send it.
    const HeadCheck& check = engine_.router.head_check();
    const bool checked = route_ && route_->head_checked && check;
    if (!route_ || (!checked && !route_->claim)) return on_admitted();
    Request head = head_request(req, client_address_);
    if (route_->access.empty() && !route_->claim) {
      if (auto allowed = check(head, *route_, engine_.app); !allowed) {
        return refuse(error_reply(allowed.error()));
      }
      return on_admitted();
    }
    // This check reads the caller's row, and a claim may read too: on a worker, while the body
    // waits unread. A claim may keep asking whether its client is still there.
    head.client_gone = [fd = socket_.native_handle()] { return peer_gone(fd); };
    enter_busy();
    asio::post(*engine_.workers, [self = shared_from_this(), head = std::move(head), checked] {
      const Route& route = *self->route_;
      Status allowed = checked ? self->engine_.router.head_check()(head, route, self->engine_.app)
                               : Status(Ok{});
      std::shared_ptr<void> claim;
      if (allowed && route.claim) {
        auto taken = route.claim(head, self->engine_.app);
        if (taken) {
          claim = std::move(taken).value();
        } else {
          allowed = std::move(taken).error();
        }
      }
      asio::post(self->socket_.get_executor(),
                 [self, allowed = std::move(allowed), claim = std::move(claim)]() mutable {
                   if (!allowed) return self->refuse(error_reply(allowed.error()));
                   self->claim_ = std::move(claim);
                   self->on_admitted();
                 });
    });
  }

  // The head passed its check: the body is read (within the route's limit and the budget),
  // left unread, or there is none.
  void on_admitted() {
    auto& req = parser_->get();
    // Unknown paths, wrong methods, OPTIONS and GET routes take no body.
    const std::size_t limit = route_ ? route_->body_limit : 0;
    if (parser_->is_done()) return dispatch();
    auto length = parser_->content_length();
    if (length ? *length > limit : limit == 0) {
      // Left unread: the handler answers (its token check first), then the connection closes.
      over_limit_ = true;
      return dispatch();
    }
    if (route_->upload) {
      if (auto made = start_upload(limit); !made) {
        return refuse(
            text_response(500, "Failed to buffer the request body: " + made.error().message));
      }
    } else {
      // A chunked body may grow to the route's limit: that much is set aside for it.
      if (!hold_body(engine_, client_address_, length ? *length : limit, hold_)) {
        return refuse(busy());
      }
      parser_->body_limit(limit);
    }
    phase_start_ = Clock::now();
    moved_ = 0;
    min_rate_ = kMinBodyRate;
    replying_ = false;
    auto expect = req.find(bhttp::field::expect);
    if (expect != req.end() && beast::iequals(expect->value(), "100-continue")) {
      enter(Phase::Reading, progress_deadline());
      asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          if (ec) return self->close();
                          self->read_body();
                        });
      return;
    }
    read_body();
  }

  static Reply busy() {
    Reply reply = text_response(503, std::string(kBusyText));
    reply.headers.emplace_back("Retry-After", kRetryAfter);
    return reply;
  }

  // The body goes to a new file in the data folder as it arrives; the file goes with the answer.
  Status start_upload(std::size_t limit) {
    if (!engine_.upload_dir) return internal_error(db::kNoDataDirText);
    std::string path = (*engine_.upload_dir / (std::string(kUploadPrefix) + "XXXXXX")).string();
    int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return internal_error(std::strerror(errno));
    upload_path_ = path;
    upload_.emplace(std::move(*parser_));
    parser_.reset();
    beast::file file;
    file.native_handle(fd);
    beast::error_code ec;
    upload_->get().body().reset(std::move(file), ec);
    if (ec) return internal_error(ec.message());
    upload_->body_limit(limit);
    return Ok{};
  }

  static void drop_body_file(const Request& req) {
    if (!req.body_file.empty()) ::unlink(req.body_file.c_str());
  }

  void remove_upload() {
    upload_.reset();
    if (upload_path_.empty()) return;
    ::unlink(upload_path_.c_str());
    upload_path_.clear();
  }

  bool body_done() const { return upload_ ? upload_->is_done() : parser_->is_done(); }

  void read_body() {
    enter(Phase::Reading, progress_deadline());
    auto on_read = [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->moved_ += n;
      if (ec) return self->on_read_error(ec, /*in_body=*/true);
      if (self->body_done()) return self->dispatch();
      self->read_body();
    };
    if (upload_) return bhttp::async_read_some(socket_, buffer_, *upload_, std::move(on_read));
    bhttp::async_read_some(socket_, buffer_, *parser_, std::move(on_read));
  }

  void on_read_error(const beast::error_code& ec, bool in_body) {
    if (ec == bhttp::error::body_limit) {
      over_limit_ = true;
      return dispatch();
    }
    // The scratch file of an upload refused a write: the client is told why, not cut off.
    if (upload_ && ec.category() == boost::system::system_category()) {
      switch (ec.value()) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
          return refuse(text_response(507, std::string(kUploadNoSpaceText)));
        case EIO:
        case EROFS:
          return refuse(text_response(500, std::string(kUploadWriteFailedText) + ec.message()));
        default:
          break;
      }
    }
    if (ec == bhttp::error::header_limit) return refuse(bare(431));
    if (is_http_error(ec) && ec != bhttp::error::end_of_stream &&
        ec != bhttp::error::partial_message) {
      if (in_body) {
        return refuse(text_response(400, "Failed to buffer the request body: " + ec.message()));
      }
      return refuse(bare(400));
    }
    close();  // closed by the peer, reset, or closed past its deadline
  }

  void dispatch() {
    enter_busy();
    Request req;
    if (upload_) {
      keep_alive_ = upload_->keep_alive() && !over_limit_;
      req = head_request(upload_->get(), client_address_);
      upload_->get().body().close();
      upload_.reset();
      // The file is the request's from here on: it goes as soon as the handler is done, before
      // the answer leaves, so a caller that reads the answer never finds it.
      if (!over_limit_) {
        req.body_file = upload_path_;
        upload_path_.clear();
      }
    } else {
      keep_alive_ = parser_->keep_alive() && !over_limit_;
      auto& in = parser_->get();
      req = head_request(in, client_address_);
      // A body over the limit stops where the limit was found: none of it is handed on.
      if (!over_limit_) req.body = std::move(in.body());
      large_ = req.body.size() > kTrimAbove;
      parser_.reset();
    }
    req.body_over_limit = over_limit_;
    req.arrived = std::chrono::steady_clock::now();
    req.claim = std::move(claim_);
    req.client_gone = [fd = socket_.native_handle()] { return peer_gone(fd); };
    if (req.method == "OPTIONS") return send(preflight(req));
    if (lane_ == Lane::Quick) {
      Reply reply = engine_.router.dispatch(req, engine_.app);
      drop_body_file(req);
      hold_.release();
      if (sent_when_durable(reply)) return;
      return send(std::move(reply));
    }
    Handling job{shared_from_this(), std::move(req), std::move(hold_)};
    if (lane_ != Lane::Passwords) return asio::post(*engine_.workers, std::move(job));
    // The password pool keeps copyable jobs: this one is shared, the request moved once.
    auto shared = std::make_shared<Handling>(std::move(job));
    if (!route_ || !route_->ahead) return engine_.passwords->post(true, [shared] { (*shared)(); });
    // Its place in line may take a read of the database: a worker finds it.
    asio::post(*engine_.workers, [shared, ahead = &route_->ahead] {
      Engine& engine = shared->self->engine_;
      const bool first = (*ahead)(shared->req, engine.app);
      engine.passwords->post(first, [shared] { (*shared)(); });
    });
  }

  // A request's handler on a worker or the password pool, and its answer.
  struct Handling {
    std::shared_ptr<Session> self;
    Request req;
    BodyHold hold;
    void operator()() {
      Reply reply = self->engine_.router.dispatch(req, self->engine_.app);
      drop_body_file(req);
      req = Request{};  // a large body is freed here, not on an I/O thread
      hold.release();
      if (reply.not_before && *reply.not_before > std::chrono::steady_clock::now()) {
        return self->send_later(std::move(reply));
      }
      if (self->sent_when_durable(reply)) return;
      self->send_from_worker(std::move(reply));
    }
  };

  // The reply leaves at its time, from the event loop's timer.
  void send_later(Reply reply) {
    auto held = std::make_shared<Reply>(std::move(reply));
    asio::post(socket_.get_executor(), [self = shared_from_this(), held] {
      self->delay_.expires_at(*held->not_before);
      self->delay_.async_wait([self, held](beast::error_code) {
        held->not_before.reset();
        if (self->sent_when_durable(*held)) return;
        self->send(std::move(*held));
      });
    });
  }

  // A reply whose commit is not yet durable leaves once it is (its error instead, should it
  // fail), written by the thread that ended the batch; the thread that made it goes on with
  // other requests meanwhile.
  bool sent_when_durable(Reply& reply) {
    auto commit = std::move(reply.awaited_commit);
    if (!commit) return false;
    commit->when_done(
        [self = shared_from_this(), reply = std::move(reply)](const Status& durable) mutable {
          if (!durable) reply = error_reply(durable.error());
          self->send_from_worker(std::move(reply));
        });
    return true;
  }

  // Answers and closes: what follows on the connection is never read as a request.
  void refuse(Reply reply) {
    enter_busy();
    keep_alive_ = false;
    head_ = false;
    parser_.reset();
    remove_upload();
    hold_.release();
    claim_.reset();
    send(std::move(reply));
  }

  void prepare(Reply reply) {
    auto& res = response_.emplace();
    res.version(version_);
    res.result(static_cast<unsigned>(reply.status));
    for (auto& [name, value] : reply.headers) res.insert(name, value);
    if (!reply.content_type.empty()) res.set(bhttp::field::content_type, reply.content_type);
    res.set(bhttp::field::access_control_allow_origin, "*");
    res.set(bhttp::field::vary, kVary);
    phase_start_ = Clock::now();
    moved_ = 0;
    min_rate_ = kMinReplyRate;
    replying_ = true;
    if (reply.source) {
      // A source that knows its length (a file) is sent with it, so the client can show its
      // progress and tell a cut reply from a whole one; any other is chunked (HTTP/1.0: the
      // body ends with the connection). HEAD gets the same head alone.
      sized_ = reply.source->length();
      chunked_ = !sized_ && version_ >= 11;
      if (sized_) {
        res.content_length(*sized_);
      } else {
        if (!chunked_) keep_alive_ = false;
        res.chunked(chunked_);
      }
      res.keep_alive(keep_alive_);
      out_ = head_text(res.base());
      out_pos_ = 0;
      response_.reset();
      if (!head_) source_ = std::move(reply.source);
      streaming_ = true;
      large_ = true;
      return;
    }
    const std::size_t size = reply.body.size();
    large_ = large_ || size > kTrimAbove;
    if (head_) {
      res.content_length(size);
    } else {
      res.body() = std::move(reply.body);
      res.prepare_payload();
    }
    res.keep_alive(keep_alive_);
    serializer_.emplace(res);
  }

  void send(Reply reply) {
    prepare(std::move(reply));
    if (streaming_) return stream_on();
    write_some();
  }

  // The worker writes what the socket takes at once, so the answer leaves without waiting for
  // an I/O thread; the event loop goes on from there.
  void send_from_worker(Reply reply) {
    prepare(std::move(reply));
    if (streaming_) return stream_from_worker();
    beast::error_code ec;
    while (!ec && !serializer_->is_done()) {
      moved_ += bhttp::write_some(socket_, *serializer_, ec);
    }
    asio::post(socket_.get_executor(), [self = shared_from_this(), ec] {
      if (ec && ec != asio::error::would_block) return self->close();
      if (self->serializer_->is_done()) return self->written();
      self->write_some();
    });
  }

  void write_some() {
    enter(Phase::Busy, progress_deadline());
    bhttp::async_write_some(socket_, *serializer_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->moved_ += n;
                              if (ec) return self->close();
                              if (!self->serializer_->is_done()) return self->write_some();
                              self->written();
                            });
  }

  // A reply from a source, on the event loop: what is made goes out; the next piece is made
  // on a worker (a source may read the database or a file) only once the last has left, so a
  // slow reader holds one piece, not the whole reply.
  void stream_on() {
    if (out_pos_ < out_.size()) {
      enter(Phase::Busy, progress_deadline());
      return socket_.async_write_some(
          asio::buffer(out_.data() + out_pos_, out_.size() - out_pos_),
          [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            self->moved_ += n;
            self->out_pos_ += n;
            if (ec) return self->close();
            self->stream_on();
          });
    }
    if (source_) {
      enter_busy();
      producing_since_ = Clock::now();
      return asio::post(*engine_.workers,
                        [self = shared_from_this()] { self->stream_from_worker(); });
    }
    if (cut_) return close();  // the source failed: the reply must not look whole
    written();
  }

  // On a worker: the next piece when the last has left, then what the socket takes at once.
  void stream_from_worker() {
    if (out_pos_ == out_.size() && source_) {
      produce();
      // A source that takes long over a piece (or its first) uses none of the client's time.
      if (producing_since_) phase_start_ += Clock::now() - *producing_since_;
    }
    producing_since_.reset();
    beast::error_code ec;
    while (!ec && out_pos_ < out_.size()) {
      std::size_t n =
          socket_.write_some(asio::buffer(out_.data() + out_pos_, out_.size() - out_pos_), ec);
      out_pos_ += n;
      moved_ += n;
    }
    asio::post(socket_.get_executor(), [self = shared_from_this(), ec] {
      if (ec && ec != asio::error::would_block) return self->close();
      self->stream_on();
    });
  }

  void produce() {
    out_.clear();
    out_pos_ = 0;
    std::string piece;
    bool more = true;
    try {
      while (more && piece.size() < kPieceSize) more = source_->next(piece);
      if (!more && source_->failed()) cut_ = true;
    } catch (...) {
      more = false;
      cut_ = true;
    }
    // A sized source must give exactly the bytes it announced.
    if (sized_ && !cut_) {
      if (piece.size() > *sized_ || (!more && piece.size() != *sized_)) {
        cut_ = true;
      } else {
        *sized_ -= piece.size();
      }
    }
    if (cut_) {
      source_.reset();
      return;
    }
    if (!chunked_) {
      out_ = std::move(piece);
    } else if (!piece.empty()) {
      char size[24];
      int n = std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      out_.reserve(piece.size() + static_cast<std::size_t>(n) + 7);
      out_.append(size, static_cast<std::size_t>(n)).append(piece).append("\r\n");
    }
    if (!more) {
      source_.reset();
      if (chunked_) out_ += "0\r\n\r\n";
    }
  }

  void written() {
    serializer_.reset();
    response_.reset();
    source_.reset();
    std::string().swap(out_);
    out_pos_ = 0;
    streaming_ = false;
    remove_upload();
    if (large_) engine_.trim_later();
    large_ = false;
    if (keep_alive_) return next_request();
    // Half-close, then drop what the client still sends until it closes: closing with unread
    // bytes would reset the connection and could destroy the answer before it is read.
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    enter(Phase::Idle, Clock::now() + kLingerTimeout);
    linger();
  }

  void linger() {
    socket_.async_read_some(buffer_.prepare(kReadSize),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->close();
                              self->linger();
                            });
  }

  Engine& engine_;
  tcp::socket socket_;
  const std::string client_address_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  // Upload routes: the parser that takes over from parser_ after the head, writing to a file.
  std::optional<bhttp::request_parser<bhttp::file_body>> upload_;
  std::string upload_path_;
  BodyHold hold_;
  std::shared_ptr<void> claim_;  // the route's claim, from the head until dispatch
  asio::steady_timer delay_;     // a delayed reply's
  std::optional<bhttp::response<bhttp::string_body>> response_;
  std::optional<bhttp::response_serializer<bhttp::string_body>> serializer_;
  // A reply from a source: its head, then one piece at a time, in out_.
  std::shared_ptr<BodySource> source_;
  std::string out_;
  std::size_t out_pos_ = 0;
  bool streaming_ = false;
  bool chunked_ = false;
  std::optional<std::uint64_t> sized_;  // a sized source's bytes still to come
  bool cut_ = false;
  Clock::time_point phase_start_;
  std::uint64_t moved_ = 0;  // body bytes read or reply bytes written since phase_start_
  std::uint64_t min_rate_ = kMinReplyRate;
  bool replying_ = false;                             // moved_ counts a reply's bytes, not a body's
  std::optional<Clock::time_point> producing_since_;  // the next piece was asked for then
  const Route* route_ = nullptr;  // the request's, none for an unknown path or method
  unsigned version_ = 11;
  Lane lane_ = Lane::Quick;
  bool head_started_ = false;
  bool over_limit_ = false;
  bool keep_alive_ = false;
  bool head_ = false;
  bool large_ = false;
  // Read by the sweeper and the accept loop from other threads.
  std::atomic<Phase> phase_{Phase::Busy};
  std::atomic<Clock::rep> since_{0};          // when the phase began
  std::atomic<Clock::rep> deadline_{kNever};  // the connection closes once it has passed
  std::atomic<bool> evicting_{false};
  Registry::iterator slot_;  // in engine_.all, under engine_.mu
};

// Every session these look at is released only after the lock: any of them may have become
// the last owner meanwhile, and its destructor takes the lock.
bool Engine::make_room() {
  std::vector<std::shared_ptr<Session>> seen;
  std::shared_ptr<Session> victim;
  {
    std::lock_guard lock(mu);
    seen.reserve(all.size());
    // Connections already on their way out count as gone: a new one is never turned away
    // while an evicted one is still closing.
    std::size_t leaving = 0;
    for (const auto& entry : all) {
      auto s = entry.lock();
      if (!s || s->evicting()) ++leaving;
      if (s) seen.push_back(std::move(s));
    }
    if (all.size() - leaving < kMaxConnections) return true;
    // The longest idle connection, else the one receiving its request the longest.
    Session* idle = nullptr;
    Session* reading = nullptr;
    for (const auto& s : seen) {
      if (s->evicting()) continue;
      Phase phase = s->phase();
      if (phase == Phase::Idle && (!idle || s->since() < idle->since())) idle = s.get();
      if (phase == Phase::Reading && (!reading || s->since() < reading->since())) {
        reading = s.get();
      }
    }
    Session* chosen = idle ? idle : reading;
    if (!chosen || !chosen->take_for_eviction()) return false;
    victim = chosen->shared_from_this();
  }
  victim->evict();
  return true;
}

void Engine::sweep() {
  std::vector<std::shared_ptr<Session>> seen;
  const Clock::rep now = Clock::now().time_since_epoch().count();
  {
    std::lock_guard lock(mu);
    seen.reserve(all.size());
    for (const auto& entry : all) {
      if (auto s = entry.lock()) seen.push_back(std::move(s));
    }
  }
  for (auto& s : seen) {
    if (s->past_deadline(now)) s->expire();
  }
  seen.clear();
  sweeper.expires_after(kSweepEvery);
  sweeper.async_wait([this](beast::error_code) { sweep(); });
}

void Engine::trim_later() {
  if (trim_queued.exchange(true)) return;
  asio::post(*workers, [this] {
    trim_queued = false;
    malloc_trim(0);
  });
}

// Asio opens sockets inheritable: a program the process starts (the web view's helpers, a
// print job) would keep the port or a client's connection open after this process ends or
// restarts in place.
void close_on_exec(int fd) {
  ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

bool out_of_resources(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec.value() == ENFILE;
}

void accept(Engine& engine) {
  engine.acceptor.async_accept(
      *engine.loops[engine.next_loop++ % engine.loops.size()],
      [&engine](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (ec && out_of_resources(ec)) {
          // Accepting goes on once descriptors are free again.
          engine.retry.expires_after(100ms);
          engine.retry.async_wait([&engine](beast::error_code) { accept(engine); });
          return;
        }
        if (!ec) close_on_exec(socket.native_handle());
        if (!ec && engine.make_room()) {
          std::make_shared<Session>(engine, std::move(socket))->start();
        }
        accept(engine);
      });
}

Result<std::uint16_t> bind(Engine& engine, const std::string& host, std::uint16_t port) {
  beast::error_code ec;
  tcp::resolver resolver(*engine.loops.front());
  auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, ec);
  if (ec || found.empty()) return Error{500, "could not resolve to any address"};
  std::string why;
  for (const auto& entry : found) {
    auto& acceptor = engine.acceptor;
    beast::error_code failed;
    // Only SO_REUSEADDR: SO_REUSEPORT would let a second server bind a port that is serving.
    acceptor.open(entry.endpoint().protocol(), failed);
    if (!failed) close_on_exec(acceptor.native_handle());
    if (!failed) acceptor.set_option(tcp::acceptor::reuse_address(true), failed);
    if (!failed) acceptor.bind(entry.endpoint(), failed);
    if (!failed) acceptor.listen(asio::socket_base::max_listen_connections, failed);
    if (!failed) {
      auto local = acceptor.local_endpoint(failed);
      if (!failed) return local.port();
    }
    why = failed.message();
    beast::error_code ignored;
    acceptor.close(ignored);
  }
  return Error{500, why};
}

// The connection cap needs more descriptors than the usual soft limit of 1,024.
void allow_enough_descriptors() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

void remove_upload_leftovers(const std::filesystem::path& dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() == kUploadPrefix.size() + 6 && name.starts_with(kUploadPrefix) &&
        it->is_regular_file(ec)) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

Result<std::uint16_t> run_engine(Router router, App app, const std::string& host,
                                 std::uint16_t port,
                                 const std::function<void(std::uint16_t)>& on_bound) {
  allow_enough_descriptors();
  // Blocks of a megabyte or more (reply texts, request bodies) come straight from the system
  // and go back to it when freed. Left to itself the allocator raises this bound after each
  // large block it frees and keeps the next ones in per-thread arenas it never shrinks.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // Smaller blocks that a request frees stay for the next ones, up to 8 MiB free at the top of
  // an arena (malloc_trim hands back the rest after a large body or reply). Otherwise each free
  // that leaves more than 128 KiB there hands it back (madvise), which interrupts every CPU
  // running one of the server's threads, and the next allocation faults the pages in again: a
  // backup did so for each archive entry, in most of its time.
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
  // Two arenas for all threads. With one per thread, each worker's arena grows by itself to
  // what a request needs (a page at a time, each with an mprotect and a fault), while memory
  // freed in another arena lies unused: a year's report by payment method spent a third of
  // its time there (its sorter and page cache), and the process's memory grew with every
  // worker that ran it.
  mallopt(M_ARENA_MAX, 2);
  // The cores it may run on: under `taskset` (or a container's share) fewer than the machine's.
  const unsigned cores = usable_cores();
  const int io_threads = static_cast<int>(std::clamp(cores / 2, 1u, 4u));
  // Leaked on purpose: the engine lives as long as the process and is never drained.
  auto* engine = new Engine(std::move(router), std::move(app), io_threads);
  auto bound = bind(*engine, host, port);
  if (!bound) {
    delete engine;
    return bound;
  }
  if (on_bound) on_bound(*bound);
  engine->workers.emplace(2 * cores);
  engine->passwords.emplace(PasswordPool::threads_for(cores));
  if (auto dir = db::app_data_dir()) engine->upload_dir = std::move(dir).value();
  if (const char* budget = std::getenv("KELVARIND_BODY_BUDGET")) {
    char* end = nullptr;
    auto bytes = std::strtoull(budget, &end, 10);
    if (end != budget && *end == '\0') engine->bodies.limit = bytes;
  }
  if (const char* idle = std::getenv("KELVARIND_IDLE_SECONDS")) {
    char* end = nullptr;
    auto seconds = std::strtoull(idle, &end, 10);
    if (end != idle && *end == '\0' && seconds > 0)
      engine->idle_timeout = std::chrono::seconds(seconds);
  }
  accept(*engine);
  engine->sweep();
  for (auto& loop : engine->loops) {
    std::thread([loop = loop.get()] {
      auto keep_running = asio::make_work_guard(*loop);
      for (;;) {
        try {
          loop->run();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "Server error: %s\n", e.what());
        }
      }
    }).detach();
  }
  return bound;
}

}  // namespace kv::http
