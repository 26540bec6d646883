// The typed errors of the domain model. Each type holds only the identifiers of what its
// failure concerns; Message() gives the log text (identifiers included) and HTTPError() a record
// that is fixed per type, so identifiers never reach a client.
//
// Make one with MakeErr<ErrListDoesNotExist>(id) (fields in declaration order) and test the
// kind with Is<ErrListDoesNotExist>(err) or As<...>(err) for the fields. Values are immutable
// and safe to share between threads.
#pragma once

#include "models/right.h"
#include "web/web.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarvolo::models {

// Users and login
inline constexpr int ErrorCodeUsernameExists = 1001;
inline constexpr int ErrorCodeUserEmailExists = 1002;
inline constexpr int ErrCodeNoUsernamePassword = 1004;
inline constexpr int ErrCodeUserDoesNotExist = 1005;
inline constexpr int ErrCodeCouldNotGetUserID = 1006;
inline constexpr int ErrCodeNoPasswordResetToken = 1008;  // declared; nothing raises it
inline constexpr int ErrCodeInvalidPasswordResetToken = 1009;
inline constexpr int ErrCodeInvalidEmailConfirmToken = 1010;
inline constexpr int ErrCodeWrongUsernameOrPassword = 1011;
inline constexpr int ErrCodeEmailNotConfirmed = 1012;
// Request data
inline constexpr int ErrCodeIDCannotBeZero = 2001;  // declared; nothing raises it
inline constexpr int ErrCodeInvalidData = 2002;
// Lists
inline constexpr int ErrCodeListDoesNotExist = 3001;
inline constexpr int ErrCodeNeedToHaveListReadAccess = 3004;
inline constexpr int ErrCodeListTitleCannotBeEmpty = 3005;
// Tasks
inline constexpr int ErrCodeListTaskCannotBeEmpty = 4001;
inline constexpr int ErrCodeListTaskDoesNotExist = 4002;
inline constexpr int ErrCodeBulkTasksMustBeInSameList = 4003;
inline constexpr int ErrCodeBulkTasksNeedAtLeastOne = 4004;
inline constexpr int ErrCodeNoRightToSeeTask = 4005;
// Namespaces
inline constexpr int ErrCodeNamespaceDoesNotExist = 5001;
inline constexpr int ErrCodeUserDoesNotHaveAccessToNamespace = 5003;
inline constexpr int ErrCodeNamespaceNameCannotBeEmpty = 5006;
inline constexpr int ErrCodeNeedToHaveNamespaceReadAccess = 5009;
inline constexpr int ErrCodeTeamDoesNotHaveAccessToNamespace = 5010;
inline constexpr int ErrCodeUserAlreadyHasNamespaceAccess = 5011;
// Teams and team shares
inline constexpr int ErrCodeTeamNameCannotBeEmpty = 6001;
inline constexpr int ErrCodeTeamDoesNotExist = 6002;
inline constexpr int ErrCodeTeamAlreadyHasAccess = 6004;
inline constexpr int ErrCodeUserIsMemberOfTeam = 6005;
inline constexpr int ErrCodeCannotDeleteLastTeamMember = 6006;
inline constexpr int ErrCodeTeamDoesNotHaveAccessToList = 6007;
// User shares of lists
inline constexpr int ErrCodeUserAlreadyHasAccess = 7002;
inline constexpr int ErrCodeUserDoesNotHaveAccessToList = 7003;
// Labels
inline constexpr int ErrCodeLabelIsAlreadyOnTask = 8001;
inline constexpr int ErrCodeLabelDoesNotExist = 8002;
inline constexpr int ErrCodeUserHasNoAccessToLabel = 8003;
// Rights
inline constexpr int ErrCodeInvalidRight = 9001;

// Common base of the typed errors: a log text and a client record.
class TypedError : public web::Error, public web::HTTPErrorProcessor {};

// Declares a typed error with no fields.
#define TARVOLO_ERR0(Name)                               \
  struct Name final : TypedError {                       \
    std::string Message() const override;                \
    web::HTTPError HTTPError() const override;           \
  }
// ... with one field.
#define TARVOLO_ERR1(Name, T1, F1)                       \
  struct Name final : TypedError {                       \
    T1 F1{};                                             \
    Name() = default;                                    \
    explicit Name(T1 f1) : F1(std::move(f1)) {}          \
    std::string Message() const override;                \
    web::HTTPError HTTPError() const override;           \
  }
// ... with two fields, in declaration order.
#define TARVOLO_ERR2(Name, T1, F1, T2, F2)                                 \
  struct Name final : TypedError {                                         \
    T1 F1{};                                                               \
    T2 F2{};                                                               \
    Name() = default;                                                      \
    Name(T1 f1, T2 f2) : F1(std::move(f1)), F2(std::move(f2)) {}           \
    std::string Message() const override;                                  \
    web::HTTPError HTTPError() const override;                             \
  }

TARVOLO_ERR2(ErrUsernameExists, int64_t, UserID, std::string, Username);
TARVOLO_ERR2(ErrUserEmailExists, int64_t, UserID, std::string, Email);
TARVOLO_ERR0(ErrNoUsernamePassword);
TARVOLO_ERR1(ErrUserDoesNotExist, int64_t, UserID);
TARVOLO_ERR0(ErrCouldNotGetUserID);
TARVOLO_ERR1(ErrInvalidPasswordResetToken, std::string, Token);
TARVOLO_ERR1(ErrInvalidEmailConfirmToken, std::string, Token);
TARVOLO_ERR0(ErrWrongUsernameOrPassword);
TARVOLO_ERR1(ErrEmailNotConfirmed, int64_t, UserID);

