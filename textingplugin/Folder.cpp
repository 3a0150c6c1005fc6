// The text forms of folder roles.
#include "Folder.h"

#include "EnumText.h"

namespace {

Container::Logger* const logger = Container::Logger::logger("Folder");

const CommonPlugin::EnumText roleWords[] = {
    {Folder::NONE, ""}, {Folder::OUTBOX, "outbox"}, {Folder::SENT, "sent"}, {Folder::INBOX, "inbox"}};

// One character more than the longest role.
const size_t ROLE_LIMIT = 7;

// The role the text spells, if any (the empty text spells none here).
bool spellsRole(const std::string& text, Folder::Role* role) {
    if (text == "outbox") *role = Folder::OUTBOX;
    else if (text == "inbox") *role = Folder::INBOX;
    else if (text == "sent") *role = Folder::SENT;
    else return false;
    return true;
}

}  // namespace

// Unlike the other readers it never marks the stream: no input is the role NONE, and text that is
// no role leaves the role alone.
std::istream& operator>>(std::istream& in, Folder::Role& role) {
    std::string spelt;
    char c;
    while (spelt.size() < ROLE_LIMIT) {
        if (!in.get(c)) {
            if (in.bad()) {
                if (logger->enabled(Container::LOG_WARNING)) logger->warning("role may be outbox, or empty string");
            } else if (spelt.empty()) {
                role = Folder::NONE;
            }
            return in;
        }
        spelt += c;
        if (spellsRole(spelt, &role)) return in;
    }
    return in;
}

std::ostream& operator<<(std::ostream& out, Folder::Role role) {
    return out << CommonPlugin::enumText(roleWords, static_cast<int>(role), "role");
}
