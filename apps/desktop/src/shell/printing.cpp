/*
 * Prints receipts by running CUPS commands through run_process. print_receipt checks a named
 * printer against the current list, builds the arguments with receipt_print_args and feeds the
 * receipt to lp; a failure comes back as Indonesian text. Nothing is remembered between calls.
 */
#include "shell/printing.hpp"

#include <algorithm>

#include "shell/process.hpp"
#include "shell/text.hpp"

namespace kv::shell {

namespace {

// The PATH lookup of the list happens per call, so a printer added while the program runs shows.
std::optional<std::vector<std::string>> query_printers() {
  auto run = run_process({"lpstat", "-e"});
  // A list that could not be read stays distinct from an empty one: print_receipt refuses a name
  // only against a list it really got.
  if (!run || run->exit_code != 0) return std::nullopt;
  return split_printer_lines(run->out);
}

std::string failure_text(const ProcessOutput& run) {
  // Trimming comes before the test, so output of nothing but white space counts as empty and the
  // next source is tried.
  std::string message = trim_unicode(run.err);
  if (message.empty()) message = trim_unicode(run.out);
  return message.empty() ? "Cetak gagal" : "Cetak gagal: " + message;
}

}  // namespace

std::vector<std::string> split_printer_lines(std::string_view output) {
  std::string text = to_valid_utf8(output);
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    // A last line without a line feed keeps its carriage return here, but trim_unicode removes it
    // as white space.
    if (!line.empty() && line.back() == '\r' && end < text.size()) line.remove_suffix(1);
    std::string name = trim_unicode(line);
    if (!name.empty()) names.push_back(std::move(name));
    // After the last line start becomes text.size() + 1, which ends the loop.
    start = end + 1;
  }
  return names;
}

std::vector<std::string> list_printers() {
  return query_printers().value_or(std::vector<std::string>{});
}

std::vector<std::string> receipt_print_args(const std::optional<std::string>& printer_name,
                                            const std::string& paper_width) {
  std::vector<std::string> args{"lp"};
  std::string name = printer_name ? trim_unicode(*printer_name) : std::string();
  if (!name.empty()) {
    args.push_back("-d");
    args.push_back(name);
  }
  // 7 pt on 58 mm paper and 8 pt otherwise, as pitch and line spacing; margins of 0.1 inch.
  bool narrow = paper_width == "58";
  // CUPS takes margins in points, 72 to the inch, so 7 is about 0.1 inch. Each option needs its
  // own -o.
  for (const char* option :
       {"document-format=text/plain", narrow ? "cpi=18" : "cpi=16", narrow ? "lpi=9" : "lpi=8",
        "page-left=7", "page-right=7", "page-top=7", "page-bottom=7"}) {
    args.push_back("-o");
    args.push_back(option);
  }
  return args;
}

std::optional<std::string> print_receipt(const std::string& content,
                                         const std::optional<std::string>& printer_name,
                                         const std::string& paper_width) {
  std::string name = printer_name ? trim_unicode(*printer_name) : std::string();
  if (!name.empty()) {
    // lp's own refusal is terse and English; the cashier gets the name that was not found.
    if (auto known = query_printers();
        known && std::find(known->begin(), known->end(), name) == known->end()) {
      return "Cetak gagal: Printer tidak ditemukan: " + name;
    }
  }
  // Also reached when the printer list was unavailable; lp then decides about the name itself.
  auto run = run_process(receipt_print_args(printer_name, paper_width), content);
  if (!run) return "Gagal menjalankan cetak: " + run.error().message;
  if (run->exit_code != 0) return failure_text(*run);
  return std::nullopt;
}

}  // namespace kv::shell
