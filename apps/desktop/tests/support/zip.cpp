/*
 * Builds and reads zip archives in memory with libzip, without touching the disk. put_nul_in_name
 * then edits the finished bytes directly, for names that build_zip cannot produce because it
 * passes them as C strings.
 */
#include "support/zip.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>

namespace kvtest {

std::string build_zip(const std::vector<ZipEntry>& entries, bool stored) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  // The opened archive takes over the source and zip_close releases it. This extra reference keeps
  // the written bytes readable afterwards, and the zip_source_free at the end gives it back.
  zip_source_keep(target);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr) << zip_error_strerror(&error);
  for (const ZipEntry& entry : entries) {
    // The content is not copied and is read only in zip_close, so `entries` must stay alive until
    // then. An entry with a repeated name replaces the earlier one.
    zip_source_t* data = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    zip_int64_t index =
        zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_OVERWRITE | ZIP_FL_ENC_RAW);
    EXPECT_GE(index, 0) << entry.name << ": " << zip_strerror(archive);
    if (stored && index >= 0) {
      zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
  }
  // Nothing is written to the target before this call.
  EXPECT_EQ(zip_close(archive), 0) << zip_strerror(archive);
  std::string bytes;
  EXPECT_EQ(zip_source_open(target), 0);
  // The size is found by seeking to the end; the second seek goes back so that the read starts at
  // the first byte.
  zip_source_seek(target, 0, SEEK_END);
  bytes.resize(static_cast<std::size_t>(zip_source_tell(target)));
  zip_source_seek(target, 0, SEEK_SET);
  EXPECT_EQ(zip_source_read(target, bytes.data(), bytes.size()),
            static_cast<zip_int64_t>(bytes.size()));
  zip_source_close(target);
  zip_source_free(target);
  zip_error_fini(&error);
  return bytes;
}

// ZIP_CHECKCONS adds stricter consistency checks on opening, and an archive that fails them gives
// a test failure and an empty list.
std::vector<ReadEntry> read_zip(const std::string& bytes) {
  std::vector<ReadEntry> entries;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive =
      source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (archive == nullptr) {
    ADD_FAILURE() << "archive does not open: " << zip_error_strerror(&error);
    // A failed open leaves the source with the caller. After a successful one it belongs to the
    // archive, and zip_discard frees both without writing.
    if (source) zip_source_free(source);
    zip_error_fini(&error);
    return entries;
  }
  zip_error_fini(&error);
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    EXPECT_EQ(zip_stat_index(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st), 0);
    ReadEntry entry;
    entry.name = st.name;
    entry.method = st.comp_method;
    entry.mtime = st.mtime;
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    EXPECT_NE(file, nullptr) << entry.name;
    if (file) {
      entry.content.resize(st.size);
      EXPECT_EQ(zip_fread(file, entry.content.data(), st.size), static_cast<zip_int64_t>(st.size));
      zip_fclose(file);
    }
    entries.push_back(std::move(entry));
  }
  zip_discard(archive);
  return entries;
}

// Each marker becomes one NUL, so "a#b" with '#' keeps its three bytes and the lengths and offsets
// in the archive still hold. The name is expected once in the local header and once in the central
// directory, so it must not occur in stored content as well.
std::string put_nul_in_name(std::string archive, const std::string& name, char marker) {
  std::string changed = name;
  for (char& c : changed) {
    if (c == marker) c = '\0';
  }
  int replaced = 0;
  for (std::size_t at = archive.find(name); at != std::string::npos;
       at = archive.find(name, at + name.size())) {
    archive.replace(at, name.size(), changed);
    ++replaced;
  }
  EXPECT_EQ(replaced, 2) << "the name should appear in both headers";
  return archive;
}

}  // namespace kvtest
