// Printing against fake lpstat and lp programs placed first on PATH. Each fake reads what to
// print and its exit code from files in its folder and records what it was given.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "shell/commands.hpp"
#include "shell/printing.hpp"
#include "shell_env.hpp"

namespace {

namespace fs = std::filesystem;
using kvtest::ScopedEnv;

// Answers for lpstat: the call's arguments go to lpstat.args on one line, lpstat.out is printed if
// it exists, and the exit code is the content of lpstat.rc, or 0 without that file.
constexpr const char* kFakeLpstat = R"(#!/bin/sh
d=$(dirname "$0")
printf '%s\n' "$*" > "$d/lpstat.args"
[ -f "$d/lpstat.out" ] && cat "$d/lpstat.out"
exit $(cat "$d/lpstat.rc" 2>/dev/null || echo 0)
)";

// Answers for lp. The `: >` empties lp.args first, so the file holds the latest call alone, one
// argument a line. Standard input is read to its end before the exit, also when lp.rc makes the
// job fail.
constexpr const char* kFakeLp = R"(#!/bin/sh
d=$(dirname "$0")
: > "$d/lp.args"
for a in "$@"; do printf '%s\n' "$a" >> "$d/lp.args"; done
cat > "$d/lp.stdin"
[ -f "$d/lp.stdout" ] && cat "$d/lp.stdout"
[ -f "$d/lp.stderr" ] && cat "$d/lp.stderr" >&2
exit $(cat "$d/lp.rc" 2>/dev/null || echo 0)
)";

class Printing : public ::testing::Test {
 protected:
  // The old PATH stays behind the fakes' folder because the scripts themselves need cat and
  // dirname. PATH must be set, as a std::string cannot be built from a null getenv result.
  Printing() : path_("PATH", bin().string() + ":" + std::string(std::getenv("PATH"))) {
    install("lpstat", kFakeLpstat);
    install("lp", kFakeLp);
    put("lpstat.out", "Kasir_58\nGudang\n");
  }

  fs::path bin() const { return dir_.path(); }
  void put(const std::string& name, const std::string& text) {
    kvtest::write_file(bin() / name, text);
  }
  std::string got(const std::string& name) const { return kvtest::read_file(bin() / name); }
  void install(const std::string& name, const char* script) {
    put(name, script);
    ::chmod((bin() / name).c_str(), 0755);
  }
  // Cuts lp.args at its newlines: "-d\nGudang\n" gives {"-d", "Gudang"}. An empty argument would
  // come back as an empty string.
  std::vector<std::string> lp_args() const {
    std::vector<std::string> args;
    std::string text = got("lp.args");
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      args.push_back(text.substr(start, end - start));
    }
    return args;
  }

  // Declared before path_, whose initialiser already asks bin() for this folder; members are built
  // in declaration order.
  kvtest::TempDir dir_;
  ScopedEnv path_;
};

TEST_F(Printing, ListsTrimmedNamesInOrder) {
  // Repeated names stay, blank lines go. The bytes C2 A0 are a no-break space in UTF-8: trimmed at
  // the end of a name, kept inside it.
  put("lpstat.out",
      "  Kasir 58 \r\n\r\n\tGudang\nKasir 58 \n   \nPrinter\xC2\xA0"
      "Baru\xC2\xA0");
  EXPECT_EQ(kv::shell::list_printers(), (std::vector<std::string>{"Kasir 58", "Gudang", "Kasir 58",
                                                                  "Printer\xC2\xA0"
                                                                  "Baru"}));
  EXPECT_EQ(got("lpstat.args"), "-e\n");
  // FF can never occur in UTF-8, so it is replaced by U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(kv::shell::split_printer_lines("a\xff\n"), std::vector<std::string>{"a\xEF\xBF\xBD"});
}

TEST_F(Printing, ListIsEmptyOnAnyFault) {
  // lpstat.out still holds two names here, so this shows that output beside a failing exit code is
  // not used.
  put("lpstat.rc", "1");
  EXPECT_TRUE(kv::shell::list_printers().empty());
  fs::remove(bin() / "lpstat");
  // With the fake removed, the rest of PATH could still lead to a real lpstat.
  ScopedEnv only_fakes("PATH", bin().string());
  EXPECT_TRUE(kv::shell::list_printers().empty());
}

TEST_F(Printing, ReceiptTextArrivesUnchangedOnStandardInput) {
  // Mixed line ends with a non-ASCII letter, an empty receipt, and 100001 bytes, which is more
  // than a Linux pipe holds by default, so the text has to be written while lp reads.
  for (const std::string& content :
       {std::string("TOKO MAJU\n--------------------------------\nKopi 'Kapal'   2 x "
                    "3.500\r\nTotal  Rp7.000\n\xC3\xA9\n"),
        std::string(), std::string(100000, 'x') + "\n"}) {
    ASSERT_EQ(kv::shell::print_receipt(content, std::nullopt, "58"), std::nullopt);
    EXPECT_EQ(got("lp.stdin"), content);
  }
  // No receipt file is left anywhere for the job.
  EXPECT_FALSE(fs::exists(bin() / "lp.stdin.txt"));
}

