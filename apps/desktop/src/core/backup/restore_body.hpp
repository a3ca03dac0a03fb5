// The restore upload's JSON body, read once in pieces whatever its shape. Memory holds the body
// less the archive's text (at most kOtherPartsLimit) and one piece of the file: a body of any
// other shape costs no more than the usual {"data_base64":"..."}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/backup/archive.hpp"
#include "core/http/request.hpp"
#include "core/util/result.hpp"

namespace kv::backup {

// What a restore body may hold besides the archive's text: room for a few small members.
inline constexpr std::size_t kOtherPartsLimit = 64 * 1024;

// The bytes of a request body in memory, or of a file, read piece by piece.
class BodyBytes {
 public:
  explicit BodyBytes(const http::Request& req);  // its body file, else its body
  explicit BodyBytes(const std::filesystem::path& file);
  ~BodyBytes();
  BodyBytes(const BodyBytes&) = delete;
  BodyBytes& operator=(const BodyBytes&) = delete;

  bool ok() const { return memory_ || fd_ >= 0; }
  std::uint64_t size() const { return size_; }
  // Up to `length` bytes from `offset` into `out`; false on a read error.
  bool read(std::uint64_t offset, std::size_t length, std::string& out) const;

 private:
  void open(const std::filesystem::path& file);
  const std::string* memory_ = nullptr;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Where the archive's base64 text lies once trimmed of Unicode white space: a span of the
// body, of `unescaped` (the text written out without its JSON escapes, when it had any), or
// `small` (a text that lay in the body's other parts).
struct ArchiveText {
  std::uint64_t begin = 0;
  std::uint64_t length = 0;
  std::optional<ScratchPath> unescaped;
  std::optional<std::string> small;
};

// The body as the shared decoder reads a DatabaseRestoreBody (an object, or an array in
// declared order), with its refusals, texts and positions (400, 422). A body holding more than
// kOtherPartsLimit bytes besides the archive's text is refused with 400 "Data backup tidak
// valid: isi selain data_base64 melebihi 64 KB" as soon as that is seen. Escaped text is
// written out into a scratch file in `scratch_dir`.
Result<ArchiveText> find_archive_text(const BodyBytes& body,
                                      const std::filesystem::path& scratch_dir);

}  // namespace kv::backup
