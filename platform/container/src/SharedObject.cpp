// Shared objects loaded with dlopen.
#include <dlfcn.h>

#include "Container.h"

namespace Container {

SharedObject::SharedObject() : _handle(nullptr) {}
SharedObject::SharedObject(const std::string& path) : _path(path), _handle(nullptr) {}

// Not unloaded here: code of the library may still run on threads its owner has not joined.
// Owners call close() once that code has ended.
SharedObject::~SharedObject() {}

bool SharedObject::load() {
    if (_handle) return true;
    if (_path.empty()) {
        _error = "no path";
        return false;
    }
    // Local binding: two libraries exporting the same names must not bind to each other.
    _handle = dlopen(_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!_handle) {
        const char* e = dlerror();
        _error = e ? e : "dlopen failed";
        Logger::logger("SharedObject")->warning("cannot load %s: %s", _path.c_str(), _error.c_str());
        return false;
    }
    _error.clear();
    return true;
}

void* SharedObject::findSymbol(const char* name) {
    if (!_handle || !name) {
        _error = _handle ? "no symbol name" : "not loaded";
        return nullptr;
    }
    dlerror();
    void* sym = dlsym(_handle, name);
    const char* e = dlerror();
    if (e) {
        _error = e;
        return nullptr;
    }
    return sym;
}

void SharedObject::close() {
    if (!_handle) return;
    if (dlclose(_handle) != 0) {
        const char* e = dlerror();
        _error = e ? e : "dlclose failed";
    }
    _handle = nullptr;
}

}  // namespace Container
