// One read transaction over the statements of a multi-statement read (a header and its lines,
// a count and its page), so they all see the same committed state. Inside a caller's open
// transaction it does nothing: that transaction already is the snapshot.
#pragma once

#include "core/db/sqlite.hpp"

namespace kv::sales {

class ReadSnapshot {
 public:
  explicit ReadSnapshot(db::Connection& conn)
      : conn_(conn), mine_(!conn.in_transaction() && conn.exec("BEGIN").ok()) {}
  ~ReadSnapshot() {
    if (mine_) (void)conn_.exec("COMMIT");
  }
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;

 private:
  db::Connection& conn_;
  bool mine_;
};

}  // namespace kv::sales
