// Field descriptors: the one place where a record's fields are declared.
//
// Every persisted or bindable record derives from db::Record and owns one static
// db::Descriptor, built once from a table of db::F(...) lines. The descriptor is what JSON in and
// out (db/json.h), the mapper (db/engine.h: table sync, statements, row reading), the request
// binder, the validator and the interface description read; code holding only a Record& (or a
// models::CRUDable that is also a Record) reaches every field through it; FieldOf finds a field
// by its member.
//
// Contract of a field (db::Field):
//   name     the C++ member name, which is also the record's declared field name ("DueDateUnix");
//            the binder looks a field up under it when no path parameter is declared.
//   json     the JSON key ("dueDate"); empty = never written to JSON, never read from a body.
//   column   the column name ("due_date_unix", by db::MapName unless given); empty = no column.
//   kind     Int64 (int64_t or an enum such as models::Right), Bool, Text (std::string),
//            Int64List (std::optional<std::vector<int64_t>>, stored as JSON TEXT; nullopt = null),
//            Record (a nested record held by value; written as an object even when never filled),
//            RecordRef (std::shared_ptr<T>; null when never filled, written as null),
//            RecordList (db::RefList<T> = std::optional<std::vector<std::shared_ptr<T>>>;
//            nullopt = never filled = null, engaged and empty = []).
//   sql_type the declared column type as written ("int(11)", "varchar(250)", "tinyint(1)",
//            "JSON TEXT"); empty = the kind's default. db/dialect.h maps it per engine.
//   flags    kPK, kAutoIncr, kNotNull, kUnique, kIndex, kCreated, kUpdated, kOutEmpty (JSON out
//            always writes the zero value: used for addresses that never leave the server).
//   param    path parameter that fills the field (binder); empty = none.
//   query    query parameter that fills it on bodiless reads; empty = none ("-" is a real name).
//   valid    validation rules exactly as declared ("required,runelength(3|250)", "-" = do not
//            descend into a nested record); empty = none.
//   maximum, default_value  limits that only the interface description shows (share rights).
//   access   type-erased get/set on a Record& (member pointers underneath); a getter of the wrong
//            kind is a programming error and aborts.
//
// Inheritance stands for embedding: a record that derives from another (TeamUser : User) builds
// its descriptor with db::Extend, which copies the base's fields first; JSON is flat, columns are
// read in descriptor order. AfterLoad is virtual: an override must call its base's AfterLoad, so
// the hook of an embedded record still runs.
//
// Descriptors are immutable after their first use (function-local statics) and safe to read
// from any thread. Records themselves are plain values owned by one request.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tarvolo::db {

class Record;
struct Descriptor;

template <class T>
using Ref = std::shared_ptr<T>;
template <class T>
using RefList = std::optional<std::vector<std::shared_ptr<T>>>;
using IntList = std::optional<std::vector<int64_t>>;

enum class Kind { Int64, Bool, Text, Int64List, Record, RecordRef, RecordList };

enum Flag : uint32_t {
  kPK = 1u << 0,
  kAutoIncr = 1u << 1,
  kNotNull = 1u << 2,
  kUnique = 1u << 3,
  kIndex = 1u << 4,
  kCreated = 1u << 5,
  kUpdated = 1u << 6,
  kOutEmpty = 1u << 7,
};

// The table/column name rule: "ListTask" -> "list_task", "ListID" -> "list_id", "IDs" -> "i_ds".
std::string MapName(std::string_view name);

