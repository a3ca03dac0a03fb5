#include "core/backup/zip_reader.hpp"

#include <zip.h>

#include <algorithm>
#include <array>

namespace kv::backup {

namespace {

Error archive_error(zip_t* archive) {
  return internal_error(zip_strerror(archive));
}

std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

bool has_signature(std::string_view bytes, std::uint64_t at, std::uint32_t signature,
                   std::uint64_t length) {
  return at <= bytes.size() && bytes.size() - at >= length &&
         little_endian(bytes, static_cast<std::size_t>(at), 4) == signature;
}

// The names as stored in the central directory, walked by hand because the library replaces
// NUL bytes in names. Empty when the layout is not the plain one (then the library's names
// are all there is).
std::vector<std::string> stored_names(std::string_view bytes) {
  constexpr std::size_t kEndSize = 22;
  if (bytes.size() < kEndSize) return {};
  std::size_t end = std::string_view::npos;
  std::size_t lowest = bytes.size() > kEndSize + 0xFFFF ? bytes.size() - kEndSize - 0xFFFF : 0;
  for (std::size_t at = bytes.size() - kEndSize;; --at) {
    if (has_signature(bytes, at, 0x06054b50, kEndSize) &&
        at + kEndSize + little_endian(bytes, at + 20, 2) == bytes.size()) {
      end = at;
      break;
    }
    if (at == lowest) break;
  }
  if (end == std::string_view::npos) return {};
  std::uint64_t count = little_endian(bytes, end + 10, 2);
  std::uint64_t offset = little_endian(bytes, end + 16, 4);
  if (count == 0xFFFF || offset == 0xFFFFFFFF) {
    if (end < 20 || !has_signature(bytes, end - 20, 0x07064b50, 20)) return {};
    std::uint64_t record = little_endian(bytes, end - 20 + 8, 8);
    if (!has_signature(bytes, record, 0x06064b50, 56)) return {};
    count = little_endian(bytes, static_cast<std::size_t>(record) + 32, 8);
    offset = little_endian(bytes, static_cast<std::size_t>(record) + 48, 8);
  }
  std::vector<std::string> names;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!has_signature(bytes, offset, 0x02014b50, 46)) return {};
    std::size_t at = static_cast<std::size_t>(offset);
    std::uint64_t name_length = little_endian(bytes, at + 28, 2);
    std::uint64_t rest =
        name_length + little_endian(bytes, at + 30, 2) + little_endian(bytes, at + 32, 2);
    if (bytes.size() - at - 46 < rest) return {};
    names.emplace_back(bytes.substr(at + 46, static_cast<std::size_t>(name_length)));
    offset += 46 + rest;
  }
  return names;
}

}  // namespace

Result<ZipReader> ZipReader::open(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    Error failed = internal_error(zip_error_strerror(&error));
    zip_error_fini(&error);
    return failed;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    Error failed = internal_error(zip_error_strerror(&error));
    zip_error_fini(&error);
    zip_source_free(source);
    return failed;
  }
  zip_error_fini(&error);
  ZipReader reader(archive);
  reader.stored_names_ = stored_names(bytes);
  if (reader.stored_names_.size() != reader.entry_count()) reader.stored_names_.clear();
  return reader;
}

ZipReader::ZipReader(ZipReader&& other) noexcept
    : archive_(other.archive_), stored_names_(std::move(other.stored_names_)) {
  other.archive_ = nullptr;
}

ZipReader& ZipReader::operator=(ZipReader&& other) noexcept {
  if (this != &other) {
    if (archive_ != nullptr) zip_discard(archive_);
    archive_ = other.archive_;
    stored_names_ = std::move(other.stored_names_);
    other.archive_ = nullptr;
  }
  return *this;
}

ZipReader::~ZipReader() {
  if (archive_ != nullptr) zip_discard(archive_);
}

std::uint64_t ZipReader::entry_count() const {
  zip_int64_t n = zip_get_num_entries(archive_, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

Result<std::string> ZipReader::entry_name(std::uint64_t index) const {
  const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_GUESS);
  if (name == nullptr) return archive_error(archive_);
  std::string text(name);
  if (index < stored_names_.size() && stored_names_[index].find('\0') != std::string::npos) {
    text = stored_names_[index];
  }
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

Status ZipReader::read_entry(std::uint64_t index, const Sink& sink) const {
  zip_file_t* file = zip_fopen_index(archive_, index, 0);
  if (file == nullptr) return archive_error(archive_);
  std::array<char, 64 * 1024> buffer;
  Status outcome = Ok{};
  for (;;) {
    zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    if (n < 0) {
      outcome = internal_error(zip_file_strerror(file));
      break;
    }
    if (n == 0) break;
    outcome = sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    if (!outcome) break;
  }
  zip_fclose(file);
  return outcome;
}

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
