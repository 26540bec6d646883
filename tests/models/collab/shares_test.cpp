// The four shares from code, on the rights matrix: who may create, change and delete them, the
// refusals of each kind, one share per pair (also when two creations race) and the clean-up of
// stored duplicates.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "db/engine.h"
#include "migration/migration.h"
#include "models/shares/shares.h"
#include "collab_fixture.h"

namespace tarvolo::testing {
namespace {

using models::OpContext;
using models::Right;

// What differs between the kinds, as the client sees it.
struct Codes {
  // The tests fill this by position, so the order here has to match the lists in
  // RefusalsOfEachKind.
  int already, missing, need_read, no_object, no_subject;
};

// The helpers are templates over the share type S. S::kShare tells which object and subject it
// joins and in which table, so one body covers all four kinds.
class Shares : public CollabDB {
 protected:
  template <class S>
  int64_t Object() const {
    return S::kShare.object == models::Object::List ? m_.list.ID : m_.ns.ID;
  }
  // The person's level on the object of this kind, where 2 is admin.
  template <class S>
  int Level(const MatrixPerson& p) const {
    return S::kShare.object == models::Object::List ? p.on_list : p.on_ns;
  }
  // The level is cast without a range check, so that tests can also build shares with invalid ones
  // such as 3 or -1.
  template <class S>
  S Of(int64_t subject, int64_t object, int64_t right = 0) {
    S s;
    s.SubjectID = subject;
    s.ObjectID = object;
    s.Right = static_cast<Right>(right);
    return s;
  }
  // A subject that holds nothing on the object yet.
  template <class S>
  int64_t FreshSubject(const std::string& name) {
    models::User u;
    u.Username = name;
    u.Password = FixtureHash();
    EXPECT_EQ(db_.engine().Insert(u), nullptr);
    // For the team kinds the user only serves as creator of a new team, and the id returned below
    // is the team's.
    if (S::kShare.subject == models::Subject::User) return u.ID;
    models::Team t;
    t.Name = name + "-team";
    t.CreatedByID = u.ID;
    EXPECT_EQ(db_.engine().Insert(t), nullptr);
    return t.ID;
  }
  // Counts the rows of one pair directly in the table, so the result does not depend on the
  // operations under test. 0 means no share, and more than 1 would mean a duplicate.
  template <class S>
  int64_t Stored(int64_t subject, int64_t object) {
    return Count("SELECT COUNT(*) FROM `" + std::string(S::kShare.table) + "` WHERE `" +
                     models::SubjectColumn(S::kShare.subject) + "` = ? AND `" + models::ObjectColumn(S::kShare.object) +
                     "` = ?",
                 {subject, object});
  }

  // Every person may change the shares of the object exactly when holding admin on it.
  template <class S>
  void Matrix() {
    SCOPED_TRACE(S::kShare.name);
    for (const MatrixPerson& p : m_.people) {
      // The subject is a fixed id, because these checks are expected to depend on the caller's
      // level on the object and not on who is given access.
      S s = Of<S>(1, Object<S>());
      const int want = Level<S>(p) == 2 ? 1 : 0;
      EXPECT_EQ(As(p.user, [&](OpContext& c) { return CheckOf(s.CanCreate(c)); }), want) << p.name;
      EXPECT_EQ(As(p.user, [&](OpContext& c) { return CheckOf(s.CanUpdate(c)); }), want) << p.name;
      EXPECT_EQ(As(p.user, [&](OpContext& c) { return CheckOf(s.CanDelete(c)); }), want) << p.name;
    }
  }

