/*
 * Builds a new vector of default-constructed records on each call, one per persisted type, and
 * hands ownership to the caller.
 */
#include "models/tables/tables.h"

namespace tarvolo::models {

std::vector<std::unique_ptr<db::Record>> GetTables() {
  // The push order is the order the caller walks, so moving an entry changes which table comes
  // first.
  std::vector<std::unique_ptr<db::Record>> t;
  t.push_back(std::make_unique<User>());
  t.push_back(std::make_unique<List>());
  t.push_back(std::make_unique<ListTask>());
  t.push_back(std::make_unique<Team>());
  t.push_back(std::make_unique<TeamMember>());
  t.push_back(std::make_unique<TeamList>());
  t.push_back(std::make_unique<TeamNamespace>());
  t.push_back(std::make_unique<Namespace>());
  t.push_back(std::make_unique<ListUser>());
  t.push_back(std::make_unique<NamespaceUser>());
  t.push_back(std::make_unique<ListTaskAssginee>());
  t.push_back(std::make_unique<Label>());
  t.push_back(std::make_unique<LabelTask>());
  return t;
}

}  // namespace tarvolo::models
