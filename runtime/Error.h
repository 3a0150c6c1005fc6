// Fatal errors of the runtime: raiseError throws Container::Error and never returns.
#ifndef CONTAINER_ERROR_H
#define CONTAINER_ERROR_H

#include <stdexcept>
#include <string>

namespace Container {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& text) : std::runtime_error(text) {}
};

// Logs the text at error level and throws Container::Error.
[[noreturn]] void raiseError(const char* text);
// Formats with one int ("FCGX_InitRequest failed %d") and raises.
[[noreturn]] void raiseError(const char* format, int n);

}  // namespace Container

#endif
