// Text to value and value to text through string streams in the classic locale.
#ifndef CONTAINER_LEXICALCAST_H
#define CONTAINER_LEXICALCAST_H

#include <locale>
#include <sstream>
#include <string>
#include <type_traits>

#include "Error.h"

namespace Container {

template <class T>
T lexical_cast(const std::string& text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    T value{};
    if constexpr (std::is_same<T, bool>::value) {
        long n = 0;
        in >> n;
        if (in.fail() || in.bad() || (n != 0 && n != 1)) raiseError("Could not cast");
        value = (n == 1);
    } else {
        in >> value;
        if (in.fail() || in.bad()) raiseError("Could not cast");
    }
    return value;
}

// Writing: only text is written, so lexical_cast<long>("42") still reads.
template <class Target, class Source>
typename std::enable_if<std::is_same<Target, std::string>::value && !std::is_same<Source, std::string>::value, Target>::type
lexical_cast(Source value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    if (out.fail() || out.bad()) raiseError("Could not cast - may be buffer overflow");
    return out.str();
}

}  // namespace Container

#endif
