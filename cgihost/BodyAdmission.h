// Admits a request's body before lighttpd keeps it: the authorizer runs before a byte of the body
// is stored, so a body that the phone has no room for is refused there, in the words its URL's
// service uses for a full storage, instead of failing half stored.
#ifndef CGIHOST_BODYADMISSION_H
#define CGIHOST_BODYADMISSION_H

#include "HttpConnection.h"

namespace Container {

// True after answering 507 when the body the client announced (its Content-Length) fits neither
// the cards' buffers nor the internal storage's share, or for a julf PUT not the room of the file
// system it is written to (its card's, or the share), or 411 to a POST whose body has no length
// (chunked); false, with nothing answered, otherwise (no body, or one with room). Any other body
// without a length is one lighttpd keeps no more of than fits in its memory (its configuration
// answers 413 beyond). A body admitted is promised its room and a margin for lighttpd's files
// (CommonPlugin::bodyMargin) while it can still come, and the margin while it is passed on, so
// that bodies admitted at once never share the same room.
bool refusedForBodyRoom(HttpConnection& connection);

// The responder's round of a request: its body, if any, is whole and takes its room itself, its
// margin promised while lighttpd passes it on; an earlier request's on the connection is done.
void bodyArrived(HttpConnection& connection);

}  // namespace Container

#endif
