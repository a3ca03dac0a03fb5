// A power cut during the very first start. The real server makes a new shop while the shim
// records every write, truncation, sync, rename and deletion of its database files and every sync
// of the folder (fault_shim.cpp). From that journal the disk after a cut before each of those
// calls is built: every file holds what its last sync made durable, and a database file also the
// room it grew by since, as zeros (its size reached the disk, its bytes did not; a log's unsynced
// tail is SQLite's own to tell by the checksum of each frame). The folder's names are taken three
// ways: every rename, creation and deletion made before the cut; only those that the folder's last
// sync made durable; and every one but SQLite's rollback journal, so that a database file in place
// must be whole by itself. Every such disk is started on: the start opens it, and the shop holds
// every row a start that was never cut made (there was no database and the start made one, or
// the one there was whole).
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/db.hpp"
#include "support/server.hpp"

namespace {

namespace fs = std::filesystem;

// One call of the journal: its kind ('W' write at a, 'T' truncation to a, 'S' sync, 'R' sync of
// b bytes from a (0: to the end), 'D' sync of the folder, 'N' rename to `bytes`, 'U' deletion).
struct Entry {
  char kind = 0;
  std::string name;
  std::int64_t a = 0;
  std::int64_t b = 0;
  std::string bytes;
};

std::vector<Entry> read_journal(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  std::vector<Entry> entries;
  std::size_t at = 0;
  auto take = [&](void* out, std::size_t n) {
    std::memcpy(out, text.data() + at, n);
    at += n;
  };
  while (at < text.size()) {
    Entry e;
    e.kind = text[at++];
    std::uint32_t size = 0;
    take(&size, sizeof size);
    e.name = text.substr(at, size);
    at += size;
    take(&e.a, sizeof e.a);
    take(&e.b, sizeof e.b);
    take(&size, sizeof size);
    e.bytes = text.substr(at, size);
    at += size;
    entries.push_back(std::move(e));
  }
  return entries;
}

// Which names of the folder a cut keeps: all made before it, those the folder's last sync made
// durable, or all but the rollback journal.
enum class Names { all, synced, no_journal };

const char* describe(Names names) {
  switch (names) {
    case Names::all:
      return "every name";
    case Names::synced:
      return "the names of the last folder sync";
    case Names::no_journal:
      return "every name but the rollback journal";
  }
  return "";
}

// What a disk holds of the folder's files, replayed call by call.
class Disk {
 public:
  void apply(const Entry& e) {
    switch (e.kind) {
      case 'W': {
        std::string& now = file(e.name).current;
        const auto end = static_cast<std::size_t>(e.a) + e.bytes.size();
        if (now.size() < end) now.resize(end, '\0');
        now.replace(static_cast<std::size_t>(e.a), e.bytes.size(), e.bytes);
        break;
      }
      case 'T':
        file(e.name).current.resize(static_cast<std::size_t>(e.a), '\0');
        break;
      case 'S':
        file(e.name).durable = file(e.name).current;
        break;
      case 'R': {
        File& f = file(e.name);
        const std::size_t from = static_cast<std::size_t>(e.a);
        const std::size_t to =
            e.b == 0 ? f.current.size()
                     : std::min(f.current.size(), from + static_cast<std::size_t>(e.b));
        if (from >= to) break;
        if (f.durable.size() < to) f.durable.resize(to, '\0');
        f.durable.replace(from, to - from, f.current, from, to - from);
        break;
      }
      case 'D':
        durable_names_ = names_;
        break;
      case 'N':
        if (auto found = names_.find(e.name); found != names_.end()) {
          names_[e.bytes] = found->second;
          names_.erase(e.name);
        }
        break;
      case 'U':
        names_.erase(e.name);
        break;
    }
  }

  // The folder's files after a power cut now, by name.
  std::map<std::string, std::string> after_cut(Names names) const {
    std::map<std::string, std::string> out;
    for (const auto& [name, id] : names == Names::synced ? durable_names_ : names_) {
      if (names == Names::no_journal && name.ends_with("-journal")) continue;
      const File& f = files_[id];
      std::string bytes = f.durable;
      const bool database = name == "kelvarind.db" || name == "kelvarind.db.new";
      if (database && bytes.size() < f.current.size()) bytes.resize(f.current.size(), '\0');
      out[name] = std::move(bytes);
    }
    return out;
  }

