// Document numbers of the four numbered tables: the next free second after the newest number of
// the usual form, found by one index lookup whatever else the table holds.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "core/db/document_number.hpp"
#include "support/db.hpp"
#include "support/server.hpp"

namespace {

using kv::db::NumberedTable;

// Ties the enum value handed to next_document_number to the SQL names that store() pastes into its
// INSERT, so one loop can drive all the tables.
struct Kind {
  NumberedTable table;
  const char* name;
  const char* column;
  const char* prefix;
};

// Both return tables use RT-, so a prefix alone does not identify a table. Sales must stay first:
// the last test takes kKinds[0] and spells out JL- itself.
constexpr Kind kKinds[] = {
    {NumberedTable::sales, "sales", "invoice_no", "JL-"},
    {NumberedTable::purchases, "purchases", "invoice_no", "BL-"},
    {NumberedTable::sale_returns, "sale_returns", "return_no", "RT-"},
    {NumberedTable::purchase_returns, "purchase_returns", "return_no", "RT-"},
};

// Pages the connection looked at for one next number, and the number.
std::pair<std::string, int> next_number(kvtest::Db& db, const Kind& kind) {
  int hit = 0, miss = 0, high = 0;
  sqlite3* raw = db.conn().raw();
  // The final 1 resets each counter once it is read, so the reads after the call count that call's
  // pages alone.
  sqlite3_db_status(raw, SQLITE_DBSTATUS_CACHE_HIT, &hit, &high, 1);
  sqlite3_db_status(raw, SQLITE_DBSTATUS_CACHE_MISS, &miss, &high, 1);
  auto number = kv::db::next_document_number(db.conn(), kind.table, kind.prefix);
  EXPECT_TRUE(number) << number.error().message;
  sqlite3_db_status(raw, SQLITE_DBSTATUS_CACHE_HIT, &hit, &high, 0);
  sqlite3_db_status(raw, SQLITE_DBSTATUS_CACHE_MISS, &miss, &high, 0);
  // Hits and misses are summed so that the cost does not depend on which pages were already
  // cached. A failed call gives an empty number.
  return {number ? *number : std::string(), hit + miss};
}

// The given SELECT must name its column n. The optional columns and values have to stay in step:
// purchases takes five of each, the other tables four.
void store(kvtest::Db& db, const Kind& kind, const std::string& select_numbers) {
  db.exec(std::string("INSERT INTO ") + kind.name + " (id, " + kind.column +
          (kind.table == NumberedTable::sale_returns       ? ", sale_id"
           : kind.table == NumberedTable::purchase_returns ? ", purchase_id"
           : kind.table == NumberedTable::purchases        ? ", supplier_id, payment_method"
                                                           : ", payment_method") +
          ", created_by) SELECT hex(randomblob(16)), n, 'x', " +
          (kind.table == NumberedTable::purchases ? "'tunai', " : "") + "'x' FROM (" +
          select_numbers + ")");
}

TEST(DocumentNumbers, OddStoredNumbersLeaveTheNextNumberAndItsCostAsTheyWere) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    kvtest::TempDir dir;
    kvtest::make_current_layout(dir.path());
    kvtest::Db db = kvtest::Db::in(dir.path());
    // The rows name 'x' as their sale, purchase or supplier, and no such parent is stored.
    db.exec("PRAGMA foreign_keys = OFF");
    // A thousand seconds taken from 2099-01-01 00:00:00 on: the next one is 00:16:40.
    const std::string p = kind.prefix;
    // i ends at 999, which is 00:16:39. The year 2099 keeps the clock from deciding the result.
    store(db, kind,
          "WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < 999) "
          "SELECT '" +
              p +
              "' || strftime('%Y%m%d%H%M%S', '2099-01-01', '+' || i || ' seconds') AS n "
              "FROM s");
    const auto [plain, plain_cost] = next_number(db, kind);
    EXPECT_EQ(plain, p + "20990101001640");

    // Numbers of other forms: imported, cut short, past the digits, not a time at all.
    store(db, kind,
          "SELECT '" + p + "X' AS n UNION ALL SELECT '" + p + "99999999999999' UNION ALL SELECT '" +
              p + "2099' UNION ALL SELECT '" + p + "20990101001639Z' UNION ALL SELECT '" + p +
              "2099013199999x' UNION ALL SELECT 'XX-20990101001700'");
    // X and the run of nines sort after every real number as text, and 20990101001639Z directly
    // after the newest one.
    const auto [odd, odd_cost] = next_number(db, kind);
    EXPECT_EQ(odd, plain);
    EXPECT_LE(odd_cost, plain_cost + 2);
    // An absolute bound as well, since the relative one would pass if the plain lookup were
    // already costly.
    EXPECT_LT(odd_cost, 20);
  }
}

TEST(DocumentNumbers, TheCurrentSecondWhenNothingLaterIsTaken) {
  kvtest::TempDir dir;
  kvtest::make_current_layout(dir.path());
  kvtest::Db db = kvtest::Db::in(dir.path());
  db.exec("PRAGMA foreign_keys = OFF");
  const Kind& sales = kKinds[0];
  store(db, sales, "SELECT 'JL-20200101000000' AS n UNION ALL SELECT 'JL-X'");
  // SQLite's 'now' is UTC. With equal prefix and width, text order is time order, so the two
  // readings bracket the number even when the second turns over in between.
  const std::string before = "JL-" + *db.scalar("SELECT strftime('%Y%m%d%H%M%S', 'now')");
  const std::string number = next_number(db, sales).first;
  const std::string after = "JL-" + *db.scalar("SELECT strftime('%Y%m%d%H%M%S', 'now')");
  EXPECT_GE(number, before);
  EXPECT_LE(number, after);
  // Three characters of prefix and fourteen digits.
  EXPECT_EQ(number.size(), 17u);
}

}  // namespace
