// Parsers of our own for the properties format and for the part of HCL a configuration needs.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "config/config_internal.h"

namespace tarvolo::config::internal {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 0x7f have where char is signed.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Both callers pass the result of Hex4, at most 0xffff, so three bytes are the longest form
// needed. For 0xe9 the second branch applies: 0xc0 | 3 is 0xc3 and 0x80 | 0x29 is 0xa9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// Four hexadecimal digits at `pos`, or nullopt.
std::optional<uint32_t> Hex4(std::string_view s, size_t pos) {
  // Callers pass the index after the 'u', which may equal the size; this check refuses that and
  // any text with fewer than four characters left.
  if (pos + 4 > s.size()) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = pos; i < pos + 4; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (!std::isxdigit(c)) return std::nullopt;
    v = v * 16 + static_cast<uint32_t>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
  }
  return v;
}

bool IsPropertiesSpace(char c) { return c == ' ' || c == '\t' || c == '\f'; }

std::optional<std::string> UnescapeProperties(std::string_view s, std::string& out, size_t line) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    switch (c) {
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 'f': out += '\f'; break;
      case 'u': {
        auto cp = Hex4(s, i + 1);
        if (!cp) return "line " + std::to_string(line) + ": malformed \\uxxxx encoding";
        AppendUtf8(out, *cp);
        // `i` stands on the 'u'; this moves it to the last digit, and the loop's own step goes
        // past it.
        i += 4;
        break;
      }
      default: out += c;
    }
  }
  return std::nullopt;
}

// Splits at "\n", "\r" or "\r\n". Blank lines are kept, so index + 1 is the line number, but a
// final line end adds no empty line. The views point into `text`, which must outlive them.
std::vector<std::string_view> NaturalLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string_view SkipLeadingSpace(std::string_view s) {
  while (!s.empty() && IsPropertiesSpace(s.front())) s.remove_prefix(1);
  return s;
}

// Counts the backslashes at the end. An odd count leaves one that is not itself escaped and so
// joins the next line: three continue, two are just an escaped backslash.
bool EndsInContinuation(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && s[s.size() - 1 - n] == '\\') ++n;
  return n % 2 == 1;
}

// --- HCL ---------------------------------------------------------------------------------

struct Token {
  // End is the default kind, so a freshly reset token already means the end of the text.
  enum Kind { End, Ident, String, Number, Punct } kind = End;
  std::string text;
  size_t line = 1;
};

// Cuts the text into tokens, one for each call of Next(), and keeps the line count used in
// messages. It holds only a view, so the text must outlive it.
class HclLexer {
 public:
  explicit HclLexer(std::string_view s) : s_(s) {}

