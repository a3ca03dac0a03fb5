#include "core/http/engine.hpp"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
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
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running{io.get_executor()};
  tcp::acceptor acceptor{io};
  asio::steady_timer retry{io};
  std::optional<asio::thread_pool> workers;

  std::mutex mu;     // guards the two lists, every session's place in them and `open`
  Registry idle;     // waiting for a next request, longest waiting first
  Registry reading;  // receiving a request, longest receiving first
  std::size_t open = 0;
  std::atomic<bool> trim_queued{false};

  Engine(Router r, App a, int io_threads)
      : router(std::move(r)), app(std::move(a)), io(io_threads) {}

  bool make_room();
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
  req.body = std::move(in.body());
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

// One connection. Its handlers run on its own strand; requests are served one after the other,
// so answers to pipelined requests leave in the order the requests came.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Engine& engine, tcp::socket socket) : engine_(engine), stream_(std::move(socket)) {}

  ~Session() {
    std::lock_guard lock(engine_.mu);
    leave_list();
    --engine_.open;
  }

  void start() { next_request(); }

  // From the accept loop, to make room: drop the connection whatever it is doing.
  void evict() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->stream_.close(); });
  }

  // Under engine.mu: out of its list (the accept loop evicts it).
  void leave_list() {
    if (phase_ == Phase::Idle) engine_.idle.erase(slot_);
    if (phase_ == Phase::Reading) engine_.reading.erase(slot_);
    phase_ = Phase::Busy;
  }

 private:
  void enter(Phase phase) {
    std::lock_guard lock(engine_.mu);
    leave_list();
    phase_ = phase;
    if (phase == Phase::Idle) slot_ = engine_.idle.insert(engine_.idle.end(), weak_from_this());
    if (phase == Phase::Reading) {
      slot_ = engine_.reading.insert(engine_.reading.end(), weak_from_this());
    }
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
    head_deadline_.reset();
    enter(Phase::Idle);
    read_head();
  }

  // The head is parsed once it is whole; until its first byte the connection is idle.
  void read_head() {
    if (buffer_.size() > 0) {
      if (!head_deadline_) {
        head_deadline_ = Clock::now() + kHeadTimeout;
        enter(Phase::Reading);
      }
      soften_control_bytes(buffer_);
      beast::error_code ec;
      buffer_.consume(parser_->put(buffer_.data(), ec));
      if (!ec) return on_head();
      if (ec != bhttp::error::need_more) return on_read_error(ec, /*in_body=*/false);
    }
    stream_.expires_at(head_deadline_.value_or(Clock::now() + kIdleTimeout));
    stream_.async_read_some(buffer_.prepare(kReadSize),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec) return self->stream_.close();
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
    auto length = parser_->content_length();
    if (length && *length > limit) {
      // Left unread: the handler answers (its token check first), then the connection closes.
      over_limit_ = true;
      return dispatch();
    }
    if (parser_->is_done()) return dispatch();
    parser_->body_limit(limit);
    auto expect = req.find(bhttp::field::expect);
    if (expect != req.end() && beast::iequals(expect->value(), "100-continue")) {
      stream_.expires_after(kStallTimeout);
      asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          if (ec) return self->stream_.close();
                          self->start_body();
                        });
      return;
    }
    start_body();
  }

  void start_body() {
    phase_start_ = Clock::now();
    moved_ = 0;
    read_body();
  }

  void read_body() {
    stream_.expires_at(progress_deadline());
    bhttp::async_read_some(stream_, buffer_, *parser_,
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
    stream_.close();  // closed by the peer, reset, or past its deadline
  }

  void dispatch() {
    enter(Phase::Busy);
    stream_.expires_never();
    keep_alive_ = parser_->keep_alive() && !over_limit_;
    version_ = parser_->get().version();
    large_ = parser_->get().body().size() > kTrimAbove;
    Request req = to_request(parser_->get(), over_limit_);
    parser_.reset();
    if (req.method == "OPTIONS") return send(preflight());
    asio::post(*engine_.workers, [self = shared_from_this(), req = std::move(req)]() mutable {
      Reply reply = self->engine_.router.dispatch(req, self->engine_.app);
      req = Request{};  // a large body is freed here, not on an I/O thread
      asio::post(self->stream_.get_executor(),
                 [self, reply = std::move(reply)]() mutable { self->send(std::move(reply)); });
    });
  }

  // Answers and closes: what follows on the connection is never read as a request.
  void refuse(Reply reply) {
    enter(Phase::Busy);
    keep_alive_ = false;
    head_ = false;
    version_ = parser_->get().version();
    parser_.reset();
    send(std::move(reply));
  }

  void send(Reply reply) {
    auto& res = response_.emplace();
    res.version(version_);
    res.result(static_cast<unsigned>(reply.status));
    for (auto& [name, value] : reply.headers) res.insert(name, value);
    if (!reply.content_type.empty()) res.set(bhttp::field::content_type, reply.content_type);
    res.set(bhttp::field::access_control_allow_origin, "*");
    res.set(bhttp::field::vary, kVary);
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
    write_some();
  }

  void write_some() {
    stream_.expires_at(progress_deadline());
    bhttp::async_write_some(stream_, *serializer_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->moved_ += n;
                              if (ec) return self->stream_.close();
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
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    stream_.expires_after(kLingerTimeout);
    linger();
  }

  void linger() {
    stream_.async_read_some(buffer_.prepare(kReadSize),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->stream_.close();
                              self->linger();
                            });
  }

  Engine& engine_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::optional<bhttp::response<bhttp::string_body>> response_;
  std::optional<bhttp::response_serializer<bhttp::string_body>> serializer_;
  std::optional<Clock::time_point> head_deadline_;  // set by the head's first byte
  Clock::time_point phase_start_;
  std::uint64_t moved_ = 0;  // body bytes read or reply bytes written since phase_start_
  unsigned version_ = 11;
  bool over_limit_ = false;
  bool keep_alive_ = false;
  bool head_ = false;
  bool large_ = false;
  Phase phase_ = Phase::Busy;  // under engine_.mu, with slot_
  Registry::iterator slot_;
};

