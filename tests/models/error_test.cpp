/*
 * Checks the two faces of a model error: the status, code and message meant for a client, and the
 * longer text meant for the log. A table pairs one constructed error per type with its expected
 * values, and the first test walks it through web::AsHTTPErrorProcessor, which gives access to the
 * client's side. The other tests check that ids and tokens stay out of the answer, that errors can
 * be told apart by type, and that a validation error takes a different route. The tests need no
 * database and do not depend on each other's order.
 */
#include "models/error.h"

#include <gtest/gtest.h>

#include <set>

namespace tarvolo::models {
namespace {

// One row of the table. The message is what the client gets, while log is the exact text of
// err->Message() and also labels a failed check of its row.
struct Case {
  web::ErrorPtr err;
  int status;
  int code;
  const char* message;
  const char* log;
};

// Every type, with distinct field values so that a swapped field shows in the log text.
const std::vector<Case>& Catalogue() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. Arguments follow the constructor's order: ErrNeedToHaveListReadAccess(6, 7) must log
  // ListID 6 and UserID 7, and a swap would print 7 and 6. A new row with a new code also needs
  // the count in the test below raised.
  static const std::vector<Case> cases = {
      {MakeErr<ErrUsernameExists>(1, "ann"), 400, 1001, "A user with this username already exists.",
       "User with that username already exists [user id: 1, username: ann]"},
      {MakeErr<ErrUserEmailExists>(2, "a@b.c"), 400, 1002, "A user with this email address already exists.",
       "User with that email already exists [user id: 2, email: a@b.c]"},
      {MakeErr<ErrNoUsernamePassword>(), 400, 1004, "Please specify a username and a password.",
       "No username and password provided"},
      {MakeErr<ErrUserDoesNotExist>(3), 404, 1005, "The user does not exist.", "User does not exist [user id: 3]"},
      {MakeErr<ErrCouldNotGetUserID>(), 400, 1006, "Could not get user id.", "Could not get user ID"},
      {MakeErr<ErrInvalidPasswordResetToken>("tok"), 412, 1009, "Invalid token to reset a user's password.",
       "Invalid token to reset a password [Token: <redacted>]"},
      {MakeErr<ErrInvalidEmailConfirmToken>("tik"), 412, 1010, "Invalid email confirm token.",
       "Invalid email confirm token [Token: <redacted>]"},
      {MakeErr<ErrWrongUsernameOrPassword>(), 412, 1011, "Wrong username or password.", "Wrong username or password"},
      {MakeErr<ErrEmailNotConfirmed>(4), 412, 1012, "Please confirm your email address.",
       "Email is not confirmed [UserID: 4]"},
      {MakeErr<ErrListDoesNotExist>(5), 404, 3001, "This list does not exist.", "List does not exist [ID: 5]"},
      {MakeErr<ErrNeedToHaveListReadAccess>(6, 7), 403, 3004, "You need to have read access to this list.",
       "User needs to have read access to that list [ListID: 6, UserID: 7]"},
      {MakeErr<ErrListTitleCannotBeEmpty>(), 400, 3005, "You must provide at least a list title.",
       "List title cannot be empty."},
      {MakeErr<ErrListTaskCannotBeEmpty>(), 400, 4001, "You must provide at least a list task text.",
       "List task text cannot be empty."},
      {MakeErr<ErrListTaskDoesNotExist>(8), 404, 4002, "This list task does not exist",
       "List task does not exist. [ID: 8]"},
      {MakeErr<ErrBulkTasksMustBeInSameList>(9, 10), 400, 4003, "All tasks must be in the same list.",
       "All bulk editing tasks must be in the same list. [Should be: 9, is: 10]"},
      {MakeErr<ErrBulkTasksNeedAtLeastOne>(), 400, 4004, "Need at least one tasks to do bulk editing.",
       "Need at least one task when bulk editing tasks"},
      {MakeErr<ErrNoRightToSeeTask>(11, 12), 403, 4005, "You don't have the right to see this task.",
       "User does not have the right to see the task [TaskID: 11, UserID: 12]"},
      {MakeErr<ErrNamespaceDoesNotExist>(13), 404, 5001, "Namespace not found.", "Namespace does not exist [ID: 13]"},
      {MakeErr<ErrUserDoesNotHaveAccessToNamespace>(14, 15), 403, 5003,
       "This user does not have access to the namespace.",
       "User does not have access to the namespace [NamespaceID: 14, UserID: 15]"},
      {MakeErr<ErrNamespaceNameCannotBeEmpty>(16, 17), 400, 5006, "The namespace name cannot be empty.",
       "Namespace name cannot be empty [NamespaceID: 16, UserID: 17]"},
      {MakeErr<ErrNeedToHaveNamespaceReadAccess>(18, 19), 403, 5009,
       "You need to have namespace read access to do this.",
       "User does not have access to that namespace [NamespaceID: 18, UserID: 19]"},
      {MakeErr<ErrTeamDoesNotHaveAccessToNamespace>(20, 21), 403, 5010,
       "You need to have access to this namespace to do this.",
       "Team does not have access to that namespace [NamespaceID: 20, TeamID: 21]"},
      {MakeErr<ErrUserAlreadyHasNamespaceAccess>(22, 23), 409, 5011, "This user already has access to this namespace.",
       "User already has access to that namespace. [User ID: 22, Namespace ID: 23]"},
      {MakeErr<ErrTeamNameCannotBeEmpty>(24), 400, 6001, "The team name cannot be empty",
       "Team name cannot be empty [Team ID: 24]"},
      {MakeErr<ErrTeamDoesNotExist>(25), 404, 6002, "This team does not exist.", "Team does not exist [Team ID: 25]"},
      {MakeErr<ErrTeamAlreadyHasAccess>(26, 27), 409, 6004, "This team already has access.",
       "Team already has access. [Team ID: 26, ID: 27]"},
      {MakeErr<ErrUserIsMemberOfTeam>(28, 29), 409, 6005, "This user is already a member of that team.",
       "User is already a member of that team. [Team ID: 28, User ID: 29]"},
      {MakeErr<ErrCannotDeleteLastTeamMember>(30, 31), 400, 6006, "You cannot delete the last member of a team.",
       "Cannot delete last team member. [Team ID: 30, User ID: 31]"},
      {MakeErr<ErrTeamDoesNotHaveAccessToList>(32, 33), 403, 6007, "This team does not have access to the list.",
       "Team does not have access to the list [ListID: 32, TeamID: 33]"},
      {MakeErr<ErrUserAlreadyHasAccess>(34, 35), 409, 7002, "This user already has access to this list.",
       "User already has access to that list. [User ID: 34, List ID: 35]"},
      {MakeErr<ErrUserDoesNotHaveAccessToList>(36, 37), 403, 7003, "This user does not have access to the list.",
       "User does not have access to the list [ListID: 36, UserID: 37]"},
      // LabelID 3, TaskID 7: the log names the task first.
      {MakeErr<ErrLabelIsAlreadyOnTask>(3, 7), 400, 8001, "This label already exists on the task.",
       "Label already exists on task [TaskID: 7, LabelID: 3]"},
      {MakeErr<ErrLabelDoesNotExist>(38), 404, 8002, "This label does not exist.", "Label does not exist [LabelID: 38]"},
      {MakeErr<ErrUserHasNoAccessToLabel>(39, 40), 403, 8003, "You don't have access to this label.",
       "The user does not have access to this label [LabelID: 39, UserID: 40]"},
      {MakeErr<ErrInvalidRight>(static_cast<Right>(5)), 400, 9001, "The right is invalid.", " right invalid [Right: 5]"},
  };
  return cases;
}

TEST(ErrorCatalogue, StatusCodeMessageAndLogTextPerType) {
  // Collects the codes that the errors really answer with, not those written in the table, to find
  // two types sharing one.
  std::set<int> codes;
  for (const auto& c : Catalogue()) {
    const auto* p = web::AsHTTPErrorProcessor(c.err);
    // A null processor means that the error has no HTTP form. The test must stop here, since p is
    // dereferenced next; the rows after it then go unchecked.
    ASSERT_NE(p, nullptr) << c.log;
    web::HTTPError h = p->HTTPError();
    EXPECT_EQ(h.HTTPCode, c.status) << c.log;
    EXPECT_EQ(h.Code, c.code) << c.log;
    EXPECT_EQ(h.Message, c.message) << c.log;
    // Compared as a whole, so punctuation and spaces count, such as the space that starts the text
    // for the invalid right.
    EXPECT_EQ(c.err->Message(), c.log);
    codes.insert(h.Code);
  }
  // The table has 35 rows and a set drops duplicates, so 35 entries mean that no two types answer
  // with the same code. If two shared one, the size would be 34.
  EXPECT_EQ(codes.size(), 35u);
  // Declared for completeness; no type answers with them.
  EXPECT_FALSE(codes.count(ErrCodeNoPasswordResetToken));
  EXPECT_FALSE(codes.count(ErrCodeIDCannotBeZero));
}

TEST(ErrorCatalogue, IdentifiersNeverReachTheClient) {
  // The temporary error lives until the end of the full expression, and auto stores the result as
  // a value, so a and b can be used after their errors are gone.
  auto a = web::AsHTTPErrorProcessor(MakeErr<ErrListDoesNotExist>(5))->HTTPError();
  auto b = web::AsHTTPErrorProcessor(MakeErr<ErrListDoesNotExist>(9))->HTTPError();
  // Ids 5 and 9 would make the answers differ if either reached the body.
  EXPECT_EQ(a.ToJSON(), b.ToJSON());
  // The body holds just the code and the message; the 404 status is not part of it.
  EXPECT_EQ(a.ToJSON().dump(), R"({"code":3001,"message":"This list does not exist."})");
  auto tok = MakeErr<ErrInvalidPasswordResetToken>("secret-token");
  // npos means that the token was not found. The check searches for the token itself, so it holds
  // whatever wording surrounds it.
  EXPECT_EQ(web::AsHTTPErrorProcessor(tok)->HTTPError().Message.find("secret-token"), std::string::npos);
  EXPECT_EQ(tok->Message().find("secret-token"), std::string::npos) << "nor the log";
}

TEST(ErrorCatalogue, TypeTestsTellKindsApart) {
  // The three typed errors carry the same first id, 1, so only their types can tell them apart.
  auto user = MakeErr<ErrUserDoesNotExist>(1);
  auto ns = MakeErr<ErrNamespaceDoesNotExist>(1);
  auto access = MakeErr<ErrUserDoesNotHaveAccessToNamespace>(1, 2);
  // An error with text alone and no catalogue type, as a failing database might give.
  auto plain = web::MakeError("db down");
  EXPECT_TRUE(IsErrUserDoesNotExist(user));
  EXPECT_FALSE(IsErrUserDoesNotExist(ns));
  EXPECT_FALSE(IsErrUserDoesNotExist(plain));
  // Null stands for success in these models, so a type test accepts it and answers false; callers
  // can pass a result on without testing it first.
  EXPECT_FALSE(IsErrUserDoesNotExist(nullptr));
  EXPECT_TRUE(IsErrNamespaceDoesNotExist(ns));
  EXPECT_FALSE(IsErrNamespaceDoesNotExist(access));
  EXPECT_TRUE(IsErrUserDoesNotHaveAccessToNamespace(access));
  // As gives a typed pointer, or null for another type, so it is tested before the field is read.
  // The value 2 is the second constructor argument, the user; the namespace is 1.
  ASSERT_NE(As<ErrUserDoesNotHaveAccessToNamespace>(access), nullptr);
  EXPECT_EQ(As<ErrUserDoesNotHaveAccessToNamespace>(access)->UserID, 2);
  // A plain error has no client form at all, so code that turns errors into answers has to handle
  // null here.
  EXPECT_EQ(web::AsHTTPErrorProcessor(plain), nullptr);
}

TEST(ValidationHTTPError, IsAnsweredByTheHandlerNotByItself) {
  // Each string names a field and the rule it broke; the list is handed on to the client as it
  // stands.
  auto err = NewInvalidData({"username: required", "email: email"});
  // Unlike the types in the table, this error gives no processor, so it has to be recognised by
  // its type, as the As call below does.
  EXPECT_EQ(web::AsHTTPErrorProcessor(err), nullptr);
  EXPECT_EQ(err->Message(), "Struct is invalid. Invalid Data");
  // The pointer refers to the object held by err, so err must outlive its use.
  const auto* v = As<ValidationHTTPError>(err);
  ASSERT_NE(v, nullptr);
  // No status is set in the error itself, so code that sends v->HTTPError.HTTPCode unchanged would
  // send 0; the status has to be chosen where the answer is made.
  EXPECT_EQ(v->HTTPError.HTTPCode, 0);
  // The fields keep the order in which they were given, and the body again leaves out the status.
  EXPECT_EQ(v->ToJSON().dump(),
            R"({"code":2002,"message":"Invalid Data","invalid_fields":["username: required","email: email"]})");
  // The log text is a fixed opening followed by the given text, so "x" ends up after "Struct is
  // invalid. "; NewInvalidData above supplies "Invalid Data" in that place.
  EXPECT_EQ(ErrInvalidData("x").Message(), "Struct is invalid. x");
}

}  // namespace
}  // namespace tarvolo::models
