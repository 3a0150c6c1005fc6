// Dial, call status, terminate and the capabilities.
#include <sstream>
#include <string>

#include "CallControlAPI.h"
#include "CallsHandlers.h"
#include "CallsJson.h"
#include "Constants.h"
#include "Parameters.h"
#include "PhoneNumber.h"
#include "Reply.h"

using Container::HttpRequest;
using Container::HttpResponse;
using CommonPlugin::writeError;
namespace K = CommonPlugin::Constants;

namespace {

const char* const INVALID_CALL_ID = "Invalid Call ID received";

// The code is written as its words, so NO_NETWORK ends the text with "no network". A code without
// words raises an error instead of giving a text.
std::string codeText(const char* leadIn, CallControlAPI::ERRORCODES code) {
    std::ostringstream text;
    text << leadIn << code;
    return text.str();
}

}  // namespace

Container::Logger* callsLogger() {
    static Container::Logger* const logger = Container::Logger::logger("CallsPlugin");
    return logger;
}

int idFromUrl(const HttpRequest& request) {
    std::istringstream in(CommonPlugin::lastPathSegment(request.url().path()));
    // Starts at -1 and also returns -1 when reading fails, which includes a number too large for
    // an int. Other negative numbers pass through, so -5 is returned as -5.
    int id = -1;
    in >> id;
    return in.fail() || in.bad() ? -1 : id;
}

void dialCall(HttpRequest& request, HttpResponse& response) {
    std::string text;
    CommonPlugin::PhoneNumber number;
    // The order matters: the text is parsed only once the parameter is known to be there and not
    // empty.
    if (!CommonPlugin::nonEmptyParameter(request, K::telNum, &text) || !CommonPlugin::PhoneNumber::parse(text, &number)) {
        writeError(response, 400, "telNum is missing or invalid");
        return;
    }
    int callId = -1;
    const CallControlAPI::ERRORCODES code = CallControlAPI::instance()->dial(number, -1, &callId);
    if (code != CallControlAPI::NO_ERROR) {
        writeError(response, 500, codeText("Unable to dial - errorcode - ", code));
        return;
    }
    if (callsLogger()->enabled(Container::LOG_DEBUG)) callsLogger()->debug("PluginHandleTelephonyPost - Call Connected with ID = %d", callId);
    std::string location;
    // The path is appended without a slash of its own, so the base address has to end with one.
    // Call 7 gives the base followed by ws/telephony/calls/7.
    CommonPlugin::makeWebServiceUrl(request, &location);
    location += "ws/telephony/calls/" + std::to_string(callId);
    CommonPlugin::Reply(response, 201).location(location).done();
}

// Checks the id, then the timeout, then the previous state, and asks the telephony side only when
// all three are usable. The first one that fails decides the answer.
void getCallStatus(HttpRequest& request, HttpResponse& response) {
    const int id = idFromUrl(request);
    if (id == -1) {
        writeError(response, 404, INVALID_CALL_ID);
        return;
    }
    // Stays in force when the request has no timeout or an empty one; a timeout that is present
    // but unreadable is an error.
    float timeout = K::defaultTimeOutValue;
    std::string text;
    if (CommonPlugin::nonEmptyParameter(request, K::timeout, &text)) {
        // Only the start of the text has to be a number: "2.5s" is read as 2.5.
        std::istringstream in(text);
        in >> timeout;
        if (in.fail() || in.bad()) {
            writeError(response, 400, "Invalid timeoutVal");
            return;
        }
    }
    text.clear();
    CallControlAPI::CALLSTATE previous = CallControlAPI::UNKNOWN;
    // Stays false both when the parameter is missing and when it cannot be read. Unlike the
    // timeout, the previous state has no default, so both cases end in 400.
    bool read = false;
    if (CommonPlugin::nonEmptyParameter(request, K::previousState, &text)) {
        // Read as a digit: 1 means ACTIVE, while the word "active" fails.
        std::istringstream in(text);
        in >> previous;
        read = !(in.fail() || in.bad());
    }
    if (!read) {
        writeError(response, 400, "invalid previousState");
        return;
    }
    CallControlAPI::CALLSTATE state = CallControlAPI::UNKNOWN;
    if (!CallControlAPI::instance()->checkStatus(id, timeout, previous, &state)) {
        writeError(response, 404, "Could not retrieve call status, callID may be invalid");
        return;
    }
    // The Reply is a temporary that lives until the end of this statement, so the JSON is written
    // within the same statement.
    writeCallStatusJson(CommonPlugin::Reply(response, 200).json().stream(), state);
}

void terminateCall(HttpRequest& request, HttpResponse& response) {
    const int id = idFromUrl(request);
    if (id == -1) {
        writeError(response, 404, INVALID_CALL_ID);
        return;
    }
    const CallControlAPI::ERRORCODES code = CallControlAPI::instance()->terminate(id);
    if (code == CallControlAPI::NO_ERROR) {
        CommonPlugin::sendStatus(response);
        return;
    }
    // Only an unknown call is the client's 404; every other error code is a 500.
    writeError(response, code == CallControlAPI::CALL_ID_NOT_FOUND ? 404 : 500, codeText("Unable to dial - errorcode ", code));
}

void getTelephonyCapabilities(HttpRequest&, HttpResponse& response) {
    // A set of bits, turned into a list of service names by the writer.
    const int capabilities = CallControlAPI::instance()->getCapabilities();
    writeCapabilitiesJson(CommonPlugin::Reply(response, 200).json().stream(), capabilities);
}
