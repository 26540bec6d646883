// The content-line rules every rendered calendar keeps, checked without a parser so that the tests
// and the fuzz target judge a document the same way: CRLF line ends and no other CR or LF, at most
// 75 octets and never empty, no control character but tab, and date-times and triggers that a
// reader can decode. Header-only: the fuzz build has no test library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvolo::testing {

namespace ical_detail {

inline bool Digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

inline int Number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// A UTC date-time in basic form with a real calendar date and clock time.
inline bool IsDateTime(std::string_view v) {
  if (v.size() != 16 || v[8] != 'T' || v[15] != 'Z' || !Digits(v.substr(0, 8)) || !Digits(v.substr(9, 6))) return false;
  const int year = Number(v.substr(0, 4)), month = Number(v.substr(4, 2)), day = Number(v.substr(6, 2));
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  const int month_days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month >= 1 && month <= 12 && day >= 1 && day <= month_days[month - 1] && Number(v.substr(9, 2)) <= 23 &&
         Number(v.substr(11, 2)) <= 59 && Number(v.substr(13, 2)) <= 59;
}

// A relative trigger in whole minutes, as the renderer writes it.
inline bool IsTrigger(std::string_view v) {
  if (!v.empty() && v[0] == '-') v.remove_prefix(1);
  return v.size() > 3 && v.substr(0, 2) == "PT" && v.back() == 'M' && Digits(v.substr(2, v.size() - 3));
}

inline bool IsControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && c != '\t') || u == 0x7F;
}

inline std::string Fault(std::string_view why, std::string_view line) {
  return std::string(why) + ": " + std::string(line.substr(0, 200));
}

// The rules on one unfolded content line.
inline std::string ContentLineFault(std::string_view line) {
  const size_t colon = line.find(':');
  const std::string_view name = line.substr(0, colon), value = colon == line.npos ? "" : line.substr(colon + 1);
  if (name == "DTSTAMP" || name == "DTSTART" || name == "DTEND") {
    if (!IsDateTime(value)) return Fault("not a date-time", line);
  } else if (name == "TRIGGER" && !IsTrigger(value)) {
    return Fault("not a trigger", line);
  }
  return {};
}

}  // namespace ical_detail

// What is wrong with the first offending line of a document; empty when nothing is.
inline std::string IcalLineFault(std::string_view doc) {
  using namespace ical_detail;
  if (doc.substr(0, 17) != "BEGIN:VCALENDAR\r\n") return Fault("no calendar begin", doc.substr(0, 40));
  std::string unfolded;  // the content line that the physical lines so far continue
  for (size_t at = 0; at < doc.size();) {
    const size_t end = doc.find("\r\n", at);
    if (end == doc.npos) return Fault("no CRLF at the end", doc.substr(at));
    const std::string_view line = doc.substr(at, end - at);
    at = end + 2;
    if (line.find_first_of("\r\n") != line.npos) return Fault("bare CR or LF", line);
    if (line.size() > 75) return Fault("over 75 octets", line);
    if (line.empty()) return Fault("empty line", line);
    for (char c : line) {
      if (IsControl(c)) return Fault("control character", line);
    }
    if (line[0] == ' ') {
      unfolded.append(line.substr(1));
      continue;
    }
    if (std::string f = ContentLineFault(unfolded); !f.empty()) return f;
    unfolded.assign(line);
  }
  if (std::string f = ContentLineFault(unfolded); !f.empty()) return f;
  if (unfolded != "END:VCALENDAR") return Fault("no calendar end", unfolded);
  return {};
}

}  // namespace tarvolo::testing
