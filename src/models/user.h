// The account record; also the caller of every operation (models/operation.h), so it sits below every area.
#pragma once

#include <cstdint>
#include <string>

#include "db/descriptor.h"

namespace tarvolo::models {

// Table `users`. Its e-mail address never leaves the server: AfterLoad empties it after every
// read (embedded users included) and JSON out always writes "email" as "". Reads that need the
// stored address (login, password reset) read with hooks off (db::Query::hooks).
struct User : db::Record {
  int64_t ID = 0;
  std::string Username;
  std::string Password;  // the bcrypt hash
  std::string Email;
  bool IsActive = false;
  std::string PasswordResetToken;
  std::string EmailConfirmToken;
  int64_t Created = 0;
  int64_t Updated = 0;

  TARVOLO_RECORD()
  void AfterLoad() override { Email.clear(); }
};

}  // namespace tarvolo::models
