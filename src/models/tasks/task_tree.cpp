#include "models/tasks/task_tree.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "models/tasks/task_read.h"

namespace tarvolo::models {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// The parent of each task by index, kNone for a top-level task: a parent outside the list, the
// task itself, or a link on a loop.
std::vector<size_t> Parents(const std::vector<std::shared_ptr<ListTask>>& tasks) {
  std::unordered_map<int64_t, size_t> index;
  index.reserve(tasks.size());
  for (size_t i = 0; i < tasks.size(); ++i) index.emplace(tasks[i]->ID, i);
  std::vector<size_t> parent(tasks.size(), kNone);
  for (size_t i = 0; i < tasks.size(); ++i) {
    const int64_t p = tasks[i]->ParentTaskID;
    if (p == 0) continue;
    if (auto it = index.find(p); it != index.end() && it->second != i) parent[i] = it->second;
  }
  // Each task has at most one parent, so a walk up either ends or enters one loop; every task on
  // a loop goes to the top level, and what hangs below a loop stays nested under it.
  enum : uint8_t { kUnseen, kOnWalk, kDone };
  std::vector<uint8_t> state(tasks.size(), kUnseen);
  std::vector<size_t> walk;
  for (size_t start = 0; start < tasks.size(); ++start) {
    walk.clear();
    size_t at = start;
    while (at != kNone && state[at] == kUnseen) {
      state[at] = kOnWalk;
      walk.push_back(at);
      at = parent[at];
    }
    if (at != kNone && state[at] == kOnWalk) {
      for (auto k = walk.rbegin(); k != walk.rend(); ++k) {
        const bool first_on_loop = *k == at;
        parent[*k] = kNone;
        if (first_on_loop) break;
      }
    }
    for (size_t k : walk) state[k] = kDone;
  }
  return parent;
}

bool ByID(const std::shared_ptr<ListTask>& a, const std::shared_ptr<ListTask>& b) { return a->ID < b->ID; }

}  // namespace

std::vector<std::shared_ptr<ListTask>> ArrangeSubtasks(std::vector<std::shared_ptr<ListTask>> tasks) {
  std::sort(tasks.begin(), tasks.end(), ByID);
  const std::vector<size_t> parent = Parents(tasks);
  std::vector<std::vector<size_t>> children(tasks.size());
  std::vector<size_t> order;  // breadth first from the top level
  for (size_t i = 0; i < tasks.size(); ++i) {
    if (parent[i] == kNone) order.push_back(i);
    else children[parent[i]].push_back(i);
  }
  std::vector<std::shared_ptr<ListTask>> top;
  top.reserve(order.size());
  for (size_t i : order) top.push_back(tasks[i]);

  std::vector<int> depth(tasks.size(), 0);
  std::vector<size_t> holder(tasks.size(), kNone);  // whose Subtasks holds the task
  std::vector<size_t> flattened;                     // holders that got tasks from deeper levels
  for (size_t n = 0; n < order.size(); ++n) {
    const size_t p = order[n];
    for (size_t c : children[p]) {
      if (depth[p] < kMaxSubtaskDepth) {
        holder[c] = p;
        depth[c] = depth[p] + 1;
      } else {
        holder[c] = holder[p];
        depth[c] = depth[p];
        flattened.push_back(holder[c]);
      }
      auto& list = tasks[holder[c]]->Subtasks;
      if (!list) list.emplace();
      list->push_back(tasks[c]);
      order.push_back(c);
    }
  }
  std::sort(flattened.begin(), flattened.end());
  flattened.erase(std::unique(flattened.begin(), flattened.end()), flattened.end());
  for (size_t h : flattened) std::sort(tasks[h]->Subtasks->begin(), tasks[h]->Subtasks->end(), ByID);
  return top;
}

}  // namespace tarvolo::models
