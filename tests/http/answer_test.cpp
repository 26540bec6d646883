// JSON answers and the central error handler.
#include <gtest/gtest.h>

#include "http/answer.h"
#include "test_server.h"

namespace tarvolo::routes::test {
namespace {

// Pins the exact bytes of JSON answers and how errors returned or thrown by a route become
// responses. The encoder tests call EncodeJSON directly and compare its text with that of the
// item-by-item array encoder. The handler test starts a server, requests routes that fail in
// different ways, and then reads the framework log, so its count of log lines depends on the
// requests sent before.
TEST(EncodeJSON, EscapesForHTMLEndsWithLineFeedAndNeverThrows) {
  const std::pair<nlohmann::ordered_json, std::string> cases[] = {
      {{{"t", "<b>&</b>"}}, R"({"t":"\u003cb\u003e\u0026\u003c/b\u003e"})" "\n"},
      {{{"<k>", 1}}, R"({"\u003ck\u003e":1})" "\n"},
      {{{"t", "a\u2028b\u2029c"}}, R"({"t":"a\u2028b\u2029c"})" "\n"},
      {{{"t", "caf\xC3\xA9 \xF0\x9F\x8D\xB5"}}, "{\"t\":\"caf\xC3\xA9 \xF0\x9F\x8D\xB5\"}\n"},  // valid UTF-8 stays
      {{{"t", std::string("bad \xFF byte")}}, "{\"t\":\"bad \xEF\xBF\xBD byte\"}\n"},
      {nullptr, "null\n"},
      {nlohmann::ordered_json::array(), "[]\n"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(EncodeJSON(value), want);
  // The second argument turns on the layout with two spaces per level; the closing line feed
  // stays.
  EXPECT_EQ(EncodeJSON(nlohmann::ordered_json{{"a", {{"b", 1}}}}, true), "{\n  \"a\": {\n    \"b\": 1\n  }\n}\n");
}

// An array encoded item by item is the same text as the whole array encoded at once.
TEST(EncodeJSON, ArraysBuiltItemByItemMatchTheWholeArray) {
  const nlohmann::ordered_json arrays[] = {
      nlohmann::ordered_json::array(),
      {{{"id", 1}, {"t", "<b>&\u2028</b>"}}},
      {{{"id", 1}, {"tags", {1, 2}}, {"o", {{"k", nullptr}, {"e", nlohmann::ordered_json::array()}}}},
       {{"id", 2}, {"t", std::string("bad \xFF byte")}}},
      {1, "two", nullptr},
  };
  for (const auto& whole : arrays) {
    for (bool pretty : {false, true}) {
      // The callback yields one element at a time. In pretty form each must be indented one level
      // deeper than it would be alone, which this comparison would show.
      EXPECT_EQ(EncodeJSONArray(whole.size(), [&](std::size_t i) { return whole[i]; }, pretty), EncodeJSON(whole, pretty))
          << whole.dump() << (pretty ? " pretty" : "");
    }
  }
}

TEST(CentralErrorHandler, TurnsReturnedErrorsIntoAnswers) {
  TestServer srv([](Router& r) {
    r.GET("/text", [](Request&) { return NewHTTPError(418, "short and stout"); });
    // A JSON body is sent as it stands, whereas the plain text of /text is wrapped in a "message"
    // object.
    r.GET("/record", [](Request&) {
      return NewHTTPError(400, nlohmann::ordered_json{{"code", 2002}, {"message", "Invalid Data"},
                                                     {"invalid_fields", {"Title: non zero value required"}}});
    });
    r.GET("/plain", [](Request&) { return web::MakeError("database is on fire"); });
    r.GET("/written", [](Request& req) {
      // The answer is already written here, so the error returned next must change neither the
      // status nor the body.
      req.String(202, "already answered");
      return web::MakeError("too late");
    });
    // The return type has to be spelled out: a lambda that only throws would be deduced as
    // returning void.
    r.GET("/throws", [](Request&) -> web::ErrorPtr { throw std::runtime_error("boom"); });
    r.GET("/ok", [](Request& req) { return req.JSON(200, nlohmann::ordered_json{{"html", "<a&b>"}, {"n", 1}}); });
  });
  struct Case {
    const char* target;
    int status;
    const char* body;
  };
  // The presence of "pretty" decides the layout, not its value, so "pretty=false" still indents.
  // Error answers follow it too.
  const Case cases[] = {
      {"/text", 418, "{\"message\":\"short and stout\"}\n"},
      {"/record", 400, "{\"code\":2002,\"message\":\"Invalid Data\",\"invalid_fields\":[\"Title: non zero value required\"]}\n"},
      {"/plain", 500, "{\"message\":\"Internal Server Error\"}\n"},
      {"/throws", 500, "{\"message\":\"Internal Server Error\"}\n"},
      {"/written", 202, "already answered"},
      {"/ok", 200, "{\"html\":\"\\u003ca\\u0026b\\u003e\",\"n\":1}\n"},
      {"/ok?pretty", 200, "{\n  \"html\": \"\\u003ca\\u0026b\\u003e\",\n  \"n\": 1\n}\n"},
      {"/ok?a=1&pretty=false", 200, "{\n  \"html\": \"\\u003ca\\u0026b\\u003e\",\n  \"n\": 1\n}\n"},
      {"/text?pretty", 418, "{\n  \"message\": \"short and stout\"\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto res = srv.Request("GET", c.target);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
  }
  // The text of a plain error never reaches the client, but a thrown one is in the framework log.
  auto lines = srv.framework->Lines();
  // Only /throws adds a line: the errors returned by /plain and /written leave none in this log.
  // The size check is fatal because lines[1] is read next.
  ASSERT_EQ(lines.size(), 2u);  // the listening line, then the failure
  EXPECT_NE(lines[1].find("ERROR"), std::string::npos);
  EXPECT_NE(lines[1].find("boom"), std::string::npos);
}

}  // namespace
}  // namespace tarvolo::routes::test
