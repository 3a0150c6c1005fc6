// What the contacts handlers share: the contact id of a path, the record a create or edit
// request describes, the address book's entity tag, and the reply texts.
#ifndef CONTACTSPLUGIN_CONTACTREQUESTS_H
#define CONTACTSPLUGIN_CONTACTREQUESTS_H

#include <stdint.h>

#include <string>

#include "AddressBookAPI.h"
#include "ContactRecords.h"
#include "Container.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "Reply.h"
#include "SharedPtr.h"

namespace ContactRequests {

extern const char* const UNKNOWN_URL;  // "Unable to locate URL"
extern const char* const INVALID_ID;   // "Invalid Contact ID received"

// The logger the handlers and writers share.
Container::Logger* logger();

// The id before the terminator ("/": the last segment; "/logo": the segment before the last
// "/logo"), read as a signed decimal with text after the digits ignored; -1 when no number can be
// read (no digits, or beyond 64 bits).
int64_t parseContactId(const Container::HttpRequest& request, const std::string& terminator);

// The id, or false after answering 404 "Invalid Contact ID received".
bool contactId(Container::HttpRequest& request, Container::HttpResponse& response, const std::string& terminator,
               int64_t* id);

// The address book's revision as a weak entity tag; false after answering 500 with `failure`, or
// 304 when the client holds that revision of the form asked for.
bool revisionTag(Container::HttpRequest& request, Container::HttpResponse& response, const char* failure, std::string* tag,
                 CommonPlugin::AcceptForm form = CommonPlugin::AcceptForm::NONE);

// The request side of a create or edit. Fills the record the pointer holds from the request's
// parameters; false after answering 400 with the first invalid value's text (403 for a picture
// path outside the storage roots). A successful call always leaves an account in the record.
bool readContactParameters(Container::HttpRequest& request, Container::HttpResponse& response,
                           Container::SharedPtr<Contact>* contact);

}  // namespace ContactRequests

#endif
