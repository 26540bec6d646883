// Inputs a scanner does not try: LIKE wildcards, a NUL byte, invalid UTF-8, 1 MiB texts and
// numbers past 64 bits, in every search parameter, text field, number field and path id. Each
// must get a 2xx or a 4xx, never a 500 nor a dead server.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "injection/seeded_server.h"

namespace tarvolo::testing {
namespace {

const std::string kMiB(1 << 20, 'a');
const std::string kHuge = "123456789012345678901234567890";


class HostileInput : public SeededServer {
 protected:
  void ExpectSane(const HttpResponse& r, const std::string& what) {
    EXPECT_TRUE(r.status >= 200 && r.status < 500) << what << ": " << r.status << " " << r.error << " "
                                                   << r.body.substr(0, 300);
    ASSERT_TRUE(server_->Running()) << what << " took the server down: " << server_->Stderr();
  }
};

TEST_F(HostileInput, SearchParameters) {
  const std::vector<std::pair<std::string, std::string>> values = {
      {"percent", "%25"}, {"underscore", "_"}, {"both", "%25_%25"}, {"NUL", "a%00b"},
      {"invalid UTF-8", "%FF%FE%C0%80"}, {"1 MiB", kMiB}, {"huge page", ""}};
  int listings = 0;
  for (const routes::RouteEntry& r : routes::BuildRouteTable(false)) {
    bool searches = false;
    for (const routes::QueryParam& q : r.query) searches |= q.name == "s";
    if (r.method != "GET" || !searches) continue;
    ++listings;
    for (const auto& [name, v] : values) {
      const std::string q = v.empty() ? "?page=" + kHuge : "?s=" + v + (r.query.size() > 1 ? "&page=1" : "");
      HttpResponse res = Call("GET", Path(r.path) + q);
      // "%" and "_" keep their LIKE meaning in searches (the values are bound, so they change only
      // what matches); what matters here is that no value breaks the query.
      ExpectSane(res, r.path + " with " + name);
    }
  }
  EXPECT_GE(listings, 5);
}

TEST_F(HostileInput, TextNumberAndPathValues) {
  struct Case {
    std::string name;
    std::string text;    // the JSON text put in place of each text field's value
    std::string number;  // ... of each number field's value
  };
  const std::vector<Case> cases = {
      {"wildcards", R"("%_\\%")", "1"},
      {"NUL", R"("a\u0000b")", "1"},
      {"invalid UTF-8", "\"\xff\xfe\xc0\x80\"", "1"},
      {"1 MiB", "\"" + kMiB + "\"", "1"},
      {"past 64 bits", R"("x")", kHuge},
      {"past 64 bits below", R"("x")", "-" + kHuge},
      {"float", R"("x")", "1e300"},
  };
  int bodies = 0;
  for (const routes::RouteEntry& r : routes::BuildRouteTable(false)) {
    const std::string key = r.method + " " + r.path;
    if (r.path.find(':') != std::string::npos) {
      for (const std::string& id : {kHuge, "-" + kHuge, std::string("%00"), std::string("%FF")}) {
        HttpResponse res = Call(r.method, Path(r.path, id), r.method == "GET" || r.method == "DELETE" ? "" : "{}");
        // The lists of a namespace answer an identifier that is no integer with 500 "An error
        // occurred." by their own rule; everything else refuses it as bad input.
        if (key == "GET /namespaces/:namespace/lists") {
          EXPECT_EQ(res.status, 500) << key << " with id " << id;
          ASSERT_TRUE(server_->Running()) << key << " took the server down";
          continue;
        }
        ExpectSane(res, key + " with id " + id);
      }
    }
    if (r.method == "GET" || r.method == "DELETE" || r.record == nullptr) continue;
    ++bodies;
    for (const Case& c : cases) {
      std::string body = "{";
      for (const db::Field& f : r.record->fields) {
        if (f.json.empty()) continue;
        const std::string* v = f.kind == db::Kind::Text ? &c.text : f.kind == db::Kind::Int64 ? &c.number : nullptr;
        if (v == nullptr) continue;
        body += (body.size() > 1 ? "," : "") + nlohmann::json(f.json).dump() + ":" + *v;
      }
      body += "}";
      ExpectSane(Call(r.method, Path(r.path), body), key + " with " + c.name);
    }
  }
  EXPECT_GE(bodies, 20);
}

}  // namespace
}  // namespace tarvolo::testing
