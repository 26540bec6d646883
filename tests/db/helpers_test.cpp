// The data-layer helpers over the records of a small shop: owners, boxes and their items.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/attach.h"
#include "db/engine.h"
#include "db/merge.h"
#include "support/data_db.h"

namespace tarvolo::db {
namespace {

struct Owner : Record {
  int64_t ID = 0;
  std::string Name;
  // AfterLoad clears this, so an empty Email on an owner whose row was written with one shows that
  // the load hook ran.
  std::string Email;
  TARVOLO_RECORD()
  void AfterLoad() override { Email.clear(); }
};
const Descriptor& Owner::Desc() {
  static const Descriptor d = MakeDescriptor<Owner>("Owner", "owners", {
      F("ID", &Owner::ID).PK(),
      F("Name", &Owner::Name).Sql("varchar(50)"),
      F("Email", &Owner::Email).Sql("varchar(50)"),
  });
  return d;
}

struct Item : Record {
  int64_t ID = 0;
  // Holds the ID of a box and is the key that AttachMany groups by. The tests also insert items
  // whose box does not exist.
  int64_t BoxID = 0;
  std::string Label;
  int64_t Created = 0;
  TARVOLO_RECORD()
};
const Descriptor& Item::Desc() {
  static const Descriptor d = MakeDescriptor<Item>("Item", "items", {
      F("ID", &Item::ID).PK(),
      F("BoxID", &Item::BoxID).Sql("int(11)").Index(),
      F("Label", &Item::Label).Sql("varchar(50)"),
      F("Created", &Item::Created).Created(),
  });
  return d;
}

struct Box : Record {
  int64_t ID = 0;
  std::string Title;
  int64_t OwnerID = 0;
  int64_t Weight = 0;
  // When OwnerID names no row, this stays a default Owner, to be told by its ID of 0, while the
  // reference below stays null.
  Owner Owner_;               // one-to-one, held by value
  Ref<struct Owner> OwnerRef;  // one-to-one, by reference
  // Has no value until items are attached, and stays that way for a box without any.
  RefList<Item> Items;         // one-to-many
  TARVOLO_RECORD()
};
const Descriptor& Box::Desc() {
  static const Descriptor d = MakeDescriptor<Box>("Box", "boxes", {
      F("ID", &Box::ID).PK(),
      F("Title", &Box::Title).Sql("varchar(50)"),
      F("OwnerID", &Box::OwnerID).Sql("int(11)"),
      F("Weight", &Box::Weight).Sql("int(11)"),
      F("Owner", &Box::Owner_),
      F("OwnerRef", &Box::OwnerRef),
      F("Items", &Box::Items),
  });
  return d;
}

// A box with more fields, extending Box as embedding does.
struct LabelledBox : Box {
  std::string Sticker;
  TARVOLO_RECORD()
};
// Takes over the fields of Box and adds one. SetUp syncs no table for this record: it serves as a
// parent to attach to and for looking up fields through a base.
const Descriptor& LabelledBox::Desc() {
  static const Descriptor d = Extend<LabelledBox>(Box::Desc(), "LabelledBox", "", {F("Sticker", &LabelledBox::Sticker)});
  return d;
}

// Gives each test an engine whose statements go to log_, with the three tables synced. Tests count
// statements as the difference between two log sizes, because the setup and the Add helpers write
// to the same log.
class Helpers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(t.error(), "");
    e = t.Logged(log_);
    for (const Descriptor* d : {&Owner::Desc(), &Item::Desc(), &Box::Desc()}) ASSERT_EQ(e->Sync(*d), nullptr);
  }
  // Works on its own copy and returns it after Insert has filled it in, so callers get the ID that
  // the database assigned. A failed insert fails the test, but the record is still returned.
  template <class R>
  R Add(R r) {
    EXPECT_EQ(e->Insert(r), nullptr);
    return r;
  }
  Owner AddOwner(const std::string& name) {
    Owner o;
    o.Name = name;
    o.Email = name + "@example.com";
    return Add(o);
  }
  Box AddBox(const std::string& title, int64_t owner) {
    Box b;
    b.Title = title;
    b.OwnerID = owner;
    return Add(b);
  }
  Item AddItem(int64_t box, const std::string& label) {
    Item i;
    i.BoxID = box;
    i.Label = label;
    return Add(i);
  }
  // Returns an empty vector both for a missing list and for an empty one, so a test that must tell
  // them apart looks at has_value itself.
  static std::vector<std::string> Labels(const Box& b) {
    std::vector<std::string> out;
    if (b.Items) {
      for (const auto& i : *b.Items) out.push_back(i->Label);
    }
    return out;
  }

  testing::DataTestDB t;
  std::shared_ptr<testing::DataLogCapture> log_ = std::make_shared<testing::DataLogCapture>();
  std::shared_ptr<Engine> e;
};

