// The test locales, from the system or compiled beside the build.
#include "tests/support/test_locales.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

const std::string kCatalogues = LOCALE_DIR;

bool Installed(const std::string& locale) {
  // `locale -a` spells the character set "utf8".
  std::string wanted = locale.substr(0, locale.find('.')) + ".utf8";
  FILE* list = popen("locale -a 2>/dev/null", "r");
  if (list == nullptr) return false;
  char line[256];
  bool found = false;
  while (fgets(line, sizeof line, list) != nullptr) {
    if (std::string(line) == wanted + "\n") found = true;
  }
  pclose(list);
  return found;
}

}  // namespace

std::map<std::string, std::string> LocaleEnv(std::string& why) {
  std::map<std::string, std::string> env = {{"TEXTDOMAINDIR", kCatalogues}};
  if (Installed(kSlovenianLocale) && Installed(kEnglishLocale)) return env;
  const std::string dir = kCatalogues + "/../test-locales";
  std::filesystem::create_directories(dir);
  for (const std::string& locale : {kSlovenianLocale, kEnglishLocale}) {
    std::string target = dir + "/" + locale;
    if (std::filesystem::exists(target + "/LC_CTYPE")) continue;
    // Compiled under another name and renamed, so that a test process beside this one
    // never takes a half-written locale.
    std::string scratch = target + ".new." + std::to_string(getpid());
    std::string command = "localedef -c -i " + locale.substr(0, locale.find('.')) + " -f UTF-8 " +
                          scratch + " >/dev/null 2>&1";
    int status = std::system(command.c_str());
    if (!std::filesystem::exists(scratch + "/LC_CTYPE")) {
      why = "localedef cannot compile " + locale + " (exit " + std::to_string(WEXITSTATUS(status)) +
            "): install the locales package";
      std::filesystem::remove_all(scratch);
      return {};
    }
    if (rename(scratch.c_str(), target.c_str()) != 0) std::filesystem::remove_all(scratch);
  }
  env["LOCPATH"] = dir;
  return env;
}
