/*
 * Renders mail from mustache templates and passes the result on to SendMail. RenderMailTemplates
 * reads and parses the whole template directory on each call, converts the JSON values with ToData
 * and renders an HTML and a plain text. SendMailWithTemplate adds the common values and sends both
 * texts as one multipart mail; an error on the way is logged and ends the attempt.
 */
#include "config/config.h"
#include "log/log.h"
#include "mail/mail.h"
#include "mail/template.h"
#include "utils/random.h"

#include <kainjow/mustache.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace tarvolo::mail {
namespace {
namespace fs = std::filesystem;
using kainjow::mustache::data;
using kainjow::mustache::mustache;

// Recurses through objects and lists. Null becomes false, so its section is skipped; numbers
// become their JSON text, 42 giving "42".
data ToData(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::object: {
      data d{data::type::object};
      for (const auto& [k, v] : j.items()) d.set(k, ToData(v));
      return d;
    }
    case nlohmann::json::value_t::array: {
      data d{data::type::list};
      for (const auto& v : j) d.push_back(ToData(v));
      return d;
    }
    case nlohmann::json::value_t::string:
      return data{j.get<std::string>()};
    case nlohmann::json::value_t::boolean:
      return data{j.get<bool>()};
    case nlohmann::json::value_t::null:
      return data{false};
    default:
      return data{j.dump()};
  }
}
}  // namespace

web::Result<RenderedMail> RenderMailTemplates(const std::string& dir, const std::string& name,
                                              const nlohmann::json& values) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  // The error_code forms do not throw: a missing directory ends the loop at once and is reported
  // below as no files found.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".tmpl" || !it->is_regular_file(ec)) continue;
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Tests the input stream, not `text`: inserting an empty file sets failbit on `text` only, so
    // an empty template is accepted.
    if (!in) return web::MakeError("cannot read " + p.string());
    files[p.filename().string()] = text.str();
  }
  if (files.empty()) return web::MakeError("no template files match " + dir + "/*.tmpl");
  // The files form one set: one that does not parse fails every mail.
  std::map<std::string, mustache> set;
  for (const auto& [file, text] : files) {
    mustache m{text};
    if (!m.is_valid()) return web::MakeError(file + ": " + m.error_message());
    set.emplace(file, std::move(m));
  }
  data d = ToData(values.is_object() ? values : nlohmann::json::object());
  auto render = [&](const std::string& file, bool html) -> web::Result<std::string> {
    auto it = set.find(file);
    if (it == set.end()) return web::MakeError("template \"" + file + "\" is not defined");
    mustache& m = it->second;
    // The escape function stays set on this template object, which is harmless because the set
    // lives only for this call.
    if (!html) m.set_custom_escape([](const std::string& s) { return s; });
    std::string out = m.render(d);
    // Rendering can fail too, and the template object then carries the error, so validity is
    // checked a second time.
    if (!m.is_valid()) return web::MakeError(file + ": " + m.error_message());
    return out;
  };
  RenderedMail r;
  auto h = render(name + ".html.tmpl", true);
  if (!h.ok()) return h.err;
  auto p = render(name + ".plain.tmpl", false);
  if (!p.ok()) return p.err;
  r.html = std::move(h.value);
  r.plain = std::move(p.value);
  return r;
}

void SendMailWithTemplate(const std::string& to, const std::string& subject, const std::string& name,
                          nlohmann::json data) {
  // SendMail checks this as well; asking first avoids reading and parsing the templates for a mail
  // that would be dropped.
  if (!MailSenderRunning()) {
    log::Error("Mail \"{}\" not sent: no mail sender is running (is mailer.host set?)", name);
    return;
  }
  std::string boundary = "np" + utils::MakeRandomString(13);
  // Indexing an array or a plain value by a string key would throw, so anything but an object is
  // replaced by an empty one.
  if (!data.is_object()) data = nlohmann::json::object();
  data["Boundary"] = boundary;
  data["FrontendURL"] = config::GetString("service.frontendurl");
  auto mail = RenderMailTemplates(config::GetString("service.rootpath") + "/templates/mail", name, data);
  if (!mail.ok()) {
    log::Error("Template: {}", mail.err->Message());
    return;
  }
  Opts o;
  o.To = to;
  o.Subject = subject;
  o.Message = std::move(mail.value.plain);
  o.HTMLMessage = std::move(mail.value.html);
  o.ContentType = ContentTypeMultipart;
  o.Boundary = boundary;
  SendMail(o);
}

}  // namespace tarvolo::mail
