// A disk that fails one call, loaded into kelvarind-server with LD_PRELOAD. It watches the
// writes, truncations and syncs of a database file, its log and its shared-memory index, and
// keeps beside the file and the log what a disk would hold: a write reaches that image only with
// a sync that covers it (fdatasync, fsync, or a sync_file_range that waits for its range), as
// after a power cut. One chosen call fails, and what it was to write back is lost as Linux loses
// it (the pages count as written); the calls after it succeed, but the next sync through every
// other descriptor of that file that the shim saw before is told the failure once, as Linux tells
// each open file (what it wrote does reach the disk). Set in the environment:
//   KV_FAULT_FILE    the database file's path
//   KV_FAULT_DISK    the image of what of it reached the disk (made from the file when missing);
//                    the log's image is KV_FAULT_DISK + "-wal"
//   KV_FAULT_TARGET  "" (the database file), "-wal" or "-shm": the file whose call fails
//   KV_FAULT_CALL    "sync_file_range", "fdatasync", "fsync", "pwrite", "ftruncate" or "pread"
//   KV_FAULT_NTH     which call of that kind on that file fails, from 1
//   KV_FAULT_ERRNO   the failure's errno (EIO when unset)
//   KV_FAULT_ARM     optional: calls are counted only once this path exists
// The fault is noted in KV_FAULT_DISK + ".report": a line "fault <call>" with the log's first
// 32 bytes (its header, which changes whenever the log starts over) in KV_FAULT_DISK +
// ".wal-header", and then one line "after <call><suffix>" for every write or truncation of the
// file or the log, and every sync of the file, that follows it.
// With KV_FAULT_CALL "flock" every flock fails with the errno (a file system without locks).
// Recording instead (KV_RECORD_DIR, the data folder, and KV_RECORD_LOG, the journal): every
// write, truncation, sync, rename and deletion of the files named "kelvarind.db..." in that folder
// (the index "-shm" left out) and every sync of the folder itself go into the journal in the
// order they happen, so that a test can build what a disk would hold after a power cut at any
// point (first_start_test.cpp reads it).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

using pwrite_fn = ssize_t (*)(int, const void*, size_t, off_t);
using pread_fn = ssize_t (*)(int, void*, size_t, off_t);
using ftruncate_fn = int (*)(int, off_t);
using sync_fn = int (*)(int);
using range_fn = int (*)(int, off_t, off_t, unsigned int);

template <class Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// A write or truncation of a file that no sync has covered yet.
struct Op {
  bool truncate = false;
  off_t offset = 0;  // the write's place, or the truncation's size
  std::string bytes;
};

// One watched file: the database file, its log or its index.
struct Watched {
  std::string suffix;  // "", "-wal", "-shm"
  std::string path;
  std::string image;  // empty: no image is kept (the index)
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<Op> pending;
  // Failed syncs so far, and how many of them each descriptor was told (or saw happen before it).
  long failures = 0;
  std::map<int, long> told;
};

struct Shim {
  std::mutex mutex;
  bool configured = false;
  std::string disk, target, call, arm;
  long nth = 0;
  int err = EIO;
  bool armed = false;
  long seen = 0;  // calls of the chosen kind on the target so far
  bool faulted = false;
  Watched files[3];
};

void copy_file(const std::string& from, const std::string& to, std::size_t at_most) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  char buf[65536];
  std::size_t total = 0;
  while (in >= 0 && out >= 0 && total < at_most) {
    const ssize_t n = ::read(in, buf, std::min(sizeof buf, at_most - total));
    if (n <= 0) break;
    (void)!::write(out, buf, static_cast<std::size_t>(n));
    total += static_cast<std::size_t>(n);
  }
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
}

Shim& shim() {
  static Shim s;
  static std::once_flag once;
  std::call_once(once, [] {
    const char* file = std::getenv("KV_FAULT_FILE");
    const char* disk = std::getenv("KV_FAULT_DISK");
    const char* call = std::getenv("KV_FAULT_CALL");
    const char* nth = std::getenv("KV_FAULT_NTH");
    if (file == nullptr || disk == nullptr || call == nullptr || nth == nullptr) return;
    const char* target = std::getenv("KV_FAULT_TARGET");
    const char* err = std::getenv("KV_FAULT_ERRNO");
    const char* arm = std::getenv("KV_FAULT_ARM");
    s.disk = disk;
    s.call = call;
    s.nth = std::atol(nth);
    s.target = target != nullptr ? target : "";
    s.err = err != nullptr ? std::atoi(err) : EIO;
    s.arm = arm != nullptr ? arm : "";
    s.armed = s.arm.empty();
    const char* suffixes[] = {"", "-wal", "-shm"};
    for (int i = 0; i < 3; ++i) {
      s.files[i].suffix = suffixes[i];
      s.files[i].path = std::string(file) + suffixes[i];
      if (i < 2) s.files[i].image = s.disk + suffixes[i];
    }
    s.configured = true;
  });
  return s;
}