// Type-erased access to one member. Only the operations of the field's kind are meaningful.
class Access {
 public:
  virtual ~Access() = default;
  // Int64 and Bool (0/1).
  virtual int64_t GetInt(const Record&) const { Wrong(); }
  virtual void SetInt(Record&, int64_t) const { Wrong(); }
  // Text.
  virtual const std::string& GetText(const Record&) const { Wrong(); }
  virtual void SetText(Record&, std::string) const { Wrong(); }
  // Int64List.
  virtual const IntList& GetList(const Record&) const { Wrong(); }
  virtual void SetList(Record&, IntList) const { Wrong(); }
  // Record, RecordRef, RecordList: the descriptor of the element type.
  virtual const Descriptor& Nested() const { Wrong(); }
  // Record: the nested record; RecordRef: the referred record or null.
  virtual const Record* Get(const Record&) const { Wrong(); }
  virtual Record* Get(Record&) const { Wrong(); }
  // RecordRef: a fresh referred record (replacing any), returned for filling.
  virtual Record& Make(Record&) const { Wrong(); }
  // RecordRef and RecordList: back to "never filled" (null).
  virtual void Reset(Record&) const { Wrong(); }
  // RecordList.
  virtual bool Filled(const Record&) const { Wrong(); }
  virtual size_t Size(const Record&) const { Wrong(); }
  virtual const Record& At(const Record&, size_t) const { Wrong(); }
  // Appends a fresh element (the list becomes filled) and returns it for filling.
  virtual Record& Append(Record&) const { Wrong(); }
  // Makes the list filled and empty.
  virtual void SetEmpty(Record&) const { Wrong(); }
  // Every kind: where the member lives inside r (FieldOf finds a field by member this way).
  virtual const void* Address(const Record& r) const = 0;

 private:
  [[noreturn]] static void Wrong() { std::abort(); }
};

struct Field {
  std::string name;
  std::string json;
  std::string column;
  Kind kind = Kind::Int64;
  std::string sql_type;
  uint32_t flags = 0;
  std::string param;
  std::string query;
  std::string valid;
  std::shared_ptr<const Access> access;
  // Limits shown in the interface description only; they are not checked anywhere.
  std::optional<int64_t> maximum;
  std::optional<int64_t> default_value;

  bool Has(Flag f) const { return (flags & f) != 0; }
  bool IsRecordKind() const { return kind == Kind::Record || kind == Kind::RecordRef || kind == Kind::RecordList; }

  // Builder steps, for the descriptor tables.
  Field& Json(std::string key) { json = std::move(key); return *this; }
  Field& Column(std::string col) { column = std::move(col); return *this; }
  Field& NoColumn() { column.clear(); return *this; }
  Field& Sql(std::string type) { sql_type = std::move(type); return *this; }
  // `id`: int(11), auto-increment, not null, unique, primary key.
  Field& PK() { sql_type = "int(11)"; flags |= kPK | kAutoIncr | kNotNull | kUnique; return *this; }
  Field& NotNull() { flags |= kNotNull; return *this; }
  Field& Unique() { flags |= kUnique; return *this; }
  Field& Index() { flags |= kIndex; return *this; }
  Field& Created() { flags |= kCreated; return *this; }
  Field& Updated() { flags |= kUpdated; return *this; }
  Field& OutEmpty() { flags |= kOutEmpty; return *this; }
  Field& Param(std::string p) { param = std::move(p); return *this; }
  Field& Query(std::string q) { query = std::move(q); return *this; }
  Field& Valid(std::string v) { valid = std::move(v); return *this; }
  Field& Maximum(int64_t m) { maximum = m; return *this; }
  Field& Default(int64_t d) { default_value = d; return *this; }
};

struct Descriptor {
  std::string name;   // record name, "ListTask"
  std::string table;  // table name; empty for records that are not stored on their own
  std::vector<Field> fields;
  std::unique_ptr<Record> (*make)() = nullptr;  // a fresh, empty instance
  // Unique indexes over several columns (by column name), kept by Sync like the field indexes.
  std::vector<std::vector<std::string>> unique_together;
  // Plain indexes over several columns, for lookups by a pair that each column's own index serves
  // badly (SQLite picks one of the two, often the one with the most rows per value).
  std::vector<std::vector<std::string>> index_together;

  const Field* ByName(std::string_view n) const;
  const Field* ByColumn(std::string_view c) const;
  // Exact JSON key first, then the first key equal without regard to ASCII case.
  const Field* ByJSON(std::string_view key) const;
  // Fields with a column, in declaration order.
  std::vector<const Field*> Columns() const;
  // The primary key field, or null.
  const Field* PK() const;
};

