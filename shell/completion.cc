// Completion scripts from the tables the tools read.
#include "shell/completion.h"

#include <string_view>
#include <vector>

#include "core/frame.h"
#include "core/options.h"
#include "image/image_formats.h"

namespace completion {
namespace {

// The option's value as the completion offers it.
enum class ValueKind : uint8_t { kNone, kChoices, kFile, kFree };

// The order of the tests decides: "1|2|LPT1|LPT2" is a choice list because it holds a '|', and
// "FILE" must match exactly. Any other non-empty text is free, so no value is suggested for it.
ValueKind KindOf(const options::OptionEntry& o) {
  if (o.value.empty()) return ValueKind::kNone;
  if (o.value.find('|') != std::string_view::npos) return ValueKind::kChoices;
  if (o.value == "FILE") return ValueKind::kFile;
  return ValueKind::kFree;
}

// "1|2|LPT1|LPT2" as "1 2 LPT1 LPT2".
std::string Choices(std::string_view value) {
  // The result lands unquoted between spaces in both shells' word lists, so a choice must not
  // contain whitespace itself.
  std::string out(value);
  for (char& c : out) {
    if (c == '|') c = ' ';
  }
  return out;
}

std::string Joined(const std::vector<std::string_view>& words, std::string_view between) {
  std::string out;
  for (std::string_view w : words) {
    if (!out.empty()) out += between;
    out += w;
  }
  return out;
}

// Changes ASCII a to z alone, whatever the locale; digits and other bytes pass through.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The image names chipput takes: every format's extensions, without their dots.
std::vector<std::string> ExtensionWords() {
  std::vector<std::string> out;
  // Each extension must have at least its dot: substr(1) throws on an empty string.
  for (std::string_view e : ::ImageExtensions()) out.emplace_back(e.substr(1));
  return out;
}

// The positions after the options: FILE and TYPE, or TYPE alone.
bool TakesFile(ToolKind tool) { return tool != ToolKind::kChipChk; }

// One `case` arm's pattern for an option's spellings: "--port|-p".
std::string BashPattern(const options::OptionEntry& o) {
  std::string p = "--" + std::string(o.name);
  if (o.letter != '\0') p += std::string("|-") + o.letter;
  return p;
}

// Whitespace-free words for bash's compgen -W.
std::string BashOptionWords(ToolKind tool) {
  std::string words;
  // An optional value can only follow '=': the option stands alone as well.
  for (const options::OptionEntry& o : options::OptionsOf(tool)) {
    // The '=' on a word also tells the generated function to hold back the space after it, so the
    // value can be typed at once.
    words += " --" + std::string(o.name) + (KindOf(o) == ValueKind::kNone || o.optional ? "" : "=");
    if (o.letter != '\0') words += std::string(" -") + o.letter;
  }
  // Drops the leading space. The tool must have at least one option, since substr(1) of an empty
  // string throws.
  return words.substr(1);
}

// zsh's _arguments text inside single quotes: brackets and quotes escaped.
std::string ZshQuoted(std::string_view text) {
  // Inside single quotes nothing can be escaped, so a quote ends the quoting, adds \' and opens it
  // again. The colon is escaped because it separates the fields of a spec: "a:b" becomes "a\:b".
  std::string out;
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else if (c == '[' || c == ']' || c == ':' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// Builds two shell functions: one completes the value of a given option, the other works out which
// word the cursor is on and calls the first where that word is a value. The table fills the case
// arms and word lists; the rest is fixed text.
std::string Bash(ToolKind tool) {
  const std::string name(ToolName(tool));
  const std::string fn = "_lptburn_" + name;
  std::string values;        // case arms: an option's value completions
  std::string separate;      // options whose value may be the next word
  std::string short_values;  // letters that take a value, for bundles such as -qp
  for (const options::OptionEntry& o : options::OptionsOf(tool)) {
    ValueKind kind = KindOf(o);
    if (kind == ValueKind::kNone) continue;
    // An optional value can't be the next word, so such an option must not make the script skip
    // one. It still gets a value arm below, for --name=value.
    if (!o.optional) {
      separate += (separate.empty() ? "" : "|") + BashPattern(o);
      if (o.letter != '\0') short_values += o.letter;
    }
    values += "    " + BashPattern(o) + ")\n";
    if (kind == ValueKind::kChoices) {
      values += "      COMPREPLY=($(compgen -W '" + Choices(o.value) + "' -- \"$2\")) ;;\n";
    } else if (kind == ValueKind::kFile) {
      values +=
          "      compopt -o filenames 2>/dev/null\n"
          "      COMPREPLY=($(compgen -f -- \"$2\")) ;;\n";
    } else {
      values += "      COMPREPLY=() ;;\n";
    }
  }
  std::vector<std::string_view> types = ChipTypeTexts();
  std::string type_words = Joined(types, " ");
  std::string image_pattern;
  // Both spellings go in because the bash pattern is case-sensitive: an extension abc would give
  // "abc|ABC", and a mixed Abc is not matched.
  for (const std::string& e : ExtensionWords()) {
    image_pattern += (image_pattern.empty() ? "" : "|") + e + "|" + Upper(e);
  }
  std::string file_arm;
  if (tool == ToolKind::kChipPut) {
    // -X with '!' removes the names that do not match, which would hide directories too; the
    // second compgen brings them back so the user can descend. extglob is needed for @(...), and
    // is turned off again afterwards if it was off before.
    file_arm =
        "      compopt -o filenames 2>/dev/null\n"
        "      local glob=0\n"
        "      shopt -q extglob && glob=1\n"
        "      shopt -s extglob\n"
        "      COMPREPLY=($(compgen -f -X '!*.@(" +
        image_pattern +
        ")' -- \"$cur\") $(compgen -d -- \"$cur\"))\n"
        "      ((glob)) || shopt -u extglob\n";
  } else {
    file_arm =
        "      compopt -o filenames 2>/dev/null\n"
        "      COMPREPLY=($(compgen -f -- \"$cur\"))\n";
  }
  std::string positions;
  // The arm numbers are the count of positional words before the cursor. A count without an arm
  // leaves COMPREPLY empty, so nothing is offered past the last position.
  if (TakesFile(tool)) {
    positions = "    0)\n" + file_arm + "      ;;\n    1)\n      COMPREPLY=($(compgen -W '" +
                type_words + "' -- \"$cur\")) ;;\n";
  } else {
    positions = "    0)\n      COMPREPLY=($(compgen -W '" + type_words + "' -- \"$cur\")) ;;\n";
  }
  // With no such option the arm is left out, as an empty pattern would be a syntax error. The
  // bundle pattern wants a value letter at the very end: with p as one, -qp takes the next word,
  // while -qp2 already carries its value and does not.
  const std::string separate_arm =
      separate.empty()
          ? std::string()
          : "      " + separate + (short_values.empty() ? "" : "|-[!-]*[" + short_values + "]") +
                ") skip=1 key=$x ;;\n";
  // For "-qp 2 a" with the cursor on a, -qp sets skip, 2 is skipped, and n stays 0, so the first
  // position is completed. With the cursor on 2, skip is still set after the loop; key -qp is cut
  // to -p and its values are offered. "--port=2" arrives as three words, is joined, then split at
  // the first '='.
  return "# bash completion for " + name +
         " (lptburn), made at build time from the tool's option table.\n"
         "\n"
         "# The completions of option $1's value $2.\n" +
         fn + "_value() {\n  case $1 in\n" + values +
         "    *) COMPREPLY=() ;;\n  esac\n}\n"
         "\n" +
         fn +
         "() {\n"
         "  # COMP_WORDS splits --opt=value at the '=': join them back.\n"
         "  local -a w=()\n"
         "  local i x\n"
         "  for ((i = 0; i <= COMP_CWORD; i++)); do\n"
         "    x=${COMP_WORDS[i]}\n"
         "    if ((${#w[@]} > 1)) && [[ ${w[-1]} == --* && ( $x == = || ${w[-1]} == *= ) ]]; "
         "then\n"
         "      w[-1]+=$x\n"
         "    else\n"
         "      w+=(\"$x\")\n"
         "    fi\n"
         "  done\n"
         "  local cur=${w[-1]}\n"
         "  COMPREPLY=()\n"
         "  if [[ $cur == --*=* ]]; then\n"
         "    local opt=${cur%%=*}\n"
         "    " +
         fn +
         "_value \"$opt\" \"${cur#*=}\"\n"
         "    # Without '=' among the word breaks the whole word is replaced.\n"
         "    if [[ $COMP_WORDBREAKS != *=* ]]; then\n"
         "      for i in \"${!COMPREPLY[@]}\"; do COMPREPLY[i]=$opt=${COMPREPLY[i]}; done\n"
         "    fi\n"
         "    return\n"
         "  fi\n"
         "  # Which argument the word is: options and their values do not count, -- ends "
         "them.\n"
         "  local n=0 ended=0 skip=0 key=\n"
         "  for ((i = 1; i < ${#w[@]} - 1; i++)); do\n"
         "    x=${w[i]}\n"
         "    if ((skip)); then skip=0; continue; fi\n"
         "    if ((ended)) || [[ $x != -?* ]]; then ((n++)); continue; fi\n"
         "    [[ $x == -- ]] && { ended=1; continue; }\n"
         "    case $x in\n" +
         separate_arm +
         "    esac\n"
         "  done\n"
         "  # The value of the word before; a short letter's follows its bundle (-qp 2).\n"
         "  if ((skip)); then\n"
         "    [[ $key == --* ]] || key=-${key: -1}\n"
         "    " +
         fn +
         "_value \"$key\" \"$cur\"\n"
         "    return\n"
         "  fi\n"
         "  if ((!ended)) && [[ $cur == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W '" +
         BashOptionWords(tool) +
         "' -- \"$cur\"))\n"
         "    [[ ${COMPREPLY[*]} == *= ]] && compopt -o nospace 2>/dev/null\n"
         "    return\n"
         "  fi\n"
         "  case $n in\n" +
         positions +
         "  esac\n"
         "}\n"
         "\n"
         "complete -F " +
         fn + " " + name + "\n";
}

std::string Zsh(ToolKind tool) {
  const std::string name(ToolName(tool));
  std::string specs;
  for (const options::OptionEntry& o : options::OptionsOf(tool)) {
    std::string does = "[" + ZshQuoted(o.does) + "]";
    std::string action;
    switch (KindOf(o)) {
      case ValueKind::kNone:
        break;
      case ValueKind::kChoices:
        action = ":" + ZshQuoted(o.value) + ":(" + Choices(o.value) + ")";
        break;
      case ValueKind::kFile:
        action = ":" + ZshQuoted(o.value) + ":_files";
        break;
      case ValueKind::kFree:
        // A single space as the action makes zsh show the value's description without offering
        // matches.
        action = ":" + ZshQuoted(o.value) + ": ";
        break;
    }
    bool value = KindOf(o) != ValueKind::kNone;
    // zsh: "=-" keeps the value in the option's word, "::" lets it be left out.
    if (o.optional && !action.empty()) action.insert(0, ":");
    std::string long_form = "--" + std::string(o.name) + (value ? (o.optional ? "=-" : "=") : "");
    if (o.letter != '\0') {
      // The '+' lets the value follow the letter in the same word or come as the next one.
      std::string short_form = std::string("-") + o.letter + (value ? "+" : "");
      // Gives '(-p --port)'{-p+,--port=}'[...]...' for a letter p. The quotes close around the
      // braces so that zsh expands them into two specs with the same tail; the list in parentheses
      // stops either spelling being offered once one is there.
      specs += "  '(-" + std::string(1, o.letter) + " --" + std::string(o.name) + ")'{";
      specs += short_form;
      specs += ",";
      specs += long_form;
      specs += "}'";
    } else {
      specs += "  '";
      specs += long_form;
    }
    specs += does;
    specs += action;
    // Closes the quote opened in either branch above. The backslash continues the command, which
    // is sound because the chip type's spec comes last for every tool and ends without one.
    specs += "' \\\n";
  }
  std::vector<std::string_view> types = ChipTypeTexts();
  std::string type_action = "(" + Joined(types, " ") + ")";
  std::string positions;
  if (tool == ToolKind::kChipPut) {
    std::string globs;
    for (const std::string& e : ExtensionWords()) globs += (globs.empty() ? "" : "|") + e;
    // (#i) ignores case, so one spelling of each extension is enough here; (-.) keeps regular
    // files, also through symbolic links.
    positions = "  '1:image file:_files -g \"*.(#i)(" + globs + ")(-.)\"' \\\n";
  } else if (tool == ToolKind::kChipGet) {
    positions = "  '1:dump file:_files' \\\n";
  }
  positions +=
      std::string("  '") + (TakesFile(tool) ? "2" : "1") + ":chip type:" + type_action + "'\n";
  // "#compdef" must stay the first line, as compinit looks for it there. -s allows bundled
  // letters, and -S ends the options at "--", as the bash function does.
  return "#compdef " + name +
         "\n"
         "# zsh completion for " +
         name +
         " (lptburn), made at build time from the tool's option table.\n"
         "\n"
         "_arguments -s -S \\\n" +
         specs + positions;
}

}  // namespace completion
