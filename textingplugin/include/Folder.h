// A message folder and the folder list of the texting service.
#ifndef TEXTINGPLUGIN_FOLDER_H
#define TEXTINGPLUGIN_FOLDER_H

#include <stdint.h>

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "Container.h"

class Folder {
public:
    // A folder has exactly one role (not a bit set).
    enum Role : uint8_t { NONE = 0, OUTBOX = 1, SENT = 2, INBOX = 4 };

    Folder() : role(NONE), types(0) {}
    Folder(const std::string& folderId, const std::string& folderName, Role folderRole, uint32_t typeMask)
        : id(folderId), name(folderName), role(folderRole), types(typeMask) {}

    std::string id;
    std::string name;
    Role role;
    // Bits of the Message::TYPE values the folder holds (1 sms, 2 mms).
    uint32_t types;
};

class FolderList {
public:
    std::vector<Container::SharedPtr<Folder> > items;
};

// "outbox", "sent", "inbox"; an empty input gives NONE. Seven characters that are no role change
// nothing and leave the stream as it is.
std::istream& operator>>(std::istream& in, Folder::Role& role);
// NONE writes nothing; a value outside the enumeration raises "Unknown role N".
std::ostream& operator<<(std::ostream& out, Folder::Role role);

#endif
