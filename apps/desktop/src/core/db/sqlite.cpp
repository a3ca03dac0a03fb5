/*
 * Runs SQL for one SQLite connection and turns engine failures into the errors callers see. A call
 * to prepare() goes to the lent writer if there is one, otherwise makes sure a handle is present
 * and then takes a statement from the cache or compiles it. The Statement it returns points back
 * at its Connection and at the cache entry's busy flag, so it must end before that connection
 * does. Errors from step() and exec() pass through failure(), which compares log sync counts to
 * tell a plain error from a commit in doubt.
 */
#include "core/db/sqlite.hpp"

#include <sqlite3.h>

#include "core/db/file_layer.hpp"
#include "core/db/pool.hpp"
#include "core/db/storage.hpp"
#include "core/util/uuid.hpp"

namespace kv::db {

std::string engine_error_text(int extended_code, std::string_view message) {
  std::string text = "error returned from database: (code: ";
  text += std::to_string(extended_code);
  text += ") ";
  text += message;
  return text;
}

void configure_engine() {
  (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

Statement::Statement(Statement&& other) noexcept
    : conn_(other.conn_), stmt_(other.stmt_), busy_(other.busy_) {
  // With stmt_ null, the moved-from object's release() returns at once, so statements_out_ drops
  // once per statement and the busy flag is not cleared early.
  other.stmt_ = nullptr;
  other.busy_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    conn_ = other.conn_;
    stmt_ = other.stmt_;
    busy_ = other.busy_;
    other.stmt_ = nullptr;
    other.busy_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  release();
}

void Statement::release() {
  if (!stmt_) return;
  // Balances the increment in prepare(). For a lent connection conn_ is the writer, so the count
  // is kept there.
  --conn_->statements_out_;
  if (busy_) {
    // The reset ends the statement's hold on its read snapshot or locks. It does not touch
    // bindings, so they are cleared separately; a parameter left unbound next time then reads as
    // NULL.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *busy_ = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  busy_ = nullptr;
}

void Statement::bind(int index, std::nullptr_t) {
  sqlite3_bind_null(stmt_, index);
}

void Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so temporaries may be bound. A
  // view with a null data pointer binds NULL, while "" binds an empty text.
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void Statement::bind(int index, double value) {
  sqlite3_bind_double(stmt_, index, value);
}

void Statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
}

Result<bool> Statement::step() {
  // Taken before the step, since failure() needs to know whether a log sync began during it.
  const unsigned long syncs = layer::log_syncs();
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return conn_->failure(syncs);
}

Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::move(row).error();
    if (!*row) return Ok{};
  }
}

int Statement::column_count() const {
  return sqlite3_column_count(stmt_);
}

bool Statement::is_null(int col) const {
  return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}

bool Statement::is_integer(int col) const {
  return sqlite3_column_type(stmt_, col) == SQLITE_INTEGER;
}

std::int64_t Statement::col_int(int col) const {
  return sqlite3_column_int64(stmt_, col);
}

double Statement::col_double(int col) const {
  return sqlite3_column_double(stmt_, col);
}

std::string Statement::col_text(int col) const {
  // The text is fetched before its byte count because this call may convert the value, and the
  // count must describe the converted form. Using the count also keeps embedded NUL characters.
  const auto* text = sqlite3_column_text(stmt_, col);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::string_view Statement::col_view(int col) const {
  const auto* text = sqlite3_column_text(stmt_, col);
  if (!text) return {};
  return std::string_view(reinterpret_cast<const char*>(text),
                          static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string> Statement::col_opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return col_text(col);
}

std::optional<double> Statement::col_opt_double(int col) const {
  if (is_null(col)) return std::nullopt;
  return col_double(col);
}

std::optional<std::int64_t> Statement::col_opt_int(int col) const {
  if (is_null(col)) return std::nullopt;
  return col_int(col);
}

std::string Statement::col_name(int col) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return name ? name : "";
}

namespace {

// new_uuid() as SQL, so set-based inserts can mint ids: SELECT kv_uuid().
void sql_uuid(sqlite3_context* ctx, int, sqlite3_value**) {
  std::string id = new_uuid();
  sqlite3_result_text(ctx, id.c_str(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path, const char* vfs) {
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, vfs != nullptr ? vfs : layer::guarded_vfs());
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle holding the error, so text and code are read
    // before it is closed.
    std::string text = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    int code = raw ? sqlite3_extended_errcode(raw) : rc;
    sqlite3_close_v2(raw);
    if (code == SQLITE_IOERR_READ) return read_failed(layer::last_read_errno());
    return Error{500, engine_error_text(code, text)};
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  // Not flagged as deterministic, so SQLite calls it again for each row instead of reusing one
  // result.
  sqlite3_create_function(raw, "kv_uuid", 0, SQLITE_UTF8, nullptr, sql_uuid, nullptr, nullptr);
  // The Storage is looked up by the file name SQLite resolved, not by the path as given.
  const char* file = sqlite3_db_filename(raw, "main");
  std::unique_ptr<Connection> conn(new Connection(raw, &Storage::of(file != nullptr ? file : "")));
  // SQLite keeps this setting per connection, so it is set at each open. From here conn owns the
  // handle, and an early return closes it.
  auto fk = conn->exec("PRAGMA foreign_keys = ON");
  if (!fk) return std::move(fk).error();
  // A document's savepoint journal and temporary tables stay in memory: written to a file they
  // cost a sale an open, a write of every page it changes and an unlink.
  KV_TRY(conn->exec("PRAGMA temp_store = MEMORY"));
  return conn;
}

Connection::~Connection() {
  for (auto& [sql, cached] : cache_) sqlite3_finalize(cached.stmt);
  if (db_) sqlite3_close_v2(db_);
}

std::unique_ptr<Connection> Connection::take_handle() {
  std::unique_ptr<Connection> carrier(new Connection(nullptr, storage_));
  carrier->writer_slot_ = writer_slot_;
  // The carrier starts with no handle and an empty cache, so the swap leaves this object in just
  // that state until ready() restores it.
  swap_handles(*this, *carrier);
  return carrier;
}

void Connection::swap_handles(Connection& a, Connection& b) {
  std::swap(a.db_, b.db_);
  std::swap(a.storage_, b.storage_);
  // Prepared statements belong to the handle that compiled them, so the cache moves with it. The
  // lending state and statement count stay with each object.
  std::swap(a.cache_, b.cache_);
  std::swap(a.opened_at_, b.opened_at_);
}

Status Connection::ready() {
  if (writer_slot_ == nullptr) return Ok{};
  KV_TRY(settle_request_commit());
  if (db_ == nullptr) return writer_slot_->pool->restore(*this);
  return Ok{};
}

sqlite3* Connection::raw() const {
  if (lent_) return lent_->db_;
  // The status is dropped, so the result can be null when no handle could be restored; changes()
  // answers 0 in that case.
  if (db_ == nullptr) (void)const_cast<Connection*>(this)->ready();
  return db_;
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (lent_) return lent_->prepare(sql);
  KV_TRY(ready());
  auto it = cache_.find(sql);
  if (it != cache_.end() && !it->second.busy) {
    it->second.busy = true;
    ++statements_out_;
    return Statement(this, it->second.stmt, &it->second.busy);
  }
  sqlite3_stmt* stmt = nullptr;
  // No tail pointer is passed, so just the first statement of the text is compiled;
  // multi-statement text belongs in exec().
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) return last_error();
  ++statements_out_;
  // The same text already lent out (a nested use): hand out a one-off statement.
  if (it != cache_.end()) return Statement(this, stmt, nullptr);
  // Map entries keep their address when the table grows, so the busy pointer given to the
  // Statement stays valid.
  auto& cached = cache_[std::string(sql)];
  cached.stmt = stmt;
  cached.busy = true;
  return Statement(this, stmt, &cached.busy);
}

Status Connection::exec(std::string_view sql) {
  if (lent_) return lent_->exec(sql);
  KV_TRY(ready());
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
  std::string text(sql);
  const unsigned long syncs = layer::log_syncs();
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return failure(syncs);
  return Ok{};
}

std::int64_t Connection::changes() const {
  sqlite3* db = raw();
  return db != nullptr ? sqlite3_changes64(db) : 0;
}

bool Connection::in_transaction() const {
  // Reads the handle directly instead of through raw(), so asking does not settle a commit or take
  // a handle from the pool.
  sqlite3* db = lent_ ? lent_->db_ : db_;
  return db != nullptr && sqlite3_get_autocommit(db) == 0;
}

int Connection::last_error_code() const {
  return sqlite3_extended_errcode(raw());
}

Error Connection::failure(unsigned long syncs) const {
  // Only a write of the disk, or memory, fails a commit past its log's sync (several statements
  // of one text may have synced before one of them failed for another reason).
  const int code = last_error_code();
  const bool late = (is_disk_error(code) && code != SQLITE_IOERR_READ) || code == SQLITE_NOMEM;
  // With syncs at 7 and the counter still 7, the error is reported as it is. At 8, a late error
  // stops the storage and answers 503, as the commit may or may not have reached the disk.
  if (layer::log_syncs() == syncs || !late) return last_error();
  // The message is built before fail() runs, while last_error() can still give the engine's own
  // text.
  storage_->fail("commit (" + last_error().message + ")", 0);
  return Error{503, std::string(kInDoubtText)};
}

Error Connection::last_error() const {
  sqlite3* db = raw();
  const int code = sqlite3_extended_errcode(db);
  // Tested before the storage state, so a failed read is reported as one even after the file has
  // stopped.
  if (code == SQLITE_IOERR_READ) return read_failed(layer::last_read_errno());
  if (is_disk_error(code) && storage_->failed()) return storage_->writable().error();
  return Error{500, engine_error_text(code, sqlite3_errmsg(db))};
}

}  // namespace kv::db
