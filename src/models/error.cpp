/*
 * Gives the typed errors their two outputs: a fixed record for the client and a log text with the
 * identifiers. For the types declared through the header's macros, a table of TARVOLO_ERR_DEF
 * lines generates both methods, so a new type needs a declaration there, a code constant and a
 * line here. Validation failures stand outside the table because they are not HTTPErrorProcessors.
 * NewInvalidData builds them as ValidationHTTPError, which carries its record and the field names
 * as data and borrows ErrInvalidData for the log text.
 */
#include "models/error.h"

#include <fmt/format.h>

namespace tarvolo::models {

namespace {
// Submitted tokens are secrets (often a mistyped valid one): the log only says one was given.
std::string Redacted(const std::string& token) { return token.empty() ? "" : " [Token: <redacted>]"; }
}  // namespace

// One line per type: status, code, client message, then the log text with its fields.
#define TARVOLO_ERR_DEF(Name, Status, Code, Client, ...)                                  \
  web::HTTPError Name::HTTPError() const { return web::HTTPError{Status, Code, Client}; } \
  std::string Name::Message() const { return fmt::format(__VA_ARGS__); }

// The arguments up to the client message become HTTPError(); the rest go to fmt::format in
// Message(). They are pasted into member functions, so UserID and Username here are the fields of
// the error itself. MakeErr<ErrUsernameExists>(7, "demo") gives the client status 400, code 1001
// and the fixed sentence, while the log reads "User with that username already exists [user id: 7,
// username: demo]". Placeholders are filled by position, so the arguments must follow the order in
// the text, whatever the order of declaration. Texts without fields are format strings too: a
// literal brace must be doubled.
TARVOLO_ERR_DEF(ErrUsernameExists, 400, ErrorCodeUsernameExists, "A user with this username already exists.",
                "User with that username already exists [user id: {}, username: {}]", UserID, Username)
TARVOLO_ERR_DEF(ErrUserEmailExists, 400, ErrorCodeUserEmailExists, "A user with this email address already exists.",
                "User with that email already exists [user id: {}, email: {}]", UserID, Email)
TARVOLO_ERR_DEF(ErrNoUsernamePassword, 400, ErrCodeNoUsernamePassword, "Please specify a username and a password.",
                "No username and password provided")
TARVOLO_ERR_DEF(ErrUserDoesNotExist, 404, ErrCodeUserDoesNotExist, "The user does not exist.",
                "User does not exist [user id: {}]", UserID)
TARVOLO_ERR_DEF(ErrCouldNotGetUserID, 400, ErrCodeCouldNotGetUserID, "Could not get user id.",
                "Could not get user ID")
TARVOLO_ERR_DEF(ErrInvalidPasswordResetToken, 412, ErrCodeInvalidPasswordResetToken,
                "Invalid token to reset a user's password.", "Invalid token to reset a password{}", Redacted(Token))
TARVOLO_ERR_DEF(ErrInvalidEmailConfirmToken, 412, ErrCodeInvalidEmailConfirmToken, "Invalid email confirm token.",
                "Invalid email confirm token{}", Redacted(Token))
TARVOLO_ERR_DEF(ErrWrongUsernameOrPassword, 412, ErrCodeWrongUsernameOrPassword, "Wrong username or password.",
                "Wrong username or password")
TARVOLO_ERR_DEF(ErrEmailNotConfirmed, 412, ErrCodeEmailNotConfirmed, "Please confirm your email address.",
                "Email is not confirmed [UserID: {}]", UserID)

TARVOLO_ERR_DEF(ErrListDoesNotExist, 404, ErrCodeListDoesNotExist, "This list does not exist.",
                "List does not exist [ID: {}]", ID)
TARVOLO_ERR_DEF(ErrNeedToHaveListReadAccess, 403, ErrCodeNeedToHaveListReadAccess,
                "You need to have read access to this list.",
                "User needs to have read access to that list [ListID: {}, UserID: {}]", ListID, UserID)
TARVOLO_ERR_DEF(ErrListTitleCannotBeEmpty, 400, ErrCodeListTitleCannotBeEmpty,
                "You must provide at least a list title.", "List title cannot be empty.")

TARVOLO_ERR_DEF(ErrListTaskCannotBeEmpty, 400, ErrCodeListTaskCannotBeEmpty,
                "You must provide at least a list task text.", "List task text cannot be empty.")
TARVOLO_ERR_DEF(ErrListTaskDoesNotExist, 404, ErrCodeListTaskDoesNotExist, "This list task does not exist",
                "List task does not exist. [ID: {}]", ID)
TARVOLO_ERR_DEF(ErrBulkTasksMustBeInSameList, 400, ErrCodeBulkTasksMustBeInSameList,
                "All tasks must be in the same list.",
                "All bulk editing tasks must be in the same list. [Should be: {}, is: {}]", ShouldBeID, IsID)
TARVOLO_ERR_DEF(ErrBulkTasksNeedAtLeastOne, 400, ErrCodeBulkTasksNeedAtLeastOne,
                "Need at least one tasks to do bulk editing.", "Need at least one task when bulk editing tasks")
TARVOLO_ERR_DEF(ErrNoRightToSeeTask, 403, ErrCodeNoRightToSeeTask, "You don't have the right to see this task.",
                "User does not have the right to see the task [TaskID: {}, UserID: {}]", TaskID, UserID)

TARVOLO_ERR_DEF(ErrNamespaceDoesNotExist, 404, ErrCodeNamespaceDoesNotExist, "Namespace not found.",
                "Namespace does not exist [ID: {}]", ID)
TARVOLO_ERR_DEF(ErrUserDoesNotHaveAccessToNamespace, 403, ErrCodeUserDoesNotHaveAccessToNamespace,
                "This user does not have access to the namespace.",
                "User does not have access to the namespace [NamespaceID: {}, UserID: {}]", NamespaceID, UserID)
TARVOLO_ERR_DEF(ErrNamespaceNameCannotBeEmpty, 400, ErrCodeNamespaceNameCannotBeEmpty,
                "The namespace name cannot be empty.",
                "Namespace name cannot be empty [NamespaceID: {}, UserID: {}]", NamespaceID, UserID)
TARVOLO_ERR_DEF(ErrNeedToHaveNamespaceReadAccess, 403, ErrCodeNeedToHaveNamespaceReadAccess,
                "You need to have namespace read access to do this.",
                "User does not have access to that namespace [NamespaceID: {}, UserID: {}]", NamespaceID, UserID)
TARVOLO_ERR_DEF(ErrTeamDoesNotHaveAccessToNamespace, 403, ErrCodeTeamDoesNotHaveAccessToNamespace,
                "You need to have access to this namespace to do this.",
                "Team does not have access to that namespace [NamespaceID: {}, TeamID: {}]", NamespaceID, TeamID)
TARVOLO_ERR_DEF(ErrUserAlreadyHasNamespaceAccess, 409, ErrCodeUserAlreadyHasNamespaceAccess,
                "This user already has access to this namespace.",
                "User already has access to that namespace. [User ID: {}, Namespace ID: {}]", UserID, NamespaceID)

TARVOLO_ERR_DEF(ErrTeamNameCannotBeEmpty, 400, ErrCodeTeamNameCannotBeEmpty, "The team name cannot be empty",
                "Team name cannot be empty [Team ID: {}]", TeamID)
TARVOLO_ERR_DEF(ErrTeamDoesNotExist, 404, ErrCodeTeamDoesNotExist, "This team does not exist.",
                "Team does not exist [Team ID: {}]", TeamID)
TARVOLO_ERR_DEF(ErrTeamAlreadyHasAccess, 409, ErrCodeTeamAlreadyHasAccess, "This team already has access.",
                "Team already has access. [Team ID: {}, ID: {}]", TeamID, ID)
TARVOLO_ERR_DEF(ErrUserIsMemberOfTeam, 409, ErrCodeUserIsMemberOfTeam, "This user is already a member of that team.",
                "User is already a member of that team. [Team ID: {}, User ID: {}]", TeamID, UserID)
TARVOLO_ERR_DEF(ErrCannotDeleteLastTeamMember, 400, ErrCodeCannotDeleteLastTeamMember,
                "You cannot delete the last member of a team.",
                "Cannot delete last team member. [Team ID: {}, User ID: {}]", TeamID, UserID)
TARVOLO_ERR_DEF(ErrTeamDoesNotHaveAccessToList, 403, ErrCodeTeamDoesNotHaveAccessToList,
                "This team does not have access to the list.",
                "Team does not have access to the list [ListID: {}, TeamID: {}]", ListID, TeamID)

TARVOLO_ERR_DEF(ErrUserAlreadyHasAccess, 409, ErrCodeUserAlreadyHasAccess, "This user already has access to this list.",
                "User already has access to that list. [User ID: {}, List ID: {}]", UserID, ListID)
TARVOLO_ERR_DEF(ErrUserDoesNotHaveAccessToList, 403, ErrCodeUserDoesNotHaveAccessToList,
                "This user does not have access to the list.",
                "User does not have access to the list [ListID: {}, UserID: {}]", ListID, UserID)

// The only log text whose fields are not in declaration order: the task comes first.
TARVOLO_ERR_DEF(ErrLabelIsAlreadyOnTask, 400, ErrCodeLabelIsAlreadyOnTask, "This label already exists on the task.",
                "Label already exists on task [TaskID: {}, LabelID: {}]", TaskID, LabelID)
TARVOLO_ERR_DEF(ErrLabelDoesNotExist, 404, ErrCodeLabelDoesNotExist, "This label does not exist.",
                "Label does not exist [LabelID: {}]", LabelID)
TARVOLO_ERR_DEF(ErrUserHasNoAccessToLabel, 403, ErrCodeUserHasNoAccessToLabel, "You don't have access to this label.",
                "The user does not have access to this label [LabelID: {}, UserID: {}]", LabelID, UserID)

TARVOLO_ERR_DEF(ErrInvalidRight, 400, ErrCodeInvalidRight, "The right is invalid.", " right invalid [Right: {}]",
                static_cast<int64_t>(Right))

#undef TARVOLO_ERR_DEF

std::string ErrInvalidData::Message() const { return "Struct is invalid. " + Text; }

// HTTPError is a data member in this type, not a method as in the typed errors. The temporary
// ErrInvalidData supplies the prefix, so the wording stays in one place: a record with the message
// "Invalid Data" gives "Struct is invalid. Invalid Data". The names of the invalid fields are not
// part of this text; they leave only through ToJSON().
std::string ValidationHTTPError::Message() const { return ErrInvalidData(HTTPError.Message).Message(); }

// Extends the JSON of the record instead of building its own, so code and message keep the form
// they have for other errors.
nlohmann::ordered_json ValidationHTTPError::ToJSON() const {
  nlohmann::ordered_json j = HTTPError.ToJSON();
  // ordered_json keeps the order of insertion, so this key comes after those of the record.
  // Without field names it is still written, as an empty array.
  j["invalid_fields"] = InvalidFields;
  return j;
}

// The list is taken by value and moved on into the error, so a caller that passes a temporary or
// moves its vector pays for no copy of the strings.
web::ErrorPtr NewInvalidData(std::vector<std::string> invalid_fields) {
  // The 0 fills the status of the record and is not the answer's status. The object is a
  // ValidationHTTPError: As<ValidationHTTPError> reaches the field names, while Is<ErrInvalidData>
  // is false for it, because that type serves only as a helper for the text and is no base class.
  // Like the errors from MakeErr it is created const, so it cannot be changed after this point.
  return std::make_shared<const ValidationHTTPError>(web::HTTPError{0, ErrCodeInvalidData, "Invalid Data"},
                                                     std::move(invalid_fields));
}

}  // namespace tarvolo::models