TEST_F(Helpers, AttachOneAndManyReadEachRelationOnceForAPage) {
  Owner ann = AddOwner("ann"), ben = AddOwner("ben");
  // No owner has the ID 999, so the last box covers a key without a row.
  std::vector<Box> page{AddBox("a1", ann.ID), AddBox("b1", ben.ID), AddBox("a2", ann.ID), AddBox("orphan", 999)};
  AddItem(page[0].ID, "x");
  // Inserted between the two items of the first box, so grouping has to sort the rows by box and
  // still keep x before z.
  AddItem(page[2].ID, "y");
  AddItem(page[0].ID, "z");
  // Belongs to a box that is not on the page and must not turn up in any list.
  AddItem(page[3].ID + 100, "elsewhere");

  const size_t before = log_->Size();
  ASSERT_EQ(AttachOne(*e, page, &Box::OwnerID, &Box::Owner_), nullptr);
  ASSERT_EQ(AttachOne(*e, page, &Box::OwnerID, &Box::OwnerRef), nullptr);
  ASSERT_EQ(AttachMany(*e, page, &Box::ID, &Box::Items, &Item::BoxID), nullptr);
  EXPECT_EQ(log_->Size() - before, 3u) << "one statement per relation, whatever the page size";

  EXPECT_EQ(page[0].Owner_.Name, "ann");
  EXPECT_EQ(page[1].Owner_.Name, "ben");
  EXPECT_EQ(page[2].OwnerRef->Name, "ann");
  EXPECT_TRUE(page[0].Owner_.Email.empty()) << "load hooks run";
  EXPECT_EQ(page[3].Owner_.ID, 0) << "a key naming no row leaves the slot";
  EXPECT_EQ(page[3].OwnerRef, nullptr);
  EXPECT_EQ(Labels(page[0]), (std::vector<std::string>{"x", "z"}));
  EXPECT_EQ(Labels(page[2]), std::vector<std::string>{"y"});
  EXPECT_FALSE(page[1].Items.has_value()) << "no rows: null, not []";

  // Shared and plain pointers as parents, and members of a base (embedding).
  auto shared = std::make_shared<LabelledBox>();
  shared->ID = page[2].ID;
  // Changed in memory only: the stored row of this box still names ann. Getting ben below shows
  // that the key comes from the record passed in, not from the table.
  shared->OwnerID = ben.ID;
  std::vector<std::shared_ptr<LabelledBox>> refs{shared};
  ASSERT_EQ(AttachMany(*e, refs, &Box::ID, &Box::Items, &Item::BoxID), nullptr);
  std::vector<LabelledBox*> ptrs{shared.get()};
  ASSERT_EQ(AttachOne(*e, ptrs, &Box::OwnerID, &Box::Owner_), nullptr);
  EXPECT_EQ(Labels(*shared), std::vector<std::string>{"y"});
  EXPECT_EQ(shared->Owner_.Name, "ben");

  // Nothing to attach to: no statement at all.
  std::vector<Box> none;
  const size_t quiet = log_->Size();
  EXPECT_EQ(AttachMany(*e, none, &Box::ID, &Box::Items, &Item::BoxID), nullptr);
  EXPECT_EQ(log_->Size(), quiet);
}

TEST_F(Helpers, AttachReportsAFailedRead) {
  // The page needs a box in it, since an empty page runs no statement and so could not fail.
  std::vector<Box> page{AddBox("a1", 1)};
  ASSERT_TRUE(e->Exec("DROP TABLE `items`").ok());
  EXPECT_NE(AttachMany(*e, page, &Box::ID, &Box::Items, &Item::BoxID), nullptr);
}

TEST(Merge, NonEmptyFieldsWinNestedRecordsMergeFieldByField) {
  Box stored;
  stored.ID = 4;
  stored.Title = "stored";
  stored.OwnerID = 7;
  stored.Weight = 3;
  stored.Owner_.Name = "ann";
  stored.Owner_.Email = "ann@example.com";
  // A list that is present but empty, against a request that has none, so the merge would show if
  // it copied the missing list over it.
  stored.Items.emplace();

  Box request;
  request.Title = "from the request";
  // Only Email is set in the nested owner. The stored Name has to survive, which it would not if
  // the nested record were replaced as a whole.
  request.Owner_.Email = "new@example.com";
  // A reference that is set, so the stored one staying null is due to its kind and not to an empty
  // request.
  request.OwnerRef = std::make_shared<Owner>();
  MergeNonEmpty(stored, request);
  EXPECT_EQ(stored.ID, 4) << "a zero keeps the stored value";
  EXPECT_EQ(stored.Title, "from the request");
  EXPECT_EQ(stored.OwnerID, 7);
  EXPECT_EQ(stored.Weight, 3);
  EXPECT_EQ(stored.Owner_.Name, "ann");
  EXPECT_EQ(stored.Owner_.Email, "new@example.com");
  EXPECT_EQ(stored.OwnerRef, nullptr) << "references are left alone";
  EXPECT_TRUE(stored.Items.has_value()) << "lists are left alone";

  Box negative;
  negative.Weight = -1;
  MergeNonEmpty(stored, negative);
  EXPECT_EQ(stored.Weight, -1) << "only 0 counts as empty";
}

