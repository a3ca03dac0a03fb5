// A consistent copy of a live database through SQLite's online backup: every transaction
// committed before the copy starts is in it, whatever other connections read or write.
#pragma once

#include <filesystem>

#include "core/db/sqlite.hpp"

namespace kv::db {

// Copies the database of `source` into the file `target` (created or overwritten) in one read
// snapshot. Writers go on meanwhile; the copy holds none of their later commits. The copy is
// written without a journal and leaves no file beside `target`.
Status copy_database(Connection& source, const std::filesystem::path& target);

}  // namespace kv::db