  // Follows one share from creation to deletion. The steps depend on their order: the refusals in
  // the middle need the share made at the start, and the last check needs it deleted.
  template <class S>
  void Refusals(const Codes& want, const std::string& owner) {
    SCOPED_TRACE(S::kShare.name);
    const int64_t object = Object<S>();
    // The kind's name is part of the subject's name, so the four runs do not use the same one.
    const int64_t subject = FreshSubject<S>(std::string("fresh-") + S::kShare.name);
    // Takes the share by value, so each attempt works on its own object.
    auto create = [&](S s) { return As(owner, [&](OpContext& c) { return CodeOf(s.Create(c)); }); };

    S made = Of<S>(subject, object, 1);
    made.ID = 987654;  // never taken from the body
    // Called directly and not through the helper, because the id given to made is needed further
    // down to find its row.
    ASSERT_EQ(As(owner, [&](OpContext& c) { return CodeOf(made.Create(c)); }), 0);
    EXPECT_NE(made.ID, 987654);
    EXPECT_EQ(Stored<S>(subject, object), 1);
    EXPECT_EQ(create(Of<S>(subject, object, 1)), want.already);
    // A different level changes nothing: creating a share for an existing pair is refused and does
    // not act as an update.
    EXPECT_EQ(create(Of<S>(subject, object, 2)), want.already);
    // The pair exists already, yet the code is the one for the level, so the level is checked
    // before the pair.
    EXPECT_EQ(create(Of<S>(subject, object, 3)), models::ErrCodeInvalidRight);
    EXPECT_EQ(create(Of<S>(subject, object, -1)), models::ErrCodeInvalidRight);
    EXPECT_EQ(create(Of<S>(0, object)), want.no_subject);
    if (S::kShare.subject == models::Subject::User) {
      // The owner has access without a row in the share table and still counts as having it. This
      // applies to users only, as the owner is a user and not a team.
      const int64_t owner_id = S::kShare.object == models::Object::List ? m_.list.OwnerID : m_.ns.OwnerID;
      EXPECT_EQ(create(Of<S>(owner_id, object)), want.already);
    }
    EXPECT_EQ(Stored<S>(subject, object), 1);

    // Rights on an object that does not exist, and on the pseudo namespace.
    EXPECT_EQ(As(owner, [&](OpContext& c) { return CheckOf(Of<S>(subject, 999999).CanCreate(c)); }), want.no_object);
    if (S::kShare.object == models::Object::Namespace) {
      // The pseudo namespace gives a plain no, unlike the missing object before it, which gives an
      // error code.
      EXPECT_EQ(As(owner, [&](OpContext& c) { return CheckOf(Of<S>(subject, -1).CanCreate(c)); }), 0);
    }

    // Changing: only the level, and a pair without a share is the "does not have access" error.
    const int64_t other = FreshSubject<S>(std::string("other-") + S::kShare.name);
    EXPECT_EQ(As(owner, [&](OpContext& c) { return CodeOf(Of<S>(other, object, 2).Update(c)); }), want.missing);
    // An update of a pair without a share must not create one.
    EXPECT_EQ(Stored<S>(other, object), 0);
    EXPECT_EQ(As(owner, [&](OpContext& c) { return CodeOf(Of<S>(subject, object, 5).Update(c)); }),
              models::ErrCodeInvalidRight);
    EXPECT_EQ(As(owner, [&](OpContext& c) { return CodeOf(Of<S>(subject, object, 2).Update(c)); }), 0);
    // Looked up by the id from the creation, which shows that the same row was changed in place.
    EXPECT_EQ(Count("SELECT `right` FROM `" + std::string(S::kShare.table) + "` WHERE `id` = ?", {made.ID}), 2);

    // Listing: read on the object; [] when nothing matches.
    auto listed = As(owner, [&](OpContext& c) { return Of<S>(0, object).ReadAll(c, "", 1); });
    ASSERT_TRUE(listed.ok());
    ASSERT_TRUE(listed.value.has_value());
    // At least the share made above and one that the matrix already had on this object.
    EXPECT_GE(listed.value->size(), 2u);
    auto none = As(owner, [&](OpContext& c) { return Of<S>(0, object).ReadAll(c, "no-such-name", 1); });
    // An empty result has to be a present, empty list, since an absent one would be shown to the
    // client as null.
    ASSERT_TRUE(none.ok() && none.value.has_value());
    EXPECT_TRUE(none.value->empty());
    auto refused = As("stranger", [&](OpContext& c) { return Of<S>(0, object).ReadAll(c, "", 1); });
    // Listing needs read access, and its refusal is a typed error of its own instead of a plain
    // no.
    EXPECT_EQ(CodeOf(refused.err), want.need_read);

    // Deleting: a missing pair is refused, an existing one goes.
    EXPECT_EQ(As(owner, [&](OpContext& c) { return CodeOf(Of<S>(other, object).Delete(c)); }), want.missing);
    EXPECT_EQ(As(owner, [&](OpContext& c) { return CodeOf(Of<S>(subject, object).Delete(c)); }), 0);
    EXPECT_EQ(Stored<S>(subject, object), 0);
  }

