/*
 * Takes an address from text or a stream and writes it back, plain or as a vCard line. Only the
 * stream reader can fail, and only when it finds no word.
 */
#include "Email.h"

#include "Container.h"
#include "VCardText.h"

namespace CommonPlugin {

namespace {
Container::Logger* logger = Container::Logger::logger("Email");
}

bool Email::parse(const std::string& text, Email* out) {
    if (out) out->address = text;
    return true;
}

void Email::vCard(std::ostream& out) const { VCardText::writeLine(out, "EMAIL;INTERNET:", address); }

std::istream& operator>>(std::istream& in, Email& email) {
    std::string word;
    in >> word;
    if (word.empty()) {
        logger->warning("Unable to parse email address is empty");
        in.setstate(std::ios::failbit);
        return in;
    }
    email.address = word;
    // A word that ends with the input sets eofbit; clearing it leaves the stream good after a
    // successful read. The next read then finds no word and fails.
    if (in.eof()) in.clear();
    return in;
}

std::ostream& operator<<(std::ostream& out, const Email& email) { return out << email.address; }

}  // namespace CommonPlugin
