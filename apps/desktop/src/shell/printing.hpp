// Printers and plain-text receipts through CUPS: `lpstat -e` lists the destinations and `lp`
// prints the receipt text given on its standard input, so no receipt file is ever written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::shell {

// Output lines split at line feeds (one carriage return before each dropped), trimmed of
// Unicode white space, empty ones left out; order and duplicates kept. Invalid UTF-8 becomes
// U+FFFD.
std::vector<std::string> split_printer_lines(std::string_view output);

// The printer names; any fault gives the empty list.
std::vector<std::string> list_printers();

// The lp arguments for one receipt: the printer (trimmed; none means the default printer) and
// the character pitch of the paper width ("58" exactly is the narrow paper).
std::vector<std::string> receipt_print_args(const std::optional<std::string>& printer_name,
                                            const std::string& paper_width);

// Nothing on success, else the text the page shows: "Cetak gagal: Printer tidak ditemukan: X",
// "Gagal menjalankan cetak: ...", "Cetak gagal: " + lp's output, or "Cetak gagal".
std::optional<std::string> print_receipt(const std::string& content,
                                         const std::optional<std::string>& printer_name,
                                         const std::string& paper_width);

}  // namespace kv::shell