  // Creations of one pair at the same time: one succeeds, the others are told it exists.
  template <class S>
  void Race(int already) {
    SCOPED_TRACE(S::kShare.name);
    // The creation runs as the person who owns the object of this kind, so only the race can
    // refuse it.
    const std::string owner = S::kShare.object == models::Object::List ? "owner" : "nsowner";
    for (int round = 0; round < 3; ++round) {
      // Every round needs a new pair, because the one from the round before is already stored.
      const int64_t subject = FreshSubject<S>("racer-" + std::to_string(round) + S::kShare.name);
      std::atomic<int> ok{0}, conflict{0}, other{0};
      // The threads spin on this flag until all four have been started, which makes their
      // creations overlap as far as possible.
      std::atomic<bool> go{false};
      std::vector<std::thread> threads;
      for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
          while (!go) std::this_thread::yield();
          // Each thread has its own share object; the engine is what they have in common.
          S s = Of<S>(subject, Object<S>(), 1);
          const int code = As(owner, [&](OpContext& c) { return CodeOf(s.Create(c)); });
          (code == 0 ? ok : code == already ? conflict : other)++;
        });
      }
      go = true;
      for (auto& t : threads) t.join();
      // Four attempts split into one success and three refusals with the expected code. Anything
      // else, such as a bare database error from the unique index, which CodeOf turns into -1, is
      // counted in other.
      EXPECT_EQ(ok.load(), 1);
      EXPECT_EQ(conflict.load(), 3);
      EXPECT_EQ(other.load(), 0);
      EXPECT_EQ(Stored<S>(subject, Object<S>()), 1);
    }
  }
};

TEST_F(Shares, OnlyAnAdminOfTheObjectChangesItsShares) {
  Matrix<models::ListUser>();
  Matrix<models::NamespaceUser>();
  Matrix<models::TeamList>();
  Matrix<models::TeamNamespace>();
}

TEST_F(Shares, AWriteHolderCannotRaiseItself) {
  // Each of these people has level 1 in a different way, and level 1 must not be enough to give
  // oneself level 2.
  for (const char* who : {"ul1", "un1", "tl1a", "tn1a"}) {
    const MatrixPerson& p = m_.Get(who);
    models::ListUser raise = Of<models::ListUser>(p.user.ID, m_.list.ID, 2);
    EXPECT_EQ(As(p.user, [&](OpContext& c) { return CheckOf(raise.CanCreate(c)); }), 0) << who;
    EXPECT_EQ(As(p.user, [&](OpContext& c) { return CheckOf(raise.CanUpdate(c)); }), 0) << who;
    models::NamespaceUser ns = Of<models::NamespaceUser>(p.user.ID, m_.ns.ID, 2);
    EXPECT_EQ(As(p.user, [&](OpContext& c) { return CheckOf(ns.CanCreate(c)); }), 0) << who;
  }
}

