// The command tree and its dispatch. Parsed by hand: the order of one run (help, then the
// configuration, then the required flag, then the body) and the exact texts are ours to keep.
#include "cmd/cmd.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmd/commands.h"
#include "config/config.h"
#include "log/log.h"
#include "version.h"

namespace tarvolo::cmd {
namespace {

// Selects what Execute runs. The root and the web command share Web, so the bare program name
// starts the server.
enum class Body { Web, Migrate, MigrateList, MigrateRollback, Version, Help };

// One node of the command tree. The pointers to parent and children own nothing; the nodes live as
// members of Tree.
struct Command {
  Command(std::string u, std::string s, std::string l, Body b, bool name_flag = false)
      : use(std::move(u)), short_help(std::move(s)), long_help(std::move(l)), body(b), has_name_flag(name_flag) {}

  std::string use;  // the word typed, then any argument hint ("help [command]")
  std::string short_help;
  std::string long_help;
  Body body;
  // Decides both whether Parse accepts -n and --name and whether Execute insists on a value.
  bool has_name_flag = false;
  std::vector<const Command*> children;  // sorted by name: the order help shows them in
  const Command* parent = nullptr;

  // Without a blank, find returns npos and substr takes the whole text, so "web" stays "web" and
  // "help [command]" gives "help".
  std::string Name() const { return use.substr(0, use.find(' ')); }
  // Recurses up to the root, giving for example "tarvolo migrate list".
  std::string Path() const { return parent ? parent->Path() + " " + Name() : Name(); }
};

// Holds the commands by value and links them in its constructor. The links are addresses of
// members, so a copied or moved Tree would still point into the old one; Execute keeps a single
// static instance.
struct Tree {
  Command root{"tarvolo", "Tarvolo is the to-do app to organize your life.",
               "Tarvolo\nThe to-do app to organize your life.\n\nTarvolo is a self-hosted To-Do list application "
               "with a web app and mobile apps for all platforms.",
               Body::Web};
  Command help{"help [command]", "Help about any command",
               "Help provides help for any command in the application.\nSimply type tarvolo help [path to command] "
               "for full details.",
               Body::Help};
  Command migrate{"migrate", "Run all database migrations which didn't already run.", "", Body::Migrate};
  Command list{"list", "Show a list with all database migrations.", "", Body::MigrateList};
  Command rollback{"rollback", "Roll migrations back until a certain point.", "", Body::MigrateRollback, true};
  Command version{"version", "Print the version number of Tarvolo", "", Body::Version};
  Command web{"web", "Starts the rest api web server", "", Body::Web};

