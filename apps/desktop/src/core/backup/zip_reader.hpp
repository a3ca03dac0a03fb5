// Reading a ZIP archive file (deflate, bzip2, xz and zstd entries).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.hpp"

struct zip;

namespace kv::backup {

// What the central directory says of one entry; nothing of it is unpacked to know it.
struct EntryInfo {
  std::string name;               // as entry_name gives it
  std::uint64_t size = 0;         // declared unpacked size
  std::uint64_t packed_size = 0;  // declared packed size
  bool symlink = false;           // made on a Unix system with the mode of a symbolic link
};

class ZipReader {
 public:
  // Opens the archive file for reading; it must stay unchanged while the reader lives. Fails
  // with the archive reader's message.
  static Result<ZipReader> open(const std::filesystem::path& file);

  ZipReader(ZipReader&& other) noexcept;
  ZipReader& operator=(ZipReader&& other) noexcept;
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;
  ~ZipReader();

  std::uint64_t entry_count() const;

  // The entry's name with every '\' read as '/'. A NUL byte in a stored name is kept, so that
  // callers can refuse such names (the reader library would show it as a blank).
  Result<std::string> entry_name(std::uint64_t index) const;

  Result<EntryInfo> entry_info(std::uint64_t index) const;

  // Passes the entry's uncompressed bytes to `sink` chunk by chunk; the checksum is verified
  // at the end. Never unpacks past the declared size: an entry that holds more, or less, than
  // its header says is refused. Stops at the first error of the reader or of the sink.
  using Sink = std::function<Status(std::string_view)>;
  Status read_entry(std::uint64_t index, const Sink& sink) const;

  // The whole uncompressed entry.
  Result<std::string> read_entry(std::uint64_t index) const;

 private:
  explicit ZipReader(zip* archive) : archive_(archive) {}
  zip* archive_ = nullptr;
  // Stored names of the central directory, in entry order, when it could be walked.
  std::vector<std::string> stored_names_;
};

// "Backup tidak valid: ukuran isi <name> tidak sesuai dengan yang tercatat"
std::string lying_size_text(std::string_view name);

}  // namespace kv::backup
