// libFuzzer target: the search query parser and the contact value parsers.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "FuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string failure = svcbasefuzz::runOne(data, size);
    if (!failure.empty()) {
        fprintf(stderr, "svcbase property failed: %s\n", failure.c_str());
        abort();
    }
    return 0;
}
