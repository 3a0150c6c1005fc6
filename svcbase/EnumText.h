// Text forms of the services' enumerations (sort orders, kinds, folders): a reader that takes one
// character at a time, so that whatever follows the word stays in the stream, and a writer that
// refuses values without a text.
#ifndef SVCBASE_ENUMTEXT_H
#define SVCBASE_ENUMTEXT_H

#include <stddef.h>

#include <istream>

#include "Container.h"
#include "SvcbaseExport.h"

namespace CommonPlugin {

struct EnumText {
    int value;
    const char* text;
};

// Reads characters one by one (blanks are not skipped) until those read so far equal one of the
// texts, case-sensitively; then *value takes its value and the rest stays unread. After `limit`
// characters without a match, or at the end of the input, the warning is logged through `logger`,
// the stream's badbit is set and *value is left alone; the characters read are consumed.
SVCBASE_EXPORT bool readEnumText(std::istream& in, const EnumText* texts, size_t count, size_t limit,
                                 Container::Logger* logger, const char* warning, int* value);

// The text of the value; raises "Unknown <kind> <value>" when it has none.
SVCBASE_EXPORT const char* enumText(const EnumText* texts, size_t count, int value, const char* kind);

template <size_t N>
bool readEnumText(std::istream& in, const EnumText (&texts)[N], size_t limit, Container::Logger* logger,
                  const char* warning, int* value) {
    return readEnumText(in, texts, N, limit, logger, warning, value);
}

template <size_t N>
const char* enumText(const EnumText (&texts)[N], int value, const char* kind) {
    return enumText(texts, N, value, kind);
}

}  // namespace CommonPlugin

#endif
