// The calendar feed of a user's dated tasks: what the feed takes of a task, how a task becomes an
// event, and the feed's fixed texts. Pure: the caller fetches the tasks and checks the login.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "caldav/caldav.h"

namespace tarvolo::caldav {

// The columns of a task that the feed shows.
struct FeedTask {
  int64_t ID = 0;
  std::string Text;
  std::string Description;
  int64_t DueDateUnix = 0;  // 0 = none
  std::vector<int64_t> RemindersUnix;
  int64_t Updated = 0;
};

// Tasks due up to this far ahead are in the feed (356 days, not 365).
inline constexpr int64_t kFeedWindowSeconds = 356 * 24 * 3600;
// The "WWW-Authenticate" value and the plain-text body of the feed's 401 answer.
inline constexpr std::string_view kFeedChallenge = "Basic realm=\"Tarvolo cal\"";
inline constexpr std::string_view kFeedUnauthorizedText = "Unauthorized.";

// The calendar of the account with this user name, as stored.
Config FeedConfig(std::string_view username);

// One event per task with a due date, in the tasks' order; the others are skipped. The UID comes
// from the task's ID, so an edited task updates its calendar entry instead of replacing it.
std::vector<Event> EventsFromTasks(std::vector<FeedTask> tasks);

}  // namespace tarvolo::caldav
