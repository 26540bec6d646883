// Answers written from the field descriptors are the text the JSON tree encoder gives.
#include <gtest/gtest.h>

#include "db/json.h"
#include "handler/answer_text.h"
#include "http/answer.h"

namespace tarvolo::handler::test {
namespace {

using db::Descriptor;
using db::F;
using db::MakeDescriptor;
using db::Record;

// Secret is declared OutEmpty and gets text in the test, so both encoders have to treat that
// option alike.
struct Person : Record {
  int64_t ID = 0;
  std::string Name;
  std::string Secret;
  TARVOLO_RECORD()
};
const Descriptor& Person::Desc() {
  static const Descriptor d = MakeDescriptor<Person>("Person", "persons", {
      F("ID", &Person::ID).PK().Json("id"),
      F("Name", &Person::Name).Json("name"),
      F("Secret", &Person::Secret).Json("secret").OutEmpty(),
  });
  return d;
}

// Brings together many shapes of field: plain values, a record held inside, a shared reference,
// lists, a list of its own type, a field without a JSON key and a key used twice.
struct Thing : Record {
  int64_t ID = 0;
  bool Done = false;
  std::string Title;
  std::string Hidden;
  db::IntList Tags;
  Person Owner;
  db::Ref<Person> By;
  db::RefList<Person> People;
  db::RefList<Thing> Children;
  std::string Again;
  TARVOLO_RECORD()
};
const Descriptor& Thing::Desc() {
  static const Descriptor d = MakeDescriptor<Thing>("Thing", "things", {
      F("ID", &Thing::ID).PK().Json("id"),
      F("Done", &Thing::Done).Json("done"),
      F("Title", &Thing::Title).Json("title"),
      F("Hidden", &Thing::Hidden),
      F("Tags", &Thing::Tags).Json("tags"),
      F("Owner", &Thing::Owner).Json("owner"),
      F("By", &Thing::By).Json("by"),
      F("People", &Thing::People).Json("people"),
      F("Children", &Thing::Children).Json("children"),
      // A key declared twice: the later field's value in the first one's place.
      F("Again", &Thing::Again).Json("title"),
  });
  return d;
}

// The text to compare with, made by way of the JSON tree. It ends in a newline, which the list
// check below relies on.
std::string Tree(const Record& rec) { return routes::EncodeJSON(db::ToJSON(rec)); }

TEST(RecordJSONText, IsTheTextOfTheTree) {
  // The later texts are broken UTF-8 on purpose: stray bytes, sequences cut short, an overlong
  // form and a surrogate. The explicit length of 10 keeps the bytes after the embedded NUL.
  const std::string texts[] = {
      "",
      "plain",
      std::string("nul\0and\x01\x1f\x7f", 10),
      "\b\t\n\f\r\"\\/",
      "<script>&'amp'</script>",
      "caf\xC3\xA9 \xF0\x9F\x8D\xB5 \xE2\x80\xA8 \xE2\x80\xA9 \xEF\xBF\xBD",
      "bad \xFF byte \x80",
      "cut \xE2\x80",
      "cut then ascii \xE2\x80z \xF0\x9F\x8D<",
      "overlong \xC0\xAF surrogate \xED\xA0\x80",
  };
  const int64_t ints[] = {0, -1, 42, INT64_MIN, INT64_MAX};
  auto shared = std::make_shared<Person>();
  shared->ID = 7;
  shared->Name = "<same> \xFF";
  for (size_t i = 0; i < std::size(texts); ++i) {
    Thing t;
    t.ID = ints[i % std::size(ints)];
    t.Done = i % 2 == 1;
    t.Title = texts[i];
    t.Hidden = "never written";
    // The next text, so that Title and Again differ and the wrong value under their shared key
    // would be seen.
    t.Again = texts[(i + 1) % std::size(texts)];
    t.Owner.Name = texts[i];
    t.Owner.Secret = "not sent";
    // The remainders mix unset, empty and filled fields: at i = 1 Tags and People are present but
    // empty and By is null, at i = 2 all three are filled.
    if (i % 3 == 1) t.Tags.emplace();
    if (i % 3 == 2) t.Tags = std::vector<int64_t>{INT64_MIN, 0, 3};
    if (i % 2 == 0) t.By = shared;
    if (i % 4 == 1) t.People.emplace();
    if (i % 4 >= 2) t.People = std::vector<db::Ref<Person>>{shared, std::make_shared<Person>(), shared};
    if (i % 3 == 0) {
      auto child = std::make_shared<Thing>();
      child->Title = texts[i];
      child->By = shared;
      child->Children.emplace();
      t.Children = std::vector<db::Ref<Thing>>{child, std::make_shared<Thing>()};
    }
    EXPECT_EQ(RecordJSONText(t), Tree(t)) << i;

    models::Records none;
    EXPECT_EQ(RecordsJSONText(none), routes::EncodeJSON(models::RecordsToJSON(none)));
    models::Records empty = models::RecordsOf(std::vector<Thing>{});
    EXPECT_EQ(RecordsJSONText(empty), "[]\n");
    // Joins two answers into a list by overwriting their final newlines, the first with a comma
    // and the second with the closing bracket. The two records differ in type, so each must be
    // written by its own descriptor.
    std::string want = "[" + Tree(t);
    want.back() = ',';
    want += Tree(*shared);
    want.back() = ']';
    want += '\n';
    models::Records two;
    two.emplace();
    two->push_back(std::make_unique<Thing>(t));
    two->push_back(std::make_unique<Person>(*shared));
    EXPECT_EQ(RecordsJSONText(two), want) << i;
  }
}

}  // namespace
}  // namespace tarvolo::handler::test