  Tree() {
    // Nothing sorts the children later, so they must be listed here in name order.
    Adopt(migrate, {&list, &rollback});
    Adopt(root, {&help, &migrate, &version, &web});
  }
  static void Adopt(Command& parent, std::vector<Command*> kids) {
    for (Command* k : kids) {
      k->parent = &parent;
      parent.children.push_back(k);
    }
  }
};

// Exact, case-sensitive match among the direct children; null if there is none.
const Command* Child(const Command& c, std::string_view word) {
  for (const Command* k : c.children) {
    if (k->Name() == word) return k;
  }
  return nullptr;
}

std::string Pad(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// The usage texts line up behind the longest flag this command has: 12 characters with help alone,
// 19 once the name flag is there.
std::string FlagLines(const Command& c) {
  std::vector<std::pair<std::string, std::string>> flags = {{"  -h, --help", "help for " + c.Name()}};
  if (c.has_name_flag) flags.emplace_back("  -n, --name string", "The id of the migration you want to roll back until.");
  size_t width = 0;
  for (const auto& f : flags) width = std::max(width, f.first.size());
  std::string out;
  for (const auto& [flag, usage] : flags) out += Pad(flag, width) + "   " + usage + "\n";
  return out;
}

// The command list and the closing hint appear only for a command with children. The first line
// shows use with its argument hint, the others the bare path.
std::string Usage(const Command& c) {
  std::string out = "Usage:\n  " + (c.parent ? c.parent->Path() + " " : "") + c.use + " [flags]\n";
  if (!c.children.empty()) {
    out += "  " + c.Path() + " [command]\n\nAvailable Commands:\n";
    for (const Command* k : c.children) out += "  " + Pad(k->Name(), 11) + " " + k->short_help + "\n";
  }
  out += "\nFlags:\n" + FlagLines(c);
  if (!c.children.empty()) {
    out += "\nUse \"" + c.Path() + " [command] --help\" for more information about a command.\n";
  }
  return out;
}

// A command registered without a long text shows its short one.
std::string Help(const Command& c) {
  return (c.long_help.empty() ? c.short_help : c.long_help) + "\n\n" + Usage(c);
}

// Levenshtein distance without regard to case, keeping one row of the table. After round i, row[j]
// is the distance between the first i characters of a and the first j of b. Swapped letters cost
// two: "wbe" to "web" gives 2.
size_t Distance(std::string a, std::string b) {
  for (auto* s : {&a, &b}) {
    std::transform(s->begin(), s->end(), s->begin(), [](unsigned char ch) { return std::tolower(ch); });
  }
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // Saved before the overwrite: this value of the previous row is the diagonal neighbour of
      // the next column.
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// "\n\nDid you mean this?\n\tweb\n" for a word close to a command's name, else nothing.
std::string Suggestions(const Command& root, const std::string& word) {
  std::string found;
  std::string lower = word;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  for (const Command* k : root.children) {
    if (k->body == Body::Help) continue;
    // The prefix test catches short beginnings that the distance misses: "mig" is 4 away from
    // "migrate" but still suggests it. It needs the lowered word, while Distance lowers its own
    // copies.
    if (Distance(word, k->Name()) <= 2 || k->Name().starts_with(lower)) found += "\t" + k->Name() + "\n";
  }
  return found.empty() ? "" : "\n\nDid you mean this?\n" + found;
}

// Filled by Parse. The command is set before any flag is read, so it is never null after a
// success.
struct Parsed {
  const Command* command = nullptr;
  std::vector<std::string> args;  // words that are neither commands nor flags
  bool help = false;
  // Unset means the flag was not given; "--name=" gives an empty text, which counts as given.
  std::optional<std::string> name;
};

// Execute prints text on stderr and again on stdout, but after on stderr alone.
struct Failure {
  std::string text;
  std::string after;  // what stderr shows below the "Error:" line
};

// Other spellings, such as "yes" or "tRUE", give no value, and the caller reports them.
std::optional<bool> ParseBool(const std::string& v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return false;
  return std::nullopt;
}

// Finds the command from the leading words, then reads the flags that command defines.
std::optional<Failure> Parse(const Command& root, const std::vector<std::string>& words, Parsed& p) {
  const Command* cur = &root;
  bool descending = true;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // What follows "--" is an argument, even if it spells a command.
    if (w == "--") break;
    if (w.size() > 1 && w[0] == '-') {
      // Skipped for commands without this flag too; the second pass then refuses the flag itself.
      if (w == "-n" || w == "--name") ++i;  // its value is no command word
      continue;
    }
    if (!descending) continue;
    if (const Command* k = Child(*cur, w)) {
      cur = k;
      continue;
    }
    // Only the root refuses a word it does not know. Further down, such a word is the command's
    // first argument.
    if (cur == &root) {
      return Failure{"unknown command " + log::Quote(w) + " for " + log::Quote(root.Name()) + Suggestions(root, w),
                     "\nRun '" + root.Name() + " --help' for usage.\n"};
    }
    // No later word is taken as a command: "help migrate list" stays at help, with migrate and
    // list as its arguments.
    descending = false;
  }
  p.command = cur;

  auto fail = [&](std::string text) { return Failure{std::move(text), "\n" + Usage(*cur) + "\n"}; };
  bool positional_only = false;
  // The second pass sees every word again, because the flags allowed depend on the command found
  // above. Command words land in args as well and are cut off at the end.
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // An empty word or a lone "-" counts as an argument, not as a flag.
    if (positional_only || w.size() < 2 || w[0] != '-') {
      if (positional_only || w != "--") {
        p.args.push_back(w);
      } else {
        positional_only = true;
      }
      continue;
    }
    if (w.starts_with("--")) {
      // Without "=" the length is npos - 2, still more than the word holds, so substr runs to its
      // end.
      std::string name = w.substr(2, w.find('=') - 2);
      std::optional<std::string> value;
      if (auto eq = w.find('='); eq != std::string::npos) value = w.substr(eq + 1);
      if (name == "help") {
        auto b = value ? ParseBool(*value) : std::optional<bool>(true);
        if (!b) return fail("invalid argument " + log::Quote(*value) + " for \"-h, --help\" flag: not a boolean");
        p.help = *b;
      } else if (name == "name" && cur->has_name_flag) {
        if (!value) {
          if (i + 1 >= words.size()) return fail("flag needs an argument: --name");
          // The next word is the value even if it starts with a dash; advancing i keeps it out of
          // args.
          value = words[++i];
        }
        p.name = *value;
      } else {
        return fail("unknown flag: --" + name);
      }
      continue;
    }
    // Shorthands may share one dash: "-hnabc" asks for help and sets the name to "abc".
    for (size_t j = 1; j < w.size(); ++j) {
      if (w[j] == 'h') {
        p.help = true;
      } else if (w[j] == 'n' && cur->has_name_flag) {
        std::string rest = w.substr(j + 1);
        if (rest.starts_with("=")) rest.erase(0, 1);
        // The rest of the word comes first: "-nabc" and "-n=abc" both give "abc". Only an n at the
        // end of its word takes the next word.
        if (j + 1 < w.size()) {
          p.name = rest;
        } else if (i + 1 < words.size()) {
          p.name = words[++i];
        } else {
          return fail("flag needs an argument: 'n' in -n");
        }
        break;
      } else {
        return fail(std::string("unknown shorthand flag: '") + w[j] + "' in " + w);
      }
    }
  }
  // Below the command's own words, only its arguments remain.
  size_t depth = 0;
  // args starts with one word per level below the root. For "help migrate list" the depth is 1,
  // which leaves migrate and list.
  for (const Command* c = cur; c->parent; c = c->parent) ++depth;
  p.args.erase(p.args.begin(), p.args.begin() + static_cast<long>(std::min(depth, p.args.size())));
  return std::nullopt;
}

// Walks down from the root by the topic words; with no topic it shows the root's help. An unknown
// topic prints the root's usage and still returns 0.
int RunHelpCommand(const Command& root, const std::vector<std::string>& topic) {
  const Command* c = &root;
  for (const auto& w : topic) {
    const Command* k = Child(*c, w);
    if (!k) {
      std::string list;
      for (const auto& t : topic) list += (list.empty() ? "`" : " `") + t + "`";
      std::printf("Unknown help topic [%s]\n%s", list.c_str(), Usage(root).c_str());
      return 0;
    }
    c = k;
  }
  std::fputs(Help(*c).c_str(), stdout);
  return 0;
}

// Reads the configuration and reports what it found; a file that cannot be used is fatal, since
// running on the defaults would quietly start on an empty database with a new secret.
void LoadConfiguration() {
  config::LoadReport report = config::InitConfig();
  if (!report.fatal.empty()) log::Fatal("{}", report.fatal);
  // Finding no file is no failure: the defaults and the environment still apply.
  if (report.file.empty()) {
    std::string dirs = "[";
    for (const auto& d : report.search_path) dirs += (dirs.size() > 1 ? " " : "") + d;
    log::Info("Config File {} Not Found in {}", log::Quote("config"), log::Quote(dirs + "]"));
    log::Info("Using defaults.");
  } else if (!report.error.empty()) {
    log::Fatal("Could not load config file {}: {}", log::Quote(report.file), report.error);
  }
}

}  // namespace

// Parse errors and the help flag end the run before the configuration is read, so a broken file
// cannot block them. The help command, by contrast, runs after it.
int Execute(int argc, char** argv) {
  static const Tree tree;
  // With argc 0 there is no program name to skip.
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  Parsed p;
  if (auto failure = Parse(tree.root, words, p)) {
    std::fprintf(stderr, "Error: %s%s", failure->text.c_str(), failure->after.c_str());
    std::printf("%s\n", failure->text.c_str());
    return 1;
  }
  if (p.help) {
    std::fputs(Help(*p.command).c_str(), stdout);
    return 0;
  }
  LoadConfiguration();
  if (p.command->has_name_flag && !p.name) {
    std::string text = "required flag(s) \"name\" not set";
    std::fprintf(stderr, "Error: %s\n%s\n", text.c_str(), Usage(*p.command).c_str());
    std::printf("%s\n", text.c_str());
    return 1;
  }
  switch (p.command->body) {
    case Body::Web: return RunWeb();
    case Body::Migrate: return RunMigrate();
    case Body::MigrateList: return RunMigrateList();
    // The name is set here: rollback is the command with the name flag, and the check above
    // returned if it was missing.
    case Body::MigrateRollback: return RunMigrateRollback(*p.name);
    case Body::Version: std::printf("Tarvolo api version %s\n", kVersion); return 0;
    case Body::Help: return RunHelpCommand(tree.root, p.args);
  }
  return 0;
}

}  // namespace tarvolo::cmd