void append(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

// The watched file `fd` is, or null. A file is known from its first sight on (when its image is
// made if missing), and again after it was made anew. Under the lock.
Watched* watched(Shim& s, int fd) {
  if (!s.configured) return nullptr;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return nullptr;
  for (Watched& w : s.files) {
    if (w.known && opened.st_dev == w.dev && opened.st_ino == w.ino) {
      w.told.try_emplace(fd, w.failures);
      return &w;
    }
  }
  for (Watched& w : s.files) {
    struct stat named {};
    if (::stat(w.path.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino) {
      continue;
    }
    const bool anew = w.known;
    w.known = true;
    w.dev = named.st_dev;
    w.ino = named.st_ino;
    w.pending.clear();
    w.told.clear();
    w.told.emplace(fd, w.failures);
    if (!w.image.empty() && (anew || ::access(w.image.c_str(), F_OK) != 0)) {
      copy_file(w.path, w.image, SIZE_MAX);
    }
    return &w;
  }
  return nullptr;
}

// Whether this call is the one that fails; notes what follows the fault. Under the lock.
bool fails(Shim& s, const Watched& w, const char* call, bool sync) {
  const bool read = std::string_view(call) == "pread";
  if (s.faulted) {
    if (read) return false;
    if (w.suffix != "-shm" && (!sync || w.suffix.empty())) {
      append(s.disk + ".report", std::string("after ") + call + w.suffix + "\n");
    }
    return false;
  }
  if (!s.armed) {
    if (::access(s.arm.c_str(), F_OK) != 0) return false;
    s.armed = true;
  }
  if (w.suffix != s.target || s.call != call || ++s.seen != s.nth) return false;
  s.faulted = true;
  append(s.disk + ".report", std::string("fault ") + call + "\n");
  if (!read) copy_file(s.files[1].path, s.disk + ".wal-header", 32);
  return true;
}

// Whether a sync through `fd` is the chosen call; a sync that is not still answers the failure of
// an earlier one through another descriptor once (`told_now`). Under the lock.
bool sync_fails(Shim& s, Watched& w, int fd, const char* call, bool& told_now) {
  long& told = w.told[fd];
  told_now = false;
  if (fails(s, w, call, true)) {
    told = ++w.failures;
    return true;
  }
  told_now = told < w.failures;
  told = w.failures;
  return false;
}

// The pending writes of `w`, or the parts of them within [from, to), reach its image (`keep`)
// or are lost; truncations go along only with a whole sync.
void settle(Watched& w, bool whole, off_t from, off_t to, bool keep) {
  const int fd = keep && !w.image.empty() ? ::open(w.image.c_str(), O_WRONLY | O_CLOEXEC) : -1;
  static const auto real_pwrite = next<pwrite_fn>("pwrite64");
  static const auto real_truncate = next<ftruncate_fn>("ftruncate64");
  std::vector<Op> left;
  for (Op& op : w.pending) {
    if (op.truncate) {
      if (whole && fd >= 0) (void)real_truncate(fd, op.offset);
      if (!whole) left.push_back(std::move(op));
      continue;
    }
    const off_t start = op.offset;
    const off_t end = op.offset + static_cast<off_t>(op.bytes.size());
    const off_t lo = whole ? start : std::max(start, from);
    const off_t hi = whole ? end : std::min(end, to);
    if (lo >= hi) {
      left.push_back(std::move(op));
      continue;
    }
    if (fd >= 0) {
      (void)real_pwrite(fd, op.bytes.data() + (lo - start), static_cast<std::size_t>(hi - lo), lo);
    }
    if (start < lo) left.push_back(Op{false, start, op.bytes.substr(0, lo - start)});
    if (hi < end) left.push_back(Op{false, hi, op.bytes.substr(hi - start)});
  }
  w.pending = std::move(left);
  if (fd >= 0) ::close(fd);
}

// The recorder: one journal of the calls on a data folder's database files.
struct Recorder {
  std::mutex mutex;
  bool on = false;
  std::string dir;  // with its final '/'
  int log = -1;
};

Recorder& recorder() {
  static Recorder r;
  static std::once_flag once;
  std::call_once(once, [] {
    const char* dir = std::getenv("KV_RECORD_DIR");
    const char* log = std::getenv("KV_RECORD_LOG");
    if (dir == nullptr || log == nullptr) return;
    r.dir = std::string(dir) + "/";
    r.log = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    r.on = r.log >= 0;
  });
  return r;
}

// The name of `path` in the recorded folder when it is one of the files recorded ("" for the
// folder itself), or false.
bool recorded_name(const Recorder& r, std::string_view path, std::string& name) {
  if (path.size() + 1 == r.dir.size() && r.dir.starts_with(path)) {
    name.clear();
    return true;
  }
  if (!path.starts_with(r.dir)) return false;
  name = std::string(path.substr(r.dir.size()));
  return name.starts_with("kelvarind.db") && name.find('/') == std::string::npos &&
         !name.ends_with("-shm");
}

bool recorded_fd(const Recorder& r, int fd, std::string& name) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return false;
  return recorded_name(r, std::string_view(target, static_cast<std::size_t>(n)), name);
}

// One entry: its kind, the file's name, two numbers and bytes. Under the recorder's lock.
void note(Recorder& r, char kind, const std::string& name, std::int64_t a, std::int64_t b,
          std::string_view bytes = {}) {
  std::string entry(1, kind);
  auto put = [&](const void* p, std::size_t n) { entry.append(static_cast<const char*>(p), n); };
  const auto name_size = static_cast<std::uint32_t>(name.size());
  const auto bytes_size = static_cast<std::uint32_t>(bytes.size());
  put(&name_size, sizeof name_size);
  entry += name;
  put(&a, sizeof a);
  put(&b, sizeof b);
  put(&bytes_size, sizeof bytes_size);
  entry += bytes;
  (void)!::write(r.log, entry.data(), entry.size());
}

// Notes a call on `fd` that answered `rc` (0 or more: it went through).
void note_fd(int fd, char kind, std::int64_t a, std::int64_t b, std::string_view bytes, long rc) {
  Recorder& r = recorder();
  std::string name;
  if (!r.on || rc < 0 || !recorded_fd(r, fd, name)) return;
  std::lock_guard lock(r.mutex);
  // A sync of the folder itself keeps its entries.
  if (kind == 'S' && name.empty()) kind = 'D';
  note(r, kind, name, a, b, bytes);
}

void note_path(const char* path, char kind, const char* to, int rc) {
  Recorder& r = recorder();
  std::string name, to_name;
  if (!r.on || rc != 0 || path == nullptr) return;
  const bool from_here = recorded_name(r, path, name) && !name.empty();
  const bool to_here = to != nullptr && recorded_name(r, to, to_name) && !to_name.empty();
  if (!from_here && !to_here) return;
  std::lock_guard lock(r.mutex);
  note(r, kind, name, 0, 0, to_name);
}

int whole_sync(int fd, const char* name, sync_fn real) {
  if (recorder().on) {
    const int rc = real(fd);
    note_fd(fd, 'S', 0, 0, {}, rc);
    return rc;
  }
  Shim& s = shim();
  std::unique_lock lock(s.mutex);
  Watched* w = watched(s, fd);
  if (w == nullptr) {
    lock.unlock();
    return real(fd);
  }
  bool told = false;
  if (sync_fails(s, *w, fd, name, told)) {
    settle(*w, true, 0, 0, false);
    errno = s.err;
    return -1;
  }
  const int rc = real(fd);
  if (rc == 0) settle(*w, true, 0, 0, true);
  if (rc == 0 && told) {
    errno = s.err;
    return -1;
  }
  return rc;
}

}  // namespace

