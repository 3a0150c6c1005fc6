/*
 * Holds records in a hash set keyed by their own path, so the path of a stored record must not
 * change while it is in the set. find and remove share probe as the lookup key and overwrite its
 * path, even though find is const.
 */
#include "StatCache.h"

#include "Container.h"

namespace Container {

namespace {
Logger* const logger = Logger::logger("LinuxCommon/StatCache");
}

StatCache::StatCache() : probe(new CommonPlugin::FileResource()) {}

bool StatCache::find(const std::string& path, SharedPtr<CommonPlugin::FileResource>* record) const {
    probe->path = path;
    auto i = records.find(probe);
    if (i == records.end()) return false;
    if (logger->enabled(LOG_TRACE)) logger->trace("cache hit: %s", path.c_str());
    if (record) *record = *i;
    return true;
}

void StatCache::put(const SharedPtr<CommonPlugin::FileResource>& record) {
    // insert does not replace, so a changed file's record has to be removed before the new one is
    // put; null is ignored.
    if (record) records.insert(record);
}

void StatCache::remove(const std::string& path) {
    if (logger->enabled(LOG_TRACE)) logger->trace("remove %s", path.c_str());
    probe->path = path;
    records.erase(probe);
}

void StatCache::removeTree(const std::string& folder) {
    // The slash spares siblings: for /a/b the record /a/b/c goes, while /a/bc and /a/b itself
    // stay.
    const std::string prefix = folder + "/";
    for (auto i = records.begin(); i != records.end();) {
        if ((*i)->path.compare(0, prefix.size(), prefix) == 0)
            i = records.erase(i);
        else
            ++i;
    }
}

void StatCache::clear() {
    if (logger->enabled(LOG_TRACE)) logger->trace("cleared all stat from cache");
    records.clear();
}

}  // namespace Container
