// File facts by full path, so that a tree walked again costs no stat for unchanged entries.
#ifndef MEDIAPLUGIN_STATCACHE_H
#define MEDIAPLUGIN_STATCACHE_H

#include <string>
#include <unordered_set>

#include "FileResource.h"
#include "SharedPtr.h"

namespace Container {

// No lock of its own: used only under the listing mutex.
class StatCache {
public:
    // Hash and equality of records by their path.
    struct hasher_t {
        size_t operator()(const SharedPtr<CommonPlugin::FileResource>& r) const { return std::hash<std::string>()(r->path); }
        bool operator()(const SharedPtr<CommonPlugin::FileResource>& a, const SharedPtr<CommonPlugin::FileResource>& b) const {
            return a->path == b->path;
        }
    };

    StatCache();

    bool find(const std::string& path, SharedPtr<CommonPlugin::FileResource>* record) const;
    // Keeps the first record stored for a path.
    void put(const SharedPtr<CommonPlugin::FileResource>& record);
    void remove(const std::string& path);
    // Drops every record below the folder (its path followed by "/"), for a folder that went away.
    void removeTree(const std::string& folder);
    void clear();
    size_t size() const { return records.size(); }

private:
    std::unordered_set<SharedPtr<CommonPlugin::FileResource>, hasher_t, hasher_t> records;
    // Lookup key; reused so that a lookup allocates nothing.
    SharedPtr<CommonPlugin::FileResource> probe;
};

}  // namespace Container

#endif
