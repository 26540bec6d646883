// Rendering of the mail templates, apart from sending (for tests and previews).
#pragma once

#include "base/error.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tarvolo::mail {

struct RenderedMail {
  std::string html;
  std::string plain;
};

// Parses every "*.tmpl" in dir as one set, then renders "<name>.html.tmpl" (values HTML-escaped)
// and "<name>.plain.tmpl" (values as they are) with values (a JSON object).
web::Result<RenderedMail> RenderMailTemplates(const std::string& dir, const std::string& name,
                                              const nlohmann::json& values);

}  // namespace tarvolo::mail