extern "C" {

int flock(int fd, int operation) noexcept {
  static const auto real = next<int (*)(int, int)>("flock");
  Shim& s = shim();
  if (s.configured && s.call == "flock") {
    errno = s.err;
    return -1;
  }
  return real(fd, operation);
}

int rename(const char* from, const char* to) noexcept {
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  const int rc = real(from, to);
  note_path(from, 'N', to, rc);
  return rc;
}

int unlink(const char* path) noexcept {
  static const auto real = next<int (*)(const char*)>("unlink");
  const int rc = real(path);
  note_path(path, 'U', nullptr, rc);
  return rc;
}

int remove(const char* path) noexcept {
  static const auto real = next<int (*)(const char*)>("remove");
  const int rc = real(path);
  note_path(path, 'U', nullptr, rc);
  return rc;
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
  static const auto real = next<pwrite_fn>("pwrite64");
  if (recorder().on) {
    const ssize_t wrote = real(fd, data, size, offset);
    note_fd(fd, 'W', offset, 0,
            std::string_view(static_cast<const char*>(data), wrote > 0 ? wrote : 0), wrote);
    return wrote;
  }
  Shim& s = shim();
  std::unique_lock lock(s.mutex);
  Watched* w = watched(s, fd);
  if (w == nullptr) {
    lock.unlock();
    return real(fd, data, size, offset);
  }
  if (fails(s, *w, "pwrite", false)) {
    errno = s.err;
    return -1;
  }
  const ssize_t wrote = real(fd, data, size, offset);
  if (wrote > 0 && !w->image.empty()) {
    w->pending.push_back(
        Op{false, offset, std::string(static_cast<const char*>(data), static_cast<size_t>(wrote))});
  }
  return wrote;
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  return pwrite64(fd, data, size, offset);
}

ssize_t pread64(int fd, void* out, size_t size, off_t offset) {
  static const auto real = next<pread_fn>("pread64");
  Shim& s = shim();
  std::unique_lock lock(s.mutex);
  Watched* w = watched(s, fd);
  if (w != nullptr && fails(s, *w, "pread", false)) {
    errno = s.err;
    return -1;
  }
  lock.unlock();
  return real(fd, out, size, offset);
}

ssize_t pread(int fd, void* out, size_t size, off_t offset) {
  return pread64(fd, out, size, offset);
}

int ftruncate64(int fd, off_t size) noexcept {
  static const auto real = next<ftruncate_fn>("ftruncate64");
  if (recorder().on) {
    const int rc = real(fd, size);
    note_fd(fd, 'T', size, 0, {}, rc);
    return rc;
  }
  Shim& s = shim();
  std::unique_lock lock(s.mutex);
  Watched* w = watched(s, fd);
  if (w == nullptr) {
    lock.unlock();
    return real(fd, size);
  }
  if (fails(s, *w, "ftruncate", false)) {
    errno = s.err;
    return -1;
  }
  const int rc = real(fd, size);
  if (rc == 0 && !w->image.empty()) w->pending.push_back(Op{true, size, {}});
  return rc;
}

int ftruncate(int fd, off_t size) noexcept {
  return ftruncate64(fd, size);
}

int fdatasync(int fd) {
  static const auto real = next<sync_fn>("fdatasync");
  return whole_sync(fd, "fdatasync", real);
}

int fsync(int fd) {
  static const auto real = next<sync_fn>("fsync");
  return whole_sync(fd, "fsync", real);
}

int sync_file_range(int fd, off_t offset, off_t size, unsigned int flags) {
  static const auto real = next<range_fn>("sync_file_range");
  if (recorder().on) {
    const int rc = real(fd, offset, size, flags);
    if ((flags & SYNC_FILE_RANGE_WRITE) != 0 && (flags & SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
      note_fd(fd, 'R', offset, size, {}, rc);
    }
    return rc;
  }
  Shim& s = shim();
  std::unique_lock lock(s.mutex);
  Watched* w = watched(s, fd);
  if (w == nullptr) {
    lock.unlock();
    return real(fd, offset, size, flags);
  }
  const bool waits =
      (flags & SYNC_FILE_RANGE_WRITE) != 0 && (flags & SYNC_FILE_RANGE_WAIT_AFTER) != 0;
  const off_t end = size == 0 ? INT64_MAX : offset + size;
  bool told = false;
  if (sync_fails(s, *w, fd, "sync_file_range", told)) {
    settle(*w, false, offset, end, false);
    errno = s.err;
    return -1;
  }
  const int rc = real(fd, offset, size, flags);
  if (rc == 0 && waits) settle(*w, false, offset, end, true);
  if (rc == 0 && told) {
    errno = s.err;
    return -1;
  }
  return rc;
}

}  // extern "C"