TEST_F(Printing, PrinterAndPaperWidthBecomeLpArguments) {
  struct Case {
    std::optional<std::string> printer;
    std::string width;
    std::vector<std::string> head;  // arguments before the -o options
    std::string pitch;
  };
  // Exactly "58" gives cpi=18; "58 " with its blank, "" and "80" give cpi=16. The printer's name
  // is trimmed, and an empty or blank one adds no -d.
  for (const Case& c :
       {Case{std::nullopt, "58", {"lp"}, "cpi=18"}, Case{std::string(""), "80", {"lp"}, "cpi=16"},
        Case{std::string("   "), "58 ", {"lp"}, "cpi=16"},
        Case{std::string(" Kasir_58\t"), "", {"lp", "-d", "Kasir_58"}, "cpi=16"},
        Case{std::string("Gudang"), "58", {"lp", "-d", "Gudang"}, "cpi=18"}}) {
    auto args = kv::shell::receipt_print_args(c.printer, c.width);
    ASSERT_GE(args.size(), c.head.size());
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + c.head.size()), c.head);
    EXPECT_NE(std::find(args.begin(), args.end(), c.pitch), args.end()) << c.width;
    ASSERT_EQ(kv::shell::print_receipt("x\n", c.printer, c.width), std::nullopt);
    // The fake lp got each argument as it is, in place of a command line.
    auto seen = lp_args();
    // The first element is the program's name, which a script does not see in "$@".
    EXPECT_EQ(seen, std::vector<std::string>(args.begin() + 1, args.end()));
  }
}

TEST_F(Printing, FailureTexts) {
  // An unknown printer is named; lp is never asked.
  EXPECT_EQ(kv::shell::print_receipt("x", std::string(" Dapur "), "80"),
            "Cetak gagal: Printer tidak ditemukan: Dapur");
  EXPECT_FALSE(fs::exists(bin() / "lp.args"));

  // The files put from here on stay for the later calls, so each step adds one source of text:
  // none gives the bare message, then standard output is quoted, then standard error wins over it.
  put("lp.rc", "1");
  EXPECT_EQ(kv::shell::print_receipt("x", std::nullopt, "80"), "Cetak gagal");
  put("lp.stdout", "  request failed on stdout \n");
  EXPECT_EQ(kv::shell::print_receipt("x", std::nullopt, "80"),
            "Cetak gagal: request failed on stdout");
  put("lp.stderr", "\nlp: Error - No default destination.\n");
  EXPECT_EQ(kv::shell::print_receipt("x", std::string("Gudang"), "80"),
            "Cetak gagal: lp: Error - No default destination.");

  // Printers that cannot be listed do not stop the job; lp has the last word.
  put("lpstat.rc", "1");
  // lp.rc and lp.stderr still apply, so lp's own error for the unlisted "Dapur" proves that it was
  // run.
  EXPECT_EQ(kv::shell::print_receipt("x", std::string("Dapur"), "80"),
            "Cetak gagal: lp: Error - No default destination.");

  fs::remove(bin() / "lp");
  // Keeps a real lp further along PATH from taking the job.
  ScopedEnv only_fakes("PATH", bin().string());
  auto missing = kv::shell::print_receipt("x", std::nullopt, "80");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->rfind("Gagal menjalankan cetak: ", 0), 0u) << *missing;
}

TEST_F(Printing, CommandsAnswerThroughTheBridge) {
  struct NoDesktop : kv::shell::Desktop {
    std::optional<std::string> choose_save_path(
        const std::string&, const std::optional<kv::shell::FileFilter>&) override {
      return {};
    }
    std::optional<std::string> choose_open_path(const kv::shell::FileFilter&) override {
      return {};
    }
    // Neither printing command may restart the program; one that did would end the whole test run
    // here.
    [[noreturn]] void restart() override { std::abort(); }
  } desktop;
  auto list = kv::shell::dispatch_command("list_printers", kv::json::Value::object(), desktop);
  ASSERT_TRUE(list && list->ok);
  EXPECT_EQ(list->payload, R"(["Kasir_58","Gudang"])");

  kv::json::Value args = kv::json::Value::object();
  args["content"] = "STRUK\n";
  // A null printer is accepted like an absent one, and the job goes out without a name.
  args["printerName"] = nullptr;
  args["paperWidth"] = "58";
  auto printed = kv::shell::dispatch_command("print_receipt", args, desktop);
  ASSERT_TRUE(printed && printed->ok) << printed->payload;
  EXPECT_EQ(printed->payload, "null");
  EXPECT_EQ(got("lp.stdin"), "STRUK\n");

  // Built anew to leave `paperWidth` out; the refusal has to name the missing argument.
  args = kv::json::Value::object();
  args["content"] = "x";
  auto refused = kv::shell::dispatch_command("print_receipt", args, desktop);
  ASSERT_TRUE(refused && !refused->ok);
  EXPECT_NE(refused->payload.find("`paperWidth`"), std::string::npos) << refused->payload;
}

}  // namespace
