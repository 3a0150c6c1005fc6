// One fuzz input through the search query parser and the contact value parsers, with the
// properties every result must have. Shared by the libFuzzer target and the replay test.
#ifndef SVCBASE_TESTS_FUZZENTRY_H
#define SVCBASE_TESTS_FUZZENTRY_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace svcbasefuzz {

// "" when every property held, else a description of the first that did not.
std::string runOne(const uint8_t* data, size_t size);

}  // namespace svcbasefuzz

#endif