// Base of every record.
class Record {
 public:
  virtual ~Record() = default;
  virtual const Descriptor& Describe() const = 0;
  // Runs after the mapper has read a row into this record (also when it is embedded).
  virtual void AfterLoad() {}
  const std::string& TableName() const { return Describe().table; }
};

// --- building descriptors ---------------------------------------------------------------------

namespace detail {
template <class T> struct IsRef : std::false_type {};
template <class T> struct IsRef<std::shared_ptr<T>> : std::is_base_of<Record, T> { using type = T; };
template <class T> struct IsRefList : std::false_type {};
template <class T>
struct IsRefList<std::optional<std::vector<std::shared_ptr<T>>>> : std::is_base_of<Record, T> { using type = T; };

template <class C, class M>
class MemberAccess final : public Access {
 public:
  explicit MemberAccess(M C::*m) : m_(m) {}
  static constexpr Kind kKind = [] {
    if constexpr (std::is_same_v<M, bool>) return Kind::Bool;
    else if constexpr (std::is_same_v<M, int64_t> || std::is_enum_v<M>) return Kind::Int64;
    else if constexpr (std::is_same_v<M, std::string>) return Kind::Text;
    else if constexpr (std::is_same_v<M, IntList>) return Kind::Int64List;
    else if constexpr (std::is_base_of_v<Record, M>) return Kind::Record;
    else if constexpr (IsRef<M>::value) return Kind::RecordRef;
    else if constexpr (IsRefList<M>::value) return Kind::RecordList;
    else static_assert(sizeof(M) == 0, "member type without a field kind");
  }();

  int64_t GetInt(const Record& r) const override {
    if constexpr (kKind == Kind::Int64 || kKind == Kind::Bool) return static_cast<int64_t>(Of(r));
    else return Access::GetInt(r);
  }
  void SetInt(Record& r, int64_t v) const override {
    if constexpr (kKind == Kind::Bool) Of(r) = v != 0;
    else if constexpr (kKind == Kind::Int64) Of(r) = static_cast<M>(v);
    else Access::SetInt(r, v);
  }
  const std::string& GetText(const Record& r) const override {
    if constexpr (kKind == Kind::Text) return Of(r);
    else return Access::GetText(r);
  }
  void SetText(Record& r, std::string v) const override {
    if constexpr (kKind == Kind::Text) Of(r) = std::move(v);
    else Access::SetText(r, std::move(v));
  }
  const IntList& GetList(const Record& r) const override {
    if constexpr (kKind == Kind::Int64List) return Of(r);
    else return Access::GetList(r);
  }
  void SetList(Record& r, IntList v) const override {
    if constexpr (kKind == Kind::Int64List) Of(r) = std::move(v);
    else Access::SetList(r, std::move(v));
  }
  const Descriptor& Nested() const override {
    if constexpr (kKind == Kind::Record) return M::Desc();
    else if constexpr (kKind == Kind::RecordRef) return IsRef<M>::type::Desc();
    else if constexpr (kKind == Kind::RecordList) return IsRefList<M>::type::Desc();
    else return Access::Nested();
  }
  const Record* Get(const Record& r) const override {
    if constexpr (kKind == Kind::Record) return &Of(r);
    else if constexpr (kKind == Kind::RecordRef) return Of(r).get();
    else return Access::Get(r);
  }
  Record* Get(Record& r) const override {
    if constexpr (kKind == Kind::Record) return &Of(r);
    else if constexpr (kKind == Kind::RecordRef) return Of(r).get();
    else return Access::Get(r);
  }
  Record& Make(Record& r) const override {
    if constexpr (kKind == Kind::RecordRef) {
      Of(r) = std::make_shared<typename IsRef<M>::type>();
      return *Of(r);
    } else {
      return Access::Make(r);
    }
  }
  void Reset(Record& r) const override {
    if constexpr (kKind == Kind::RecordRef || kKind == Kind::RecordList) Of(r).reset();
    else Access::Reset(r);
  }
  bool Filled(const Record& r) const override {
    if constexpr (kKind == Kind::RecordList) return Of(r).has_value();
    else return Access::Filled(r);
  }
  size_t Size(const Record& r) const override {
    if constexpr (kKind == Kind::RecordList) return Of(r) ? Of(r)->size() : 0;
    else return Access::Size(r);
  }
  const Record& At(const Record& r, size_t i) const override {
    if constexpr (kKind == Kind::RecordList) return *(*Of(r))[i];
    else return Access::At(r, i);
  }
  Record& Append(Record& r) const override {
    if constexpr (kKind == Kind::RecordList) {
      if (!Of(r)) Of(r).emplace();
      Of(r)->push_back(std::make_shared<typename IsRefList<M>::type>());
      return *Of(r)->back();
    } else {
      return Access::Append(r);
    }
  }
  void SetEmpty(Record& r) const override {
    if constexpr (kKind == Kind::RecordList) Of(r).emplace();
    else Access::SetEmpty(r);
  }
  const void* Address(const Record& r) const override { return &Of(r); }

