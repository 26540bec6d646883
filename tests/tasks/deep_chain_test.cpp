// A chain of 100 000 subtasks read, written as JSON and read back without exhausting the stack;
// then closed into one loop. And task bodies nested deeper than any answer.
#include <gtest/gtest.h>

#include <vector>

#include "db/json.h"
#include "models/tasks/task_read.h"
#include "tasks/tasks_fixture.h"

namespace tarvolo::models {
namespace {

constexpr int kChain = 100000;

struct Walk {
  size_t tasks = 0;
  int depth = 0;  // levels below the top
};

// Iterative, so that a tree deeper than expected fails the test instead of crashing it.
Walk WalkJSON(const nlohmann::json& top) {
  Walk w;
  std::vector<std::pair<const nlohmann::json*, int>> todo;
  for (const auto& t : top) todo.emplace_back(&t, 0);
  while (!todo.empty()) {
    auto [t, depth] = todo.back();
    todo.pop_back();
    ++w.tasks;
    w.depth = std::max(w.depth, depth);
    if ((*t)["subtasks"].is_array()) {
      for (const auto& s : (*t)["subtasks"]) todo.emplace_back(&s, depth + 1);
    }
  }
  return w;
}

class DeepChainTest : public testing::TasksDB {};

TEST_F(DeepChainTest, ChainIsShallowThroughJSONAndLoopGoesToTop) {
  auto max_id = db_.engine().QueryInts("SELECT MAX(`id`) FROM `tasks`");
  ASSERT_TRUE(max_id.ok());
  const int64_t first = max_id.value.at(0) + 1;
  std::vector<db::Row> rows;
  rows.reserve(kChain);
  for (int64_t i = 0; i < kChain; ++i) {
    rows.push_back({first + i, "link " + std::to_string(i), list.ID, alice.ID, i ? first + i - 1 : 0, 0, 0});
  }
  InsertRows("tasks", {"id", "text", "list_id", "created_by_id", "parent_task_id", "created", "updated"}, rows);
  rows.clear();

  {
    auto read = GetTasksByListID(db_.engine(), list.ID);
    ASSERT_TRUE(read.ok()) << read.err->Message();
    ASSERT_EQ(read.value->size(), 1u);
    List l = list;
    l.Tasks = std::move(read.value);
    const std::string text = db::DumpJSON(db::ToJSON(l));
    l.Tasks.reset();

    const auto parsed = nlohmann::json::parse(text);
    const Walk w = WalkJSON(parsed["tasks"]);
    EXPECT_EQ(w.tasks, static_cast<size_t>(kChain));
    EXPECT_EQ(w.depth, kMaxSubtaskDepth);
    const auto& top = parsed["tasks"][0];
    EXPECT_EQ(top["id"], first);
    EXPECT_EQ(top["subtasks"][0]["parentTaskID"], first);

    List back;
    ASSERT_EQ(db::FromJSONText(back, text), nullptr);
    ASSERT_TRUE(back.Tasks.has_value());
    EXPECT_EQ(back.Tasks->size(), 1u);
  }

  SetParent(first, first + kChain - 1);
  auto loop = GetTasksByListID(db_.engine(), list.ID);
  ASSERT_TRUE(loop.ok());
  ASSERT_EQ(loop.value->size(), static_cast<size_t>(kChain));
  for (const auto& t : *loop.value) ASSERT_FALSE(t->Subtasks.has_value()) << t->ID;
}

// Top-level task plus `nested` levels of subtasks.
std::string NestedBody(int nested) {
  std::string s;
  for (int i = 0; i <= nested; ++i) s += R"({"text":"t","subtasks":[)";
  for (int i = 0; i <= nested; ++i) s += "]}";
  return s;
}

TEST(DeepBodyTest, RefusedBeyondTheNestingBound) {
  struct Case {
    int nested;
    bool read;
  };
  for (const Case& c : {Case{128, true}, Case{129, false}, Case{300000, false}}) {
    ListTask t;
    EXPECT_EQ(db::FromJSONText(t, NestedBody(c.nested)) == nullptr, c.read) << c.nested;
  }
}

}  // namespace
}  // namespace tarvolo::models
