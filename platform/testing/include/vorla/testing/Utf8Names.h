// UTF-8 file names in a JVM whatever locale the tests were started in. A JVM takes the encoding
// of file names (sun.jnu.encoding, which no option changes) from LC_CTYPE when it is made: under
// LANG unset, C or POSIX it names "café.jpg" with a '?'. The same rule as tools/utf8-names.
#ifndef VORLA_TESTING_UTF8NAMES_H
#define VORLA_TESTING_UTF8NAMES_H

#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace vorla {
namespace testing {

// Whether the environment's locale (as setlocale would take it from LC_ALL, LC_CTYPE and LANG)
// reads text as UTF-8.
inline bool environmentIsUtf8() {
    locale_t chosen = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (chosen == static_cast<locale_t>(0)) return false;
    const bool utf8 = strcmp(nl_langinfo_l(CODESET, chosen), "UTF-8") == 0;
    freelocale(chosen);
    return utf8;
}

// The settings (KEY=VALUE) that give a JVM started with this process's environment UTF-8 names:
// none when its locale reads UTF-8 already. LC_CTYPE alone, unless LC_ALL is set and overrides it.
inline std::vector<std::string> utf8NameSettings() {
    if (environmentIsUtf8()) return {};
    const char* all = getenv("LC_ALL");
    return {std::string(all != nullptr && *all != '\0' ? "LC_ALL" : "LC_CTYPE") + "=C.UTF-8"};
}

// Puts them in this process's environment, before a JVM is made in it.
inline void useUtf8Names() {
    for (const std::string& setting : utf8NameSettings()) {
        const size_t eq = setting.find('=');
        setenv(setting.substr(0, eq).c_str(), setting.c_str() + eq + 1, 1);
    }
}

}  // namespace testing
}  // namespace vorla

#endif
