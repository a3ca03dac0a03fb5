// Routes of receivables, payables and their payments.
#include <string>
#include <string_view>
#include <utility>

#include "core/auth/caller.hpp"
#include "core/debts/debts.hpp"
#include "core/debts/records.hpp"
#include "core/debts/routes.hpp"
#include "core/http/decode.hpp"

namespace kv::http {

namespace {

using debts::Debt;

// The paths and permissions of one kind of debt; the routes of both kinds are the same.
struct DebtRoutes {
  // Passed to each debts call below, where it selects the tables and the refusal words.
  Debt kind;
  // Permission asked by the three GET routes; the POST and the PUT ask for `write`.
  std::string_view read;
  std::string_view write;
  std::string_view list;             // GET: the debts; GET list/{id}/payments; POST the same
  std::string_view one_payment;      // PUT: one payment
  std::string_view payments_browse;  // GET: every payment
};

constexpr DebtRoutes kKinds[] = {
    {Debt::receivable, "receivables.read", "receivables.write", "/receivables",
     "/receivable-payments/{id}", "/receivable-payments"},
    {Debt::payable, "payables.read", "payables.write", "/payables", "/payable-payments/{id}",
     "/payable-payments"},
};

// auth::authorize's order of checks, then the work on one pooled connection.
template <class Decode, class Work>
Reply on_connection(const Request& req, App& app, std::string_view permission, Decode decode,
                    Work work) {
  // The decoder is handed to authorize, so `in` carries both the caller and the decoded input, and
  // a refusal of either is answered before a connection is taken from the pool.
  auto in = auth::authorize(req, app, permission, decode);
  if (!in) return error_reply(in.error());
  auto conn = app.db().acquire();
  if (!conn) return error_reply(conn.error());
  // The reply is built while `conn` still holds the pooled connection, so `work` may use the
  // reference freely but must not keep it.
  return respond(work(conn->get(), in->caller, in->input));
}

// Adds the five routes of one kind. Each handler captures `r` by value, so it does not depend on
// the reference once this returns; the copied string views point at the literals in kKinds, which
// last as long as the program.
void register_kind(Router& router, const DebtRoutes& r) {
  // For receivables this gives "/receivables/{id}/payments", shared by the GET and the POST below;
  // its {id} is the debt's.
  std::string payments = std::string(r.list) + "/{id}/payments";
  router.add("GET", std::string(r.list), [r](const Request& req, App& app) {
    return on_connection(
        req, app, r.read, decode_query<debts::DebtListQuery>,
        [&](db::Connection& c, const auth::Caller&, const debts::DebtListQuery& q) {
          // The query alone decides the form of the answer: with no page, limit or status it is a
          // bare array, otherwise an object with one page and its sums.
          return debts::list_debts(c, r.kind, q);
        });
  });
  router.add("GET", payments, [r](const Request& req, App& app) {
    return on_connection(req, app, r.read, decode_id,
                         [&](db::Connection& c, const auth::Caller&, const std::string& id) {
                           return debts::debt_payments(c, r.kind, id);
                         });
  });
  router.add("POST", payments, [r](const Request& req, App& app) {
    return on_connection(
        req, app, r.write, decode_id_and_body<debts::PaymentInput>,
        [&](db::Connection& c, const auth::Caller& who, const IdAndBody<debts::PaymentInput>& in) {
          // The one handler that uses the caller: the user id is stored in the payment's
          // created_by. Editing a payment leaves that column as it was.
          return debts::record_payment(c, r.kind, who.user_id, in.id, in.body);
        });
  });
  router.add("PUT", std::string(r.one_payment), [r](const Request& req, App& app) {
    return on_connection(
        req, app, r.write, decode_id_and_body<debts::PaymentInput>,
        [&](db::Connection& c, const auth::Caller&, const IdAndBody<debts::PaymentInput>& in) {
          // Here the id is the payment's, not the debt's; update_payment finds the debt through
          // the payment's row.
          return debts::update_payment(c, r.kind, in.id, in.body);
        });
  });
  router.add("GET", std::string(r.payments_browse), [r](const Request& req, App& app) {
    return on_connection(req, app, r.read, decode_query<debts::SearchQuery>,
                         [&](db::Connection& c, const auth::Caller&, const debts::SearchQuery& q) {
                           return debts::browse_payments(c, r.kind, q.search);
                         });
  });
}

}  // namespace

// Adds the same five routes for both kinds, then the edit that only receivables have, eleven in
// all.
void register_debts_routes(Router& router) {
  for (const auto& kind : kKinds) register_kind(router, kind);
  // The permission repeats the `write` word of the receivable row in kKinds, so a change to one
  // needs the other.
  router.add("PUT", "/receivables/{id}", [](const Request& req, App& app) {
    return on_connection(req, app, "receivables.write",
                         decode_id_and_body<debts::UpdateReceivableReq>,
                         [](db::Connection& c, const auth::Caller&,
                            const IdAndBody<debts::UpdateReceivableReq>& in) {
                           return debts::update_receivable(c, in.id, in.body);
                         });
  });
}

}  // namespace kv::http
