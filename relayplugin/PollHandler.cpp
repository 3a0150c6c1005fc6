// The long poll: GET .../<client id>/messages-with-bodies/<first>/<end>?timeout=&creationTimestamp=
// answered at once (a peek) or handed to the reader, which answers it later.
#include <cmath>
#include <exception>
#include <sstream>
#include <string>

#include "Constants.h"
#include "MessageQueueingAPI.h"
#include "MessageReader.h"
#include "Parameters.h"
#include "RelayHandlers.h"
#include "Reply.h"

using Container::SharedPtr;

namespace {

// The longest a poll is held: a client cannot park a connection for days.
const double MAX_TIMEOUT = 3600.0;

// A double by stream extraction; false on failure or a value that is no finite number.
bool readSeconds(const std::string& text, double* value) {
    std::istringstream in(text);
    double v = 0;
    in >> v;
    if (in.fail() || in.bad() || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

// Present means present with a value.
bool presentParameter(Container::HttpRequest& request, const char* name, std::string* value) {
    return Relay::parameter(request, name, value) && !value->empty();
}

// Answers the poll or hands it to the reader; true when the reader took it.
bool answerPoll(const SharedPtr<Container::HttpConnection>& connection);

}  // namespace

void PluginHandleGetMsgsWithBodies(const SharedPtr<Container::HttpConnection>& connection) {
    // An error reply ends the exchange now rather than when the container lets go of it.
    if (!answerPoll(connection)) connection->close();
}

namespace {

bool answerPoll(const SharedPtr<Container::HttpConnection>& connection) {
    Container::HttpRequest& request = connection->request();
    Container::HttpResponse& response = connection->response();
    Container::Logger* log = Relay::logger();
    const Relay::Segments path(request.url().path());

    if (!path.has(0)) { CommonPlugin::writeError(response, 404, "maxResults parameter not found"); return false; }
    const std::string maxText = path[0];
    uint32_t maxResults = 0;
    if (!CommonPlugin::readUnsigned(maxText, &maxResults)) { CommonPlugin::writeError(response, 400, "maxResults not valid"); return false; }
    if (Relay::tracing()) log->trace("PluginHandleGetMsgsWithBodies - Max Results = %s", maxText.c_str());

    uint32_t firstResult = 0;
    if (!CommonPlugin::readUnsigned(path[1], &firstResult))
        { CommonPlugin::writeError(response, 400, "firstResult not valid"); return false; }
    if (Relay::tracing()) log->trace("PluginHandleGetMsgsWithBodies - First Result = %u", firstResult);

    if (!path.has(1) || !path.has(2)) { CommonPlugin::writeError(response, 404, "clientId not found"); return false; }
    const std::string clientId = path[3];
    if (clientId.empty()) { CommonPlugin::writeError(response, 404, "clientId invalid"); return false; }
    if (Relay::tracing()) log->trace("PluginHandleGetMsgsWithBodies - ClientId = %s", clientId.c_str());

    double timeout = 0;
    std::string text;
    if (presentParameter(request, CommonPlugin::Constants::timeout, &text)) {
        if (!readSeconds(text, &timeout)) {
            log->warning("bad timeout !!");
            { CommonPlugin::writeError(response, 400, "Invalid timeout Value"); return false; }
        }
        if (presentParameter(request, CommonPlugin::Constants::creationTimestamp, &text)) {
            double created = 0;
            if (!readSeconds(text, &created)) {
                log->warning("bad creationTimestamp !!");
                { CommonPlugin::writeError(response, 400, "Invalid creationTimestamp Value"); return false; }
            }
            double server = 0;
            if (!Relay::serverClock(&server)) {
                log->warning("gettimeofday failure");
                { CommonPlugin::writeError(response, 500, "gettimeofday failure"); return false; }
            }
            const double late = server - created;
            if (late > 0) {
                const double moved = timeout - late;
                if (Relay::tracing())
                    log->trace("Moving the timeout %.3f by %.3f new timeout is %.3f for %s current server time %.3f", timeout,
                               late, moved, clientId.c_str(), server);
                timeout = moved;
            }
        }
    }
    if (timeout > MAX_TIMEOUT) timeout = MAX_TIMEOUT;

    const Container::AbsoluteTime now;
    const double deadline = now.seconds() + timeout - 2.0;
    if (!(deadline > now.seconds())) {
        if (Relay::tracing()) log->trace("Peek poll %s", clientId.c_str());
        bool generated = false;
        // Without room for the NACKs and the poll's time (the store logs it) the messages can
        // still be read and answered.
        try {
            Container::MessageQueueingAPI::instance()->genNackMessages(nullptr, &generated);
        } catch (const Container::MessageStoreFull&) {
        }
        if (!MessageReader::sendMessagesWithBodies(response, clientId, firstResult, maxResults, true))
            CommonPlugin::writeError(response, 500, "Could not retrieve messages");
        connection->close();
        try {
            Container::MessageQueueingAPI::instance()->updateLastPoll(clientId, 0);
        } catch (const Container::MessageStoreFull&) {
        }
        if (generated) Relay::reader().send(new MessageReader::WakeupCommand());
        return true;
    }

    if (Relay::tracing()) log->trace("Long poll %s %.3f", clientId.c_str(), deadline);
    MessageReader::ClientData data;
    data.firstResult = firstResult;
    data.maxResults = maxResults;
    data.deadline = Container::AbsoluteTime(deadline);
    data.connection = connection;
    data.flags = 0;
    if (!Relay::reader().send(new MessageReader::ReadConnection(clientId, data))) {
        // A poll the reader cannot take now (its queue is full, or it has stopped) is answered
        // at once rather than left hanging.
        log->warning("Long poll of %s refused: the reader is busy or stopped", clientId.c_str());
        CommonPlugin::writeError(response, 503, "The server is busy.");
        return false;
    }
    return true;
}

}  // namespace
