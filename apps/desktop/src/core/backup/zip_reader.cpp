#include "core/backup/zip_reader.hpp"

#include <zip.h>

#include <algorithm>
#include <array>

namespace kv::backup {

namespace {

Error archive_error(zip_t* archive) {
  return internal_error(zip_strerror(archive));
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
  return ZipReader(archive);
}

ZipReader::ZipReader(ZipReader&& other) noexcept : archive_(other.archive_) {
  other.archive_ = nullptr;
}

ZipReader& ZipReader::operator=(ZipReader&& other) noexcept {
  if (this != &other) {
    if (archive_ != nullptr) zip_discard(archive_);
    archive_ = other.archive_;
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
  Status read = read_entry(index, [&](std::string_view piece) -> Status {
    content.append(piece);
    return Ok{};
  });
  if (!read) return std::move(read).error();
  return content;
}

}  // namespace kv::backup
