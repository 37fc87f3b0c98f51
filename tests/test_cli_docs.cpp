// The man page and the tool guide against the tool's own help: the
// subcommands and each one's long options are the tool's table of
// subcommands (tool/main.cpp), which prints the help, so a subcommand or an
// option added there and missed in either document, or left in them after
// it went, fails here.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "fixture.h"

namespace {

using Options = std::map<std::string, std::set<std::string>>;

// The lines of text from the one that starts with `from` up to the first
// blank line after it (exclusive of both).
std::vector<std::string> section(const std::string &text, const std::string &from) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string &line : cli::lines_of(text)) {
    if (!in) {
      in = line.rfind(from, 0) == 0;
      continue;
    }
    if (line.empty()) break;
    out.push_back(line);
  }
  return out;
}

// Every --long-option in s, with troff's "\-" read as "-".
std::set<std::string> long_options(std::string s) {
  for (size_t at; (at = s.find("\\-")) != std::string::npos;) s.erase(at, 1);
  std::set<std::string> out;
  static const std::regex OPTION("--[a-z][a-z-]*");
  for (std::sregex_iterator it(s.begin(), s.end(), OPTION), end; it != end; ++it)
    out.insert(it->str());
  return out;
}

// The short options of s ("-o", not "--output" nor a negative number),
// each as the long option that aliases maps it to.
std::set<std::string> short_options(const std::string &s,
                                    const std::map<std::string, std::string> &aliases) {
  std::set<std::string> out;
  static const std::regex OPTION("(^|[^-a-zA-Z0-9])(-[a-z])(?![a-z0-9-])");
  for (std::sregex_iterator it(s.begin(), s.end(), OPTION), end; it != end; ++it) {
    auto a = aliases.find((*it)[2].str());
    if (a != aliases.end()) out.insert(a->second);
  }
  return out;
}

// The subcommands, in order, and the long options of each, from the help;
// aliases gets each short option's long one ("-o" -> "--output").
std::vector<std::string> help_subcommands(Options *options,
                                          std::map<std::string, std::string> *aliases = nullptr) {
  std::vector<std::string> names;
  for (const std::string &line : section(cli::tavo("--help").out, "Subcommands:"))
    names.push_back(line.substr(2, line.find(' ', 2) - 2));
  for (const std::string &name : names) {
    for (const std::string &line : section(cli::tavo(name + " --help").out, "Options:")) {
      // The option's own column, before its description: "-o,--output TEXT".
      const std::string column = line.substr(0, line.find("  ", 2));
      std::set<std::string> o = long_options(column);
      o.erase("--help");
      std::smatch m;
      if (aliases != nullptr && std::regex_search(column, m, std::regex("(-[a-z]),(--[a-z-]+)")))
        (*aliases)[m[1].str()] = m[2].str();
      (*options)[name].insert(o.begin(), o.end());
    }
  }
  return names;
}

// The subcommands of a document section's heading: "forward and inverse",
// "find, list, validate, dump", "convert to and from GeoTIFF".
std::set<std::string> named_in(const std::string &heading, const std::vector<std::string> &names) {
  std::set<std::string> out;
  std::istringstream words(heading);
  for (std::string w; words >> w;) {
    if (!w.empty() && w.back() == ',') w.pop_back();
    for (const std::string &n : names)
      if (w == n) out.insert(n);
  }
  return out;
}

class CliDocs : public cli::ToolTest {};

TEST_F(CliDocs, ManPageListsEverySubcommandAndOption) {
  Options help;
  const std::vector<std::string> names = help_subcommands(&help);
  ASSERT_GE(names.size(), 9u);
  const std::string page = fx::read_file(std::string(TAVO_TEST_SOURCE_DIR) + "/tool/tavo.1");

  // SUBCOMMANDS: a .TP entry per subcommand, in the help's order.
  // OPTIONS: under each .SS heading, the .TP entries of its subcommands.
  std::vector<std::string> entries;
  Options documented;
  std::string part;
  std::set<std::string> current;
  const std::vector<std::string> lines = cli::lines_of(page);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string &line = lines[i];
    if (line.rfind(".SH ", 0) == 0) part = line.substr(4), current.clear();
    if (line.rfind(".SS ", 0) == 0) current = named_in(line.substr(4), names);
    if (line != ".TP" || i + 1 == lines.size()) continue;
    const std::string &entry = lines[i + 1];
    if (part == "SUBCOMMANDS") {
      std::smatch m;
      if (std::regex_search(entry, m, std::regex("^\\.BI? \"?([a-z]+)")))
        if (entries.empty() || entries.back() != m[1].str()) entries.push_back(m[1].str());
    } else if (part == "OPTIONS") {
      for (const std::string &sub : current)
        for (const std::string &o : long_options(entry)) documented[sub].insert(o);
    }
  }
  EXPECT_EQ(entries, names) << "the subcommands of SUBCOMMANDS in tool/tavo.1";
  for (const std::string &name : names)
    EXPECT_EQ(documented[name], help[name]) << "the options of " << name << " in tool/tavo.1";
}

TEST_F(CliDocs, ToolGuideListsEverySubcommandAndOption) {
  Options help;
  std::map<std::string, std::string> aliases;
  const std::vector<std::string> names = help_subcommands(&help, &aliases);
  const std::string guide = fx::read_file(std::string(TAVO_TEST_SOURCE_DIR) + "/docs/tool.md");

  // The synopsis block at the top: "tavo NAME ..." lines, in the help's
  // order; the point commands say "[options]", listed in the table of the
  // section "## Transforming points".
  std::vector<std::string> synopsis;
  Options documented;
  std::set<std::string> table;
  int blocks = 0;  // code fences passed: the synopsis is the first block
  bool in_points = false;
  for (const std::string &line : cli::lines_of(guide)) {
    if (line.rfind("```", 0) == 0) ++blocks;
    const bool in_block = blocks == 1;
    if (line.rfind("## ", 0) == 0) in_points = line == "## Transforming points";
    if (in_points && line.rfind("| `-", 0) == 0) {
      const std::set<std::string> o = long_options(line.substr(0, line.find(" | ", 2)));
      table.insert(o.begin(), o.end());
    }
    if (!in_block || line.rfind("tavo ", 0) != 0) continue;
    std::istringstream words(line.substr(5));
    std::string name;
    words >> name;
    if (synopsis.empty() || synopsis.back() != name) synopsis.push_back(name);
    // The options are the synopsis's words, before its gloss (after three
    // blanks); the guide may give an option by its short name.
    const size_t from = line.find_first_not_of(' ', 5 + name.size());
    const std::string options = line.substr(from, line.find("   ", from) - from);
    for (const std::string &o : long_options(options)) documented[name].insert(o);
    for (const std::string &o : short_options(options, aliases)) documented[name].insert(o);
    if (options.find("[options]") != std::string::npos) documented[name].insert("(the table)");
  }
  EXPECT_EQ(synopsis, names) << "the synopsis of docs/tool.md";
  for (const std::string &name : names) {
    std::set<std::string> want = documented[name];
    if (want.erase("(the table)") > 0) want.insert(table.begin(), table.end());
    EXPECT_EQ(want, help[name]) << "the options of " << name << " in docs/tool.md";
  }
}

}  // namespace
