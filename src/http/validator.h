// The request validation rules, applied to one field's value at a time.
//
// A rule text is a comma-separated list as a record descriptor declares it, e.g.
// "required,runelength(3|250)" or "email,length(0|250)":
//   required          an empty value (""/0/false) fails with "non zero value required"
//   length(a|b)       the value's text has a to b bytes (inclusive)
//   runelength(a|b)   the value's text has a to b UTF-8 characters (inclusive)
//   email             the value is an e-mail address
//   "-" or ""         not validated (for nested records: skipped)
// An empty value passes every rule but required. A value that has one is tried rule by rule in
// the order written; the first failure gives "<value> does not validate as <rule>". Integers
// are checked through their decimal text (length(0|2) takes 12 and -1, not 100). A rule the
// validator does not know fails with "<rule> is not a known rule", so a descriptor typo shows
// in the first test that touches it.
//
// The handler gathers failures with InvalidFieldEntries and answers 400 with the validation
// record (code 2002, "Invalid Data", "invalid_fields"). Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvolo::routes {

using FieldValue = std::variant<std::string, int64_t, bool>;

// The failure message, or nothing when the value passes.
std::optional<std::string> ValidateField(std::string_view rules, const FieldValue& value);

// Whether text is an e-mail address: local part of RFC 5322 atoms (dots between them, at most
// 64 bytes), "@", a domain of two or more labels (letters, digits, inner hyphens, 1 to 63 bytes
// each); bytes of non-ASCII characters are allowed in both parts; 254 bytes at most.
bool IsEmail(std::string_view text);

struct FieldCheck {
  std::string name;   // the record's field name, e.g. "Title" (not the JSON key)
  std::string rules;  // the descriptor's rule text
  FieldValue value;
};

// One entry per failing field name, "<name>: <message>", in the order of first appearance;
// when two checks share a name, the last failure's message stays.
std::vector<std::string> InvalidFieldEntries(const std::vector<FieldCheck>& checks);

}  // namespace tarvolo::routes