bool Engine::make_room() {
  std::lock_guard lock(mu);
  auto evict_oldest = [](Registry& list) {
    for (auto& entry : list) {
      // An expired entry belongs to a session being destroyed; it removes itself.
      if (auto victim = entry.lock()) {
        victim->leave_list();
        victim->evict();
        return true;
      }
    }
    return false;
  };
  if (open >= kMaxConnections && !evict_oldest(idle) && !evict_oldest(reading)) return false;
  ++open;
  return true;
}

void Engine::trim_later() {
  if (trim_queued.exchange(true)) return;
  asio::post(*workers, [this] {
    trim_queued = false;
    malloc_trim(0);
  });
}

bool out_of_resources(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec.value() == ENFILE;
}

void accept(Engine& engine) {
  engine.acceptor.async_accept(
      asio::make_strand(engine.io), [&engine](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (ec && out_of_resources(ec)) {
          // Accepting goes on once descriptors are free again.
          engine.retry.expires_after(100ms);
          engine.retry.async_wait([&engine](beast::error_code) { accept(engine); });
          return;
        }
        if (!ec && engine.make_room()) {
          beast::error_code ignored;
          socket.set_option(tcp::no_delay(true), ignored);
          std::make_shared<Session>(engine, std::move(socket))->start();
        }
        accept(engine);
      });
}

Result<std::uint16_t> bind(Engine& engine, const std::string& host, std::uint16_t port) {
  beast::error_code ec;
  tcp::resolver resolver(engine.io);
  auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, ec);
  if (ec || found.empty()) return Error{500, "could not resolve to any address"};
  std::string why;
  for (const auto& entry : found) {
    auto& acceptor = engine.acceptor;
    beast::error_code failed;
    // Only SO_REUSEADDR: SO_REUSEPORT would let a second server bind a port that is serving.
    acceptor.open(entry.endpoint().protocol(), failed);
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
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const int io_threads = static_cast<int>(std::clamp(cores / 4, 1u, 4u));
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
  for (int i = 0; i < io_threads; ++i) {
    std::thread([engine] {
      for (;;) {
        try {
          engine->io.run();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "Server error: %s\n", e.what());
        }
      }
    }).detach();
  }
  return bound;
}

}  // namespace kv::http