  // Returns an error text or nullopt. Reaching the end is no error: the token then has kind End,
  // and further calls give End again.
  std::optional<std::string> Next(Token& t) {
    if (auto err = SkipSpaceAndComments()) return err;
    t = Token{};
    t.line = line_;
    if (pos_ >= s_.size()) return std::nullopt;
    char c = s_[pos_];
    if (c == '"') return LexString(t);
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      t.kind = Token::Ident;
      // Dots and dashes belong to a name after its first character, so a.b is one token and joins
      // the key path as it stands.
      while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_' ||
                                  s_[pos_] == '-' || s_[pos_] == '.')) {
        t.text += s_[pos_++];
      }
      return std::nullopt;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+') {
      t.kind = Token::Number;
      // Takes letters and signs too, so that 1e-5 or 0x1F stays one token. Whether the run is
      // really a number is decided later by ValidNumber.
      while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) ||
                                  std::string_view("+-.").find(s_[pos_]) != std::string_view::npos)) {
        t.text += s_[pos_++];
      }
      return std::nullopt;
    }
    if (std::string_view("={}:,").find(c) != std::string_view::npos) {
      t.kind = Token::Punct;
      t.text = std::string(1, c);
      ++pos_;
      return std::nullopt;
    }
    return Error("unexpected character '" + std::string(1, c) + "'");
  }

  std::string Error(const std::string& what) const { return "line " + std::to_string(line_) + ": " + what; }

 private:
  std::optional<std::string> SkipSpaceAndComments() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++pos_;
      } else if (c == '#' || s_.substr(pos_, 2) == "//") {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else if (s_.substr(pos_, 2) == "/*") {
        auto end = s_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) return Error("unterminated comment");
        // Newlines inside the comment are counted before jumping over it; otherwise later messages
        // would name too low a line.
        line_ += static_cast<size_t>(std::count(s_.begin() + pos_, s_.begin() + end, '\n'));
        pos_ = end + 2;
      } else {
        break;
      }
    }
    return std::nullopt;
  }

  // Starts with pos_ on the opening quote and leaves it just after the closing one. A raw newline
  // or the end of the text before that is an error; a line break in a value has to be written as
  // \n.
  std::optional<std::string> LexString(Token& t) {
    t.kind = Token::String;
    for (++pos_; pos_ < s_.size(); ++pos_) {
      char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return std::nullopt;
      }
      if (c == '\n') break;
      if (c != '\\') {
        t.text += c;
        continue;
      }
      if (++pos_ >= s_.size()) break;
      switch (s_[pos_]) {
        case 'n': t.text += '\n'; break;
        case 't': t.text += '\t'; break;
        case 'r': t.text += '\r'; break;
        case '"': t.text += '"'; break;
        case '\\': t.text += '\\'; break;
        case '/': t.text += '/'; break;
        case 'u': {
          auto cp = Hex4(s_, pos_ + 1);
          if (!cp) return Error("bad \\u escape in string");
          AppendUtf8(t.text, *cp);
          // pos_ is on the 'u' and ends on the last digit; the for loop then steps past it.
          pos_ += 4;
          break;
        }
        default: return Error("unknown escape \\" + std::string(1, s_[pos_]) + " in string");
      }
    }
    return Error("unterminated string");
  }

  std::string_view s_;
  size_t pos_ = 0;
  size_t line_ = 1;
};

// A recursive descent parser that looks one token ahead: tok_ is the next token not yet used. Body
// reads items, Item handles what follows a key, and Block goes back into Body with a longer
// prefix. Values go straight into out_, so after an error it may hold the items read before it.
class HclParser {
 public:
  HclParser(std::string_view text, Values& out) : lex_(text), out_(out) {}

  std::optional<std::string> Run() {
    // Body expects tok_ to be loaded, so the first token is read here.
    if (auto err = Advance()) return err;
    return Body("", false);
  }

 private:
  std::optional<std::string> Advance() { return lex_.Next(tok_); }

  std::string Err(const std::string& what) const { return "line " + std::to_string(tok_.line) + ": " + what; }

  bool IsPunct(char c) const { return tok_.kind == Token::Punct && tok_.text[0] == c; }

  static std::string Join(const std::string& prefix, const std::string& name) {
    return Lower(prefix.empty() ? name : prefix + "." + name);
  }

  // Items until the closing brace (inside a block) or the end of the text (at the top).
  std::optional<std::string> Body(const std::string& prefix, bool in_block) {
    while (true) {
      if (tok_.kind == Token::End) {
        return in_block ? std::optional<std::string>(Err("missing closing '}'")) : std::nullopt;
      }
      if (IsPunct('}')) {
        if (!in_block) return Err("unexpected '}'");
        // Consumes the brace, so the enclosing Body continues with the token after the block.
        return Advance();
      }
      // Commas between items are optional and may repeat; they are simply skipped.
      if (IsPunct(',')) {
        if (auto err = Advance()) return err;
        continue;
      }
      if (tok_.kind != Token::Ident && tok_.kind != Token::String) return Err("expected a key");
      // The key must be built before Advance(), which overwrites tok_.
      std::string key = Join(prefix, tok_.text);
      if (auto err = Advance()) return err;
      if (auto err = Item(key)) return err;
    }
  }

