// The validation rules and their messages.
#include <gtest/gtest.h>

#include "http/validator.h"

namespace tarvolo::routes {
namespace {

TEST(ValidateField, GivesTheRuleMessages) {
  struct Case {
    const char* rules;
    FieldValue value;
    // nullopt means that the value passes.
    std::optional<std::string> message;
  };
  // Rules run from left to right and the first failure gives the message: in "length(0|3),email" a
  // valid address fails on its length. For numbers, length counts the characters of the decimal
  // text, so 12 and -1 fit length(0|2) while 100 does not. A misspelt rule is reported, not
  // skipped.
  const Case cases[] = {
      {"required,runelength(3|250)", std::string("ab"), "ab does not validate as runelength(3|250)"},
      {"required, runelength(5|250)", std::string(""), "non zero value required"},
      {"required,runelength(3|250)", std::string("abc"), std::nullopt},
      {"runelength(3|250)", std::string(""), std::nullopt},  // empty passes without required
      {"runelength(3|3)", std::string("\xC3\xA4\xC3\xB6\xC3\xBC"), std::nullopt},  // three characters...
      {"length(0|5)", std::string("\xC3\xA4\xC3\xB6\xC3\xBC"),                      // ...six bytes
       "\xC3\xA4\xC3\xB6\xC3\xBC does not validate as length(0|5)"},
      {"length(0|2)", int64_t{12}, std::nullopt},
      {"length(0|2)", int64_t{-1}, std::nullopt},
      {"length(0|2)", int64_t{100}, "100 does not validate as length(0|2)"},
      {"length(0|2)", int64_t{0}, std::nullopt},
      {"email,length(0|250)", std::string("a@example.com"), std::nullopt},
      {"email,length(0|250)", std::string("not-an-email"), "not-an-email does not validate as email"},
      {"length(0|3),email", std::string("a@example.com"), "a@example.com does not validate as length(0|3)"},
      {"-", std::string("anything"), std::nullopt},
      {"", std::string("anything"), std::nullopt},
      {"required", false, "non zero value required"},
      {"required", true, std::nullopt},
      {"runlength(1|2)", std::string("x"), "runlength(1|2) is not a known rule"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidateField(c.rules, c.value), c.message) << c.rules;
  }
}

TEST(IsEmail, AcceptsAddressesAndRefusesTheRest) {
  // Letters outside ASCII are accepted on both sides of the @.
  for (const char* good : {"a@b.co", "first.last+tag@sub.example.org", "o'hara@example.com",
                           "\xC3\xBC@ex\xC3\xA4mple.de"}) {
    EXPECT_TRUE(IsEmail(good)) << good;
  }
  // Among them: empty parts, a domain without a dot, dots at an edge or doubled, and labels that
  // begin or end with a hyphen.
  for (const char* bad : {"", "a", "@b.co", "a@", "a@b", "a..b@c.de", ".a@c.de", "a.@c.de", "a@-b.de", "a@b-.de",
                          "a@b..de", "a b@c.de", "a@b_c.de", "a@b.de.", "a@@b.de", "a\n@b.de"}) {
    EXPECT_FALSE(IsEmail(bad)) << bad;
  }
  // One past each limit: 64 characters before the @, and 63 in a single domain label.
  EXPECT_FALSE(IsEmail(std::string(65, 'a') + "@b.de"));
  EXPECT_FALSE(IsEmail("a@" + std::string(64, 'b') + ".de"));
}

TEST(InvalidFieldEntries, OneEntryPerFailingName) {
  auto entries = InvalidFieldEntries({
      {"Title", "required,runelength(3|250)", std::string("ab")},
      {"Description", "runelength(0|5)", std::string("fine")},
      {"Right", "length(0|2)", int64_t{100}},
      {"Title", "required", std::string("")},  // same name again: one message stays
  });
  // The later message for Title replaces the earlier one but keeps its first place, ahead of
  // Right. Description passes and so leaves no entry.
  EXPECT_EQ(entries, (std::vector<std::string>{"Title: non zero value required", "Right: 100 does not validate as length(0|2)"}));
}

}  // namespace
}  // namespace tarvolo::routes
