/*
 * Reads and writes interface names; both the constructor and parse go through operator>>, which
 * leaves the work to NameReader.
 */
#include "InterfaceId.h"

#include <sstream>

#include "Container.h"
#include "NameReader.h"

namespace Container {

namespace {
Logger* logger = Logger::logger("InterfaceId");
}

const InterfaceId InterfaceId::NULLINTERFACE;

// The zeroing matters because a failed read leaves text untouched: a name of 16 characters ends up
// empty. Null is tested first, since std::string cannot be built from it.
InterfaceId::InterfaceId(const char* name) : text{} {
    if (!name) return;
    std::istringstream in{std::string(name)};
    in >> *this;
}

bool InterfaceId::parse(const std::string& text, InterfaceId* out) {
    std::istringstream in(text);
    InterfaceId value;
    in >> value;
    if (in.fail() || in.bad()) return false;
    if (out) *out = value;
    return true;
}

std::istream& operator>>(std::istream& in, InterfaceId& id) {
    return NameReader::read<InterfaceId::CAPACITY>(in, id.text, logger, "Unable to parse InterfaceId");
}

std::ostream& operator<<(std::ostream& out, const InterfaceId& id) { return out << id.asString(); }

}  // namespace Container
