// A file or folder on the phone as a resource: sent by naming it to lighttpd in "x-sendfile".
#ifndef SVCBASE_FILERESOURCE_H
#define SVCBASE_FILERESOURCE_H

#include <stdint.h>

#include <list>
#include <string>

#include "Container.h"
#include "Resource.h"
#include "SvcbaseExport.h"

namespace CommonPlugin {

class SVCBASE_EXPORT FileResource : public Resource {
public:
    FileResource() : size(0), lastModifiedTimestamp(0), isFolder(false), numItems(0) {}
    ~FileResource() override {}

    // 304 when If-None-Match equals the entity tag; otherwise 200 with the file named in
    // "x-sendfile" and no body. 500 "file does not exist" when no revision can be had.
    bool send(Container::HttpRequest& request, Container::HttpResponse& response) override;
    // Takes "path" from the request: 400 when it is missing or names no file.
    bool read(Container::HttpRequest& request, Container::HttpResponse& response) override;

    // Filled and read by the media listing; send and read use only the Resource fields.
    uint32_t size;                  // bytes, 0 for a folder
    int32_t lastModifiedTimestamp;  // seconds, 0 for a folder
    std::string name;               // last component of the path
    std::string folder;             // path of the folder holding the entry, up to its last "/"
    bool isFolder;
    uint32_t numItems;  // entries of a folder
};

// Shared file resources in the order added, and the number of matches before paging.
class SVCBASE_EXPORT FileResourceList {
public:
    typedef std::list<Container::SharedPtr<FileResource> > List;
    typedef List::const_iterator const_iterator;

    FileResourceList() : size(0) {}

    // Appends a copy of the shared pointer; size is not changed.
    void add(const Container::SharedPtr<FileResource>& resource) { entries.push_back(resource); }
    const_iterator begin() const { return entries.begin(); }
    const_iterator end() const { return entries.end(); }
    size_t count() const { return entries.size(); }

    List entries;
    // Set by whoever fills the list: the entries that matched before paging (the reply's "size").
    uint32_t size;
};

}  // namespace CommonPlugin

#endif
