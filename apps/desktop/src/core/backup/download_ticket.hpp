// A backup that a browser saves by its own download, never through the page: the page asks
// for the archive with its token (POST /database/backup/ticket), the server builds it and
// answers a ticket, and the page hands the browser GET /database/backup/download?ticket=... .
// A ticket is 32 random bytes (OpenSSL's generator) as hex, good once, for one minute, for the
// user who asked; only its digest is kept, and the server writes it nowhere.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/backup/database_archive.hpp"
#include "core/json/value.hpp"
#include "core/util/result.hpp"

namespace kv::backup {

inline constexpr auto kTicketLifetime = std::chrono::seconds(60);
// At most this many archives wait for their download at once; a new one pushes out the oldest.
inline constexpr std::size_t kMaxTickets = 4;
inline constexpr std::string_view kTicketRefusedText =
    "Tautan unduhan backup tidak berlaku lagi (sudah dipakai atau lewat satu menit). Buat backup "
    "lagi.";
inline constexpr std::string_view kTicketMissingText =
    "Tautan unduhan backup tidak lengkap: tiketnya tidak ada atau tertulis dua kali. Buat backup "
    "lagi.";

// Keeps the archive for `user_id` and answers {"filename", "size_bytes", "ticket"}. The user's
// earlier ticket, if any, goes (with its archive).
Result<json::Value> issue_backup_ticket(DatabaseArchive archive, const std::string& user_id);

struct TicketedArchive {
  DatabaseArchive archive;
  std::string user_id;  // who asked for it
};

// The archive of a ticket that is good, taken out: the ticket is spent. 404 kTicketRefusedText
// for any other text.
Result<TicketedArchive> redeem_backup_ticket(std::string_view ticket);

}  // namespace kv::backup
