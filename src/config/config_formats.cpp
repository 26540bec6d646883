// The structured formats: every nested map becomes a section of dotted, lower-case keys.
#include <toml++/toml.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <sstream>

#include "config/config_internal.h"

namespace tarvolo::config::internal {
namespace {

// Joins prefix and name with a dot and lowers the whole result, so prefix "db" and name "Host"
// give "db.host". An empty prefix marks the top level and adds no dot.
std::string Key(const std::string& prefix, std::string_view name) {
  std::string k = prefix.empty() ? std::string(name) : prefix + "." + std::string(name);
  std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return std::tolower(c); });
  return k;
}

// Recurses into objects with the joined key as the new prefix; other values become one entry each.
// A null writes no entry. Names that differ only in case share one key, and the one visited last
// wins.
void FlattenJson(const nlohmann::json& j, const std::string& prefix, Values& out) {
  for (const auto& [name, v] : j.items()) {
    std::string k = Key(prefix, name);
    if (v.is_object()) {
      FlattenJson(v, k, out);
    } else if (v.is_string()) {
      out[k] = v.get<std::string>();
    } else if (!v.is_null()) {
      // dump() gives JSON text: 8080 becomes "8080" and an array stays in brackets. Strings are
      // taken out above because dump() would put quotes around them.
      out[k] = v.dump();
    }
  }
}

void FlattenToml(const toml::table& t, const std::string& prefix, Values& out) {
  for (const auto& [name, node] : t) {
    std::string k = Key(prefix, name.str());
    if (const auto* sub = node.as_table()) {
      FlattenToml(*sub, k, out);
    } else if (const auto* s = node.as_string()) {
      out[k] = s->get();
    } else if (const auto* b = node.as_boolean()) {
      out[k] = b->get() ? "true" : "false";
    } else {
      // Numbers, dates and arrays are printed in TOML syntax. visit() hands over the concrete node
      // type that the stream operator needs.
      std::ostringstream text;
      node.visit([&](const auto& n) { text << n; });
      out[k] = text.str();
    }
  }
}

void FlattenYaml(const YAML::Node& node, const std::string& prefix, Values& out) {
  for (const auto& item : node) {
    std::string k = Key(prefix, item.first.as<std::string>());
    const YAML::Node& v = item.second;
    if (v.IsMap()) {
      FlattenYaml(v, k, out);
    } else if (v.IsScalar()) {
      // Scalar() is the text as written, so yes stays "yes" and 010 stays "010"; no YAML typing is
      // applied.
      out[k] = v.Scalar();
    } else if (v.IsSequence()) {
      YAML::Emitter e;
      e << YAML::Flow << v;
      out[k] = e.c_str();
    }
  }
}

}  // namespace

std::optional<std::string> ParseText(std::string_view extension, const std::string& text, Values& out) {
  std::string ext(extension);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  // Filled apart from `out`, which is assigned only after the whole text has parsed. A text that
  // fails halfway therefore leaves the caller's values untouched.
  Values values;
  try {
    if (ext == "json") {
      auto j = nlohmann::json::parse(text);
      if (!j.is_object()) return "the top level is not an object";
      FlattenJson(j, "", values);
    } else if (ext == "toml") {
      FlattenToml(toml::parse(text), "", values);
    } else if (ext == "yaml" || ext == "yml") {
      YAML::Node root = YAML::Load(text);
      if (root.IsNull()) {
        // an empty document sets nothing
      } else if (!root.IsMap()) {
        return "the top level is not a map";
      } else {
        FlattenYaml(root, "", values);
      }
    } else if (ext == "properties" || ext == "props" || ext == "prop") {
      if (auto err = ParseProperties(text, values)) return err;
    } else if (ext == "hcl") {
      if (auto err = ParseHcl(text, values)) return err;
    } else {
      return "unsupported config type " + ext;
    }
  } catch (const toml::parse_error& e) {
    // This handler must stand before the one for std::exception, which would also match but give
    // no position.
    std::ostringstream msg;
    msg << e.description() << " (line " << e.source().begin.line << ", column " << e.source().begin.column << ")";
    return msg.str();
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  out = std::move(values);
  return std::nullopt;
}

}  // namespace tarvolo::config::internal
