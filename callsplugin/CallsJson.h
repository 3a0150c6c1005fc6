// The reply bodies of the calls service, written without white space.
#ifndef CALLSPLUGIN_CALLSJSON_H
#define CALLSPLUGIN_CALLSJSON_H

#include <ostream>

#include "CallControlAPI.h"

// `"key":"value",` with the value escaped; the comma belongs to the member.
std::ostream& writeJsonMember(std::ostream& out, const char* key, const char* value);

// One entry of the call log. Flag bits without a word are left out.
void writeCallLogJson(std::ostream& out, const CallLog& entry);

// {"items":[entry,...],"size":estimatedResultSize}
void writeCallLogPage(std::ostream& out, const CallLogList& page);

// The special numbers and the services of the capability bits.
void writeCapabilitiesJson(std::ostream& out, int capabilities);

// {"callStatus":"digit"}
void writeCallStatusJson(std::ostream& out, CallControlAPI::CALLSTATE state);

#endif
