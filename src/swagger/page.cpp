#include "swagger/swagger.h"

namespace tarvolo::swagger {

// No web fonts: a self-hosted server should not make its readers' browsers call out.
const std::string& Page() {
  static const std::string page = [] {
    std::string p =
        "<!DOCTYPE html>\n"
        "<html lang=\"en\">\n"
        "<head>\n"
        "  <title>Tarvolo API documentation</title>\n"
        "  <meta charset=\"utf-8\"/>\n"
        "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "  <style>body { margin: 0; padding: 0; }</style>\n"
        "</head>\n"
        "<body>\n"
        "  <redoc spec-url=\"/api/v1/docs.json\"></redoc>\n"
        "  <script>\n";
    p += RedocScript();
    p += "\n  </script>\n</body>\n</html>\n";
    return p;
  }();
  return page;
}

}  // namespace tarvolo::swagger
