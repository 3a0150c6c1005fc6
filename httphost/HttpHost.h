// The JNI host's server object: runs lighttpd and the FastCGI container in two threads of the
// application's process and stops them in order.
#ifndef CONTAINER_HTTPHOST_H
#define CONTAINER_HTTPHOST_H

#include <string>

#include "Container.h"

namespace Container {

class HttpHost {
public:
    static SharedPtr<HttpHost> instance();
    HttpHost();
    void start();
    void stop();
    void join();
    bool isRunning();
};

// The application's data folder (APP_DATA_FOLDER) and the paths the host derives from it.
namespace HttpHostPaths {
std::string dataFolder();
std::string tmpFolder();
std::string lighttpdLibrary();
std::string lighttpdConf();
std::string cgihostLibrary();
std::string cgihostSocket();
// Locked by the running instance for its life, holding its pid.
std::string instanceLock();
}  // namespace HttpHostPaths

}  // namespace Container

#endif
