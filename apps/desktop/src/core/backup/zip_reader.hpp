// Reading a ZIP archive held in memory (deflate, bzip2, xz and zstd entries).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.hpp"

struct zip;

namespace kv::backup {

class ZipReader {
 public:
  // `bytes` are borrowed: they must outlive the reader and stay unchanged. Fails with the
  // archive reader's message.
  static Result<ZipReader> open(std::string_view bytes);

  ZipReader(ZipReader&& other) noexcept;
  ZipReader& operator=(ZipReader&& other) noexcept;
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;
  ~ZipReader();

  std::uint64_t entry_count() const;

  // The entry's name with every '\' read as '/'. A NUL byte in a stored name is kept, so that
  // callers can refuse such names (the reader library would show it as a blank).
  Result<std::string> entry_name(std::uint64_t index) const;

  // Passes the entry's uncompressed bytes to `sink` chunk by chunk; the checksum is verified
  // at the end. Stops at the first error of the reader or of the sink.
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

}  // namespace kv::backup
