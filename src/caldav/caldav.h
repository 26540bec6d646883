// The iCalendar (RFC 5545) text of a read-only calendar: a Config and its Events in, one document
// out. Knows nothing of where the events come from. Stateless and thread-safe; the records are
// the caller's and live for one call.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarvolo::caldav {

struct Config {
  std::string Name;    // display name of the calendar
  std::string ProdID;  // written as -//<ProdID>//EN
};

struct Alarm {
  int64_t TimeUnix = 0;
  std::string Description;  // empty: the event's Summary is shown
};

struct Event {
  std::string Summary;
  std::string Description;
  // Should be stable for the same entry across documents, so calendars update it in place.
  // Empty: derived from TimestampUnix and Summary, and stored here.
  std::string UID;
  std::vector<Alarm> Alarms;
  int64_t TimestampUnix = 0;
  int64_t StartUnix = 0;  // every alarm trigger is relative to it
  int64_t EndUnix = 0;
};

// The instants a four-digit iCalendar year can write: 0000-01-01T00:00:00Z to 9999-12-31T23:59:59Z.
inline constexpr int64_t kFirstCalendarUnix = -62167219200;
inline constexpr int64_t kLastCalendarUnix = 253402300799;

// The whole document, CRLF line ends, long lines folded, control characters other than tab left
// out of every text. An event with a time (stamp, start, end or alarm) outside the writable range is
// left out, so that one absurd date cannot make a calendar program refuse the whole document; its
// UID stays as it was. Cannot fail.
std::string ParseEvents(const Config& config, std::span<Event> events);

// UTC date-time in basic form, e.g. 1000000000 -> "20010909T014640Z". A time outside the writable
// range gives the nearer end of it.
std::string makeCalDavTimeFromUnixTime(int64_t unix_seconds);

// Relative trigger in whole minutes, rounded towards zero: "-PT90M" before the start, "PT0M" at
// it, "PT120M" after it.
std::string calcAlarmDateFromReminder(int64_t start_unix, int64_t reminder_unix);

}  // namespace tarvolo::caldav
