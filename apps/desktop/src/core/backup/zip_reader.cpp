/*
 * Reads ZIP archives through libzip while keeping its own copy of the names in the central
 * directory. Opening walks the end record and the directory by hand once, and keeps those names
 * only when their number equals the library's entry count, so that an index means the same entry
 * in both. The name lookup feeds the entry info, which feeds the chunked read; the whole-entry
 * read is that chunked read with a sink that appends. One reader owns the library handle, and a
 * move hands it over.
 */
#include "core/backup/zip_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>

namespace kv::backup {

namespace {

Error archive_error(zip_t* archive) {
  return internal_error(zip_strerror(archive));
}

// ZIP numbers are stored low byte first: the bytes 50 4B 05 06 read as 0x06054b50. Nothing is
// checked here, so the caller must have made sure that at + width lies inside `bytes`, and width
// may be at most 8. The cast to unsigned char keeps a byte of 0x80 or more from being
// sign-extended over the higher bits.
std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

// True when `length` bytes fit at `at` and begin with the signature. Comparing the remaining size,
// after at <= size is known, cannot wrap as at + length could for an offset taken from the file.
// `length` must cover the 4 signature bytes and the fixed fields the caller reads next.
bool has_signature(std::string_view bytes, std::uint64_t at, std::uint32_t signature,
                   std::uint64_t length) {
  return at <= bytes.size() && bytes.size() - at >= length &&
         little_endian(bytes, static_cast<std::size_t>(at), 4) == signature;
}

// Up to `length` bytes of the file from `offset`; shorter at its end or on a failure.
std::string read_at(int fd, std::uint64_t offset, std::uint64_t length) {
  std::string out(static_cast<std::size_t>(length), '\0');
  std::size_t filled = 0;
  // pread may deliver less than was asked, so each turn resumes behind what is already there.
  while (filled < out.size()) {
    ssize_t n =
        ::pread(fd, out.data() + filled, out.size() - filled, static_cast<off_t>(offset + filled));
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  out.resize(filled);
  return out;
}

// The names as stored in the central directory, walked by hand because the library replaces
// NUL bytes in names. Empty when the layout is not the plain one (then the library's names
// are all there is).
std::vector<std::string> stored_names(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  // Closes the descriptor on each of the early returns below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return {};
  const auto total = static_cast<std::uint64_t>(info.st_size);
  constexpr std::size_t kEndSize = 22;
  if (total < kEndSize) return {};
  // The end record is 22 bytes plus a comment of at most 65535, so it starts within the last 65557
  // bytes. A file of 100000 bytes is read from 34443 on.
  const std::uint64_t tail_start = total > kEndSize + 0xFFFF ? total - kEndSize - 0xFFFF : 0;
  const std::string tail = read_at(fd, tail_start, total - tail_start);
  if (tail.size() != total - tail_start) return {};
  std::size_t end = std::string_view::npos;
  // Searches backwards from the last place the record fits. The signature alone could also occur
  // inside the comment, so the record's comment length must reach exactly to the end of the file.
  // `at` is unsigned: the loop has to leave at 0 before the decrement wraps.
  for (std::size_t at = tail.size() - kEndSize;; --at) {
    if (has_signature(tail, at, 0x06054b50, kEndSize) &&
        at + kEndSize + little_endian(tail, at + 20, 2) == tail.size()) {
      end = at;
      break;
    }
    if (at == 0) break;
  }
  if (end == std::string_view::npos) return {};
  std::uint64_t count = little_endian(tail, end + 10, 2);
  std::uint64_t length = little_endian(tail, end + 12, 4);
  std::uint64_t offset = little_endian(tail, end + 16, 4);
  // A field filled with ones means that the real value is in the ZIP64 record. Its 20-byte locator
  // sits directly before the end record and holds the record's file offset at byte 8.
  if (count == 0xFFFF || offset == 0xFFFFFFFF || length == 0xFFFFFFFF) {
    if (end < 20 || !has_signature(tail, end - 20, 0x07064b50, 20)) return {};
    std::uint64_t at = little_endian(tail, end - 20 + 8, 8);
    const std::string record = read_at(fd, at, 56);
    if (!has_signature(record, 0, 0x06064b50, 56)) return {};
    count = little_endian(record, 32, 8);
    length = little_endian(record, 40, 8);
    offset = little_endian(record, 48, 8);
  }
  // Subtracting keeps a huge length from wrapping the sum, and the check limits the buffer read
  // next to the size of the file.
  if (offset > total || length > total - offset) return {};
  const std::string directory = read_at(fd, offset, length);
  if (directory.size() != length) return {};
  std::vector<std::string> names;
  std::uint64_t at = 0;
  // `count` is only a claim of the file: if it exceeds the headers present, the signature check
  // fails and the whole list is given up.
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!has_signature(directory, at, 0x02014b50, 46)) return {};
    auto here = static_cast<std::size_t>(at);
    std::uint64_t name_length = little_endian(directory, here + 28, 2);
    // The name, the extra field and the comment follow the 46 fixed bytes. With lengths 8, 4 and 0
    // the next header starts 58 bytes further on.
    std::uint64_t rest = name_length + little_endian(directory, here + 30, 2) +
                         little_endian(directory, here + 32, 2);
    if (directory.size() - here - 46 < rest) return {};
    names.emplace_back(directory.substr(here + 46, static_cast<std::size_t>(name_length)));
    at += 46 + rest;
  }
  return names;
}

}  // namespace

