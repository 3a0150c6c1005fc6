// A plugin library of the build loaded as the dispatcher loads it, for tests that call its
// descriptor directly.
#ifndef VORLA_TESTING_PLUGINLOADER_H
#define VORLA_TESTING_PLUGINLOADER_H

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "Plugin.h"
#include "vorla/testing/HttpDoubles.h"
#include "vorla/testing/Testing.h"

namespace vorla {
namespace testing {

// The library `file` of the build's library folder, opened RTLD_LOCAL; closed before the JVM
// goes. Raises when it cannot be opened.
inline void* openPluginLibrary(const std::string& file) {
    const std::string path = libDir() + "/" + file;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
    beforeJVMDestroy([handle] { dlclose(handle); });
    return handle;
}

// The descriptor the entry gives with the fake host (a plugin linked into the test calls its own
// pluginMainEntry); raises when there is none.
inline const PluginDescriptor* enterPlugin(PluginMainEntryFunction entry) {
    const PluginDescriptor* d = nullptr;
    if (entry(fakePluginHost(), &d) != 0 || !d) throw std::runtime_error("pluginMainEntry failed");
    return d;
}

// The descriptor the library's pluginMainEntry gives with the fake host; raises when there is none.
inline const PluginDescriptor* enterPlugin(void* handle) {
    auto entry = reinterpret_cast<PluginMainEntryFunction>(dlsym(handle, "pluginMainEntry"));
    if (!entry) throw std::runtime_error("no pluginMainEntry");
    return enterPlugin(entry);
}

// The library's plugin started as the dispatcher starts it: entered, then initialised when it has
// an init; stopped and terminated (where it can be) before the library is closed.
inline const PluginDescriptor& startPlugin(void* handle) {
    const PluginDescriptor* d = enterPlugin(handle);
    beforeJVMDestroy([d] {
        if (d->stop) d->stop();
        if (d->terminate) d->terminate();
    });
    if (d->init) d->init();
    return *d;
}

}  // namespace testing
}  // namespace vorla

#endif
