// How the services write JSON: text escaping, `"key":value` members and item arrays; and how they
// take in a JSON value that a client or another program wrote.
#ifndef SVCBASE_JSONMEMBERS_H
#define SVCBASE_JSONMEMBERS_H

#include <stdint.h>

#include <ostream>
#include <string>

#include "SvcbaseExport.h"

namespace CommonPlugin {

// Writes the text so that it can stand between the double quotes of a JSON string: the quote and
// the backslash are escaped, \b \f \n \r \t get their short forms and every other byte below 0x20
// becomes \u00XX. Valid UTF-8 passes unchanged; every other byte of 0x80 and above is written in
// its escape form \udcXX (StrayBytes.h), so the text is UTF-8 and a name read back from it names
// the bytes it had. Writes no quotes of its own.
SVCBASE_EXPORT void outputTextAsJson(std::ostream& out, const std::string& text);

// `"key":value` followed by a comma unless `last`. Text values go through outputTextAsJson;
// keys are the services' own constants and are written as they are.
SVCBASE_EXPORT void textMember(std::ostream& out, const char* key, const std::string& value, bool last = false);
SVCBASE_EXPORT void numberMember(std::ostream& out, const char* key, int64_t value, bool last = false);
SVCBASE_EXPORT void unsignedMember(std::ostream& out, const char* key, uint64_t value, bool last = false);
// 1 or 0.
SVCBASE_EXPORT void flagMember(std::ostream& out, const char* key, bool value, bool last = false);
// true or false.
SVCBASE_EXPORT void boolMember(std::ostream& out, const char* key, bool value, bool last = false);
// A JSON string of the text, quotes included.
SVCBASE_EXPORT void quotedText(std::ostream& out, const std::string& value);

// `[w(e1),w(e2),...]`: `items` is any sequence; `writer(out, element)` writes one element.
template <class Sequence, class Writer>
void writeArray(std::ostream& out, const Sequence& items, Writer writer) {
    out << '[';
    bool first = true;
    for (const auto& element : items) {
        if (!first) out << ',';
        first = false;
        writer(out, element);
    }
    out << ']';
}

// `["text",...]`, each text escaped.
template <class Sequence>
void writeTextArray(std::ostream& out, const Sequence& texts) {
    writeArray(out, texts, [](std::ostream& o, const std::string& text) { quotedText(o, text); });
}

// `[w(bit),...]` of the bits of `mask` set below bit number `bits`, lowest first; `word(out, bit)`
// writes one.
template <class Word>
void writeBitArray(std::ostream& out, uint32_t mask, unsigned bits, Word word) {
    out << '[';
    bool first = true;
    for (unsigned i = 0; i < bits; ++i) {
        const uint32_t bit = 1u << i;
        if (!(mask & bit)) continue;
        if (!first) out << ',';
        first = false;
        word(out, bit);
    }
    out << ']';
}

// `{"items":[w(e1),w(e2),...]`: the caller closes the object with its own members.
template <class Sequence, class Writer>
void writeItems(std::ostream& out, const Sequence& items, Writer writer) {
    out << "{\"items\":";
    writeArray(out, items, writer);
}

// The whole list body `{"items":[...],"size":N}`.
template <class Sequence, class Writer>
void writeList(std::ostream& out, const Sequence& items, uint64_t size, Writer writer) {
    writeItems(out, items, writer);
    out << ",\"size\":" << size << '}';
}

// True when text is one JSON value (RFC 8259) with nothing but JSON blanks around it, in valid
// UTF-8. Its strings may also hold the control characters U+0001 to U+001F as they are, which
// JSON readers refuse: `json` (when not null) gets the text with each of them in its escape form
// and everything else byte for byte. A NUL anywhere, which no client can send, makes the text no
// JSON value. Nesting is read without recursion, up to JSON_DEPTH_LIMIT arrays and objects.
SVCBASE_EXPORT bool readJsonValue(const std::string& text, std::string* json);

// The deepest nesting of arrays and objects taken in: what is stored is read back by other
// programs, and common JSON readers fail on deeper texts.
const size_t JSON_DEPTH_LIMIT = 256;

// The same; *tooDeep (when not null) tells whether the text was refused for nesting deeper.
SVCBASE_EXPORT bool readJsonValue(const std::string& text, std::string* json, bool* tooDeep);

}  // namespace CommonPlugin

#endif
