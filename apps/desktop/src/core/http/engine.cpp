#include "core/http/engine.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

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
constexpr auto kIdleTimeout = 5s;         // between requests, until the next one's first byte
constexpr auto kHeadTimeout = 10s;        // from a request's first byte to the end of its head
constexpr auto kStallTimeout = 10s;       // a body or reply that moves no byte for this long
constexpr std::uint64_t kMinRate = 1024;  // bytes per second a body or reply keeps after that
constexpr auto kLingerTimeout = 2s;       // reading and dropping what follows a final answer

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

constexpr const char* kVary =
    "origin, access-control-request-method, access-control-request-headers";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

class Session;
using Registry = std::list<std::weak_ptr<Session>>;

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

enum class Phase { Busy, Idle, Reading };

bool is_http_error(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category();
}

// The parser refuses header values that hold control bytes, yet the token check must see such a
// value (it counts as no token at all): in header lines they become the byte 0x80, which no
// check accepts either. Line ends, and so the framing, are left as they are.
void soften_control_bytes(beast::flat_buffer& buffer) {
  auto* data = static_cast<char*>(buffer.data().data());
  std::string_view text(data, buffer.size());
  std::size_t start = text.find("\r\n");
  if (start == std::string_view::npos) return;
  std::size_t end = std::min(text.find("\r\n\r\n", start), text.size());
  for (std::size_t i = start + 2; i < end; ++i) {
    auto c = static_cast<unsigned char>(data[i]);
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) data[i] = '\x80';
  }
}

