// The Slovenian and English locales the console is tested in, and the build's catalogue:
// what a tool's environment needs to speak as a user's terminal in those locales would.
#pragma once

#include <map>
#include <string>

inline const std::string kSlovenianLocale = "sl_SI.UTF-8";
inline const std::string kEnglishLocale = "en_GB.UTF-8";

// TEXTDOMAINDIR for the build's catalogue, and LOCPATH where the system lacks one of the
// two locales: then they are compiled once beside the build's catalogues (no root
// needed). Empty with `why` set when neither can be had.
std::map<std::string, std::string> LocaleEnv(std::string& why);
