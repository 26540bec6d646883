// The repeat rule and the column write shared by the single and the bulk update.
#include <optional>
#include <vector>

#include "db/value.h"
#include "models/tasks/task_internal.h"

namespace tarvolo::models {

namespace {

// A set date moves by `by`; 0 (no date) stays 0.
bool Moved(int64_t at, int64_t by, int64_t& out) {
  if (at == 0) {
    out = 0;
    return true;
  }
  // The builtin returns true on overflow, hence the negation: true here means that the sum fitted.
  return !__builtin_add_overflow(at, by, &out);
}

}  // namespace

std::string ErrTaskValueOutOfRange::Message() const {
  return "A value of the request is out of range [TaskID: " + std::to_string(TaskID) + "]";
}

web::HTTPError ErrTaskValueOutOfRange::HTTPError() const { return {400, ErrCodeInvalidData, "Invalid Data"}; }

web::ErrorPtr updateDone(ListTask& stored, ListTask& request, bool* fired) {
  if (fired) *fired = false;
  if (stored.Done || !request.Done || stored.RepeatAfter <= 0) return nullptr;
  // With a stored due date of 1000 and an interval of 600, a request that repeats 1000 ends with
  // 1600 in both records; a request with 5000 keeps it, and only the stored date becomes 1600.
  const int64_t by = stored.RepeatAfter;
  int64_t due = 0;
  if (!Moved(stored.DueDateUnix, by, due)) return MakeErr<ErrTaskValueOutOfRange>(stored.ID);
  // The move works on a copy, so an overflow at the third reminder discards the two already moved
  // and leaves the stored list intact.
  db::IntList reminders = stored.RemindersUnix;
  if (reminders) {
    for (int64_t& r : *reminders) {
      if (!Moved(r, by, r)) return MakeErr<ErrTaskValueOutOfRange>(stored.ID);
    }
  }
  // The task sent back as it was read must not undo the move.
  if (request.DueDateUnix == stored.DueDateUnix) request.DueDateUnix = due;
  // Must run before the stored list is overwritten below, since it compares with the old one. A
  // list not set in the request stays unset.
  if (request.RemindersUnix && request.RemindersUnix == stored.RemindersUnix) request.RemindersUnix = reminders;
  stored.DueDateUnix = due;
  stored.RemindersUnix = std::move(reminders);
  request.Done = false;
  if (fired) *fired = true;
  return nullptr;
}

web::ErrorPtr WriteTaskColumns(db::Executor& db, ListTask& task) {
  return WriteTaskColumnsTo(db, task, {task.ID});
}

web::ErrorPtr WriteTaskColumnsTo(db::Executor& db, ListTask& task, const std::vector<int64_t>& ids) {
  // Only the columns named here are taken from `task`, so a bulk write does not spread its creator
  // to the other rows.
  auto written = db.Update(task, ids.size() == 1 ? db::Cond::Eq("id", ids.front()) : db::Cond::In("id", ids),
                           &ListTask::Text, &ListTask::Description, &ListTask::Done,
                           &ListTask::DueDateUnix, &ListTask::RemindersUnix, &ListTask::RepeatAfter,
                           &ListTask::ParentTaskID, &ListTask::Priority, &ListTask::StartDateUnix,
                           &ListTask::EndDateUnix);
  return written.ok() ? nullptr : written.err;
}

}  // namespace tarvolo::models
