// Saving the page's exports and backups through a save dialog, picking files to import, and
// reading a file for the page. Answers are the saved or chosen path, or the page's error text.
#pragma once

#include <optional>
#include <string>

#include "core/util/result.hpp"
#include "shell/desktop.hpp"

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

}  // namespace kv::shell