 private:
  M& Of(Record& r) const { return static_cast<C&>(r).*m_; }
  const M& Of(const Record& r) const { return static_cast<const C&>(r).*m_; }
  M C::*m_;
};
}  // namespace detail

// One field line: kind from the member's type; scalar fields get a column named by MapName,
// record kinds get none.
template <class C, class M>
Field F(std::string name, M C::*member) {
  Field f;
  f.kind = detail::MemberAccess<C, M>::kKind;
  if (!f.IsRecordKind()) f.column = MapName(name);
  if (f.kind == Kind::Int64List) f.sql_type = "JSON TEXT";
  f.name = std::move(name);
  f.access = std::make_shared<detail::MemberAccess<C, M>>(member);
  return f;
}

// The descriptor of record type T (T needs a default constructor).
template <class T>
Descriptor MakeDescriptor(std::string name, std::string table, std::vector<Field> fields) {
  Descriptor d;
  d.name = std::move(name);
  d.table = std::move(table);
  d.fields = std::move(fields);
  d.make = [] () -> std::unique_ptr<Record> { return std::make_unique<T>(); };
  return d;
}

// The descriptor of T, which derives from the record of `base`: the base's fields first.
template <class T>
Descriptor Extend(const Descriptor& base, std::string name, std::string table, std::vector<Field> more) {
  std::vector<Field> all = base.fields;
  all.insert(all.end(), more.begin(), more.end());
  return MakeDescriptor<T>(std::move(name), std::move(table), std::move(all));
}

// The same with `first` ahead of the base's fields (rows of a join that lead with a key).
template <class T>
Descriptor ExtendFront(const Descriptor& base, std::string name, std::string table, std::vector<Field> first) {
  first.insert(first.end(), base.fields.begin(), base.fields.end());
  return MakeDescriptor<T>(std::move(name), std::move(table), std::move(first));
}

// The field of record type T that `member` is (a member of T or of a base T extends):
// FieldOf<User>(&User::Password). A member without a field is a programming error and aborts.
template <class T, class C, class M>
const Field& FieldOf(M C::*member) {
  static_assert(std::is_base_of_v<C, T> && std::is_base_of_v<Record, T>, "a member of the record");
  static const T probe{};
  const void* at = &(static_cast<const C&>(probe).*member);
  for (const Field& f : T::Desc().fields) {
    if (f.access->Address(probe) == at) return f;
  }
  std::abort();
}

// Fields named by member, e.g. the columns an update writes: FieldsOf<User>(&User::Password).
template <class T, class... Ms>
std::vector<const Field*> FieldsOf(Ms... members) {
  return {&FieldOf<T>(members)...};
}

}  // namespace tarvolo::db

// Declares the descriptor of a record class: a static Desc() and the virtual Describe().
#define TARVOLO_RECORD()                       \
  static const ::tarvolo::db::Descriptor& Desc(); \
  const ::tarvolo::db::Descriptor& Describe() const override { return Desc(); }
