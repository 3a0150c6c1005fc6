// Values of vCard lines: a value that could end its line or add properties is written
// quoted-printable, so client text never changes the structure of an export.
#ifndef SVCBASE_VCARDTEXT_H
#define SVCBASE_VCARDTEXT_H

#include <ostream>
#include <string>

namespace CommonPlugin {
namespace VCardText {

// True when the value holds CR, LF, "=" or a byte of 0x80 and above.
bool needsQuotedPrintable(const std::string& value);
// Writes the value with "=", control bytes, DEL and bytes of 0x80 and above as =XX.
void writeQuotedPrintable(std::ostream& out, const std::string& value);
// A part of a compound value (N, ORG, ADR): its separator ";" and the escape character "\"
// escaped with "\", so no part runs into the next.
std::string compoundPart(const std::string& text);
// Writes "PROPERTY:value\n", or "PROPERTY;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:value\n" with
// the value encoded when it needs it. The prefix is the property with its parameters and the colon.
void writeLine(std::ostream& out, const char* prefix, const std::string& value);

}  // namespace VCardText
}  // namespace CommonPlugin

#endif
