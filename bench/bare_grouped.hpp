// What group commit can reach at best, beside the bare writer of bare_writer.hpp: N clients
// hand the rows of their documents to one writer thread, which writes every document waiting
// and commits them at once, then answers each of them. Same rows, file, schema and pragmas as
// the bare writer. Also: fresh copies of one recorded document (its new ids made again, so the
// copies can be written into one file without end), and the number of commits a database file
// has seen, read from its write-ahead log index, for the documents per commit of a process
// this one cannot look into.
#pragma once

#include "bare_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/util/uuid.hpp"

namespace kvbench {

// Copies of one recorded document, as the program would write the next one: every id the
// document made is new in each copy (the rows that name it follow), the unique number too.
// The rows it changed (layers, stock) are written with the recorded values again.
class DocumentCopies {
 public:
  // `number_column`: the unique number the document's first row carries (its text is replaced
  // by one of the same length that sorts after every number of the program's).
  DocumentCopies(Document recorded, const std::string& number_column) : doc_(std::move(recorded)) {
    for (std::size_t r = 0; r < doc_.size(); ++r) {
      const RowChange& row = doc_[r];
      if (row.sql.rfind("INSERT", 0) != 0) continue;
      const auto columns = insert_columns(row.sql);
      for (std::size_t c = 0; c < columns.size() && c < row.values.size(); ++c) {
        const auto* text = std::get_if<std::string>(&row.values[c]);
        if (text == nullptr) continue;
        if (columns[c] == "id") made_.insert(*text);
        if (columns[c] == number_column) number_cells_.push_back({r, c});
      }
    }
  }

  // Safe to call from several threads.
  Document next() {
    Document doc = doc_;
    std::unordered_map<std::string, std::string> fresh;
    for (const std::string& id : made_) fresh.emplace(id, kv::new_uuid());
    for (RowChange& row : doc) {
      for (Cell& cell : row.values) {
        auto* text = std::get_if<std::string>(&cell);
        if (text == nullptr) continue;
        if (auto it = fresh.find(*text); it != fresh.end()) *text = it->second;
      }
    }
    const std::uint64_t n = counter_.fetch_add(1);
    for (auto [r, c] : number_cells_) {
      auto& text = std::get<std::string>(doc[r].values[c]);
      const std::string digits = std::to_string(90000000000000ull + n);
      text = text.substr(0, text.size() - digits.size()) + digits;
    }
    return doc;
  }

  std::size_t rows() const { return doc_.size(); }

 private:
  static std::vector<std::string> insert_columns(const std::string& sql) {
    std::vector<std::string> out;
    const auto open = sql.find('(');
    const auto close = sql.find(')', open);
    std::string list = sql.substr(open + 1, close - open - 1);
    std::size_t start = 0;
    while (start <= list.size()) {
      auto comma = list.find(',', start);
      if (comma == std::string::npos) comma = list.size();
      std::string name = list.substr(start, comma - start);
      name.erase(0, name.find_first_not_of(' '));
      name.erase(name.find_last_not_of(' ') + 1);
      out.push_back(name);
      start = comma + 1;
    }
    return out;
  }

  Document doc_;
  std::set<std::string> made_;
  std::vector<std::pair<std::size_t, std::size_t>> number_cells_;
  std::atomic<std::uint64_t> counter_{0};
};

// The head of the write-ahead log index (the -shm file) of the database `file`: its first
// header and the checkpoint record; none when it cannot be read. Read while some connection
// keeps the file open.
inline std::optional<std::array<unsigned char, 100>> log_index_head(
    const std::filesystem::path& file) {
  const std::string shm = file.string() + "-shm";
  int fd = ::open(shm.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<unsigned char, 100> head{};
  const bool read = ::pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size());
  ::close(fd);
  if (!read) return std::nullopt;
  return head;
}

inline std::uint32_t log_index_field(const std::array<unsigned char, 100>& head,
                                     std::size_t offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, head.data() + offset, sizeof value);
  return value;
}

// Commits seen by the database `file` so far: the write-ahead log index counts every write
// transaction in its header (the restarts of the log after a checkpoint leave it alone).
inline std::uint32_t commits_seen(const std::filesystem::path& file) {
  const auto head = log_index_head(file);
  return head ? log_index_field(*head, 8) : 0;
}

// Waits (at most `limit`) until the write-ahead log of `file` is copied to its end (the
// checkpoint record's count reaches the header's log length), as the program's checkpoint thread
// does once its writer is quiet, then flushes the system's dirty pages: the next side of a
// benchmark starts on a disk that no longer carries the last one's work.
inline void wait_copied(const std::filesystem::path& file,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    const auto head = log_index_head(file);
    if (!head || log_index_field(*head, 96) >= log_index_field(*head, 16)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  settle_disk();
}

// N clients, one writer thread: each client hands over its document and waits until the
// commit that holds it is done; the writer takes every document waiting, writes them in one
// transaction and commits.
class BareGroupedWriter {
 public:
  using Clock = std::chrono::steady_clock;

  struct Figures {
    double seconds = 0;
    std::vector<double> latencies_us;
    long commits = 0;
  };

  explicit BareGroupedWriter(const std::filesystem::path& file) : writer_(file) {}

  Figures run(int clients, double seconds, const std::function<Document()>& next_doc) {
    Figures out;
    stop_ = false;
    std::thread writer([&] { write_batches(out.commits); });
    std::mutex merge;
    const auto started = Clock::now();
    const auto deadline = started + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&] {
        std::vector<double> mine;
        while (Clock::now() < deadline) {
          Ticket ticket;
          ticket.doc = next_doc();
          const auto t = Clock::now();
          {
            std::unique_lock lock(mutex_);
            waiting_.push_back(&ticket);
            work_.notify_one();
            ticket.woken.wait(lock, [&] { return ticket.done; });
          }
          mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
        }
        std::lock_guard lock(merge);
        out.latencies_us.insert(out.latencies_us.end(), mine.begin(), mine.end());
      });
    }
    for (auto& t : threads) t.join();
    out.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      work_.notify_one();
    }
    writer.join();
    return out;
  }

 private:
  struct Ticket {
    Document doc;
    bool done = false;
    std::condition_variable woken;
  };

  void write_batches(long& commits) {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stop_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      std::deque<Ticket*> batch;
      batch.swap(waiting_);
      lock.unlock();
      writer_.begin();
      for (Ticket* t : batch) writer_.write_rows(t->doc);
      writer_.commit();
      ++commits;
      lock.lock();
      for (Ticket* t : batch) {
        t->done = true;
        t->woken.notify_one();
      }
    }
  }

  BareWriter writer_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<Ticket*> waiting_;
  bool stop_ = false;
};

}  // namespace kvbench
