// Prints the MIME tables of svcbase as this process built them at load, one "table extension type"
// line per entry, sorted, after a "table count N" line per table. The tests run it with their own
// configuration (and override file), since the tables are built only once per process.
#include <stdio.h>

#include <map>
#include <string>

#include "MimeType.h"

namespace {
void dump(const char* table, CommonPlugin::MimeType::const_iterator begin, CommonPlugin::MimeType::const_iterator end) {
    std::map<std::string, std::string> sorted;
    size_t n = 0;
    for (CommonPlugin::MimeType::const_iterator it = begin; it != end; ++it, ++n) sorted[it->first] = it->second->text();
    printf("%s count %zu\n", table, n);
    for (const auto& entry : sorted) printf("%s [%s] %s\n", table, entry.first.c_str(), entry.second.c_str());
}
}  // namespace

int main() {
    using CommonPlugin::MimeType;
    dump("all", MimeType::allBegin(), MimeType::allEnd());
    dump("supported7", MimeType::supported7Begin(), MimeType::supported7End());
    dump("supported8", MimeType::supported8Begin(), MimeType::supported8End());
    dump("supported8Fenwic", MimeType::supported8FenwicBegin(), MimeType::supported8FenwicEnd());
    fflush(stdout);
    return 0;
}
