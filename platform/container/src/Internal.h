// Helpers shared by the runtime's own sources; not part of the public interface.
#ifndef CONTAINER_SRC_INTERNAL_H
#define CONTAINER_SRC_INTERNAL_H

#include <string>

namespace Container {
namespace Internal {

// True while the calling thread is inside the logging machinery. The configuration must not log
// then, or the first logger made while the configuration loads would wait for itself.
bool inLogging();

class LoggingGuard {
public:
    LoggingGuard();
    ~LoggingGuard();

private:
    bool _previous;
};

// Parses a log level given as a number or as a name (trace, debug, info, warning, error, critical).
bool parseLevel(const std::string& text, int* level);

// Configuration lookup that never logs (used while a logger is made).
bool configValue(const std::string& key, std::string* value);

}  // namespace Internal
}  // namespace Container

#endif
