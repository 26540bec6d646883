// Namespace operations and rights from code, on a small fixture of users, namespaces, lists and
// shares inserted through the mapper.
#include <gtest/gtest.h>

#include "config/config.h"
#include "db/json.h"
#include "models/error.h"
#include "models/namespaces/namespace.h"
#include "models/tables/tables.h"
#include "support/accounts_fixture.h"

namespace tarvolo::models {
namespace {

using nlohmann::ordered_json;

// alice owns "alice-space" (list "alpha" with one task); bob owns "bobs-space" with "bravo",
// which he shares with alice directly, and "bravo-two", which he does not; carol owns
// "carols-space", shared with alice's team; dave sees nothing.
class NamespaceTest : public testing::AccountsDB {
 protected:
  // Runs before each test. Rows are added in the order in which they need each other's ids, and
  // Add hands back the record whose ID the next rows use.
  void SetUp() override {
    AccountsDB::SetUp();
    // Set anew each time because the paging test lowers it to 1; with 50 the whole fixture fits on
    // one page.
    config::Set("service.pagecount", "50");
    // alice and bob get addresses so that the tests have something that could leak.
    alice = AddUser("alice", true, "alice@example.com");
    bob = AddUser("bob", true, "bob@example.com");
    carol = AddUser("carol");
    dave = AddUser("dave");
    ns_alice = AddNamespace("alice-space", alice);
    ns_bob = AddNamespace("bobs-space", bob);
    ns_carol = AddNamespace("carols-space", carol);
    alpha = AddList("alpha", alice, ns_alice);
    bravo = AddList("bravo", bob, ns_bob);
    bravo_two = AddList("bravo-two", bob, ns_bob);
    charlie = AddList("charlie", carol, ns_carol);
    ListTask t;
    t.Text = "first";
    t.ListID = alpha.ID;
    t.CreatedByID = alice.ID;
    task = Add(t);
    // In a share the subject is who receives it and the object what is shared: here alice may read
    // bravo, and nothing else of bob's.
    ListUser share;
    share.SubjectID = alice.ID;
    share.ObjectID = bravo.ID;
    share.Right = RightRead;
    Add(share);
    Team team;
    team.Name = "readers";
    team.CreatedByID = carol.ID;
    team = Add(team);
    TeamMember member;
    member.TeamID = team.ID;
    member.UserID = alice.ID;
    Add(member);
    // The subject is the team and not alice, so she reaches this namespace only through her
    // membership.
    TeamNamespace tn;
    tn.SubjectID = team.ID;
    tn.ObjectID = ns_carol.ID;
    tn.Right = RightWrite;
    Add(tn);
  }

  // The description is derived from the name, and the update test relies on it: "bobs-space"
  // carries "bobs-space text".
  Namespace AddNamespace(const std::string& name, const User& owner) {
    Namespace n;
    n.Name = name;
    n.Description = name + " text";
    n.OwnerID = owner.ID;
    return Add(n);
  }
  List AddList(const std::string& title, const User& owner, const Namespace& ns) {
    List l;
    l.Title = title;
    l.OwnerID = owner.ID;
    l.NamespaceID = ns.ID;
    return Add(l);
  }
  // The caller as the token makes it: identifier and name only.
  static User Caller(const User& u) {
    // The address stays out, so one that turns up in an answer was read from the database or came
    // with the request record.
    User c;
    c.ID = u.ID;
    c.Username = u.Username;
    return c;
  }
  // Gives the page as the JSON a client would see. A failed read is recorded as a test failure,
  // but the call still returns.
  ordered_json Listing(const User& u, const std::string& search = "", int64_t page = 1) {
    Namespace n;
    User c = Caller(u);
    auto ctx = Ctx(c);
    auto r = n.ReadAll(ctx, search, page);
    EXPECT_TRUE(r.ok()) << (r.err ? r.err->Message() : "");
    return RecordsToJSON(r.value);
  }
  // Keeps the order of the page, as the tests compare the position of the pseudo namespace too.
  static std::vector<std::string> Names(const ordered_json& page) {
    std::vector<std::string> out;
    for (const auto& n : page) out.push_back(n["name"]);
    return out;
  }
  // Null lists give no titles, just like empty ones, so a test that cares about null looks at the
  // field itself. The "lists" key has to be present, as reading a missing key of a const object is
  // undefined.
  static std::vector<std::string> Titles(const ordered_json& ns) {
    std::vector<std::string> out;
    if (ns["lists"].is_null()) return out;
    for (const auto& l : ns["lists"]) out.push_back(l["title"]);
    return out;
  }

