// Saving the page's exports and backups through a save dialog, picking files to import, and
// reading a file for the page. Answers are the saved or chosen path, or the page's error text.
#pragma once

#include <optional>
#include <string>

#include "core/json/value.hpp"
#include "core/util/result.hpp"
#include "shell/desktop.hpp"
#include "shell/transfer.hpp"

namespace kv::shell {

inline constexpr const char* kSaveCancelledText = "Penyimpanan dibatalkan";

// "CSV", "HTML" or "PDF" by the file name's case-sensitive ending, else no filter.
std::optional<FileFilter> report_filter(const std::string& filename);

// Writes `content` byte for byte.
Result<std::string> save_report_file(Desktop& desktop, const std::string& filename,
                                     const std::string& content);

enum class BinaryKind { Pdf, Excel, Zip };

// Decodes `base64_data` (trimmed) before any dialog; refusals carry the kind's prefix, such as
// "Data ZIP tidak valid: ".
Result<std::string> save_binary_file(Desktop& desktop, BinaryKind kind, const std::string& filename,
                                     const std::string& base64_data);

enum class PickKind { Excel, Zip };

// The chosen path, or nothing when cancelled.
std::optional<std::string> pick_file(Desktop& desktop, PickKind kind);

// The whole file in base64, or "Gagal membaca file: " and the reason.
Result<std::string> read_file_base64(const std::string& path);

// A save dialog for `filename`, then the GET of `url` written there as it arrives, the window
// showing its progress: {"path", "size_bytes", "status"} once a 2xx answer is whole on the disk,
// {"body", "status"} for any other answer (nothing written), {"cancelled": true, "status": 0}
// when the user cancelled the transfer. Refused: "Penyimpanan dibatalkan" (the save dialog
// cancelled) or the failure's text; no file is left under the chosen name then.
Result<json::Value> save_url_to_file(Desktop& desktop, const std::string& url,
                                     const HeaderPairs& headers, const std::string& filename);

// POSTs the file at `path` to `url` as it is read, the window showing its progress: the answer
// as {"body", "status"}, or {"cancelled": true, "status": 0} once the user cancelled at any
// moment (the server may have kept the body: the page takes it back). Refused: the failure's
// text.
Result<json::Value> post_file_to_url(Desktop& desktop, const std::string& url,
                                     const HeaderPairs& headers, const std::string& path);

}  // namespace kv::shell
