// The natives of com.norvane.vorla.service.VorlaService.
#ifndef ACCESSGUARD_ANDROID_VORLASERVICEIMPL_H
#define ACCESSGUARD_ANDROID_VORLASERVICEIMPL_H

#include <string>

namespace Container {
namespace VorlaServiceImpl {
// SERVER_PROTOCOL "://" server address ":" SERVER_PORT SERVER_ROOT_URI; false offline.
bool rootUrl(std::string* url);
}  // namespace VorlaServiceImpl
}  // namespace Container

#endif
