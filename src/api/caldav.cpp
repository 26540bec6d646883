// GET "/tasks/caldav": the calendar feed of the caller's dated tasks, with HTTP basic
// authentication, since calendar programs send a name and password rather than a token.
#include "api/caldav.h"

#include <chrono>
#include <utility>
#include <vector>

#include "caldav/caldav.h"
#include "caldav/feed.h"
#include "handler/handler.h"
#include "models/accounts/user_credentials.h"
#include "models/tasks/task_search.h"

namespace tarvolo::routes::v1 {

web::ErrorPtr Caldav(Request& req, db::Executor& db) {
  std::optional<BasicCredentials> credentials = req.BasicAuth();
  models::UserLogin login;
  if (credentials) {
    login.Username = std::move(credentials->username);
    login.Password = std::move(credentials->password);
  }
  // Runs also without credentials (refusing the empty name at once), so every refusal looks alike.
  auto user = models::CheckUserCredentials(db, login);
  if (!credentials || !user.ok()) {
    req.SetHeader("WWW-Authenticate", std::string(caldav::kFeedChallenge));
    return req.String(401, std::string(caldav::kFeedUnauthorizedText));
  }

  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto tasks = models::GetTasksByUser(db, "", user.value, -1, models::SortTasksByUnsorted, now,
                                      now + caldav::kFeedWindowSeconds);
  if (!tasks.ok()) return handler::HandleHTTPError(tasks.err);

  std::vector<caldav::FeedTask> feed;
  feed.reserve(tasks.value.size());
  for (models::ListTask& t : tasks.value) {
    feed.push_back(caldav::FeedTask{.ID = t.ID,
                                    .Text = std::move(t.Text),
                                    .Description = std::move(t.Description),
                                    .DueDateUnix = t.DueDateUnix,
                                    .RemindersUnix = t.RemindersUnix.value_or(std::vector<int64_t>{}),
                                    .Updated = t.Updated});
  }
  std::vector<caldav::Event> events = caldav::EventsFromTasks(std::move(feed));
  return req.String(200, caldav::ParseEvents(caldav::FeedConfig(user.value.Username), events));
}

}  // namespace tarvolo::routes::v1
