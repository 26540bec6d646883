#include "models/labels/label_query.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_map>

#include "models/engine.h"

namespace tarvolo::models {

const db::Descriptor& labelWithTaskID::Desc() {
  static const db::Descriptor d = db::ExtendFront<labelWithTaskID>(
      Label::Desc(), "labelWithTaskID", "", {db::F("TaskID", &labelWithTaskID::TaskID).Json("TaskID")});
  return d;
}

namespace {

// Ids per IN list: far below the parameter limits of both engines.
constexpr size_t kIDChunk = 500;

using Rows = std::vector<labelWithTaskID>;

web::Result<Rows> SelectRows(db::Executor& on, const LabelByTaskIDsOptions& o, const db::Cond& links,
                             int64_t limit, int64_t offset) {
  const db::Cond title = db::Cond::Contains("labels.title", o.Search);
  const db::Cond linked = links && title;
  // Every row of the links has one: the inner join lets the links of the tasks drive, where SQLite
  // keeps an outer join's order and reads every label and its links. The user's own labels, with
  // or without links, are the second part of a union (an OR across both would scan the labels).
  const db::Cond own = o.GetUnusedLabels ? db::Cond::Eq("labels.created_by_id", o.User.ID) && title : db::Cond::Never();
  if (linked.IsNever() && own.IsNever()) return Rows{};
  // The pairs of task and label are made distinct first, then the labels' columns joined: the
  // grouping by label and task (the columns follow from the id) over two numbers, not over every
  // column, and with no full-group-by exemption needed on MySQL.
  std::string pairs;
  db::Params params;
  for (const auto& [part, from] : {std::pair{&linked, " FROM `label_task` INNER JOIN `labels`"},
                                   std::pair{&own, " FROM `labels` LEFT JOIN `label_task`"}}) {
    if (part->IsNever()) continue;
    pairs += std::string(pairs.empty() ? "" : " UNION ") +
             "SELECT DISTINCT `label_task`.`task_id` AS `task_id`, `labels`.`id` AS `label_id`" + from +
             " ON `label_task`.`label_id` = `labels`.`id` WHERE " + part->Sql();
    const db::Params& args = part->Args();
    params.insert(params.end(), args.begin(), args.end());
  }
  // The order keeps pages apart from one another.
  const std::string sql = "SELECT lt.`task_id`," + db::ColumnList(Label::Desc(), "labels") + " FROM (" + pairs +
                          ") lt INNER JOIN `labels` ON `labels`.`id` = lt.`label_id`"
                          " ORDER BY `labels`.`id`, lt.`task_id`" + db::LimitText(limit, offset);
  return on.FindSQL<labelWithTaskID>(sql, params);
}

// The rows of an explicit TaskIDs list of several chunks, merged, then paged like one statement.
web::Result<Rows> SelectChunked(db::Executor& on, const LabelByTaskIDsOptions& o, int64_t limit, int64_t offset) {
  Rows all;
  for (size_t at = 0; at < o.TaskIDs.size(); at += kIDChunk) {
    std::vector<int64_t> chunk(o.TaskIDs.begin() + at, o.TaskIDs.begin() + std::min(o.TaskIDs.size(), at + kIDChunk));
    auto part = SelectRows(on, o, db::Cond::In("label_task.task_id", chunk), 0, 0);
    if (!part.ok()) return part.err;
    std::move(part.value.begin(), part.value.end(), std::back_inserter(all));
  }
  auto key = [](const labelWithTaskID& r) { return std::pair(r.ID, r.TaskID); };
  std::sort(all.begin(), all.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  // The unused labels of the user come back from every chunk.
  all.erase(std::unique(all.begin(), all.end(), [&](const auto& a, const auto& b) { return key(a) == key(b); }),
            all.end());
  const size_t from = std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(offset, 0)), all.size());
  const size_t count = limit > 0 ? std::min<size_t>(static_cast<size_t>(limit), all.size() - from) : all.size() - from;
  return Rows(std::make_move_iterator(all.begin() + from), std::make_move_iterator(all.begin() + from + count));
}

web::ErrorPtr FillCreators(db::Executor& on, Rows& rows) {
  std::vector<int64_t> ids;
  for (const auto& r : rows) ids.push_back(r.CreatedByID);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  auto users = on.FindIn<User>("id", ids);
  if (!users.ok()) return users.err;
  std::unordered_map<int64_t, std::shared_ptr<User>> by_id;
  for (auto& u : users.value) by_id.emplace(u.ID, std::make_shared<User>(std::move(u)));
  for (auto& r : rows) {
    auto it = by_id.find(r.CreatedByID);
    r.CreatedBy = it == by_id.end() ? nullptr : it->second;
  }
  return nullptr;
}

}  // namespace

web::Result<Rows> getLabelsByTaskIDs(db::Executor& on, const LabelByTaskIDsOptions& opts) {
  const auto [limit, offset] = getLimitFromPageIndex(opts.Page);
  web::Result<Rows> rows;
  if (!opts.TaskIDsQuery.Empty()) {
    const db::Cond links = db::Cond::Raw("`label_task`.`task_id` IN (" + opts.TaskIDsQuery.Sql() + ")",
                                         opts.TaskIDsQuery.Args());
    rows = SelectRows(on, opts, links, limit, offset);
  } else if (opts.TaskIDs.size() <= kIDChunk) {
    rows = SelectRows(on, opts, db::Cond::In("label_task.task_id", opts.TaskIDs), limit, offset);
  } else {
    rows = SelectChunked(on, opts, limit, offset);
  }
  if (!rows.ok()) return rows.err;
  if (auto err = FillCreators(on, rows.value)) return err;
  return rows;
}

}  // namespace tarvolo::models
