#include "caldav/caldav.h"

#include <algorithm>
#include <string_view>

#include "utils/digest.h"

namespace tarvolo::caldav {
namespace {

// TEXT admits no control character but tab; a line feed is escaped before this is asked.
bool IsControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && c != '\t') || u == 0x7F;
}

// Escaped so that no text can end its property and start another line, property or component.
std::string EscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ';': out += "\\;"; break;
      case ',': out += "\\,"; break;
      case '\n': out += "\\n"; break;
      default:
        if (!IsControl(c)) out += c;
    }
  }
  return out;
}

// UTF-8 bytes after a character's first have 10 as their top bits, so 0x80 to 0xBF match.
bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// At most 75 octets per physical line, the leading blank of a continuation included; a cut never
// splits a character, which some calendar programs would show as garbage.
void AppendLine(std::string& out, std::string_view line) {
  constexpr size_t kMaxOctets = 75;
  size_t limit = kMaxOctets;
  while (line.size() > limit) {
    // line[cut] would open the next physical line. While that byte continues a character, the cut
    // moves back to where the character starts.
    size_t cut = limit;
    while (cut > 0 && IsUtf8Continuation(line[cut])) --cut;
    if (cut == 0) cut = limit;  // not UTF-8 at all: any cut beats no progress
    out.append(line.substr(0, cut));
    out += "\r\n ";
    line.remove_prefix(cut);
    // The blank after the break counts too, so later pieces hold 74 octets: 200 ASCII octets split
    // into 75, 74 and 51.
    limit = kMaxOctets - 1;
  }
  out.append(line);
  out += "\r\n";
}

void AppendText(std::string& out, std::string_view name, std::string_view value) {
  AppendLine(out, std::string(name) + ":" + EscapeText(value));
}

void AppendTime(std::string& out, std::string_view name, int64_t unix_seconds) {
  AppendLine(out, std::string(name) + ":" + makeCalDavTimeFromUnixTime(unix_seconds));
}

bool IsCalendarTime(int64_t unix_seconds) {
  return unix_seconds >= kFirstCalendarUnix && unix_seconds <= kLastCalendarUnix;
}

bool HasOnlyCalendarTimes(const Event& e) {
  return IsCalendarTime(e.TimestampUnix) && IsCalendarTime(e.StartUnix) && IsCalendarTime(e.EndUnix) &&
         std::all_of(e.Alarms.begin(), e.Alarms.end(), [](const Alarm& a) { return IsCalendarTime(a.TimeUnix); });
}

// Writes the digits of a value known to fit in their width.
void PutDigits(char* at, int64_t value, int width) {
  for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
}

void AppendEvent(std::string& out, Event& e) {
  // The digest is of the text as stored, not as written: the UIDs of existing entries stay put.
  if (e.UID.empty()) e.UID = makeCalDavTimeFromUnixTime(e.TimestampUnix) + utils::Sha256(e.Summary);
  AppendLine(out, "BEGIN:VEVENT");
  AppendText(out, "UID", e.UID);
  AppendText(out, "SUMMARY", e.Summary);
  AppendText(out, "DESCRIPTION", e.Description);
  AppendTime(out, "DTSTAMP", e.TimestampUnix);
  AppendTime(out, "DTSTART", e.StartUnix);
  AppendTime(out, "DTEND", e.EndUnix);
  for (const Alarm& a : e.Alarms) {
    AppendLine(out, "BEGIN:VALARM");
    AppendLine(out, "TRIGGER:" + calcAlarmDateFromReminder(e.StartUnix, a.TimeUnix));
    AppendLine(out, "ACTION:DISPLAY");
    AppendText(out, "DESCRIPTION", a.Description.empty() ? e.Summary : a.Description);
    AppendLine(out, "END:VALARM");
  }
  AppendLine(out, "END:VEVENT");
}

}  // namespace

std::string ParseEvents(const Config& config, std::span<Event> events) {
  std::string out;
  AppendLine(out, "BEGIN:VCALENDAR");
  AppendLine(out, "VERSION:2.0");
  AppendLine(out, "METHOD:PUBLISH");
  AppendLine(out, "X-PUBLISHED-TTL:PT4H");
  AppendText(out, "X-WR-CALNAME", config.Name);
  AppendLine(out, "PRODID:-//" + EscapeText(config.ProdID) + "//EN");
  for (Event& e : events) {
    if (HasOnlyCalendarTimes(e)) AppendEvent(out, e);
  }
  AppendLine(out, "END:VCALENDAR");
  return out;
}

std::string makeCalDavTimeFromUnixTime(int64_t unix_seconds) {
  unix_seconds = std::clamp(unix_seconds, kFirstCalendarUnix, kLastCalendarUnix);
  int64_t days = unix_seconds / 86400;
  int64_t secs = unix_seconds % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Proleptic Gregorian date of a day count (H. Hinnant's days-to-civil).
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  std::string text = "00000000T000000Z";
  PutDigits(&text[0], year, 4);
  PutDigits(&text[4], month, 2);
  PutDigits(&text[6], day, 2);
  PutDigits(&text[9], secs / 3600, 2);
  PutDigits(&text[11], secs / 60 % 60, 2);
  PutDigits(&text[13], secs % 60, 2);
  return text;
}

std::string calcAlarmDateFromReminder(int64_t start_unix, int64_t reminder_unix) {
  // Unsigned, so that no pair of times overflows.
  const bool before = reminder_unix < start_unix;
  const uint64_t diff = before ? static_cast<uint64_t>(start_unix) - static_cast<uint64_t>(reminder_unix)
                               : static_cast<uint64_t>(reminder_unix) - static_cast<uint64_t>(start_unix);
  // Seconds are dropped: 5430 seconds before the start gives -PT90M, and 59 seconds before gives
  // -PT0M.
  return std::string(before ? "-" : "") + "PT" + std::to_string(diff / 60) + "M";
}

}  // namespace tarvolo::caldav
