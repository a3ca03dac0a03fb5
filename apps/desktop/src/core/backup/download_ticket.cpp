/*
 * Passes a finished backup archive from the request that built it to a later request that presents
 * a random text. Issuing hashes the hex text and keeps the archive under that digest with a
 * deadline; redeeming hashes the presented text the same way and moves the matching archive out.
 * Both go through one process-wide list guarded by a single mutex. Entries are spliced between
 * lists, so an archive leaves the shared list whole and only one request can get it.
 */
#include "core/backup/download_ticket.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

namespace kv::backup {

namespace {

using TicketClock = std::chrono::steady_clock;
using TicketDigest = std::array<unsigned char, 32>;
constexpr std::size_t kTicketBytes = 32;

// Hashes the characters as written, not the bytes they spell, so the same hex in capitals gives
// another digest and finds nothing.
bool ticket_digest(std::string_view text, TicketDigest& out) {
  unsigned int length = 0;
  return EVP_Digest(text.data(), text.size(), out.data(), &length, EVP_sha256(), nullptr) == 1 &&
         length == out.size();
}

struct WaitingArchive {
  TicketDigest digest{};
  std::string user_id;
  // On the steady clock, so a change of the system time neither shortens nor prolongs the wait.
  TicketClock::time_point until;
  DatabaseArchive archive;
};

// The archives waiting for their download. A thread of its own removes each one when its minute
// is over, so an archive nobody fetched does not keep its disk space. Never destroyed: the
// thread may outlive the rest of the process's statics.
class TicketDesk {
 public:
  static TicketDesk& get() {
    static auto* desk = new TicketDesk;
    return *desk;
  }

  // `waiting` must not be empty: its front names the user whose earlier archive goes.
  void keep(std::list<WaitingArchive> waiting) {
    std::list<WaitingArchive> gone;  // their files are removed outside the lock
    {
      std::lock_guard lock(mu_);
      const std::string& user_id = waiting.front().user_id;
      take_out(gone, [&](const WaitingArchive& w) {
        return w.user_id == user_id || w.until <= TicketClock::now();
      });
      // Runs after the user's own and the expired entries have left, so those never cost another
      // user an archive. New entries join at the back, so the front is the oldest: with four held,
      // it goes and the new one makes four again.
      if (held_.size() >= kMaxTickets) gone.splice(gone.end(), held_, held_.begin());
      held_.splice(held_.end(), waiting);
      if (!sweeping_) {
        sweeping_ = true;
        std::thread([this] { sweep(); }).detach();
      }
    }
    // The sweeper sleeps without a deadline while the list is empty, so it must be woken to see
    // this one.
    wake_.notify_one();
  }

  // The one waiting archive of that digest, taken out, or nothing; an expired one is taken
  // out too (and gone with the returned list).
  std::list<WaitingArchive> redeem(const TicketDigest& digest) {
    std::list<WaitingArchive> found;
    std::lock_guard lock(mu_);
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (CRYPTO_memcmp(it->digest.data(), digest.data(), digest.size()) != 0) continue;
      // The node now belongs to `found`, so the loop must end here and not step on from `it`.
      found.splice(found.end(), held_, it);
      return found;
    }
    return found;
  }

 private:
  template <class Pred>
  void take_out(std::list<WaitingArchive>& out, Pred pred) {
    for (auto it = held_.begin(); it != held_.end();) {
      // Taken before the splice, after which `it` would lead into `out`. The caller holds the
      // lock.
      auto next = std::next(it);
      if (pred(*it)) out.splice(out.end(), held_, it);
      it = next;
    }
  }

  void sweep() {
    std::unique_lock lock(mu_);
    for (;;) {
      std::list<WaitingArchive> gone;
      take_out(gone, [](const WaitingArchive& w) { return w.until <= TicketClock::now(); });
      if (!gone.empty()) {
        lock.unlock();
        gone.clear();
        lock.lock();
        // The list may have changed while the lock was released, so everything is looked at again.
        continue;
      }
      if (held_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto next = held_.front().until;
      // Deadlines are set before the lock is taken, so list order need not be deadline order.
      for (const auto& w : held_) next = std::min(next, w.until);
      wake_.wait_until(lock, next);
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::list<WaitingArchive> held_;
  bool sweeping_ = false;
};

Error ticket_refused() {
  return not_found(std::string(kTicketRefusedText));
}

}  // namespace

Result<json::Value> issue_backup_ticket(DatabaseArchive archive, const std::string& user_id) {
  unsigned char raw[kTicketBytes];
  if (RAND_bytes(raw, sizeof raw) != 1) return internal_error("Gagal membuat tiket unduhan");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string ticket;
  ticket.reserve(2 * sizeof raw);
  for (unsigned char byte : raw) {
    // High half first: 0xA7 becomes "a7", and 32 bytes become the 64 characters that redeeming
    // requires.
    ticket += kHex[byte >> 4];
    ticket += kHex[byte & 0x0F];
  }
  TicketDigest digest{};
  if (!ticket_digest(ticket, digest)) return internal_error("Gagal membuat tiket unduhan");
  json::Value reply = json::Value::object();
  // Name and size are read before the archive is moved away below.
  reply["filename"] = archive.filename;
  reply["size_bytes"] = static_cast<std::int64_t>(archive.size);
  reply["ticket"] = std::move(ticket);
  std::list<WaitingArchive> waiting;
  waiting.push_back(
      WaitingArchive{digest, user_id, TicketClock::now() + kTicketLifetime, std::move(archive)});
  TicketDesk::get().keep(std::move(waiting));
  return reply;
}

Result<TicketedArchive> redeem_backup_ticket(std::string_view ticket) {
  if (ticket.size() != 2 * kTicketBytes) return ticket_refused();
  TicketDigest digest{};
  if (!ticket_digest(ticket, digest)) return ticket_refused();
  auto found = TicketDesk::get().redeem(digest);
  // The deadline is checked here too, since the sweeper may not have run yet.
  if (found.empty() || found.front().until <= TicketClock::now()) return ticket_refused();
  return TicketedArchive{std::move(found.front().archive), std::move(found.front().user_id)};
}

}  // namespace kv::backup
