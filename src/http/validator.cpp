/*
 * Checks field values against comma-separated rule texts. InvalidFieldEntries runs ValidateField
 * on each check and gathers the failures; ValidateField splits the rules, settles the empty value
 * first, then tries the remaining rules in order on the value's text. Bounds reads the limits of
 * the two length rules, and IsEmail applies DotSeparated to both halves of an address with a
 * different test for the parts. The functions share no state.
 */
#include "http/validator.h"

#include <charconv>
#include <map>

namespace tarvolo::routes {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool IsEmpty(const FieldValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return s->empty();
  if (const auto* i = std::get_if<int64_t>(&v)) return *i == 0;
  return !std::get<bool>(v);
}

std::string AsText(const FieldValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  return std::get<bool>(v) ? "true" : "false";
}

std::size_t CountCharacters(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    // UTF-8 continuation bytes (10xxxxxx) are skipped, so a two-byte character such as C3 A9
    // counts once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// "name(a|b)" -> {a, b}; nothing when malformed.
std::optional<std::pair<std::size_t, std::size_t>> Bounds(std::string_view rule, std::string_view name) {
  if (rule.size() < name.size() + 2 || rule.substr(0, name.size()) != name || rule[name.size()] != '(' ||
      rule.back() != ')') {
    return std::nullopt;
  }
  // For "length(0|250)" this takes 13 - 6 - 2 = 5 bytes from position 7, "0|250".
  std::string_view args = rule.substr(name.size() + 1, rule.size() - name.size() - 2);
  auto bar = args.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  std::size_t lo = 0, hi = 0;
  auto a = std::from_chars(args.data(), args.data() + bar, lo);
  auto b = std::from_chars(args.data() + bar + 1, args.data() + args.size(), hi);
  // Both numbers must be read to their last character, so "3x", a space, a sign, an empty side or
  // a value too large for size_t makes the rule malformed.
  if (a.ec != std::errc() || a.ptr != args.data() + bar || b.ec != std::errc() || b.ptr != args.data() + args.size()) {
    return std::nullopt;
  }
  return std::pair{lo, hi};
}

bool IsAtomChar(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+/=?^_`{|}~-").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsLabelChar(unsigned char c) {
  return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Dot-separated non-empty parts, each passing `part`.
template <class F>
bool DotSeparated(std::string_view s, std::size_t min_parts, F part) {
  std::size_t parts = 0;
  while (true) {
    auto dot = s.find('.');
    // An empty part, as in "a..b" or after a trailing dot, still goes to `part`; refusing it is
    // the callback's job. With no dot left, substr(0, npos) is the whole rest.
    if (!part(s.substr(0, dot))) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts >= min_parts;
}

}  // namespace

bool IsEmail(std::string_view text) {
  if (text.size() > 254) return false;
  // Splitting at the last '@' puts any earlier one in the local part, where IsAtomChar refuses it.
  auto at = text.rfind('@');
  if (at == std::string_view::npos) return false;
  std::string_view local = text.substr(0, at);
  std::string_view domain = text.substr(at + 1);
  if (local.empty() || local.size() > 64) return false;
  bool local_ok = DotSeparated(local, 1, [](std::string_view atom) {
    if (atom.empty()) return false;
    for (char c : atom) {
      if (!IsAtomChar(static_cast<unsigned char>(c))) return false;
    }
    return true;
  });
  bool domain_ok = DotSeparated(domain, 2, [](std::string_view label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!IsLabelChar(static_cast<unsigned char>(c))) return false;
    }
    return true;
  });
  return local_ok && domain_ok;
}

std::optional<std::string> ValidateField(std::string_view rules, const FieldValue& value) {
  std::vector<std::string_view> list;
  bool required = false;
  for (std::string_view rest = rules; !rest.empty();) {
    auto comma = rest.find(',');
    std::string_view rule = Trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (rule.empty() || rule == "-") continue;
    if (rule == "required") {
      required = true;
    } else {
      list.push_back(rule);
    }
  }
  // Decided after the whole list is read, so "required" may stand anywhere in it; an empty value
  // returns here, before unknown rules are noticed.
  if (IsEmpty(value)) {
    if (required) return std::string("non zero value required");
    return std::nullopt;
  }
  std::string text = AsText(value);
  for (std::string_view rule : list) {
    bool ok;
    if (rule == "email") {
      ok = std::holds_alternative<std::string>(value) && IsEmail(text);
    } else if (auto b = Bounds(rule, "length")) {
      ok = text.size() >= b->first && text.size() <= b->second;
    } else if (auto r = Bounds(rule, "runelength")) {
      std::size_t n = CountCharacters(text);
      ok = n >= r->first && n <= r->second;
    } else {
      // A malformed bound such as "length(3)" also ends here, since Bounds gives nothing for it.
      return std::string(rule) + " is not a known rule";
    }
    if (!ok) return text + " does not validate as " + std::string(rule);
  }
  return std::nullopt;
}

std::vector<std::string> InvalidFieldEntries(const std::vector<FieldCheck>& checks) {
  std::vector<std::string> order;
  std::map<std::string, std::string, std::less<>> message;
  for (const auto& check : checks) {
    auto failure = ValidateField(check.rules, check.value);
    if (!failure) continue;
    // The map sorts by name, so `order` keeps first appearance. Failures for Title, Email, Title
    // give Title then Email, Title with its second message. The count must come before the
    // assignment, which creates the entry.
    if (!message.count(check.name)) order.push_back(check.name);
    message[check.name] = std::move(*failure);
  }
  std::vector<std::string> out;
  out.reserve(order.size());
  for (const auto& name : order) out.push_back(name + ": " + message[name]);
  return out;
}

}  // namespace tarvolo::routes
