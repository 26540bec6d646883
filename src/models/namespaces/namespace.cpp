/*
 * Describes the namespace record and its listing element to the db layer, and builds the one
 * in-memory pseudo namespace. The descriptors and the pseudo namespace are function-local statics:
 * each is built once, on the first call, and handed out by const reference after that. A reference
 * at namespace scope makes that first call for the pseudo namespace, so its timestamps date from
 * program start.
 */
#include "models/namespaces/namespace.h"

#include <chrono>

namespace tarvolo::models {

const db::Descriptor& Namespace::Desc() {
  using db::F;
  static const db::Descriptor d = db::MakeDescriptor<Namespace>("Namespace", "namespaces", {
      F("ID", &Namespace::ID).Json("id").PK().Param("namespace"),
      F("Name", &Namespace::Name).Json("name").Sql("varchar(250)").NotNull().Valid("required,runelength(5|250)"),
      // 250 by the rule while the column holds 1000.
      F("Description", &Namespace::Description).Json("description").Sql("varchar(1000)").Valid("runelength(0|250)"),
      F("OwnerID", &Namespace::OwnerID).Sql("int(11)").NotNull().Index(),
      F("Owner", &Namespace::Owner).Json("owner").Valid("-"),
      F("Created", &Namespace::Created).Json("created").Created().NotNull(),
      F("Updated", &Namespace::Updated).Json("updated").Updated().NotNull(),
  });
  return d;
}

const db::Descriptor& NamespaceWithLists::Desc() {
  using db::F;
  // The call to Namespace::Desc() builds the base descriptor first, whichever of the two is asked
  // for first.
  static const db::Descriptor d = db::Extend<NamespaceWithLists>(Namespace::Desc(), "NamespaceWithLists", "", {
      F("Lists", &NamespaceWithLists::Lists).Json("lists"),
  });
  return d;
}

namespace {

int64_t NowUnix() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// OwnerID and Owner keep their defaults; ReadAll puts the caller into Owner on its own copy.
Namespace MakePseudoNamespace() {
  Namespace n;
  n.ID = kPseudoNamespaceID;
  n.Name = "Shared Lists";
  n.Description = "Lists of other users shared with you via teams or directly.";
  n.Created = NowUnix();
  n.Updated = NowUnix();
  return n;
}

// Made while the program starts, not at its first use.
[[maybe_unused]] const Namespace& pseudo_at_start = PseudoNamespace();

}  // namespace

const Namespace& PseudoNamespace() {
  static const Namespace pseudo = MakePseudoNamespace();
  return pseudo;
}

}  // namespace tarvolo::models
