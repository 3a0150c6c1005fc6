// The whole process in a locale that writes case and numbers unlike C, as a JVM puts every process
// that hosts it into the caller's locale: Turkish upper-cases 'i' to a dotted capital, German and
// Turkish write a decimal comma. tools/setup makes both with localedef; a test skips without them.
#ifndef VORLA_TESTING_HOSTILE_LOCALE_H
#define VORLA_TESTING_HOSTILE_LOCALE_H

#include <ctype.h>
#include <locale.h>
#include <stdio.h>

#include <gtest/gtest.h>

#include <string>

#include "Ascii.h"

namespace vorla {
namespace testing {

inline const char* const HOSTILE_LOCALES[] = {"tr_TR.UTF-8", "de_DE.UTF-8"};

// setlocale(LC_ALL, name) while it lives, the locale before back at its end. made() is false, and
// why() says why, when the machine has not the locale; hostile() is false, and why() says why,
// when it writes case and numbers as C does (the test would show nothing).
class HostileLocale {
public:
    explicit HostileLocale(const std::string& name) {
        const char* before = setlocale(LC_ALL, nullptr);
        _before = before ? before : "C";
        if (setlocale(LC_ALL, name.c_str()) == nullptr) {
            _why = name + " is not made on this machine (tools/setup makes it with localedef)";
            return;
        }
        _made = true;
        char number[16];
        snprintf(number, sizeof number, "%.1f", 0.5);
        if (std::string(number) != "0,5") _why = name + " writes 0.5 as " + number + ", not with a decimal comma";
        if (name.compare(0, 2, "tr") == 0 && toupper('i') == 'I') _why = name + " upper-cases 'i' to 'I'";
    }
    ~HostileLocale() {
        if (_made) setlocale(LC_ALL, _before.c_str());
    }
    HostileLocale(const HostileLocale&) = delete;
    HostileLocale& operator=(const HostileLocale&) = delete;

    bool made() const { return _made; }
    bool hostile() const { return _made && _why.empty(); }
    const std::string& why() const { return _why; }

private:
    std::string _before, _why;
    bool _made = false;
};

// In a test body: the process in the locale up to the end of the scope, the test skipped when the
// machine has not the locale, failed when the locale is no test.
#define VORLA_IN_HOSTILE_LOCALE(variable, name)                  \
    ::vorla::testing::HostileLocale variable(name);              \
    if (!variable.made()) GTEST_SKIP() << variable.why();        \
    ASSERT_TRUE(variable.hostile()) << variable.why()

// A test's parameter as a name gtest takes: "tr_TR_UTF_8".
inline std::string localeTestName(const ::testing::TestParamInfo<const char*>& info) {
    std::string name = info.param;
    for (char& c : name)
        if (!Container::Ascii::isAlnum(c)) c = '_';
    return name;
}

}  // namespace testing
}  // namespace vorla

// The TEST_P tests of a suite (a TestWithParam<const char*>) once in each hostile locale.
#define VORLA_IN_EACH_HOSTILE_LOCALE(suite)                                                              \
    INSTANTIATE_TEST_SUITE_P(Locales, suite, ::testing::ValuesIn(::vorla::testing::HOSTILE_LOCALES), \
                             ::vorla::testing::localeTestName)

#endif
