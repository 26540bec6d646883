// The share operations, once for the four kinds: what differs between them is the data below.
#include "models/shares/shares.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "models/access/access.h"
#include "models/accounts/user_get.h"
#include "models/engine.h"
#include "models/error.h"
#include "models/namespaces/namespace.h"

namespace tarvolo::models {

namespace {

using Make = web::ErrorPtr (*)(int64_t, int64_t);

// What differs between sharing a list and sharing a namespace, kept as data so the share functions
// need few branches on the object.
struct ObjectRules {
  const char* table;
  web::ErrorPtr (*missing)(int64_t id);
  Make need_read;  // (object, caller)
  // True makes LoadObject fail with the user error when the owner's account is gone; lists skip
  // that lookup.
  bool owner_must_exist;
  web::Result<bool> (*holds)(db::Executor&, int64_t user_id, int64_t id, Need);
};

const ObjectRules& RulesOf(Object o) {
  static const ObjectRules list{
      "list", [](int64_t id) { return MakeErr<ErrListDoesNotExist>(id); },
      [](int64_t id, int64_t caller) { return MakeErr<ErrNeedToHaveListReadAccess>(id, caller); }, false,
      HoldsOnList};
  static const ObjectRules ns{
      "namespaces", [](int64_t id) { return MakeErr<ErrNamespaceDoesNotExist>(id); },
      [](int64_t id, int64_t caller) { return MakeErr<ErrNeedToHaveNamespaceReadAccess>(id, caller); }, true,
      HoldsOnNamespace};
  return o == Object::List ? list : ns;
}

// The same for the receiving side, a user or a team.
struct SubjectRules {
  const char* table;
  const char* name_column;  // what the listing's search looks in
  web::ErrorPtr (*missing)(int64_t id);
  // A function, not a descriptor, so the descriptor is built only when first needed.
  const db::Descriptor& (*desc)();
};

const SubjectRules& RulesOf(Subject s) {
  static const SubjectRules user{"users", "username", [](int64_t id) { return MakeErr<ErrUserDoesNotExist>(id); },
                                 &User::Desc};
  static const SubjectRules team{"teams", "name", [](int64_t id) { return MakeErr<ErrTeamDoesNotExist>(id); },
                                 &Team::Desc};
  return s == Subject::User ? user : team;
}

// Both makers take (subject, object), although the errors behind `missing` want the object first;
// the lambdas below swap them. For user 5 and list 9, missing(5, 9) builds
// ErrUserDoesNotHaveAccessToList(9, 5).
struct KindRules {
  const ShareKind* kind;
  Make already;  // (subject, object): the pair has a share, or the user owns the object
  Make missing;  // (subject, object): the pair has none
};

const KindRules& RulesOf(const ShareKind& k) {
  static const KindRules rules[] = {
      {&kListUser, [](int64_t s, int64_t o) { return MakeErr<ErrUserAlreadyHasAccess>(s, o); },
       [](int64_t s, int64_t o) { return MakeErr<ErrUserDoesNotHaveAccessToList>(o, s); }},
      {&kNamespaceUser, [](int64_t s, int64_t o) { return MakeErr<ErrUserAlreadyHasNamespaceAccess>(s, o); },
       [](int64_t s, int64_t o) { return MakeErr<ErrUserDoesNotHaveAccessToNamespace>(o, s); }},
      {&kTeamList, [](int64_t s, int64_t o) { return MakeErr<ErrTeamAlreadyHasAccess>(s, o); },
       [](int64_t s, int64_t o) { return MakeErr<ErrTeamDoesNotHaveAccessToList>(o, s); }},
      {&kTeamNamespace, [](int64_t s, int64_t o) { return MakeErr<ErrTeamAlreadyHasAccess>(s, o); },
       [](int64_t s, int64_t o) { return MakeErr<ErrTeamDoesNotHaveAccessToNamespace>(o, s); }},
  };
  for (const KindRules& r : rules) {
    // Kinds are compared by address, so callers must pass one of the four global constants. A copy
    // with equal contents would match nothing and reach the abort below, as would a new kind
    // without a row in this table.
    if (r.kind == &k) return r;
  }
  std::abort();
}

std::string Q(std::string_view name) { return db::QuoteName(name); }

// The condition that identifies one share; the existence check, the update and the delete all use
// it, so they agree on the row.
db::Cond Pair(const ShareKind& k, int64_t subject, int64_t object) {
  return db::Cond::Eq(ObjectColumn(k.object), object) && db::Cond::Eq(SubjectColumn(k.subject), subject);
}

// Right has an int64_t behind it and can carry any number from a request: 0 to 2 pass, while -1 or
// 3 gives ErrInvalidRight.
web::ErrorPtr CheckRight(Right r) {
  if (r < RightRead || r > RightAdmin) return MakeErr<ErrInvalidRight>(r);
  return nullptr;
}

// The owner of the object, or its "does not exist" error. The pseudo namespace has no row.
web::Result<int64_t> LoadObject(db::Executor& db, Object o, int64_t id) {
  const ObjectRules& rules = RulesOf(o);
  // Table and column names come from the constants above; only the id varies, and it is bound as a
  // parameter.
  auto owner = db.QueryInts("SELECT " + Q("owner_id") + " FROM " + Q(rules.table) + " WHERE " + Q("id") + " = ?", {id});
  if (!owner.ok()) return owner.err;
  if (owner.value.empty()) return rules.missing(id);
  if (rules.owner_must_exist) {
    if (auto u = GetUserByID(db, owner.value.front()); !u.ok()) return u.err;
  }
  return owner.value.front();
}

web::ErrorPtr LoadSubject(db::Executor& db, Subject s, int64_t id) {
  const SubjectRules& rules = RulesOf(s);
  // Ids below 1 are refused without a query. For -3 the user error reports 0, while the team error
  // reports -3.
  if (id < 1) return rules.missing(s == Subject::User ? 0 : id);
  auto there = db.Exist(rules.desc(), db::Cond::Eq("id", id));
  if (!there.ok()) return there.err;
  return there.value ? nullptr : rules.missing(id);
}

// Creating, changing and deleting any share needs admin on the object, which must exist.
web::Result<bool> AdminOnObject(OpContext& ctx, Object o, int64_t id) {
  // Answered before the lookup, which would find no row and turn this plain "no" into a "does not
  // exist" error.
  if (o == Object::Namespace && id == kPseudoNamespaceID) return false;
  // Existence comes before the right, so a missing object is reported as missing and not as
  // forbidden.
  if (auto owner = LoadObject(ctx.db, o, id); !owner.ok()) return owner.err;
  return RulesOf(o).holds(ctx.db, ctx.caller.ID, id, Need::Admin);
}

// The order of the checks decides which error is answered when several apply: the right, a missing
// team, the object, a missing user, the owner, then an existing share.
web::ErrorPtr CreateShare(OpContext& ctx, const ShareKind& k, db::Record& rec, int64_t subject, int64_t object,
                          Right right) {
  if (auto err = CheckRight(right)) return err;
  const KindRules& rules = RulesOf(k);
  if (k.subject == Subject::Team) {
    if (auto err = LoadSubject(ctx.db, k.subject, subject)) return err;
  }
  auto owner = LoadObject(ctx.db, k.object, object);
  if (!owner.ok()) return owner.err;
  if (k.subject == Subject::User) {
    if (auto err = LoadSubject(ctx.db, k.subject, subject)) return err;
    // The owner needs no share of their own object: if user 5 owns list 9, sharing it with user 5
    // answers already(5, 9). Teams cannot own an object here, so only users are compared.
    if (owner.value == subject) return rules.already(subject, object);
  }
  // Gives the usual duplicate its own error. Two requests can still both pass this check before
  // either inserts, which is why a failed insert is looked at again below.
  auto there = ctx.db.Exist(rec.Describe(), Pair(k, subject, object));
  if (!there.ok()) return there.err;
  if (there.value) return rules.already(subject, object);
  web::ErrorPtr err = ctx.db.Insert(rec);
  if (!err) return nullptr;
  // A creation of the same pair that won the race: the unique index refused this one.
  auto raced = ctx.db.Exist(rec.Describe(), Pair(k, subject, object));
  // Only a pair that is now present explains the failure as a duplicate; otherwise the insert's
  // own error is returned, even when this second check failed itself.
  if (raced.ok() && raced.value) return rules.already(subject, object);
  return err;
}

// The object is not loaded here, as CanDelete has already done so. A missing user or team is
// reported before a missing share.
web::ErrorPtr DeleteShare(OpContext& ctx, const ShareKind& k, const db::Descriptor& d, int64_t subject,
                          int64_t object) {
  if (auto err = LoadSubject(ctx.db, k.subject, subject)) return err;
  auto gone = ctx.db.Delete(d, Pair(k, subject, object));
  if (!gone.ok()) return gone.err;
  // The number of deleted rows shows whether the share existed, so no separate query is needed.
  return gone.value > 0 ? nullptr : RulesOf(k).missing(subject, object);
}

web::ErrorPtr UpdateShare(OpContext& ctx, const ShareKind& k, db::Record& rec, int64_t subject, int64_t object,
                          Right right) {
  if (auto err = CheckRight(right)) return err;
  // Existence is asked for explicitly because the count returned by the update is not used to
  // detect a missing share.
  auto there = ctx.db.Exist(rec.Describe(), Pair(k, subject, object));
  if (!there.ok()) return there.err;
  if (!there.value) return RulesOf(k).missing(subject, object);
  static const std::string kRight = "right";
  // Names just the `right` column, so other values in the request body are not written to the row.
  auto r = ctx.db.Update(rec, Pair(k, subject, object), {rec.Describe().ByColumn(kRight)});
  return r.ok() ? nullptr : r.err;
}

// The read right on the object, then the SQL of one page of its shares with the subjects.
web::Result<std::string> ListingSQL(OpContext& ctx, const ShareKind& k, int64_t object, int64_t page) {
  const ObjectRules& o = RulesOf(k.object);
  // The pseudo namespace has no row to load, so it is answered with the missing-read-right error
  // instead of "does not exist".
  if (k.object == Object::Namespace && object == kPseudoNamespaceID) return o.need_read(object, ctx.caller.ID);
  if (auto owner = LoadObject(ctx.db, k.object, object); !owner.ok()) return owner.err;
  auto reads = o.holds(ctx.db, ctx.caller.ID, object, Need::Read);
  if (!reads.ok()) return reads.err;
  if (!reads.value) return o.need_read(object, ctx.caller.ID);
  const SubjectRules& s = RulesOf(k.subject);
  auto [limit, offset] = getLimitFromPageIndex(page);
  // The text has two placeholders, the object id and then the search pattern; ReadAll must bind
  // them in that order. `s` is the share table, which supplies the right, while the other columns
  // come from the subject's table. The inner join drops shares whose user or team no longer
  // exists. Sorting by the share's id keeps the pages in a fixed order.
  return "SELECT " + db::ColumnList(s.desc(), s.table) + ", s." + Q("right") + " FROM " + Q(s.table) +
         " INNER JOIN " + Q(k.table) + " s ON s." + Q(SubjectColumn(k.subject)) + " = " + Q(std::string(s.table) + ".id") +
         " WHERE s." + Q(ObjectColumn(k.object)) + " = ? AND " + Q(std::string(s.table) + "." + s.name_column) +
         " LIKE ? ORDER BY s." + Q("id") + db::LimitText(limit, offset);
}

}  // namespace

// ObjectID and SubjectID must be filled in before any method of Share runs. Each method passes K
// itself, whose address is what RulesOf looks up.
template <const ShareKind& K>
web::ErrorPtr Share<K>::Create(OpContext& ctx) {
  ID = 0;  // always a new row, whatever the body says
  return CreateShare(ctx, K, *this, SubjectID, ObjectID, Right);
}

template <const ShareKind& K>
web::ErrorPtr Share<K>::Delete(OpContext& ctx) {
  return DeleteShare(ctx, K, Desc(), SubjectID, ObjectID);
}

template <const ShareKind& K>
web::ErrorPtr Share<K>::Update(OpContext& ctx) {
  return UpdateShare(ctx, K, *this, SubjectID, ObjectID, Right);
}

// The read right is checked inside ListingSQL, so no query for the shares runs without it.
template <const ShareKind& K>
web::Result<Records> Share<K>::ReadAll(OpContext& ctx, std::string_view search, int64_t page) {
  auto sql = ListingSQL(ctx, K, ObjectID, page);
  if (!sql.ok()) return sql.err;
  // Bound in the order of the placeholders in ListingSQL; a search for "ann" becomes "%ann%" and
  // matches anywhere in the name.
  const db::Params params{ObjectID, "%" + std::string(search) + "%"};
  // Decided at compile time, because the two branches read different row types; each instantiation
  // keeps only its own.
  if constexpr (K.subject == Subject::User) {
    auto users = ctx.db.FindSQL<UserWithRight>(sql.value, params);
    if (!users.ok()) return users.err;
    return RecordsOf(std::move(users.value));
  } else {
    auto teams = ctx.db.FindSQL<TeamWithRight>(sql.value, params);
    if (!teams.ok()) return teams.err;
    // The details are written through these Team pointers straight into the rows, which stay in
    // place until they are moved into the answer.
    std::vector<Team*> page_teams;
    for (TeamWithRight& t : teams.value) page_teams.push_back(&t);
    if (auto err = AddTeamDetails(ctx.db, page_teams)) return err;
    return RecordsOf(std::move(teams.value));
  }
}

// All three checks ask for admin on the object, not on the share, so an admin can change or remove
// shares that others created.
template <const ShareKind& K>
web::Result<bool> Share<K>::CanCreate(OpContext& ctx) {
  return AdminOnObject(ctx, K.object, ObjectID);
}
template <const ShareKind& K>
web::Result<bool> Share<K>::CanDelete(OpContext& ctx) {
  return AdminOnObject(ctx, K.object, ObjectID);
}
template <const ShareKind& K>
web::Result<bool> Share<K>::CanUpdate(OpContext& ctx) {
  return AdminOnObject(ctx, K.object, ObjectID);
}

// The member bodies live in this .cpp, so other units can link only to the kinds instantiated
// here. A new kind needs a line here and a row in the KindRules table.
template struct Share<kListUser>;
template struct Share<kNamespaceUser>;
template struct Share<kTeamList>;
template struct Share<kTeamNamespace>;

// The user's fields plus the right, matching the SELECT in ListingSQL, which lists the subject's
// columns and then the share's `right`.
const db::Descriptor& UserWithRight::Desc() {
  static const db::Descriptor d =
      db::Extend<UserWithRight>(User::Desc(), "UserWithRight", "", {RightField<UserWithRight>()});
  return d;
}

const db::Descriptor& TeamWithRight::Desc() {
  static const db::Descriptor d =
      db::Extend<TeamWithRight>(Team::Desc(), "TeamWithRight", "", {RightField<TeamWithRight>()});
  return d;
}

}  // namespace tarvolo::models
