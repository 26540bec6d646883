/*
 * Turns mail options into the bytes of one message. Compose gathers the headers in a list where a
 * name occurs once regardless of case, writes them with encoded values, and leaves it to Part to
 * end the header block and append each body as quoted-printable. The address helpers serve the
 * envelope and the checks made before sending. Nothing is kept between calls and the clock is
 * passed in, so only the random multipart boundary differs between equal calls.
 */
#include "mail/compose.h"

#include "utils/host_port.h"
#include "utils/random.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <ctime>

namespace tarvolo::mail {
namespace {
constexpr const char* kCRLF = "\r\n";

bool Printable(unsigned char c) { return c >= 0x20 && c <= 0x7e; }

// Each three bytes become four characters; a tail of one byte ends in "==", one of two bytes in
// "=". "Hi" (0x48 0x69) gives v = 0x486900, the sextets 18, 6 and 36, and so "SGk=".
std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The uint8_t casts keep a negative char from sign-extending over the neighbouring bytes.
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (std::size_t rest = in.size() - i) {
    uint32_t v = uint8_t(in[i]) << 16;
    if (rest == 2) v |= uint8_t(in[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Length of the UTF-8 sequence that starts with c (1 for stray bytes, so nothing is lost).
std::size_t SeqLen(unsigned char c) {
  // Only the lead byte decides. Continuation bytes (0x80 to 0xbf) and values from 0xf8 up yield 1,
  // so a caller always advances.
  if (c >= 0xf0 && c < 0xf8) return 4;
  if (c >= 0xe0) return c < 0xf0 ? 3 : 1;
  if (c >= 0xc0) return 2;
  return 1;
}

// Compose writes names unencoded, so a blank, colon, CR or LF must be refused here or a name could
// end its line early.
bool IsHeaderName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f && c != ':'; });
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// A repeated name replaces the value but keeps the first spelling and position: "subject" after
// "Subject" changes only the text.
void PutHeader(std::vector<std::pair<std::string, std::string>>& headers, std::string name, std::string value) {
  for (auto& h : headers) {
    if (SameName(h.first, name)) {
      h.second = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

void Part(std::string& out, std::string_view type, std::string_view body) {
  out += fmt::format("Content-Transfer-Encoding: quoted-printable\r\nContent-Type: {}; charset=UTF-8\r\n\r\n", type);
  out += QuotedPrintable(body);
  // A body may end without a line break; this one puts a following "--boundary" at the start of
  // its own line.
  out += kCRLF;
}
}  // namespace

bool IsPlainAddress(std::string_view addr) {
  if (addr.empty() || addr.size() > 254) return false;
  auto at = addr.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == addr.size() || addr.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  // Taking the bytes as unsigned lets those from 0x80 up pass; as signed chars they would be
  // negative and fail the <= 0x20 test.
  return std::none_of(addr.begin(), addr.end(), [](unsigned char c) {
    return c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == ',' || c == ';' || c == '"' || c == '(' || c == ')';
  });
}

// Searches from the end, so a '<' inside the display name does no harm. The result is a view into
// `from`, which must outlive it.
std::string_view AddressOf(std::string_view from) {
  auto open = from.rfind('<');
  auto close = from.rfind('>');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    return from.substr(open + 1, close - open - 1);
  }
  return from;
}

std::string EncodeHeaderValue(std::string_view value) {
  // Text containing "=?" is encoded even when printable, because a mail reader could take it for
  // an encoded word.
  bool plain = std::all_of(value.begin(), value.end(), [](unsigned char c) { return Printable(c); }) &&
               value.find("=?") == std::string_view::npos;
  if (plain) return std::string(value);
  // 45 bytes give 60 base64 characters: each encoded word stays within 75 characters.
  constexpr std::size_t kChunk = 45;
  std::string out;
  std::size_t i = 0;
  while (i < value.size()) {
    std::size_t end = i;
    while (end < value.size()) {
      std::size_t n = std::min(SeqLen(static_cast<unsigned char>(value[end])), value.size() - end);
      // Stops before a character that would not fit whole: after 44 ASCII letters a two-byte "é"
      // would make 46, so it opens the next word. No sequence exceeds 4 bytes, so each round takes
      // at least one character.
      if (end + n - i > kChunk) break;
      end += n;
    }
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(value.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

std::string QuotedPrintable(std::string_view body) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t line = 0;  // characters on the current output line
  auto emit = [&](std::string_view token) {
    // Column 76 is reserved for the soft break's '='. Tokens are never split: at line = 73 an
    // "=3D" would reach 76, so it moves to the next line.
    if (line + token.size() > 75) {
      out += "=\r\n";
      line = 0;
    }
    out += token;
    line += token.size();
  };
  for (std::size_t i = 0; i < body.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(body[i]);
    // A blank before a line break or at the end of the body is written as =20 or =09, since
    // trailing blanks may be stripped on the way.
    bool line_end = i + 1 == body.size() || body[i + 1] == '\n' || (body[i + 1] == '\r' && i + 2 < body.size() && body[i + 2] == '\n');
    // Both "\n" and "\r\n" become CRLF; a lone CR falls through and is written as "=0D".
    if (c == '\n' || (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n')) {
      if (c == '\r') ++i;
      out += kCRLF;
      line = 0;
      continue;
    }
    if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !line_end)) {
      char s[1] = {static_cast<char>(c)};
      emit(std::string_view(s, 1));
    } else {
      char s[3] = {'=', kHex[c >> 4], kHex[c & 15]};
      emit(std::string_view(s, 3));
    }
  }
  return out;
}

std::string MailDate(std::chrono::system_clock::time_point t) {
  // Fixed tables keep the names English whatever the process locale is.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} +0000", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

Composed Compose(const Opts& opts, const std::string& from, std::chrono::system_clock::time_point now) {
  std::vector<std::pair<std::string, std::string>> headers;
  PutHeader(headers, "From", from);
  PutHeader(headers, "To", opts.To);
  PutHeader(headers, "Subject", opts.Subject);
  // Running after the three standard headers lets a caller's header override them. Null entries
  // and unusable names are skipped silently.
  for (const auto& h : opts.Headers) {
    if (h && IsHeaderName(h->Field)) PutHeader(headers, h->Field, h->Content);
  }
  auto has = [&](std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return SameName(h.first, name); });
  };
  if (!has("Mime-Version")) headers.emplace_back("Mime-Version", "1.0");
  if (!has("Date")) headers.emplace_back("Date", MailDate(now));

  // The envelope comes from the arguments, so an overriding From or To header does not change
  // where the mail goes.
  Composed c{std::string(AddressOf(from)), opts.To, ""};
  std::string& out = c.data;
  for (const auto& [name, value] : headers) out += name + ": " + EncodeHeaderValue(value) + kCRLF;
  switch (opts.ContentType) {
    case ContentTypePlain:
      Part(out, "text/plain", opts.Message);
      break;
    case ContentTypeHTML:
      Part(out, "text/html", opts.Message);
      break;
    case ContentTypeMultipart: {
      // "=_" cannot occur in quoted-printable text, so the boundary never clashes with a body.
      std::string boundary = "=_" + utils::MakeRandomString(28);
      out += "Content-Type: multipart/alternative;\r\n boundary=\"" + boundary + "\"\r\n\r\n";
      out += "--" + boundary + kCRLF;
      // Plain text goes first: in multipart/alternative the last part a reader can show is the
      // preferred one.
      Part(out, "text/plain", opts.Message);
      out += "--" + boundary + kCRLF;
      Part(out, "text/html", opts.HTMLMessage);
      out += "--" + boundary + "--" + kCRLF;
      break;
    }
    default:
      out += kCRLF;
      break;
  }
  return c;
}

std::string SmtpURL(const std::string& host, int64_t port) {
  return fmt::format("{}://{}", port == 465 ? "smtps" : "smtp", utils::JoinHostPort(host, static_cast<int>(port)));
}

}  // namespace tarvolo::mail
