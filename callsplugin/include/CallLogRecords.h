// One call-log entry and one page of entries, filled by the Java side through their peers.
#ifndef CALLSPLUGIN_CALLLOGRECORDS_H
#define CALLSPLUGIN_CALLLOGRECORDS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "Container.h"
#include "PhoneNumber.h"

struct CallLog {
    std::string id;
    // Numbers from Java are kept as they come: no check of their characters.
    CommonPlugin::PhoneNumber source;
    std::string sourceContactId;
    std::string sourceName;
    CommonPlugin::PhoneNumber destination;
    std::string destinationContactId;
    std::string destinationName;
    uint32_t flags = 0;  // CallControlAPI::FLAGS bits; only the low 16 bits are ever stored
    uint32_t duration = 0;
    int32_t timestamp = 0;
    std::string network;
    std::string revision;  // exchanged with Java, never written to JSON
};

struct CallLogList {
    CallLogList() : estimatedResultSize(0) {}
    ~CallLogList() {
        // Entries go last first.
        while (!items.empty()) items.pop_back();
    }
    void add(const Container::SharedPtr<CallLog>& entry) { items.push_back(entry); }

    std::vector<Container::SharedPtr<CallLog> > items;
    int32_t estimatedResultSize;  // the size of the whole result, as Java reports it
};

#endif
