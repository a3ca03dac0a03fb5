// One small shop built through the API on the real server, for the report tests: master data,
// a cash purchase made yesterday and a credit purchase today, a cash sale with a receipt
// discount and 11 % tax, a credit sale with a down payment and a payment, a payable payment, a
// sale return and a purchase return, a minus and a plus stock correction, a stock usage and
// two expenses. The figures the tests expect are worked out by hand in shop_test.cpp.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/json/value.hpp"
#include "support/db.hpp"
#include "support/server.hpp"

namespace kvtest {

struct ShopIds {
  // Gula (kg, min 5), Kopi (pcs, dus of 12, no minimum), Garam (min 2), Teh (never bought,
  // min 3), Lada (never bought, no minimum), Servis (a service).
  std::string gula, kopi, garam, teh, lada, servis;
  std::string kopi_dus;  // unit id
  std::string customer, supplier_cash, supplier_credit;
  std::string purchase_cash, purchase_credit;  // yesterday, today
  std::string sale_cash, sale_credit;
};

class ReportShop {
 public:
  // Starts a server on a fresh database without sample products and builds the shop.
  ReportShop();
  ~ReportShop();

  const Server& server() const { return *server_; }
  const std::string& owner() const { return owner_; }
  const ShopIds& ids() const { return ids_; }
  Db& db() { return *db_; }

  // GET as the owner; fails the test unless 200.
  kv::json::Value report(const std::string& target) const;
  // POST/PUT as the owner; fails the test unless 200.
  kv::json::Value ok_post(const std::string& path, const std::string& body) const;
  kv::json::Value ok_put(const std::string& path, const std::string& body) const;
  // The id of a product's unit of that name.
  std::string unit_id(const std::string& product_id, const std::string& unit_name);

  std::string today, yesterday, tomorrow;

 private:
  void return_sale_line(const std::string& sale_id, const std::string& sale_item_id, double qty);
  void return_purchase_line(const std::string& purchase_id, const std::string& purchase_item_id,
                            double qty);
  void build();
  std::string product(const std::string& body);

  TempDir dir_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<Db> db_;
  std::string owner_;
  ShopIds ids_;
};

// The member at a path of object keys ("summary", "revenue"); fails the test when missing.
const kv::json::Value& at(const kv::json::Value& value, const std::string& key);
double real_at(const kv::json::Value& value, const std::string& key);
std::int64_t int_at(const kv::json::Value& value, const std::string& key);
// The item of `items` whose `key` is `text`; fails the test when there is none.
const kv::json::Value& item_where(const kv::json::Value& reply, const std::string& key,
                                  const std::string& text);

}  // namespace kvtest
