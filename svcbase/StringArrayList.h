// A list of texts in the order added (filled from Java string arrays, for instance).
#ifndef SVCBASE_STRINGARRAYLIST_H
#define SVCBASE_STRINGARRAYLIST_H

#include <string>
#include <vector>

#include "SvcbaseExport.h"

namespace CommonPlugin {

class SVCBASE_EXPORT StringArrayList : public std::vector<std::string> {
public:
    // Appends a copy; the text may be an element of this same list.
    void add(const std::string& text) {
        std::string copy(text);
        push_back(std::move(copy));
    }
};

}  // namespace CommonPlugin

#endif