 private:
  struct File {
    std::string durable, current;
  };
  File& file(const std::string& name) {
    auto found = names_.find(name);
    if (found == names_.end()) {
      found = names_.emplace(name, files_.size()).first;
      files_.emplace_back();
    }
    return files_[found->second];
  }
  std::vector<File> files_;
  std::map<std::string, std::size_t> names_, durable_names_;
};

std::string fingerprint(const std::map<std::string, std::string>& files) {
  std::size_t h1 = 0, h2 = 0x9e3779b9;
  for (const auto& [name, bytes] : files) {
    h1 = h1 * 31 + std::hash<std::string>{}(name + '\0' + bytes);
    h2 = h2 * 131 + std::hash<std::string>{}(bytes + '\0' + name) + bytes.size();
  }
  return std::to_string(h1) + "-" + std::to_string(h2);
}

// Every table's row count, as one text.
std::string counts_sql(const fs::path& data) {
  kvtest::Db db = kvtest::Db::in(data);
  std::string sql = "SELECT ''";
  for (const auto& row :
       db.rows("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
               "ORDER BY name")) {
    sql += " || '" + *row[0] + ":' || (SELECT COUNT(*) FROM \"" + *row[0] + "\") || ' '";
  }
  return sql;
}

// A cut: the calls before it, and which names it keeps.
struct Cut {
  std::size_t before;
  Names names;
};

TEST(FirstStartPowerCut, EveryCutLeavesNoDatabaseOrAWholeOne) {
  kvtest::TempDir dir;
  const fs::path data = dir.path() / "data";
  fs::create_directories(data);
  const fs::path journal = dir.path() / "journal";
  const char* asan = std::getenv("ASAN_OPTIONS");
  kvtest::RunOptions recording;
  recording.set_env = {
      {"LD_PRELOAD", KV_FAULT_SHIM},
      {"KV_RECORD_DIR", data.string()},
      {"KV_RECORD_LOG", journal.string()},
      {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}};
  {
    kvtest::Server first(data, {}, recording);
    // Ended the moment it serves: the journal holds the first start and nothing of a stop.
    ::kill(first.pid(), SIGKILL);
  }
  const std::vector<Entry> entries = read_journal(journal);
  ASSERT_GT(entries.size(), 10u);
  // What a start that was never cut made.
  std::string sql, whole;
  {
    kvtest::Server again(data);
    sql = counts_sql(data);
    whole = kvtest::query_file(data / "kelvarind.db", sql);
  }
  ASSERT_NE(whole.find("users:1 "), std::string::npos) << whole;

  // The distinct disks, each started on once.
  std::vector<Cut> cuts;
  {
    std::set<std::string> seen;
    Disk disk;
    for (std::size_t i = 0; i <= entries.size(); ++i) {
      for (const Names names : {Names::all, Names::synced, Names::no_journal}) {
        if (seen.insert(fingerprint(disk.after_cut(names))).second) cuts.push_back({i, names});
      }
      if (i < entries.size()) disk.apply(entries[i]);
    }
  }
  ASSERT_GT(cuts.size(), 2u);

  constexpr std::size_t kWorkers = 4;
  std::mutex told;
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (std::size_t w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      Disk disk;
      std::size_t applied = 0;
      for (std::size_t c = w; c < cuts.size() && failures < 5; c += kWorkers) {
        const Cut cut = cuts[c];
        while (applied < cut.before) disk.apply(entries[applied++]);
        const fs::path folder = dir.path() / ("cut-" + std::to_string(c));
        fs::create_directories(folder);
        for (const auto& [name, bytes] : disk.after_cut(cut.names)) {
          std::ofstream(folder / name, std::ios::binary) << bytes;
        }
        std::string what = "cut before call " + std::to_string(cut.before) + " of " +
                           std::to_string(entries.size()) + " (" + describe(cut.names) + ")";
        if (cut.before < entries.size()) {
          const Entry& next = entries[cut.before];
          what += std::string(", next ") + next.kind + " " + next.name;
        }
        std::string failed;
        try {
          kvtest::Server started(folder);
          const std::string found = kvtest::query_file(folder / "kelvarind.db", sql);
          const std::string check =
              kvtest::query_file(folder / "kelvarind.db", "PRAGMA integrity_check");
          if (found != whole) failed = "rows " + found + "\nwhole " + whole;
          if (check != "ok") failed += "\nintegrity " + check;
        } catch (const std::exception& e) {
          failed = e.what();
        }
        if (!failed.empty()) {
          ++failures;
          std::lock_guard lock(told);
          ADD_FAILURE() << what << ": " << failed;
        }
        std::error_code ec;
        fs::remove_all(folder, ec);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(failures, 0) << cuts.size() << " disks of " << entries.size() << " calls";
}

}  // namespace