  // The records as Add returned them. Tests take ids and expected values from here and read the
  // database again to see changes.
  User alice, bob, carol, dave;
  Namespace ns_alice, ns_bob, ns_carol;
  models::List alpha, bravo, bravo_two, charlie;
  ListTask task;
};

TEST_F(NamespaceTest, ListingPutsSharedListsFirstWithOwnersAndTasks) {
  ordered_json page = Listing(alice);
  ASSERT_EQ(Names(page), (std::vector<std::string>{"Shared Lists", "alice-space", "carols-space"}));

  const ordered_json& pseudo = page[0];
  EXPECT_EQ(pseudo["id"], -1);
  // In the listing the pseudo namespace is owned by whoever asks, while the list in it keeps its
  // true owner bob.
  EXPECT_EQ(pseudo["owner"]["id"], alice.ID);
  // bravo-two lies in the same namespace but is not shared, so it must be absent.
  EXPECT_EQ(Titles(pseudo), std::vector<std::string>{"bravo"});
  EXPECT_EQ(pseudo["lists"][0]["owner"]["username"], "bob");

  const ordered_json& own = page[1];
  EXPECT_EQ(own["owner"]["username"], "alice");
  EXPECT_EQ(Titles(own), std::vector<std::string>{"alpha"});
  ASSERT_EQ(own["lists"][0]["tasks"].size(), 1u);
  EXPECT_EQ(own["lists"][0]["tasks"][0]["text"], "first");

  // Shared with alice's team only: listed with its true owner and all its lists.
  EXPECT_EQ(page[2]["owner"]["username"], "carol");
  EXPECT_EQ(Titles(page[2]), std::vector<std::string>{"charlie"});

  // Both alice and bob appear as owners on this page and both have a stored address, so the search
  // through the whole text has something to catch.
  EXPECT_EQ(page.dump().find("@example.com"), std::string::npos) << "addresses never leave";
}

TEST_F(NamespaceTest, ListingWithoutSharesSearchAndPaging) {
  // No shared list: no pseudo namespace; a namespace without lists carries null.
  Namespace empty = AddNamespace("empty-space", dave);
  ordered_json daves = Listing(dave);
  ASSERT_EQ(Names(daves), std::vector<std::string>{"empty-space"});
  EXPECT_TRUE(daves[0]["lists"].is_null());
  // A user without any namespace gets an empty array and not null.
  EXPECT_EQ(Listing(AddUser("erin")), ordered_json::array());

  // bob gave bravo away, but nothing is shared with him, so he sees no pseudo namespace.
  EXPECT_EQ(Names(Listing(bob)), std::vector<std::string>{"bobs-space"});
  EXPECT_EQ(Titles(Listing(bob)[0]), (std::vector<std::string>{"bravo", "bravo-two"}));

  // The search filters names only; the pseudo namespace stays.
  EXPECT_EQ(Names(Listing(alice, "carol")), (std::vector<std::string>{"Shared Lists", "carols-space"}));
  // Even a search without a hit leaves the pseudo namespace for alice.
  EXPECT_EQ(Names(Listing(alice, "nothing-like-it")), std::vector<std::string>{"Shared Lists"});

  // The page size counts stored namespaces; the pseudo namespace heads every page.
  config::Set("service.pagecount", "1");
  // With one stored namespace per page, alice's two fill pages 1 and 2. Page 3 is past the end and
  // holds just the pseudo namespace.
  EXPECT_EQ(Names(Listing(alice, "", 1)), (std::vector<std::string>{"Shared Lists", "alice-space"}));
  EXPECT_EQ(Names(Listing(alice, "", 2)), (std::vector<std::string>{"Shared Lists", "carols-space"}));
  EXPECT_EQ(Names(Listing(alice, "", 3)), std::vector<std::string>{"Shared Lists"});
  (void)empty;
}

// Adds a reader and an admin to bobs-space, since the fixture itself has no user share on a
// namespace.
TEST_F(NamespaceTest, RightsByOwnershipAndShareLevel) {
  User erin = AddUser("erin");
  User frank = AddUser("frank");
  NamespaceUser read;
  read.SubjectID = erin.ID;
  read.ObjectID = ns_bob.ID;
  read.Right = RightRead;
  Add(read);
  NamespaceUser admin;
  admin.SubjectID = frank.ID;
  admin.ObjectID = ns_bob.ID;
  admin.Right = RightAdmin;
  Add(admin);

  // The order must match the columns of expect, as the answers are collected by it and compared as
  // a whole.
  enum Check { kRead, kWrite, kUpdate, kDelete, kAdmin };
  struct Case {
    const char* what;
    User caller;
    int64_t ns;
    std::vector<bool> expect;  // read, write, update, delete, admin
  };
  // Writing on a namespace does not include updating it: the team share with write gets the first
  // two answers only, while update, delete and admin need the admin level or ownership.
  const Case cases[] = {
      {"owner", bob, ns_bob.ID, {true, true, true, true, true}},
      {"user share, read", erin, ns_bob.ID, {true, false, false, false, false}},
      {"user share, admin", frank, ns_bob.ID, {true, true, true, true, true}},
      {"team share, write", alice, ns_carol.ID, {true, true, false, false, false}},
      {"a list share gives nothing on its namespace", alice, ns_bob.ID, {false, false, false, false, false}},
      {"stranger", dave, ns_alice.ID, {false, false, false, false, false}},
      {"pseudo namespace", alice, kPseudoNamespaceID, {false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    std::vector<bool> got;
    for (Check k : {kRead, kWrite, kUpdate, kDelete, kAdmin}) {
      // A fresh record for each question, so nothing that one check loads into it can help the
      // next.
      Namespace n;
      n.ID = c.ns;
      User caller = Caller(c.caller);
      auto ctx_caller = Ctx(caller);
      web::Result<bool> r = k == kRead     ? n.CanRead(ctx_caller)
                            : k == kWrite  ? n.CanWrite(ctx_caller)
                            : k == kUpdate ? n.CanUpdate(ctx_caller)
                            : k == kDelete ? n.CanDelete(ctx_caller)
                                           : n.IsAdmin(ctx_caller);
      EXPECT_TRUE(r.ok()) << c.what;
      got.push_back(r.value);
    }
    EXPECT_EQ(got, c.expect) << c.what;
  }

  // Ids without a stored row, 0 and negative ones included, give an error and not a plain "no".
  // The pseudo namespace is the exception: its case above expects false without an error.
  for (int64_t missing : {int64_t{0}, int64_t{-5}, ns_carol.ID + 100}) {
    Namespace n;
    n.ID = missing;
    User caller = Caller(bob);
    auto ctx_caller = Ctx(caller);
    auto r = n.CanRead(ctx_caller);
    EXPECT_FALSE(r.value);
    EXPECT_TRUE(Is<ErrNamespaceDoesNotExist>(r.err)) << missing;
  }
  // Creating needs neither an id nor a share: even dave, who sees nothing, may do it.
  Namespace any;
  User caller = Caller(dave);
  auto ctx_caller = Ctx(caller);
  EXPECT_TRUE(any.CanCreate(ctx_caller).value);
}

TEST_F(NamespaceTest, RightsDecideOnTheStoredRow) {
  // A request record that names dave as owner gains dave nothing, and ReadOne answers the row.
  Namespace forged;
  forged.ID = ns_bob.ID;
  forged.OwnerID = dave.ID;
  forged.Name = "forged-name";
  User caller = Caller(dave);
  auto ctx_caller = Ctx(caller);
  // Had the check believed the record, dave would have passed as the owner.
  EXPECT_FALSE(forged.CanUpdate(ctx_caller).value);

  Namespace read;
  read.ID = ns_bob.ID;
  read.Name = "not-the-stored-name";
  User owner = Caller(bob);
  auto ctx_owner = Ctx(owner);
  // The right is asked before the read on the same record, and neither may leave the client's name
  // in it.
  ASSERT_TRUE(read.CanRead(ctx_owner).value);
  ASSERT_EQ(read.ReadOne(ctx_owner), nullptr);
  EXPECT_EQ(read.Name, "bobs-space");
  EXPECT_EQ(read.Owner.Username, "bob");
  // bob has a stored address, so the empty field shows that ReadOne takes it out.
  EXPECT_TRUE(read.Owner.Email.empty());
}

TEST_F(NamespaceTest, UpdateMergesTheBodyAndKeepsOrTransfersTheOwner) {
  // The body is taken by value and returned with the error, so the tests can see the record as
  // Update left it. CanUpdate runs first on that same record, so whatever it loads must not spoil
  // the merge.
  auto update = [&](Namespace body, const User& as) {
    User c = Caller(as);
    auto ctx_c = Ctx(c);
    EXPECT_TRUE(body.CanUpdate(ctx_c).value);
    web::ErrorPtr err = body.Update(ctx_c);
    return std::make_pair(body, err);
  };
  // Reads the row again at each call, so every EXPECT sees the database and not an earlier copy.
  auto stored = [&] { return GetNamespaceByID(db_.engine(), ns_bob.ID).value; };

  // No owner object in the body: the owner stays, the description left out keeps its text.
  Namespace rename;
  rename.ID = ns_bob.ID;
  rename.Name = "renamed-space";
  auto [renamed, err] = update(rename, bob);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(stored().Name, "renamed-space");
  EXPECT_EQ(stored().Description, "bobs-space text");
  EXPECT_EQ(stored().OwnerID, bob.ID);
  // The answer names the owner although the body did not.
  EXPECT_EQ(renamed.Owner.Username, "bob");

  // An owner object naming nobody: 404 and nothing changes.
  Namespace to_nobody;
  to_nobody.ID = ns_bob.ID;
  to_nobody.Name = "never-written";
  // No user has this id, as the test has added none after dave.
  to_nobody.Owner.ID = dave.ID + 100;
  auto [unchanged, missing] = update(to_nobody, bob);
  EXPECT_TRUE(Is<ErrUserDoesNotExist>(missing));
  // The new name came in the same body, so it shows that the refusal comes before anything is
  // written.
  EXPECT_EQ(stored().Name, "renamed-space");

  // A transfer: the answer shows the new owner as stored, not the client's object.
  Namespace transfer;
  transfer.ID = ns_bob.ID;
  // Only the owner's ID counts; the name and address set beside it must not come back. The
  // namespace's own name is left empty, which Update accepts, unlike Create.
  transfer.Owner.ID = alice.ID;
  transfer.Owner.Username = "made-up";
  transfer.Owner.Email = "leak@example.com";
  // bob still owns the namespace at this point; the transfer is the last step because he gives it
  // away.
  auto [moved, moved_err] = update(transfer, bob);
  ASSERT_EQ(moved_err, nullptr);
  EXPECT_EQ(stored().OwnerID, alice.ID);
  EXPECT_EQ(moved.Owner.Username, "alice");
  EXPECT_TRUE(moved.Owner.Email.empty());
  // Searches the whole answer, which covers both the address sent along and the one stored for
  // alice.
  EXPECT_EQ(db::ToJSON(moved).dump().find("example.com"), std::string::npos);
}

TEST_F(NamespaceTest, CreateAndItsRefusals) {
  User caller = Caller(dave);
  auto ctx_caller = Ctx(caller);
  Namespace n;
  n.ID = ns_alice.ID;  // never reused
  n.Name = "daves-space";
  // Names alice as owner, but Create has to take the owner from the caller, so dave gets the
  // namespace.
  n.OwnerID = alice.ID;
  ASSERT_EQ(n.Create(ctx_caller), nullptr);
  EXPECT_NE(n.ID, ns_alice.ID);
  EXPECT_EQ(GetNamespaceByID(db_.engine(), n.ID).value.OwnerID, dave.ID);
  EXPECT_EQ(n.Owner.Username, "dave");
  // The row whose id was sent along must not be overwritten.
  EXPECT_EQ(GetNamespaceByID(db_.engine(), ns_alice.ID).value.Name, "alice-space");

  Namespace unnamed;
  EXPECT_TRUE(Is<ErrNamespaceNameCannotBeEmpty>(unnamed.Create(ctx_caller)));
  // A caller whose id has no user row, so there is nobody to own the new namespace.
  User gone;
  gone.ID = dave.ID + 100;
  Namespace orphan;
  orphan.Name = "orphan";
  auto ctx_gone = Ctx(gone);
  EXPECT_TRUE(Is<ErrUserDoesNotExist>(orphan.Create(ctx_gone)));
}

TEST_F(NamespaceTest, DeleteTakesItsListsAndTasksOnly) {
  Namespace n;
  n.ID = ns_alice.ID;
  User caller = Caller(alice);
  auto ctx_caller = Ctx(caller);
  // Delete is called only after the right was confirmed.
  ASSERT_TRUE(n.CanDelete(ctx_caller).value);
  ASSERT_EQ(n.Delete(ctx_caller), nullptr);
  EXPECT_TRUE(Is<ErrNamespaceDoesNotExist>(GetNamespaceByID(db_.engine(), ns_alice.ID).err));
  EXPECT_EQ(db_.engine().Count(models::List::Desc(), db::Cond::Eq("namespace_id", ns_alice.ID)).value, 0);
  // The task hangs on the list and not on the namespace, so it shows that the removal goes two
  // levels deep.
  EXPECT_EQ(db_.engine().Count(ListTask::Desc(), db::Cond::Eq("id", task.ID)).value, 0);
  // bravo, bravo-two and charlie remain.
  EXPECT_EQ(db_.engine().Count(models::List::Desc()).value, 3) << "other namespaces keep their lists";
  // The one left is alice's share of bravo, a list in bob's namespace.
  EXPECT_EQ(db_.engine().Count(ListUser::Desc()).value, 1) << "shares stay";
}

TEST_F(NamespaceTest, SimpleLoadsAndListsOfOneNamespace) {
  Namespace pseudo;
  pseudo.ID = kPseudoNamespaceID;
  pseudo.Name = "from-the-request";
  // Works without a stored row and replaces the name that came with the record. The owner is 0,
  // not the caller as in the listing.
  ASSERT_EQ(pseudo.GetSimpleByID(db_.engine()), nullptr);
  EXPECT_EQ(pseudo.Name, "Shared Lists");
  EXPECT_EQ(pseudo.OwnerID, 0);
  // The error is about the user and not the namespace: owner 0 names nobody.
  EXPECT_TRUE(Is<ErrUserDoesNotExist>(GetNamespaceByID(db_.engine(), kPseudoNamespaceID).err));

  // For the pseudo id the result depends on the user passed in: it gives the lists shared with
  // alice.
  auto shared = GetListsByNamespaceID(db_.engine(), kPseudoNamespaceID, Caller(alice));
  ASSERT_TRUE(shared.ok());
  ASSERT_EQ(shared.value.size(), 1u);
  EXPECT_EQ(shared.value[0].Title, "bravo");
  EXPECT_EQ(shared.value[0].NamespaceID, ns_bob.ID) << "true namespace kept";
  EXPECT_EQ(shared.value[0].Owner.Username, "bob");

  // For a stored namespace an empty user gets both lists, so this call checks no right; that has
  // to be done before it.
  auto of_bob = GetListsByNamespaceID(db_.engine(), ns_bob.ID, User{});
  ASSERT_TRUE(of_bob.ok());
  EXPECT_EQ(of_bob.value.size(), 2u);
  // Null and an empty vector are different here, and a list without tasks must give null.
  EXPECT_TRUE(of_bob.value[0].Tasks == std::nullopt) << "no tasks: null";
}

}  // namespace
}  // namespace tarvolo::models
