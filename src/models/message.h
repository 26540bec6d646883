// The answer record of the endpoints with handlers of their own: {"message": text}.
#pragma once

#include <string>

#include "db/descriptor.h"

namespace tarvolo::models {

struct Message : db::Record {
  std::string Text;  // declared name "Message"

  Message() = default;
  explicit Message(std::string text) : Text(std::move(text)) {}
  TARVOLO_RECORD()
};

}  // namespace tarvolo::models