TEST(Fields, NamedByMemberAlsoThroughABase) {
  // The column name follows from the field name: OwnerID becomes owner_id.
  EXPECT_EQ(FieldOf<Box>(&Box::OwnerID).column, "owner_id");
  EXPECT_EQ(FieldOf<LabelledBox>(&Box::Title).column, "title");
  EXPECT_EQ(FieldOf<LabelledBox>(&LabelledBox::Sticker).name, "Sticker");
  // The result follows the order of the arguments. Box declares Title before Weight, and the set
  // still starts with weight.
  auto set = FieldsOf<Box>(&Box::Weight, &Box::Title);
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set[0]->column, "weight");
  EXPECT_EQ(set[1]->column, "title");
}

TEST_F(Helpers, UpdateWritesOnlyTheNamedMembers) {
  Box b = AddBox("before", 1);
  // Changed along with Weight but not named in the update, so the row must keep the old title.
  b.Title = "after";
  b.Weight = 9;
  ASSERT_EQ(e->Update(b, Cond::Eq("id", b.ID), &Box::Weight).value, 1);
  Box got;
  ASSERT_TRUE(e->GetByID(got, b.ID).value);
  EXPECT_EQ(got.Weight, 9);
  EXPECT_EQ(got.Title, "before");
}

TEST_F(Helpers, InsertManyWritesEveryRowInFewStatements) {
  std::vector<Item> none;
  const size_t quiet = log_->Size();
  ASSERT_EQ(e->InsertMany(none), nullptr);
  EXPECT_EQ(log_->Size(), quiet) << "nothing to write: no statement";

  // 3 columns per row: 300 rows fit one statement, 700 take three (in one transaction).
  for (size_t n : {size_t{2}, size_t{700}}) {
    std::vector<Item> rows(n);
    for (size_t i = 0; i < n; ++i) {
      // The row count doubles as the box number, so the query below finds the rows of this round
      // and not those of the round before.
      rows[i].BoxID = static_cast<int64_t>(n);
      // The second label contains quotes, which must come back unchanged and not end the SQL text
      // early.
      rows[i].Label = "label " + std::to_string(i) + (i == 1 ? " with 'quote'" : "");
    }
    const size_t before = log_->Count("INSERT INTO");
    ASSERT_EQ(e->InsertMany(rows), nullptr);
    // 700 rows go out as 300, 300 and 100. Counting by the text INSERT INTO leaves out any
    // statements that open or end the transaction.
    EXPECT_EQ(log_->Count("INSERT INTO") - before, n == 2 ? 1u : 3u) << n;
    EXPECT_GT(rows[0].Created, 0) << "stamped in the records";
    Query q;
    q.where = Cond::Eq("box_id", static_cast<int64_t>(n));
    // Sorting by id lets the stored rows be compared with the records one by one, so the ids must
    // rise in the order of the vector.
    q.order_by = "`id`";
    auto stored = e->Find<Item>(q);
    ASSERT_TRUE(stored.ok());
    ASSERT_EQ(stored.value.size(), n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(stored.value[i].Label, rows[i].Label) << i;
  }
}

TEST_F(Helpers, AFailingChunkOfInsertManyWritesNothing) {
  std::vector<Item> rows(700);
  ASSERT_TRUE(e->Exec("CREATE UNIQUE INDEX `UQE_items_label` ON `items` (`label`)").ok());
  // Row 650 repeats the label of row 0. At 300 rows a statement it falls into the third chunk,
  // rows 600 to 699, so the first two have already been written when the unique index refuses it.
  for (size_t i = 0; i < rows.size(); ++i) rows[i].Label = i == 650 ? "label 0" : "label " + std::to_string(i);
  EXPECT_NE(e->InsertMany(rows), nullptr);
  // A count of 0 means that the two chunks that had succeeded were rolled back too.
  EXPECT_EQ(e->Count(Item::Desc()).value, 0);
}

TEST_F(Helpers, NestedTransactionsJoinTheOuterOne) {
  auto err = e->Transaction([&](Executor& tx) -> web::ErrorPtr {
    Owner o;
    o.Name = "inner";
    // The inner transaction ends without an error here, so the failure that follows belongs to the
    // outer one alone.
    if (auto failed = tx.Transaction([&](Executor& inner) { return inner.Insert(o); })) return failed;
    return web::MakeError("the outer transaction fails after the inner one");
  });
  EXPECT_NE(err, nullptr);
  EXPECT_EQ(e->Count(Owner::Desc()).value, 0) << "the inner insert went with the outer rollback";
  // The outer callback passes on the null result of the inner one, so both succeed and the row
  // stays.
  ASSERT_EQ(e->Transaction([&](Executor& tx) {
    return tx.Transaction([&](Executor& inner) {
      Owner o;
      o.Name = "kept";
      return inner.Insert(o);
    });
  }), nullptr);
  EXPECT_EQ(e->Count(Owner::Desc()).value, 1);
}

}  // namespace
}  // namespace tarvolo::db
