// A fuzz input taken apart into the values a harness needs: single bytes for choices, and texts
// that end at the next zero byte (or with the input). Header-only.
#ifndef VORLA_TESTING_FUZZINPUT_H
#define VORLA_TESTING_FUZZINPUT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace vorla {
namespace testing {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : _data(reinterpret_cast<const char*>(data)), _size(size), _at(0) {}

    bool empty() const { return _at >= _size; }
    // The next byte; 0 once the input is used up.
    uint8_t byte() { return empty() ? 0 : static_cast<uint8_t>(_data[_at++]); }
    // The bytes up to the next zero byte, which is consumed; "" once the input is used up.
    std::string text() {
        size_t end = _at;
        while (end < _size && _data[end] != '\0') ++end;
        std::string t(_data + _at, end - _at);
        _at = end < _size ? end + 1 : end;
        return t;
    }
    // Everything not taken yet.
    std::string rest() {
        std::string t(_data + _at, _size - _at);
        _at = _size;
        return t;
    }

private:
    const char* _data;
    size_t _size;
    size_t _at;
};

// A property of the code under test did not hold: said on standard error, and the process ends
// with abort(), which the fuzzer and the corpus replay both report.
[[noreturn]] inline void fuzzFailure(const char* what, const std::string& detail = std::string()) {
    fprintf(stderr, "fuzz property failed: %s [%s]\n", what, detail.c_str());
    abort();
}

}  // namespace testing
}  // namespace vorla

#endif
