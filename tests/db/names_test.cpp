/*
 * Pins down the text the query layer builds from plain values, without a database: column names
 * made from field names, paging clauses, and conditions with the arguments bound to their
 * placeholders. Whole strings are compared, so parentheses, spaces and backquotes count too.
 */
#include <gtest/gtest.h>

#include "db/descriptor.h"
#include "db/value.h"

namespace tarvolo::db {
namespace {

TEST(MapName, FollowsTheNameRule) {
  // A run of capitals is one word, but its last capital starts a new one when a small letter
  // follows: HTTPCode gives http_code, and so IDs gives i_ds.
  const std::pair<const char*, const char*> cases[] = {
      {"ListTask", "list_task"},         {"ListID", "list_id"},         {"ParentTaskID", "parent_task_id"},
      {"DueDateUnix", "due_date_unix"},  {"CreatedByID", "created_by_id"}, {"HexColor", "hex_color"},
      {"IsActive", "is_active"},         {"List", "list"},              {"ID", "id"},
      {"IDs", "i_ds"},                   {"Migration", "migration"},    {"HTTPCode", "http_code"},
      {"", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(MapName(in), want) << in;
}

TEST(LimitText, PagingRule) {
  struct Case {
    int64_t limit, offset;
    const char* want;
  } cases[] = {
      {50, 0, " LIMIT 50"}, {50, 50, " LIMIT 50 OFFSET 50"}, {0, 0, ""}, {-5, 0, ""}, {10, -10, " LIMIT 10"},
  };
  for (auto c : cases) EXPECT_EQ(LimitText(c.limit, c.offset), c.want) << c.limit << "/" << c.offset;
}

TEST(Cond, CombinesAndKeepsEmptyInListsMatchingNothing) {
  const Cond none = Cond::In("id", {});
  EXPECT_TRUE(none.IsNever());
  EXPECT_TRUE((none && Cond::Eq("a", 1)).IsNever());
  EXPECT_EQ((none || Cond::Eq("a", 1)).Sql(), "`a` = ?");
  EXPECT_TRUE(Cond::NotIn("id", {}).Empty());

  const Cond c = Cond::Eq("tasks.list_id", 3) && (Cond::In("id", {1, 2}) || Cond::Contains("text", "x%"));
  EXPECT_EQ(c.Sql(), "(`tasks`.`list_id` = ?) AND ((`id` IN (?,?)) OR (`text` LIKE ?))");
  ASSERT_EQ(c.Args().size(), 4u);
  // Contains adds a % on both sides and keeps the one in the text, so x% is bound as %x%%.
  EXPECT_EQ(c.Args()[3].Text(), "%x%%");
}

TEST(Cond, SecretColumnsAreMarkedAndNamesQuoted) {
  EXPECT_TRUE(Cond::Eq("users.password_reset_token", "t").Args()[0].secret);
  EXPECT_TRUE(Cond::Eq("email_confirm_token", "t").Args()[0].secret);
  EXPECT_FALSE(Cond::Eq("username", "t").Args()[0].secret);
  EXPECT_EQ(QuoteName("a`b"), "`a``b`");
}

}  // namespace
}  // namespace tarvolo::db
