// Pieces of the logger that tests look at directly. Not for other modules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvolo::log::internal {

// "models" for ".../src/models/user.cpp": the last directory component of a source path.
std::string ShortModuleName(std::string_view file_name);
// "CreateUser" for "void tarvolo::models::CreateUser(const User&)": the unqualified name from
// g++'s function_name(), without return type, parameters, qualifiers or template arguments.
// Inside a lambda it is the name of the enclosing function.
std::string ShortFunctionName(std::string_view pretty);
// Back to the state at process start: initial form, sequence counter at 0.
void ResetLogger();

}  // namespace tarvolo::log::internal
