// Network addresses as the settings write them: "host", "host:port", "[v6]", "[v6]:port" and
// ":port". A bare IPv6 address ("::1") is refused, since its last group would read as a port:
// it needs brackets ("[::1]:3306").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvolo::utils {

struct HostPort {
  std::string host;  // without brackets; empty when the text names none (":3306")
  int port = 0;
};

// Splits an address. A missing port takes default_port; without one it is an error. A port is
// decimal digits within 0..65535.
web::Result<HostPort> ParseHostPort(std::string_view text, std::optional<int> default_port);

// "host:port", with an IPv6 host in brackets (a host given in brackets keeps them).
std::string JoinHostPort(std::string_view host, int port);

}  // namespace tarvolo::utils
