// A small bordered terminal table for the migration listing.
#include <algorithm>

#include "log/log.h"
#include "migration/migration.h"

namespace tarvolo::migration {
namespace {
// Display width in characters (UTF-8 continuation bytes do not count).
size_t Width(const std::string& s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}
std::string Pad(const std::string& s, size_t w) { return s + std::string(w - Width(s), ' '); }
std::string Centre(const std::string& s, size_t w) {
  const size_t gap = w - Width(s), left = gap / 2;
  return std::string(left, ' ') + s + std::string(gap - left, ' ');
}
}  // namespace

std::string RenderTable(const std::vector<std::pair<std::string, std::string>>& rows) {
  const std::string h1 = "ID", h2 = "DESCRIPTION";
  // Cells come from the database: control characters are shown escaped.
  std::vector<std::pair<std::string, std::string>> cells;
  for (const auto& [a, b] : rows) cells.emplace_back(log::EscapeControl(a), log::EscapeControl(b));
  size_t w1 = Width(h1), w2 = Width(h2);
  for (const auto& [a, b] : cells) {
    w1 = std::max(w1, Width(a));
    w2 = std::max(w2, Width(b));
  }
  const std::string border = "+" + std::string(w1 + 2, '-') + "+" + std::string(w2 + 2, '-') + "+\n";
  const std::string on = "\x1b[1;42m", off = "\x1b[0m";
  std::string out = border;
  out += "| " + on + Centre(h1, w1) + off + " | " + on + Centre(h2, w2) + off + " |\n";
  out += border;
  for (const auto& [a, b] : cells) out += "| " + Pad(a, w1) + " | " + Pad(b, w2) + " |\n";
  if (!cells.empty()) out += border;
  return out;
}

}  // namespace tarvolo::migration
