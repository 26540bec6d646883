/*
 * Describes the three label records to the database and request layers: JSON keys, column types,
 * validation rules and parameter names. Each Desc() builds its descriptor on the first call and
 * returns the same object from then on. Label and LabelTask name a table; LabelTaskBulk has none.
 */
#include "models/labels/label.h"

#include <utility>
#include <vector>

namespace tarvolo::models {

const db::Descriptor& Label::Desc() {
  using db::F;
  // CreatedByID has a column but no JSON key, and CreatedBy the reverse: the row holds the number,
  // the JSON the user.
  static const db::Descriptor d = db::MakeDescriptor<Label>("Label", "labels", {
      F("ID", &Label::ID).Json("id").PK().Param("label"),
      F("Title", &Label::Title).Json("title").Sql("varchar(250)").NotNull().Valid("runelength(3|250)"),
      F("Description", &Label::Description).Json("description").Sql("varchar(250)").Valid("runelength(0|250)"),
      F("HexColor", &Label::HexColor).Json("hex_color").Sql("varchar(6)").Valid("runelength(0|6)"),
      F("CreatedByID", &Label::CreatedByID).Sql("int(11)").NotNull().Index(),
      F("CreatedBy", &Label::CreatedBy).Json("created_by"),
      F("Created", &Label::Created).Json("created").Created().NotNull(),
      F("Updated", &Label::Updated).Json("updated").Updated().NotNull(),
  });
  return d;
}

const db::Descriptor& LabelTask::Desc() {
  using db::F;
  // The lambda lets index_together be set after MakeDescriptor although d itself is const.
  static const db::Descriptor d = [] {
    db::Descriptor desc = db::MakeDescriptor<LabelTask>("LabelTask", "label_task", {
        F("ID", &LabelTask::ID).PK(),
        F("TaskID", &LabelTask::TaskID).Sql("int(11)").Index().NotNull().Param("listtask"),
        F("LabelID", &LabelTask::LabelID).Json("label_id").Sql("int(11)").Index().NotNull().Param("label"),
        F("Created", &LabelTask::Created).Json("created").Created().NotNull(),
    });
    // These are column names, not the field names TaskID and LabelID.
    desc.index_together = {{"task_id", "label_id"}};
    return desc;
  }();
  return d;
}

const db::Descriptor& LabelTaskBulk::Desc() {
  using db::F;
  static const db::Descriptor d = db::MakeDescriptor<LabelTaskBulk>("LabelTaskBulk", "", {
      F("Labels", &LabelTaskBulk::Labels).Json("labels"),
      F("TaskID", &LabelTaskBulk::TaskID).NoColumn().Param("listtask"),
  });
  return d;
}

}  // namespace tarvolo::models
