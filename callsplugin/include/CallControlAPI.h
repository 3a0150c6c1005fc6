// The calls service's access to the phone: placing and ending calls, a call's state, and the
// call log. The handlers reach it only through instance().
#ifndef CALLSPLUGIN_CALLCONTROLAPI_H
#define CALLSPLUGIN_CALLCONTROLAPI_H

#include <istream>
#include <ostream>
#include <string>

#include "CallLogRecords.h"
#include "Container.h"
#include "PhoneNumber.h"
#include "SearchQueryFilter.h"

class CallControlAPI {
public:
    // Each with a fixed underlying type: any int cast in is a value, never undefined behaviour.
    enum SORTS : int { NATURAL = 1, TIME_ASCENDING = 2, TIME_DESCENDING = 3 };

    enum CALLSTATE : int { INACTIVE = 0, ACTIVE = 1, ALERTING = 2, HOLD = 3, UNKNOWN = 4 };

    enum FLAGS : int {
        INCOMING = 1,
        OUTGOING = 2,
        MISSED = 4,
        NEW = 8,
        REJECTED = 16,
        SMS_INCOMING = 32,
        SMS_OUTGOING = 64,
        VIDEO_CALL_OUTGOING = 128,
        VIDEO_CALL_ANSWERED = 256,
        VIDEO_CALL_MISSED = 512,
        VIDEO_CALL_REJECTED = 1024
    };

    // 4 is not a code.
    enum ERRORCODES : int {
        NO_ERROR = 0,
        UNKNOWN_ERROR = 1,
        NO_NETWORK = 2,
        NOT_SUPPORTED = 3,
        CALL_ID_NOT_FOUND = 5,
        TOO_MANY_CALLS = 6,
        BAD_ARGUMENTS = 7
    };

    // Capability bits of getCapabilities.
    enum { CAN_DIAL = 1, CAN_TERMINATE = 2, CAN_CHECK_STATUS = 4 };

    // On NO_ERROR the new call's id goes to *callId (when not null). option goes to the phone as is.
    virtual ERRORCODES dial(const CommonPlugin::PhoneNumber& number, int option, int* callId) = 0;
    virtual ERRORCODES terminate(int callId) = 0;
    // On true the call's state goes to *state (when not null).
    virtual bool checkStatus(int callId, float timeout, CALLSTATE previousState, CALLSTATE* state) = 0;
    virtual int getCapabilities() = 0;
    virtual bool hold(int callId) = 0;
    virtual bool select(int callId) = 0;
    // On true *list holds the page.
    virtual bool getCallLogList(unsigned startIndex, unsigned maxItems, SORTS sort, Container::SharedPtr<CallLogList>* list) = 0;
    virtual bool getCallLogSearch(const CommonPlugin::SearchQueryFilter& filter, unsigned startIndex, unsigned maxItems, SORTS sort,
                                  Container::SharedPtr<CallLogList>* list) = 0;
    virtual bool removeCallLogEntry(int entryId) = 0;
    virtual bool updateCallLogEntry(int entryId) = 0;
    virtual bool addCallLogEntry(Container::SharedPtr<CallLog>& entry) = 0;
    // On true the call log's revision goes to *revision (when not null).
    virtual bool getRevision(std::string* revision) = 0;
    virtual ~CallControlAPI() {}

    // The process-wide implementation, made on first use.
    static Container::SharedPtr<CallControlAPI> instance();
};

// SORTS and FLAGS as words, CALLSTATE as its digit, ERRORCODES written as words and read as a
// digit. Writing a value without a text raises; a failed read sets the stream's bad bit, logs a
// warning and leaves the target as it was.
std::ostream& operator<<(std::ostream& out, CallControlAPI::SORTS value);
std::ostream& operator<<(std::ostream& out, CallControlAPI::CALLSTATE value);
std::ostream& operator<<(std::ostream& out, CallControlAPI::FLAGS value);
std::ostream& operator<<(std::ostream& out, CallControlAPI::ERRORCODES value);
std::istream& operator>>(std::istream& in, CallControlAPI::SORTS& value);
std::istream& operator>>(std::istream& in, CallControlAPI::CALLSTATE& value);
std::istream& operator>>(std::istream& in, CallControlAPI::FLAGS& value);
std::istream& operator>>(std::istream& in, CallControlAPI::ERRORCODES& value);

#endif
