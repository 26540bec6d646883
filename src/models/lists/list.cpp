/*
 * Describes List to the record layer: one static descriptor pairs the members with their declared
 * names and their JSON, column and validation settings. It is built on the first call and shared
 * by later ones.
 */
#include "models/lists/list.h"

#include "models/tasks/task.h"

namespace tarvolo::models {

const db::Descriptor& List::Desc() {
  using db::F;
  // OwnerID and NamespaceID are given no JSON name, unlike their neighbours.
  static const db::Descriptor d = db::MakeDescriptor<List>("List", db::MapName("List"), {
      F("ID", &List::ID).Json("id").PK().Param("list"),
      F("Title", &List::Title).Json("title").Sql("varchar(250)").NotNull().Valid("required,runelength(3|250)"),
      F("Description", &List::Description).Json("description").Sql("varchar(1000)").Valid("runelength(0|1000)"),
      F("OwnerID", &List::OwnerID).Sql("int(11)").Index().NotNull(),
      F("NamespaceID", &List::NamespaceID).Sql("int(11)").Index().NotNull().Param("namespace"),
      F("Owner", &List::Owner).Json("owner").Valid("-"),
      F("Tasks", &List::Tasks).Json("tasks"),
      F("Created", &List::Created).Json("created").Created().NotNull(),
      F("Updated", &List::Updated).Json("updated").Updated().NotNull(),
  });
  return d;
}

}  // namespace tarvolo::models
