// Helpers of the label, team and share tests: operations run as a matrix person, and outcomes
// as the code a client would see.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "models/error.h"
#include "models/operation.h"
#include "support/rights_matrix.h"

namespace tarvolo::testing {

// 0 for success, the typed error's code, or -1 for a plain error (answered 500).
inline int CodeOf(const web::ErrorPtr& err) {
  if (!err) return 0;
  if (const auto* p = web::AsHTTPErrorProcessor(err)) return p->HTTPError().Code;
  return -1;
}

// A rights check as the handler sees it: 1 yes, 0 no (403), else the error's code.
inline int CheckOf(const web::Result<bool>& r) { return r.ok() ? (r.value ? 1 : 0) : CodeOf(r.err); }

class CollabDB : public RightsMatrixDB {
 protected:
  // Runs fn with an operation context of the person on the test's engine.
  template <class Fn>
  auto As(const models::User& who, Fn fn) {
    models::User caller;
    caller.ID = who.ID;
    caller.Username = who.Username;
    models::OpContext ctx{db_.engine(), caller};
    return fn(ctx);
  }
  template <class Fn>
  auto As(const std::string& person, Fn fn) {
    return As(m_.Get(person).user, fn);
  }

  int64_t Count(const std::string& sql, const db::Params& params = {}) {
    auto n = db_.engine().QueryInts(sql, params);
    EXPECT_TRUE(n.ok()) << sql;
    return n.ok() && !n.value.empty() ? n.value[0] : -1;
  }
};

}  // namespace tarvolo::testing
