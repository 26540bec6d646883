/*
 * Describes Message as a single text field, named "message" in JSON and without a column.
 */
#include "models/message.h"

namespace tarvolo::models {

const db::Descriptor& Message::Desc() {
  using db::F;
  static const db::Descriptor d = db::MakeDescriptor<Message>("Message", "", {
      F("Message", &Message::Text).Json("message").NoColumn(),
  });
  return d;
}

}  // namespace tarvolo::models