TEST_F(Shares, RefusalsOfEachKind) {
  using namespace models;
  Refusals<ListUser>({ErrCodeUserAlreadyHasAccess, ErrCodeUserDoesNotHaveAccessToList, ErrCodeNeedToHaveListReadAccess,
                      ErrCodeListDoesNotExist, ErrCodeUserDoesNotExist},
                     "owner");
  Refusals<NamespaceUser>({ErrCodeUserAlreadyHasNamespaceAccess, ErrCodeUserDoesNotHaveAccessToNamespace,
                           ErrCodeNeedToHaveNamespaceReadAccess, ErrCodeNamespaceDoesNotExist, ErrCodeUserDoesNotExist},
                          "nsowner");
  // Both team kinds use the same code for an existing share, while the two user kinds each have
  // their own.
  Refusals<TeamList>({ErrCodeTeamAlreadyHasAccess, ErrCodeTeamDoesNotHaveAccessToList, ErrCodeNeedToHaveListReadAccess,
                      ErrCodeListDoesNotExist, ErrCodeTeamDoesNotExist},
                     "owner");
  Refusals<TeamNamespace>({ErrCodeTeamAlreadyHasAccess, ErrCodeTeamDoesNotHaveAccessToNamespace,
                           ErrCodeNeedToHaveNamespaceReadAccess, ErrCodeNamespaceDoesNotExist, ErrCodeTeamDoesNotExist},
                          "nsowner");
}

TEST_F(Shares, RacingCreationsOfOnePairStoreOne) {
  Race<models::ListUser>(models::ErrCodeUserAlreadyHasAccess);
  Race<models::NamespaceUser>(models::ErrCodeUserAlreadyHasNamespaceAccess);
  Race<models::TeamList>(models::ErrCodeTeamAlreadyHasAccess);
  Race<models::TeamNamespace>(models::ErrCodeTeamAlreadyHasAccess);
}

TEST_F(Shares, StoredDuplicatesGoBeforeTheUniqueIndexComes) {
  db::Engine& e = db_.engine();
  // The unique indexes have to go first, or the duplicate rows below would be rejected on
  // insertion.
  ASSERT_EQ(migration::dropShareUniqueIndexes(e), nullptr);
  const int64_t a = FreshSubject<models::ListUser>("dup-a"), b = FreshSubject<models::ListUser>("dup-b");
  const int64_t c = FreshSubject<models::ListUser>("dup-c");
  // (subject, level, created): a keeps its admin row; b its older of two writes; c its valid level.
  struct Row {
    // A valid level counts before age, and the higher one wins: a keeps level 2 although it is the
    // newest row, and b drops its level 0 although it is the oldest. Between b's two rows of level
    // 1, the one created at 100 beats the one at 200. Level 5 is out of range and loses even to 0.
    int64_t subject, level, created;
    bool kept;
  } rows[] = {
      {a, 0, 100, false}, {a, 2, 300, true}, {a, 1, 50, false},
      {b, 1, 200, false}, {b, 1, 100, true}, {b, 0, 10, false},
      {c, 5, 10, false},  {c, 0, 20, true},
  };
  std::vector<int64_t> ids;
  for (const Row& r : rows) {
    // created is used for updated too, so both columns agree on which row is older.
    ASSERT_TRUE(e.Exec("INSERT INTO `users_list` (`user_id`, `list_id`, `right`, `created`, `updated`) VALUES (?, ?, ?, ?, ?)",
                       {r.subject, m_.other.ID, r.level, r.created, r.created})
                    .ok());
    // No other writer is active, so the highest id is that of the row just inserted. The ids stay
    // in step with rows, which the loop below relies on.
    ids.push_back(e.QueryInts("SELECT MAX(`id`) FROM `users_list`").value[0]);
  }
  // Also brings the unique index back, as the refused insertion at the end shows.
  ASSERT_EQ(migration::removeDuplicateShares(e), nullptr);
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(Count("SELECT COUNT(*) FROM `users_list` WHERE `id` = ?", {ids[i]}), rows[i].kept ? 1 : 0) << i;
  }
  // The matrix's own shares are untouched, and the index now refuses a second row of a pair.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM `users_list` WHERE `list_id` = ?", {m_.list.ID}), 4);
  // The level differs from the row that was kept, so the refusal is about the pair of user and
  // list alone.
  EXPECT_FALSE(e.Exec("INSERT INTO `users_list` (`user_id`, `list_id`, `right`, `created`, `updated`) VALUES (?, ?, 0, 1, 1)",
                      {a, m_.other.ID})
                   .ok());
}

}  // namespace
}  // namespace tarvolo::testing
