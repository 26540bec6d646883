/*
 * Prepares tasks for ParseEvents: each task with a due date becomes a one-hour event starting
 * then, with one alarm per reminder. The UID comes from the task's ID alone, so a changed text or
 * date keeps the same calendar entry.
 */
#include "caldav/feed.h"

#include <cstdint>
#include <utility>

namespace tarvolo::caldav {

Config FeedConfig(std::string_view username) {
  return Config{.Name = "Tarvolo Calendar for " + std::string(username), .ProdID = "Tarvolo Todo App"};
}

std::vector<Event> EventsFromTasks(std::vector<FeedTask> tasks) {
  constexpr int64_t kEventSeconds = 3600;
  std::vector<Event> events;
  events.reserve(tasks.size());
  for (FeedTask& t : tasks) {
    // Zero means no due date, so the result can be shorter than the input.
    if (t.DueDateUnix == 0) continue;
    Event e{.Summary = std::move(t.Text),
            .Description = std::move(t.Description),
            .UID = "tarvolo-task-" + std::to_string(t.ID),
            .Alarms = {},
            .TimestampUnix = t.Updated,
            .StartUnix = t.DueDateUnix,
            .EndUnix = 0};
    // A nonsense due date at the end of the range must not overflow; the renderer leaves it out.
    if (__builtin_add_overflow(t.DueDateUnix, kEventSeconds, &e.EndUnix)) e.EndUnix = INT64_MAX;
    e.Alarms.reserve(t.RemindersUnix.size());
    // With no description of its own, the alarm shows the event's Summary.
    for (int64_t r : t.RemindersUnix) e.Alarms.push_back(Alarm{.TimeUnix = r, .Description = {}});
    events.push_back(std::move(e));
  }
  return events;
}

}  // namespace tarvolo::caldav
