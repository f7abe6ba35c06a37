// The test locales, from the system or compiled beside the build.
#include "tests/support/test_locales.h"

#include <iconv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

// Finds an environment in which the test locales work, and offers two helpers for comparing text
// across encodings. LocaleEnv uses the system's locales when all are listed; otherwise it compiles
// them into a folder beside the catalogues and points LOCPATH there. DosLocaleEnv builds on that
// result and keeps it for the process. On failure both return an empty map and put the reason in
// `why`.
const std::string kCatalogues = LOCALE_DIR;
const std::vector<std::string> kLocales = {kSlovenianLocale, kEnglishLocale, kLatin2Locale,
                                           kDosLocale};

// `locale -a` spells the character set in lower case without its punctuation ("utf8",
// "iso88592", "ibm852").
std::string ListedName(const std::string& locale) {
  // The name must contain a dot: "xx_YY.ISO-8859-2" becomes "xx_YY.iso88592", with the part before
  // the dot unchanged.
  size_t dot = locale.find('.');
  std::string set;
  for (char c : locale.substr(dot + 1)) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      set += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return locale.substr(0, dot) + "." + set;
}

// Compares whole lines, newline included, so a longer name that merely starts the same does not
// match. If the command cannot be run the locale counts as missing, which leads to compiling it.
bool Installed(const std::string& locale) {
  FILE* list = popen("locale -a 2>/dev/null", "r");
  if (list == nullptr) return false;
  char line[256];
  bool found = false;
  while (fgets(line, sizeof line, list) != nullptr) {
    if (std::string(line) == ListedName(locale) + "\n") found = true;
  }
  pclose(list);
  return found;
}

// The folder LOCPATH names, with every test locale compiled in it; empty with `why` set.
std::string CompiledLocales(std::string& why) {
  const std::string dir = kCatalogues + "/../test-locales";
  std::filesystem::create_directories(dir);
  for (const std::string& locale : kLocales) {
    std::string target = dir + "/" + locale;
    // A folder gets this name only by the rename below, so one that is there is complete and is
    // reused by later runs.
    if (std::filesystem::exists(target + "/LC_CTYPE")) continue;
    // Compiled under another name and renamed, so that a test process beside this one
    // never takes a half-written locale.
    std::string scratch = target + ".new." + std::to_string(getpid());
    size_t dot = locale.find('.');
    std::string command = "localedef -c -i " + locale.substr(0, dot) + " -f " +
                          locale.substr(dot + 1) + " " + scratch + " >/dev/null 2>&1";
    int status = std::system(command.c_str());
    // The result is judged by the file and not by the exit status, since localedef -c can write a
    // usable locale and still exit nonzero after warnings.
    if (!std::filesystem::exists(scratch + "/LC_CTYPE")) {
      why = "localedef cannot compile " + locale + " (exit " + std::to_string(WEXITSTATUS(status)) +
            "): install the locales package";
      std::filesystem::remove_all(scratch);
      return "";
    }
    // Renaming onto a folder that has contents fails, which happens when another process finished
    // first; its copy stays and this one is dropped.
    if (rename(scratch.c_str(), target.c_str()) != 0) std::filesystem::remove_all(scratch);
  }
  return dir;
}

}  // namespace

std::map<std::string, std::string> LocaleEnv(std::string& why) {
  std::map<std::string, std::string> env = {{"TEXTDOMAINDIR", kCatalogues}};
  if (std::all_of(kLocales.begin(), kLocales.end(), Installed)) return env;
  std::string dir = CompiledLocales(why);
  if (dir.empty()) return {};
  env["LOCPATH"] = dir;
  return env;
}

std::map<std::string, std::string> DosLocaleEnv(std::string& why) {
  // Worked out once per process. A failure is kept under the empty key, which no environment
  // variable can have, so every later call reports the same reason without compiling again.
  static const std::map<std::string, std::string> kEnv = [] {
    std::string failed;
    std::map<std::string, std::string> env = LocaleEnv(failed);
    env.erase("TEXTDOMAINDIR");
    if (!failed.empty()) return std::map<std::string, std::string>{{"", failed}};
    env["LC_ALL"] = kDosLocale;
    return env;
  }();
  if (kEnv.contains("")) {
    why = kEnv.at("");
    return {};
  }
  return kEnv;
}

std::string Recode(const std::string& text, const char* from, const char* to) {
  iconv_t conv = iconv_open(to, from);
  // A failure comes back as visible text, so a comparison in a test fails and shows which
  // encodings were asked for.
  std::string failed = std::string("<no recoding from ") + from + " to " + to + ">";
  if (conv == reinterpret_cast<iconv_t>(-1)) return failed;  // NOLINT(performance-no-int-to-ptr)
  // Four output bytes for each input byte: 10 bytes get room for 40. If that were too little,
  // iconv would return -1 and the failure text would be given.
  std::string out(text.size() * 4, '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* o = out.data();
  size_t out_left = out.size();
  size_t done = iconv(conv, &in, &in_left, &o, &out_left);
  iconv_close(conv);
  if (done == static_cast<size_t>(-1)) return failed;
  // iconv has moved `o` past the last byte written, so the distance from the start is the real
  // length.
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

std::string PlainLetters(std::string text) {
  const std::pair<std::string, std::string> kLetters[] = {{"\u0161", "s"}, {"\u010D", "c"},
                                                          {"\u017E", "z"}, {"\u0160", "S"},
                                                          {"\u010C", "C"}, {"\u017D", "Z"}};
  for (const auto& [letter, plain] : kLetters) {
    // Each round replaces the first match and searches again from the start. It ends because no
    // replacement contains the letter sought.
    for (size_t at; (at = text.find(letter)) != std::string::npos;) {
      text.replace(at, letter.size(), plain);
    }
  }
  return text;
}
