// The JSON of one message (list form with a synopsis, or full form with the whole text), of one
// folder, and the two member writers they use. Nothing adds white space.
#ifndef TEXTINGPLUGIN_MESSAGEJSON_H
#define TEXTINGPLUGIN_MESSAGEJSON_H

#include <stdint.h>

#include <ostream>
#include <string>

#include "Folder.h"
#include "Message.h"

// Characters of text that list replies show: QUORIENT_MSGING_PLUGIN_SYNOPSIS (200), read once when
// the library loads.
extern const int synopsisMaxSize;

// `"key":"escaped value",`: the comma belongs to the member, so another member must follow.
std::ostream& writeJsonMember(std::ostream& out, const char* key, const std::string& value);
// The same for a constant text passed by address.
std::ostream& writeJsonConstMember(std::ostream& out, const char* key, const char* const* value);

// The list form (withSynopsis: "synopsis" and "moreFlag") or the full form (withBody: "smsBody").
void writeMessageJson(std::ostream& out, const Message& message, bool withBody, bool withSynopsis);
// The same with another synopsis size than the setting's.
void writeMessageJson(std::ostream& out, const Message& message, bool withBody, bool withSynopsis, uint32_t synopsisSize);

void writeFolderJson(std::ostream& out, const Folder& folder);

#endif