TARVOLO_ERR1(ErrListDoesNotExist, int64_t, ID);
TARVOLO_ERR2(ErrNeedToHaveListReadAccess, int64_t, ListID, int64_t, UserID);
TARVOLO_ERR0(ErrListTitleCannotBeEmpty);

TARVOLO_ERR0(ErrListTaskCannotBeEmpty);
TARVOLO_ERR1(ErrListTaskDoesNotExist, int64_t, ID);
TARVOLO_ERR2(ErrBulkTasksMustBeInSameList, int64_t, ShouldBeID, int64_t, IsID);
TARVOLO_ERR0(ErrBulkTasksNeedAtLeastOne);
TARVOLO_ERR2(ErrNoRightToSeeTask, int64_t, TaskID, int64_t, UserID);

TARVOLO_ERR1(ErrNamespaceDoesNotExist, int64_t, ID);
TARVOLO_ERR2(ErrUserDoesNotHaveAccessToNamespace, int64_t, NamespaceID, int64_t, UserID);
TARVOLO_ERR2(ErrNamespaceNameCannotBeEmpty, int64_t, NamespaceID, int64_t, UserID);
TARVOLO_ERR2(ErrNeedToHaveNamespaceReadAccess, int64_t, NamespaceID, int64_t, UserID);
TARVOLO_ERR2(ErrTeamDoesNotHaveAccessToNamespace, int64_t, NamespaceID, int64_t, TeamID);
TARVOLO_ERR2(ErrUserAlreadyHasNamespaceAccess, int64_t, UserID, int64_t, NamespaceID);

TARVOLO_ERR1(ErrTeamNameCannotBeEmpty, int64_t, TeamID);
TARVOLO_ERR1(ErrTeamDoesNotExist, int64_t, TeamID);
// ID is the list or the namespace the team already reaches.
TARVOLO_ERR2(ErrTeamAlreadyHasAccess, int64_t, TeamID, int64_t, ID);
TARVOLO_ERR2(ErrUserIsMemberOfTeam, int64_t, TeamID, int64_t, UserID);
TARVOLO_ERR2(ErrCannotDeleteLastTeamMember, int64_t, TeamID, int64_t, UserID);
TARVOLO_ERR2(ErrTeamDoesNotHaveAccessToList, int64_t, ListID, int64_t, TeamID);

TARVOLO_ERR2(ErrUserAlreadyHasAccess, int64_t, UserID, int64_t, ListID);
TARVOLO_ERR2(ErrUserDoesNotHaveAccessToList, int64_t, ListID, int64_t, UserID);

TARVOLO_ERR2(ErrLabelIsAlreadyOnTask, int64_t, LabelID, int64_t, TaskID);
TARVOLO_ERR1(ErrLabelDoesNotExist, int64_t, LabelID);
TARVOLO_ERR2(ErrUserHasNoAccessToLabel, int64_t, LabelID, int64_t, UserID);

TARVOLO_ERR1(ErrInvalidRight, models::Right, Right);

#undef TARVOLO_ERR0
#undef TARVOLO_ERR1
#undef TARVOLO_ERR2

// The text inside a validation error's log line. Not an HTTPErrorProcessor.
struct ErrInvalidData final : web::Error {
  std::string Text;
  explicit ErrInvalidData(std::string t = "") : Text(std::move(t)) {}
  std::string Message() const override;
};

// A request that failed validation: the handler answers it with 400 itself, so it is not an
// HTTPErrorProcessor. HTTPError.HTTPCode is never written; JSON is code, message, invalid_fields.
struct ValidationHTTPError final : web::Error {
  web::HTTPError HTTPError;
  std::vector<std::string> InvalidFields;

  ValidationHTTPError() = default;
  ValidationHTTPError(web::HTTPError e, std::vector<std::string> fields)
      : HTTPError(std::move(e)), InvalidFields(std::move(fields)) {}
  // "Struct is invalid. <message>"
  std::string Message() const override;
  nlohmann::ordered_json ToJSON() const;
};

// The validation error of the request validation: code 2002, "Invalid Data", one entry per field.
web::ErrorPtr NewInvalidData(std::vector<std::string> invalid_fields);

template <class E, class... A>
web::ErrorPtr MakeErr(A&&... a) {
  return std::make_shared<const E>(std::forward<A>(a)...);
}

// The error as type E, or null when it is another kind (or no error).
template <class E>
const E* As(const web::ErrorPtr& err) {
  return dynamic_cast<const E*>(err.get());
}
template <class E>
bool Is(const web::ErrorPtr& err) {
  return As<E>(err) != nullptr;
}

inline bool IsErrUserDoesNotExist(const web::ErrorPtr& err) { return Is<ErrUserDoesNotExist>(err); }
inline bool IsErrNamespaceDoesNotExist(const web::ErrorPtr& err) { return Is<ErrNamespaceDoesNotExist>(err); }
inline bool IsErrUserDoesNotHaveAccessToNamespace(const web::ErrorPtr& err) {
  return Is<ErrUserDoesNotHaveAccessToNamespace>(err);
}

}  // namespace tarvolo::models
