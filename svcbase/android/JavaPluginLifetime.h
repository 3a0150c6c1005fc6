// The Java side's part in a plugin's life: its loading call when the data interface starts, its
// unloading call when it goes. A member of each Java-backed data interface; header-only, like
// StaticMethod.h.
#ifndef SVCBASE_ANDROID_JAVAPLUGINLIFETIME_H
#define SVCBASE_ANDROID_JAVAPLUGINLIFETIME_H

#include "Container.h"
#include "ContainerJNI.h"
#include "StaticMethod.h"

namespace CommonPlugin {
namespace Peer {

class JavaPluginLifetime {
public:
    // `loading` is null for a Java side that needs no loading call: it counts as loaded from the
    // start. `loadFailure` is raised when loading cannot be called or throws; `unloadFailure` is
    // logged as an error in the same cases for unloading, since a destructor cannot raise.
    JavaPluginLifetime(const StaticMethod* loading, const StaticMethod& unloading, const char* loadFailure,
                       const char* unloadFailure, Container::Logger* logger)
        : _loading(loading),
          _unloading(unloading),
          _loadFailure(loadFailure),
          _unloadFailure(unloadFailure),
          _logger(logger),
          _loaded(loading == nullptr) {}

    // Called from the owner's constructor once the owner is ready for Java.
    void load() {
        if (_loaded) return;
        Container::JVMScope scope;
        if (!_loading->callable(scope, "pluginLoading")) Container::raiseError(_loadFailure);
        scope->CallStaticVoidMethod(_loading->cls(), _loading->id());
        if (scope.exception()) Container::raiseError(_loadFailure);
        _loaded = true;
    }

    // Unloading runs only for a Java side that was loaded.
    ~JavaPluginLifetime() {
        if (!_loaded) return;
        Container::JVMScope scope;
        // Without a VM a Java side that was never loaded has nothing to be told.
        if (!_loading && !scope.valid()) return;
        if (!_unloading.callable(scope, "pluginUnloading")) {
            _logger->error("%s", _unloadFailure);
            return;
        }
        scope->CallStaticVoidMethod(_unloading.cls(), _unloading.id());
        if (scope.exception()) _logger->error("%s", _unloadFailure);
    }

private:
    JavaPluginLifetime(const JavaPluginLifetime&) = delete;
    JavaPluginLifetime& operator=(const JavaPluginLifetime&) = delete;

    const StaticMethod* _loading;
    const StaticMethod& _unloading;
    const char* _loadFailure;
    const char* _unloadFailure;
    Container::Logger* _logger;
    bool _loaded;
};

}  // namespace Peer
}  // namespace CommonPlugin

#endif