std::string lying_size_text(std::string_view name) {
  return "Backup tidak valid: ukuran isi " + std::string(name) +
         " tidak sesuai dengan yang tercatat";
}

Result<ZipReader> ZipReader::open(const std::filesystem::path& file) {
  int code = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) {
    zip_error_t error;
    // A failed open leaves no handle to ask for its message, only a code. The text is taken before
    // zip_error_fini, which may free it.
    zip_error_init_with_code(&error, code);
    Error failed = internal_error(zip_error_strerror(&error));
    zip_error_fini(&error);
    return failed;
  }
  ZipReader reader(archive);
  reader.stored_names_ = stored_names(file);
  // With the list cleared, entry_name falls back to the library's names for every entry.
  if (reader.stored_names_.size() != reader.entry_count()) reader.stored_names_.clear();
  return reader;
}

ZipReader::ZipReader(ZipReader&& other) noexcept
    : archive_(other.archive_), stored_names_(std::move(other.stored_names_)) {
  // Leaves the source's destructor nothing to discard; otherwise the handle would be freed twice.
  other.archive_ = nullptr;
}

ZipReader& ZipReader::operator=(ZipReader&& other) noexcept {
  // Without this check a self-move would discard the very handle it goes on to keep.
  if (this != &other) {
    if (archive_ != nullptr) zip_discard(archive_);
    archive_ = other.archive_;
    stored_names_ = std::move(other.stored_names_);
    other.archive_ = nullptr;
  }
  return *this;
}

ZipReader::~ZipReader() {
  // Discarding frees the handle without writing anything back to the file.
  if (archive_ != nullptr) zip_discard(archive_);
}

std::uint64_t ZipReader::entry_count() const {
  zip_int64_t n = zip_get_num_entries(archive_, 0);
  // libzip answers -1 for a null handle, so a reader that was moved from counts no entries.
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

Result<std::string> ZipReader::entry_name(std::uint64_t index) const {
  const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_GUESS);
  if (name == nullptr) return archive_error(archive_);
  std::string text(name);
  // The stored bytes win only when they hold a NUL; otherwise the library's name is better, since
  // it has been converted from the guessed encoding. The index check also covers an empty list.
  if (index < stored_names_.size() && stored_names_[index].find('\0') != std::string::npos) {
    text = stored_names_[index];
  }
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

Result<EntryInfo> ZipReader::entry_info(std::uint64_t index) const {
  EntryInfo info;
  auto name = entry_name(index);
  if (!name) return std::move(name).error();
  info.name = std::move(name).value();
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, index, 0, &st) != 0) return archive_error(archive_);
  // Both sizes must be known, because read_entry takes the declared size as its limit. An entry
  // without them is refused with the same message as a wrong size.
  if ((st.valid & ZIP_STAT_SIZE) == 0 || (st.valid & ZIP_STAT_COMP_SIZE) == 0) {
    return internal_error(lying_size_text(info.name));
  }
  info.size = st.size;
  info.packed_size = st.comp_size;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) == 0 &&
      system == ZIP_OPSYS_UNIX) {
    // The Unix mode is in the upper 16 bits: 0xA1FF0000 gives 0xA1FF, whose file type bits 0xA000
    // mean a symbolic link. For other systems these bits have no such meaning, and the flag stays
    // false.
    info.symlink = ((attributes >> 16) & S_IFMT) == S_IFLNK;
  }
  return info;
}

Status ZipReader::read_entry(std::uint64_t index, const Sink& sink) const {
  auto info = entry_info(index);
  if (!info) return std::move(info).error();
  zip_file_t* file = zip_fopen_index(archive_, index, 0);
  if (file == nullptr) return archive_error(archive_);
  std::array<char, 64 * 1024> buffer;
  // Counts down the declared bytes still to come. With a declared size of 5 the first read asks
  // for 6: getting 6 is refused, getting 5 leaves 0, and the next read asks for 1 and must find
  // the end.
  std::uint64_t left = info->size;
  Status outcome = Ok{};
  for (;;) {
    // One byte past what is left shows a header that understates the content.
    auto want = static_cast<zip_uint64_t>(std::min<std::uint64_t>(buffer.size(), left + 1));
    zip_int64_t n = zip_fread(file, buffer.data(), want);
    if (n < 0) {
      outcome = internal_error(zip_file_strerror(file));
      break;
    }
    // Reading on to the end, even once `left` is 0, is what makes libzip compare the checksum.
    if (n == 0) {
      if (left != 0) outcome = internal_error(lying_size_text(info->name));
      break;
    }
    // Checked before the sink is called, so a chunk that runs over the declared size is never
    // passed on.
    if (static_cast<std::uint64_t>(n) > left) {
      outcome = internal_error(lying_size_text(info->name));
      break;
    }
    left -= static_cast<std::uint64_t>(n);
    outcome = sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    if (!outcome) break;
  }
  zip_fclose(file);
  return outcome;
}

// On a failure the part gathered so far is dropped and only the error is returned.
Result<std::string> ZipReader::read_entry(std::uint64_t index) const {
  std::string content;
  Status read = read_entry(index, [&](std::string_view chunk) -> Status {
    content.append(chunk);
    return Ok{};
  });
  if (!read) return std::move(read).error();
  return content;
}

}  // namespace kv::backup
