// The parameter binder: method, content type, path parameters, query and body all fuzzed, into
// the records the routes bind.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "handler/binder.h"
#include "models/accounts/user_register.h"
#include "models/labels/label.h"
#include "models/lists/list.h"
#include "models/tasks/assignees.h"
#include "models/tasks/task_bulk.h"

using namespace tarvolo;

// Builds one request from the input and binds it twice: ParamBinder fills a record of one of five
// types, then BindBody fills a second record of the same type. The return values are dropped, so
// an input passes when the calls come back without crashing. The order of the draws gives each
// input its meaning, and changing it makes saved inputs stand for other requests.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kMethods[] = {"GET", "PUT", "POST", "DELETE", "HEAD", "PATCH"};
  static const char* const kTypes[] = {"application/json", "APPLICATION/JSON; charset=utf-8",
                                       "application/x-www-form-urlencoded", "multipart/form-data; boundary=b",
                                       "text/plain", ""};
  static const char* const kParams[] = {"list", "listtask", "label", "namespace", "id", "task"};
  FuzzedDataProvider in(data, size);
  // Both bounds are inclusive: 0 to 5 covers the six entries, so a longer table needs a higher
  // bound.
  std::string method = kMethods[in.ConsumeIntegralInRange<int>(0, 5)];
  std::string type = kTypes[in.ConsumeIntegralInRange<int>(0, 5)];
  int which = in.ConsumeIntegralInRange<int>(0, 4);
  std::vector<std::pair<std::string, std::string>> params;
  // The count is drawn once, on entry. A name may come up twice with different values.
  for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0; --n) {
    params.emplace_back(kParams[in.ConsumeIntegralInRange<int>(0, 5)], in.ConsumeRandomLengthString(24));
  }
  std::string query = in.ConsumeRandomLengthString(128);
  // Takes whatever is left, so it has to be the last draw.
  std::string body = in.ConsumeRemainingBytesAsString();

  routes::Headers headers;
  // An empty type leaves the header out altogether instead of sending it blank.
  if (!type.empty()) headers.emplace_back("Content-Type", type);
  routes::Request req(method, "/api/v1/x?" + query, std::move(headers), body, "127.0.0.1");
  req.SetParams(std::move(params));

  std::unique_ptr<db::Record> rec;
  switch (which) {
    case 0: rec = std::make_unique<models::ListTask>(); break;
    case 1: rec = std::make_unique<models::BulkTask>(); break;
    case 2: rec = std::make_unique<models::List>(); break;
    case 3: rec = std::make_unique<models::BulkAssignees>(); break;
    default: rec = std::make_unique<models::APIUserPassword>(); break;
  }
  (void)handler::ParamBinder(*rec, req);
  // ParamBinder may already have written to rec, so the body gets an untouched record.
  auto fresh = rec->Describe().make();
  (void)handler::BindBody(*fresh, req, handler::Forms::Taken);
  int64_t n = 0;
  (void)handler::ParseDecimal(query, n);
  return 0;
}
