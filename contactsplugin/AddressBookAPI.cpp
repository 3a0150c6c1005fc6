// Text forms of the address book's list orders.
#include "AddressBookAPI.h"

#include "Container.h"
#include "EnumText.h"

namespace {

Container::Logger* const logger = Container::Logger::logger("AddressBookAPI");

// No word begins another, so at most one can equal the characters read so far.
const CommonPlugin::EnumText sortTexts[] = {
    {AddressBookAPI::NATURAL, "natural"},
    {AddressBookAPI::ALPHA_ASCENDING, "alpha-ascending"},
    {AddressBookAPI::ALPHA_DESCENDING, "alpha-descending"},
    {AddressBookAPI::ID_ASCENDING, "id-ascending"},
    {AddressBookAPI::ID_DESCENDING, "id-descending"},
};

}  // namespace

std::istream& operator>>(std::istream& in, AddressBookAPI::SORTS& sort) {
    int value = 0;
    if (CommonPlugin::readEnumText(in, sortTexts, 16, logger, "sort type type may be natural, alpha-ascending, alpha-descending",
                                   &value))
        sort = static_cast<AddressBookAPI::SORTS>(value);
    return in;
}

std::ostream& operator<<(std::ostream& out, AddressBookAPI::SORTS sort) {
    return out << CommonPlugin::enumText(sortTexts, static_cast<int>(sort), "sort");
}