  // What follows a key: "= value", "= { ... }", "{ ... }" or labels and then "{ ... }".
  std::optional<std::string> Item(std::string key) {
    if (IsPunct('=') || IsPunct(':')) {
      if (auto err = Advance()) return err;
      if (IsPunct('{')) return Block(key);
      // Of the bare words only true and false, in lower case, count as values. The type is not
      // kept: "80" and 80 are both stored as the text 80. A repeated key takes the last value.
      if (tok_.kind == Token::String || tok_.kind == Token::Number ||
          (tok_.kind == Token::Ident && (tok_.text == "true" || tok_.text == "false"))) {
        if (tok_.kind == Token::Number && !ValidNumber(tok_.text)) return Err("bad number " + tok_.text);
        out_[key] = tok_.text;
        return Advance();
      }
      return Err("expected a text, a number, a boolean or a block after '='");
    }
    // Each label adds a level to the key: server "Web" { port = 80 } stores "80" under
    // "server.web.port".
    while (tok_.kind == Token::String || tok_.kind == Token::Ident) {
      key = Join(key, tok_.text);
      if (auto err = Advance()) return err;
    }
    if (IsPunct('{')) return Block(key);
    return Err("expected '=' or '{' after key");
  }

  std::optional<std::string> Block(const std::string& key) {
    if (auto err = Advance()) return err;
    return Body(key, true);
  }

  // Needs a non-empty text, which a Number token has. After an optional sign, 0x must be followed
  // by hexadecimal digits alone. Anything else must be used up entirely by strtod: 1e3 passes,
  // while 12ab stops after 12 and fails.
  static bool ValidNumber(const std::string& s) {
    size_t i = s[0] == '-' || s[0] == '+' ? 1 : 0;
    if (i == s.size()) return false;
    if (s.compare(i, 2, "0x") == 0) {
      return s.size() > i + 2 && std::all_of(s.begin() + static_cast<long>(i) + 2, s.end(),
                                             [](unsigned char c) { return std::isxdigit(c); });
    }
    char* end = nullptr;
    std::strtod(s.c_str(), &end);
    return end == s.c_str() + s.size();
  }

  HclLexer lex_;
  Token tok_;
  Values& out_;
};

}  // namespace

// Builds each logical line from one or more natural lines, splits it into key and value, and only
// then resolves escapes. A key alone gets an empty value, and a repeated key takes the last one.
std::optional<std::string> ParseProperties(const std::string& text, Values& out) {
  auto lines = NaturalLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    // Kept before continuations move `i` on, so a message names the line where the entry starts.
    size_t first_line = i + 1;
    std::string_view natural = SkipLeadingSpace(lines[i]);
    // Tested only where a logical line begins; a continuation line that starts with '#' is part of
    // the value.
    if (natural.empty() || natural.front() == '#' || natural.front() == '!') continue;
    std::string logical(natural);
    // Drops the backslash and appends the next line without its indentation: "a = 1,\" followed by
    // "   2" becomes "a = 1,2". A backslash on the last line of the text is just dropped.
    while (EndsInContinuation(logical)) {
      logical.pop_back();
      if (i + 1 >= lines.size()) break;
      logical += SkipLeadingSpace(lines[++i]);
    }
    size_t k = 0;
    while (k < logical.size() && logical[k] != '=' && logical[k] != ':' && !IsPropertiesSpace(logical[k])) {
      // Steps over a backslash together with the character it escapes, so in a\=b=1 the key ends
      // at the second '=' and becomes "a=b".
      k += logical[k] == '\\' ? 2 : 1;
    }
    k = std::min(k, logical.size());
    size_t v = k;
    while (v < logical.size() && IsPropertiesSpace(logical[v])) ++v;
    // Takes at most one separator, and blanks alone separate as well: "a b" gives value "b", while
    // "a = = b" gives "= b".
    if (v < logical.size() && (logical[v] == '=' || logical[v] == ':')) ++v;
    while (v < logical.size() && IsPropertiesSpace(logical[v])) ++v;
    std::string key, value;
    if (auto err = UnescapeProperties(std::string_view(logical).substr(0, k), key, first_line)) return err;
    if (auto err = UnescapeProperties(std::string_view(logical).substr(v), value, first_line)) return err;
    if (!key.empty()) out[Lower(key)] = value;
  }
  return std::nullopt;
}

std::optional<std::string> ParseHcl(const std::string& text, Values& out) { return HclParser(text, out).Run(); }

}  // namespace tarvolo::config::internal
