// A CallControlAPI that answers what a test scripts and writes down every call, standing in for
// the Java-backed one so the handlers can be driven without a JVM. CallControlAPI::instance() of
// the unit tests hands it out.
#ifndef CALLSPLUGIN_TESTS_SCRIPTEDCALLCONTROL_H
#define CALLSPLUGIN_TESTS_SCRIPTEDCALLCONTROL_H

#include <sstream>
#include <string>
#include <vector>

#include "CallControlAPI.h"

// The recording methods write their line first, then fill the out parameter only on a scripted
// success and a non-null pointer, so a failure leaves the caller's variable untouched. hold,
// select and addCallLogEntry always refuse and write nothing.
class ScriptedCallControl : public CallControlAPI {
public:
    // ---- script
    ERRORCODES dialResult = NO_ERROR;
    // Does not count up: two successful dials both give 12 unless the test changes it.
    int newCallId = 12;
    ERRORCODES terminateResult = NOT_SUPPORTED;
    bool statusResult = true;
    CALLSTATE state = ACTIVE;
    int capabilities = CAN_DIAL | CAN_CHECK_STATUS;
    // Decides for getCallLogList and getCallLogSearch alike.
    bool listResult = true;
    bool revisionResult = true;
    std::string revision = "7";
    // Shared by removeCallLogEntry and updateCallLogEntry.
    bool entryResult = true;
    // Handed out as it is, whatever start, maximum or sort was asked; those show up in calls only.
    Container::SharedPtr<CallLogList> page{new CallLogList()};

    // ---- what was asked, one line a call
    std::vector<std::string> calls;
    // Empty when nothing was asked yet.
    std::string last() const { return calls.empty() ? std::string() : calls.back(); }

    ERRORCODES dial(const CommonPlugin::PhoneNumber& number, int option, int* callId) override {
        note() << "dial " << number.number << ' ' << option;
        if (dialResult == NO_ERROR && callId) *callId = newCallId;
        return dialResult;
    }
    ERRORCODES terminate(int callId) override {
        note() << "terminate " << callId;
        return terminateResult;
    }
    // The stream prints a timeout of 1000 as "1000", without a decimal part.
    bool checkStatus(int callId, float timeout, CALLSTATE previousState, CALLSTATE* out) override {
        note() << "checkStatus " << callId << ' ' << timeout << ' ' << static_cast<int>(previousState);
        if (statusResult && out) *out = state;
        return statusResult;
    }
    int getCapabilities() override {
        note() << "getCapabilities";
        return capabilities;
    }
    bool hold(int) override { return false; }
    bool select(int) override { return false; }
    bool getCallLogList(unsigned startIndex, unsigned maxItems, SORTS sort, Container::SharedPtr<CallLogList>* list) override {
        note() << "getCallLogList " << startIndex << ' ' << maxItems << ' ' << static_cast<int>(sort);
        if (listResult && list) *list = page;
        return listResult;
    }
    bool getCallLogSearch(const CommonPlugin::SearchQueryFilter& filter, unsigned startIndex, unsigned maxItems, SORTS sort,
                          Container::SharedPtr<CallLogList>* list) override {
        note() << "getCallLogSearch " << filter.query << ' ' << startIndex << ' ' << maxItems << ' ' << static_cast<int>(sort);
        if (listResult && list) *list = page;
        return listResult;
    }
    bool removeCallLogEntry(int id) override {
        note() << "removeCallLogEntry " << id;
        return entryResult;
    }
    bool updateCallLogEntry(int id) override {
        note() << "updateCallLogEntry " << id;
        return entryResult;
    }
    bool addCallLogEntry(Container::SharedPtr<CallLog>&) override { return false; }
    bool getRevision(std::string* out) override {
        note() << "getRevision";
        if (revisionResult && out) *out = revision;
        return revisionResult;
    }

private:
    // Collects one line and appends it when destroyed. In note() << a << b the temporary lives to
    // the end of the statement, so the line is in calls before the method goes on to its result.
    struct Line {
        explicit Line(std::vector<std::string>& to) : _to(to) {}
        ~Line() { _to.push_back(_text.str()); }
        template <class T>
        Line& operator<<(const T& v) {
            _text << v;
            return *this;
        }
        std::vector<std::string>& _to;
        std::ostringstream _text;
    };
    // Line can't be copied, because of its stream, so this return relies on C++17 building it
    // directly in the caller; one call thus writes one line.
    Line note() { return Line(calls); }
};

// The object instance() hands out in the unit tests; each test makes a fresh one.
ScriptedCallControl& scripted();
// Replaces the object, so a reference taken from scripted() earlier must not be used afterwards;
// fetch it again.
void resetScripted();

#endif
