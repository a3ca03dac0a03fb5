// One code, one product: a product's SKU and its units' barcodes are what the till looks a scan
// up by, so a code is held by one product (its SKU, and its own units' barcodes may repeat it)
// and, as a barcode, by one unit. Inactive products keep their codes: they can be switched on
// again, and an older file may still name them.
//
// Every function runs on the caller's connection, inside the transaction of the write it checks,
// so that a refusal leaves nothing written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/sqlite.hpp"

namespace kv::catalogue {

// A product's SKU, or one unit's barcode (`unit`).
struct CodeHolder {
  std::string product_id;
  std::string product_name;
  bool active = true;
  std::optional<std::string> unit;
};

// Where a code is given: by a product as its SKU (no unit), or as the barcode of the product's
// unit of that name.
struct CodePlace {
  std::string product_id;
  std::optional<std::string> unit;
};

// Whether any product holds `code` as its SKU or any unit as its barcode.
Result<bool> code_held(db::Connection& conn, const std::string& code);

// The holders of `code` other than `place` itself, as stored now: for a SKU, every other
// product's SKU and unit barcodes; for a barcode, every other unit (the product's own ones too)
// and every other product's SKU. Blank codes are held by nobody.
Result<std::vector<CodeHolder>> other_holders(db::Connection& conn, const std::string& code,
                                              const CodePlace& place);

// What the holder holds the code as: "SKU produk "Kopi"" or "barcode satuan "dus" produk
// "Kopi"", with "(nonaktif)" after an inactive product; "produk ini" for `own_product`.
std::string held_as(const CodeHolder& holder, std::string_view own_product = {});

// After a product and its units are written: its SKU and each of its units' barcodes held by
// nobody else. 400 naming the code, who holds it and what to do ("SKU sudah digunakan: ...",
// "Barcode sudah digunakan: ..."); `units` false checks the SKU only (a save that left the units
// as they were).
Status check_codes_held_once(db::Connection& conn, const std::string& product_id, bool units);

}  // namespace kv::catalogue
