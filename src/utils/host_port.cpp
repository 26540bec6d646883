/*
 * Splits an address text into host and port, and joins the two again. The parser first separates
 * the host, by brackets or by a single colon, then reads what is left as the port; each refusal
 * quotes the whole text. Brackets are dropped when parsing and put back around IPv6 hosts when
 * joining.
 */
#include "utils/host_port.h"

#include <charconv>

namespace tarvolo::utils {

namespace {
web::ErrorPtr Refuse(std::string_view text, std::string_view why) {
  return web::MakeError("address \"" + std::string(text) + "\": " + std::string(why));
}
}  // namespace

web::Result<HostPort> ParseHostPort(std::string_view text, std::optional<int> default_port) {
  HostPort out;
  std::string_view rest;  // ":port" or empty
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return Refuse(text, "missing \"]\"");
    out.host = std::string(text.substr(1, close - 1));
    rest = text.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return Refuse(text, "text after \"]\"");
  } else {
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
      return Refuse(text, "an IPv6 address needs brackets, as in \"[::1]:3306\"");
    }
    out.host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) rest = text.substr(colon);
  }
  if (out.host.find_first_of("[]") != std::string::npos) return Refuse(text, "misplaced bracket");
  std::string_view digits = rest.empty() ? rest : rest.substr(1);
  // Reached by "host" and "host:" alike; the default port is not range-checked.
  if (digits.empty()) {
    if (!default_port) return Refuse(text, "missing port");
    out.port = *default_port;
    return out;
  }
  unsigned port = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // The end check refuses "80x", and "-1" fails because the type is unsigned. Port 0 is accepted.
  if (ec != std::errc() || end != digits.data() + digits.size() || port > 65535) return Refuse(text, "invalid port");
  out.port = static_cast<int>(port);
  return out;
}

std::string JoinHostPort(std::string_view host, int port) {
  // "::1" and 3306 give "[::1]:3306"; a host already in brackets is not wrapped twice.
  const bool bare_v6 = host.find(':') != std::string_view::npos && !host.starts_with('[');
  const std::string h = bare_v6 ? "[" + std::string(host) + "]" : std::string(host);
  return h + ":" + std::to_string(port);
}

}  // namespace tarvolo::utils
