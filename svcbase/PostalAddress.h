// A postal address of a contact: five texts, copied member by member.
#ifndef SVCBASE_POSTALADDRESS_H
#define SVCBASE_POSTALADDRESS_H

#include <ostream>
#include <string>

#include "SvcbaseExport.h"

namespace CommonPlugin {

struct SVCBASE_EXPORT PostalAddress {
    std::string street;
    std::string city;
    std::string state;
    std::string postCode;
    std::string country;

    // The vCard 2.1 ADR line, quoted-printable, with an empty post-office box and extended address.
    void vCard(std::ostream& out) const;
};

}  // namespace CommonPlugin

#endif
