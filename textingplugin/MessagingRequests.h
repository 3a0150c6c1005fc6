// What the message handlers share: the type and id a path names, the folder roles, and the
// fields that creating and changing a message read alike.
#ifndef TEXTINGPLUGIN_MESSAGINGREQUESTS_H
#define TEXTINGPLUGIN_MESSAGINGREQUESTS_H

#include <string>

#include "Folder.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Message.h"

namespace MessagingRequests {

// A path of the form .../{type}/messages[/{id}].
struct MessagePath {
    enum TypeState { TYPE_MISSING, TYPE_INVALID, TYPE_VALID };

    TypeState typeState = TYPE_MISSING;
    Message::TYPE type = Message::SMS;
    std::string typeText;  // as it stands in the path
    bool hasId = false;    // a non-empty id follows "messages/"
    std::string id;
};

MessagePath readMessagePath(const std::string& path);

// True when the aggregator has a folder with that id and that role. Raises when the folders
// cannot be read.
bool folderHasRole(const std::string& folderId, Folder::Role role);

// The body (within the backend's size limit) as the message's one text part, and the required
// folder: false after answering 500 or 400.
bool readBodyAndFolder(Container::HttpRequest& request, Container::HttpResponse& response, Message& message);

// The required recipient: false after answering 400.
bool readDestination(Container::HttpRequest& request, Container::HttpResponse& response, Message& message);

// The parameter, when the request carries it, replaces the field.
void readOptional(Container::HttpRequest& request, const char* name, std::string* field);

// `{"id":"..."}`.
std::string idBody(const std::string& id);

}  // namespace MessagingRequests

#endif
