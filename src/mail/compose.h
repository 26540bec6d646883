// Building blocks of a composed message, shared by the mail unit and its tests.
#pragma once

#include "mail/mail.h"

#include <chrono>
#include <string>
#include <string_view>

namespace tarvolo::mail {

// A message ready for the wire: envelope plus the RFC 5322 text with CRLF line ends.
struct Composed {
  std::string from;  // envelope sender, without angle brackets
  std::string to;    // envelope recipient, without angle brackets
  std::string data;
};

// A bare address: non-empty, at most 254 bytes, one '@', no blanks, control bytes, angle
// brackets, commas or semicolons. Anything else could add recipients or headers.
bool IsPlainAddress(std::string_view addr);
// The address inside "Name <addr>", or the text itself.
std::string_view AddressOf(std::string_view from);

// A header value safe on the wire: printable ASCII unchanged, anything else (non-ASCII,
// CR, LF and other control bytes) as RFC 2047 base64 encoded words of UTF-8, folded.
std::string EncodeHeaderValue(std::string_view value);
// Quoted-printable with CRLF hard breaks and lines of at most 76 characters.
std::string QuotedPrintable(std::string_view body);
// RFC 5322 date, e.g. "Mon, 02 Jan 2006 15:04:05 +0000".
std::string MailDate(std::chrono::system_clock::time_point t);

// The whole message for opts with sender `from`.
Composed Compose(const Opts& opts, const std::string& from, std::chrono::system_clock::time_point now);

// "smtps://host:465" for port 465 (TLS from the first byte), "smtp://host:port" otherwise.
std::string SmtpURL(const std::string& host, int64_t port);

}  // namespace tarvolo::mail
