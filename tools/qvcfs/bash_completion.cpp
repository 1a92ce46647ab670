/*
 * Builds a bash script as one string by walking the global option rows and the subcommand rows.
 * Rows are sorted by what their value completes as, and the resulting name lists become case
 * patterns joined with a bar or word lists joined with a space. The script first looks at the word
 * before the cursor, then searches for the subcommand, and last offers options.
 */
#include "tools/qvcfs/bash_completion.h"

#include <vector>

#include "tools/qvcfs/command_table.h"

namespace qv::cli {
namespace {

// The search may match only at position 0, so this is a prefix test; a row without two leading
// dashes counts as a positional argument.
bool IsOption(const OptionRow& row) { return row.name.rfind("--", 0) == 0; }

std::string Joined(const std::vector<std::string>& words, const char* separator) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : separator) + word;
  return text;
}

// The options, of every subcommand and global, that take a value, each once, in table order;
// only those whose value completes as `completes`, unless `any`.
std::vector<std::string> ValueOptions(bool any, Completes completes) {
  std::vector<std::string> names;
  auto add = [&](const OptionRow& row) {
    // With any set, the completes argument has no effect.
    if (!IsOption(row) || row.value.empty() || (!any && row.completes != completes)) return;
    // A linear search keeps table order while dropping an option that several subcommands share.
    for (const std::string& name : names) {
      if (name == row.name) return;
    }
    names.push_back(row.name);
  };
  for (const OptionRow& row : GlobalOptions()) add(row);
  for (const CommandRow& command : CommandTable()) {
    for (const OptionRow& row : command.options) add(row);
  }
  return names;
}

// The subcommand's case in the completion: its options, and for a positional argument that
// completes as files, the files while the word is no option. Empty for a subcommand that takes
// neither.
std::string CommandCase(const CommandRow& command) {
  std::vector<std::string> options;
  bool files = false;
  for (const OptionRow& row : command.options) {
    if (IsOption(row)) options.push_back(row.name);
    if (!IsOption(row) && row.completes == Completes::kFiles) files = true;
  }
  // A subcommand without a case leaves the script's options empty, so the global options are still
  // offered for it.
  if (options.empty() && !files) return std::string();
  // For a subcommand get with --a and --b this gives: get) options="--a --b" ;;
  std::string line = "    " + command.name + ") options=\"" + Joined(options, " ") + "\"";
  if (files) line += "; [[ $cur != -* ]] && { COMPREPLY=($(compgen -f -- \"$cur\")); return; }";
  return line + " ;;\n";
}

}  // namespace

std::string BashCompletion() {
  std::vector<std::string> globals;
  for (const OptionRow& row : GlobalOptions()) globals.push_back(row.name);
  globals.push_back("--help");
  globals.push_back("--version");
  std::vector<std::string> commands;
  for (const CommandRow& command : CommandTable()) commands.push_back(command.name);
  const std::string files = Joined(ValueOptions(false, Completes::kFiles), "|");
  const std::string folders = Joined(ValueOptions(false, Completes::kFolders), "|");
  const std::string words = Joined(ValueOptions(false, Completes::kNothing), "|");
  std::string cases;
  for (const CommandRow& command : CommandTable()) cases += CommandCase(command);
  std::string script =
      "# bash completion for qvcfs                                        -*- shell-script -*-\n"
      "# Made by the build from the client's subcommand table (tools/qvcfs/command_table.cpp).\n"
      "_qvcfs() {\n"
      "  local cur prev words cword\n"
      "  if declare -F _init_completion >/dev/null; then\n"
      "    _init_completion || return\n"
      "  else\n"
      "    cur=${COMP_WORDS[COMP_CWORD]}\n"
      "    prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "    words=(\"${COMP_WORDS[@]}\")\n"
      "    cword=$COMP_CWORD\n"
      "  fi\n"
      "  local globals=\"" + Joined(globals, " ") + "\"\n"
      "  local commands=\"" + Joined(commands, " ") + "\"\n"
      "  case $prev in\n";
  // A list with no names is left out, because a case branch without a pattern is a bash syntax
  // error. Bash takes the first matching branch, so a name present in two lists completes as files
  // before folders, and as folders before nothing.
  if (!files.empty()) {
    script += "    " + files + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
  }
  if (!folders.empty()) {
    script += "    " + folders + ") COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n";
  }
  if (!words.empty()) script += "    " + words + ") return ;;\n";
  // The loop stops at the first word that is neither an option nor an option's value. For qvcfs, a
  // value option, its value and a subcommand, i goes from 1 to 3, skipping the value. The value
  // options must stand before the -* branch, which would otherwise match them and let the value
  // pass for the subcommand.
  script +=
      "  esac\n"
      "  local command=\"\" i\n"
      "  for ((i = 1; i < cword; i++)); do\n"
      "    case ${words[i]} in\n"
      "      " + Joined(ValueOptions(true, Completes::kNothing), "|") + ") ((i++)) ;;\n"
      "      -*) ;;\n"
      "      *) command=${words[i]}; break ;;\n"
      "    esac\n"
      "  done\n"
      "  local options=\"\"\n"
      "  case $command in\n"
      "    \"\") COMPREPLY=($(compgen -W \"$globals $commands\" -- \"$cur\")); return ;;\n" +
      cases +
      "  esac\n"
      "  COMPREPLY=($(compgen -W \"$options --help $globals\" -- \"$cur\"))\n"
      "}\n"
      "complete -F _qvcfs qvcfs\n";
  return script;
}

}  // namespace qv::cli