Request to_request(bhttp::request<bhttp::string_body>& in, bool body_over_limit) {
  Request req;
  req.method = std::string(in.method_string());
  std::string_view target = in.target();
  std::size_t q = target.find('?');
  req.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
  for (const auto& field : in) {
    req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  // A body over the limit stops where the limit was found: none of it is handed on.
  if (!body_over_limit) req.body = std::move(in.body());
  req.body_over_limit = body_over_limit;
  return req;
}

Reply preflight() {
  Reply reply;
  reply.status = 200;
  reply.headers = {{"Access-Control-Allow-Methods", "*"}, {"Access-Control-Allow-Headers", "*"}};
  return reply;
}

Reply bare(int status) {
  Reply reply;
  reply.status = status;
  return reply;
}

constexpr Clock::rep kNever = std::numeric_limits<Clock::rep>::max();

// One connection. Its handlers run on its event loop's thread; requests are served one after
// the other, so answers to pipelined requests leave in the order the requests came. While a
// request is with a worker (Busy) only the worker touches the connection.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Engine& engine, tcp::socket socket) : engine_(engine), socket_(std::move(socket)) {
    beast::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    socket_.non_blocking(true, ignored);  // for the worker's first write
  }

  ~Session() {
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

  void close() {
    beast::error_code ignored;
    socket_.close(ignored);
  }

  // Any 10 s without a byte ends a body or reply; so does falling below the minimum rate once
  // the first 10 s are over.
  Clock::time_point progress_deadline() const {
    auto earned =
        phase_start_ + kStallTimeout + std::chrono::milliseconds(moved_ * 1000 / kMinRate);
    return std::min(earned, Clock::now() + kStallTimeout);
  }

  void next_request() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(boost::none);  // judged per route once the head is known
    over_limit_ = false;
    head_started_ = false;
    enter(Phase::Idle, Clock::now() + kIdleTimeout);
    read_head();
  }

  // The head is parsed once it is whole; until its first byte the connection is idle.
  void read_head() {
    if (buffer_.size() > 0) {
      if (!head_started_) {
        head_started_ = true;
        enter(Phase::Reading, Clock::now() + kHeadTimeout);
      }
      soften_control_bytes(buffer_);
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
    head_ = req.method() == bhttp::verb::head;
    // A coding other than chunked would leave the body's end unknown: refuse it, never guess.
    if (req.find(bhttp::field::transfer_encoding) != req.end() && !parser_->chunked()) {
      return refuse(bare(400));
    }
    std::string_view target = req.target();
    auto match = engine_.router.match(req.method_string(), target.substr(0, target.find('?')));
    const std::size_t limit = match.route ? match.route->body_limit : kDefaultBodyLimit;
    // Answers that wait for nothing (404, 405, quick routes) are made right here.
    quick_ = !match.route || match.route->quick;
    auto length = parser_->content_length();
    if (length && *length > limit) {
      // Left unread: the handler answers (its token check first), then the connection closes.
      over_limit_ = true;
      return dispatch();
    }
    if (parser_->is_done()) return dispatch();
    parser_->body_limit(limit);
    phase_start_ = Clock::now();
    moved_ = 0;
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

  void read_body() {
    enter(Phase::Reading, progress_deadline());
    bhttp::async_read_some(socket_, buffer_, *parser_,
                           [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                             self->moved_ += n;
                             if (ec) return self->on_read_error(ec, /*in_body=*/true);
                             if (self->parser_->is_done()) return self->dispatch();
                             self->read_body();
                           });
  }

  void on_read_error(const beast::error_code& ec, bool in_body) {
    if (ec == bhttp::error::body_limit) {
      over_limit_ = true;
      return dispatch();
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
    keep_alive_ = parser_->keep_alive() && !over_limit_;
    version_ = parser_->get().version();
    large_ = parser_->get().body().size() > kTrimAbove;
    Request req = to_request(parser_->get(), over_limit_);
    parser_.reset();
    if (req.method == "OPTIONS") return send(preflight());
    if (quick_) return send(engine_.router.dispatch(req, engine_.app));
    asio::post(*engine_.workers, [self = shared_from_this(), req = std::move(req)]() mutable {
      Reply reply = self->engine_.router.dispatch(req, self->engine_.app);
      req = Request{};  // a large body is freed here, not on an I/O thread
      self->send_from_worker(std::move(reply));
    });
  }

  // Answers and closes: what follows on the connection is never read as a request.
  void refuse(Reply reply) {
    enter_busy();
    keep_alive_ = false;
    head_ = false;
    version_ = parser_->get().version();
    parser_.reset();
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
    // Until the socket pulls the pieces itself, a produced body is gathered here.
    if (reply.source) {
      while (reply.source->next(reply.body)) {
      }
      reply.source.reset();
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
    phase_start_ = Clock::now();
    moved_ = 0;
  }

  void send(Reply reply) {
    prepare(std::move(reply));
    write_some();
  }

  // The worker writes what the socket takes at once, so the answer leaves without waiting for
  // an I/O thread; the event loop goes on from there.
  void send_from_worker(Reply reply) {
    prepare(std::move(reply));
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

  void written() {
    serializer_.reset();
    response_.reset();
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
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::optional<bhttp::response<bhttp::string_body>> response_;
  std::optional<bhttp::response_serializer<bhttp::string_body>> serializer_;
  Clock::time_point phase_start_;
  std::uint64_t moved_ = 0;  // body bytes read or reply bytes written since phase_start_
  unsigned version_ = 11;
  bool head_started_ = false;
  bool over_limit_ = false;
  bool quick_ = false;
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

bool Engine::make_room() {
  std::shared_ptr<Session> victim;  // released after the lock: it may be the last owner
  {
    std::lock_guard lock(mu);
    if (all.size() < kMaxConnections) return true;
    // The longest idle connection, else the one receiving its request the longest.
    std::shared_ptr<Session> reading;
    for (const auto& entry : all) {
      auto s = entry.lock();
      if (!s) continue;  // being destroyed; it removes itself
      Phase phase = s->phase();
      if (phase == Phase::Idle && (!victim || s->since() < victim->since())) victim = s;
      if (phase == Phase::Reading && (!reading || s->since() < reading->since())) reading = s;
    }
    if (!victim) victim = std::move(reading);
    if (!victim || !victim->take_for_eviction()) return false;
  }
  victim->evict();
  return true;
}

void Engine::sweep() {
  std::vector<std::shared_ptr<Session>> late;  // released after the lock
  const Clock::rep now = Clock::now().time_since_epoch().count();
  {
    std::lock_guard lock(mu);
    for (const auto& entry : all) {
      if (auto s = entry.lock(); s && s->past_deadline(now)) late.push_back(std::move(s));
    }
  }
  for (auto& s : late) s->expire();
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

Result<std::uint16_t> run_engine(Router router, App app, const std::string& host,
                                 std::uint16_t port,
                                 const std::function<void(std::uint16_t)>& on_bound) {
  allow_enough_descriptors();
  // Blocks of a megabyte or more (reply texts, request bodies) come straight from the system
  // and go back to it when freed. Left to itself the allocator raises this bound after each
  // large block it frees and keeps the next ones in per-thread arenas it never shrinks.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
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
