// JSON decoding of every record: the stored ones and the request bodies. Whatever decodes must
// encode again and read back without error.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "db/json.h"
#include "models/accounts/user_credentials.h"
#include "models/accounts/user_email_confirm.h"
#include "models/accounts/user_password.h"
#include "models/accounts/user_register.h"
#include "models/tables/tables.h"
#include "models/tasks/assignees.h"
#include "models/tasks/task_bulk.h"

using namespace tarvolo;

// Decodes the same text into each kind of record and, where that succeeds, encodes the result and
// decodes it again. The list built here holds prototypes: they are asked only for their
// description, whose make() supplies the records that are filled. An error on the second decode
// aborts, while one on the first just means that the text does not fit that kind.
static std::vector<std::unique_ptr<db::Record>> AllRecords() {
  auto all = models::GetTables();
  // Each lambda has a type of its own; the unary plus turns it into a plain function pointer, so
  // the braced list has one element type and the loop can deduce it.
  for (auto make : {+[]() -> std::unique_ptr<db::Record> { return std::make_unique<models::UserLogin>(); },
                    +[]() -> std::unique_ptr<db::Record> { return std::make_unique<models::EmailConfirm>(); },
                    +[]() -> std::unique_ptr<db::Record> { return std::make_unique<models::APIUserPassword>(); },
                    +[]() -> std::unique_ptr<db::Record> { return std::make_unique<models::PasswordReset>(); },
                    +[]() -> std::unique_ptr<db::Record> { return std::make_unique<models::PasswordTokenRequest>(); },
                    +[]() -> std::unique_ptr<db::Record> { return std::make_unique<models::BulkTask>(); },
                    +[]() -> std::unique_ptr<db::Record> { return std::make_unique<models::BulkAssignees>(); },
                    +[]() -> std::unique_ptr<db::Record> { return std::make_unique<models::LabelTaskBulk>(); },
                    +[]() -> std::unique_ptr<db::Record> { return std::make_unique<models::UserWithRight>(); },
                    +[]() -> std::unique_ptr<db::Record> { return std::make_unique<models::TeamWithRight>(); },
                    +[]() -> std::unique_ptr<db::Record> { return std::make_unique<models::NamespaceWithLists>(); }}) {
    all.push_back(make());
  }
  return all;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and reused after that; no input is decoded into these objects, so
  // nothing carries over.
  static const auto kinds = AllRecords();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& kind : kinds) {
    auto rec = kind->Describe().make();
    // A true result is an error here, so this skips to the next kind.
    if (db::FromJSONText(*rec, text)) continue;
    auto out = db::ToJSON(*rec);
    (void)db::DumpJSON(out, 2);
    // A second new record keeps values of the first decode from hiding a field that fails to read
    // back. Only the error is checked; the two records are not compared.
    auto again = kind->Describe().make();
    if (auto err = db::FromJSON(*again, nlohmann::json(out))) std::abort();
  }
  return 0;
}
