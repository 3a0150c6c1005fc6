// The long-poll reader thread: its table of held polls, the markings that say whom the next pass
// queries, the pass itself, and the reply every long poll gets.
#include "MessageReader.h"

#include <algorithm>
#include <exception>
#include <sstream>
#include <utility>
#include <vector>

#include "HttpImpl.h"
#include "JsonMembers.h"
#include "LexicalCast.h"
#include "RelayHandlers.h"
#include "Reply.h"

using Container::AbsoluteTime;
using Container::MessageList;
using Container::MessageQueueingAPI;
using Container::RelativeTime;
using Container::SharedPtr;

namespace {

Container::Logger* const logger = Container::Logger::logger("MessageReader");

const double IDLE_WAIT = 300.0;
// How late a deadline may be answered so that those falling within it share a pass: polls that
// came back together after one post keep coming due together, a pass for each would cost a store
// call each.
const double DEADLINE_GATHER = 0.025;
const char* const EMPTY_LIST = "{\"items\":[],\"size\":0}";
const char* const SHUTDOWN_TEXT = "The server is shutting down.";

bool tracing() { return logger->enabled(Container::LOG_TRACE); }
bool debugging() { return logger->enabled(Container::LOG_DEBUG); }

class MessageReaderNotifier : public Container::MessageNotifier {
public:
    explicit MessageReaderNotifier(MessageReader* reader) : reader(reader) {}
    void notify(const std::string& senderId) override { reader->notifyIncomingMessage(senderId); }
    MessageReader* reader;
};

const char* typeLetter(uint8_t type) {
    switch (type) {
        case Container::Message::TYPE_MESSAGE: return "m";
        case Container::Message::TYPE_ACK: return "a";
        case Container::Message::TYPE_NACK: return "n";
        default: return "";
    }
}

// The window of the client's unread messages; false when the store failed.
bool selectUnread(const std::string& clientId, unsigned firstResult, unsigned maxResults, SharedPtr<MessageList>* list,
                  unsigned* count) {
    try {
        return MessageQueueingAPI::instance()->selectUnreadMessages(clientId, firstResult, maxResults, list, count);
    } catch (const std::exception& e) {
        logger->error("selectUnreadMessages for [%s] failed: %s", clientId.c_str(), e.what());
        return false;
    }
}

// The windows of a batch, handed to `read` run by run; a store that fails as a whole leaves every
// window unread.
void selectUnread(std::vector<Container::UnreadWindow>& windows, const MessageQueueingAPI::WindowsRead& read) {
    try {
        MessageQueueingAPI::instance()->selectUnreadWindows(windows, read);
    } catch (const std::exception& e) {
        logger->error("selectUnreadMessages for %zu clients failed: %s", windows.size(), e.what());
        for (Container::UnreadWindow& w : windows) {
            w.list = SharedPtr<MessageList>(new MessageList());
            w.count = 0;
            w.read = false;
        }
    }
}

void closeConnection(const SharedPtr<Container::HttpConnection>& connection) {
    try {
        connection->close();
    } catch (const std::exception& e) {
        // A client that went away while its poll was held: nothing is left to answer.
        logger->debug("Closing a held poll failed: %s", e.what());
    } catch (...) {
        logger->debug("Closing a held poll failed");
    }
}

}  // namespace

// ---------------------------------------------------------------- commands

void MessageReader::ReadConnection::run(Container::ActiveObject* owner) {
    static_cast<MessageReader*>(owner)->registerPoll(clientId, data);
}

void MessageReader::PollSingleclient::run(Container::ActiveObject* owner) {
    if (debugging()) logger->debug("PollSingleclient %s", clientId.c_str());
    static_cast<MessageReader*>(owner)->setPollOnlyThis(clientId);
}

void MessageReader::PollAllExceptClient::run(Container::ActiveObject* owner) {
    if (debugging()) logger->debug("PollAllExceptClient %s", clientId.c_str());
    static_cast<MessageReader*>(owner)->setPollAllExcept(clientId);
}

void MessageReader::WakeupCommand::run(Container::ActiveObject* owner) {
    if (debugging()) logger->debug("pollAllClients");
    static_cast<MessageReader*>(owner)->setPollAll();
}

// ---------------------------------------------------------------- life

MessageReader::MessageReader()
    : Container::ActiveObject(MAX_COMMANDS), _pendingPolls(0), _storeQueries(0), _visits(0), _windowReads(0),
      notifier(new MessageReaderNotifier(this)), answerTask([this](size_t i) { sendAnswer(answers[i]); }) {
    setConditionVariableSignalingStrategy();
}

MessageReader::~MessageReader() { clients.clear(); }

void MessageReader::start() {
    crew.start(AnswerCrew::helpersFor(std::thread::hardware_concurrency()));
    Container::Thread::start();
}

void MessageReader::listen() {
    if (_listening.load()) return;
    MessageQueueingAPI::instance()->registerNotifier(notifier);
    _listening.store(true);
}

void MessageReader::stop() {
    Container::ActiveObject::stop();
    if (!_listening.load()) return;
    try {
        MessageQueueingAPI::instance()->unregisterNotifier(notifier);
    } catch (const std::exception& e) {
        logger->error("unregisterNotifier failed: %s", e.what());
    }
}

bool MessageReader::send(Container::ActiveObject::Runnable* command) {
    return queue(SharedPtr<Container::ActiveObject::V2Runnable>(command), false, false);
}

void MessageReader::notifyIncomingMessage(const std::string& senderId) {
    if (tracing()) logger->trace("notifyIncomingMessage: senderId: %s", senderId.c_str());
    send(new PollAllExceptClient(senderId));
}

int MessageReader::main() {
    RelativeTime wait(IDLE_WAIT);
    for (;;) {
        if (debugging()) logger->debug("Sleeping [%.3f] second(s)", wait.seconds());
        waitForCommand(wait);
        if (processRunnables() && stopped.load()) break;
        if (stopped.load()) break;
        wait = RelativeTime(IDLE_WAIT);
        if (!clients.empty()) {
            checkNacks(&wait);
            poll(&wait);
        }
        writeLastPolls(&wait);
    }
    // The held polls are answered first: the web server is stopping too.
    shutdown();
    writeLastPolls(nullptr);
    crew.stop();
    return 0;
}

void MessageReader::writeLastPolls(RelativeTime* wait) {
    if (lastPolls.empty()) return;
    const time_t second = Container::currentTime();
    if (wait && second == lastPollSecond) {
        // The rest of this second's polls join them; the reader wakes to write them in time.
        const RelativeTime soon(1.0);
        if (soon < *wait) *wait = soon;
        return;
    }
    lastPollSecond = second;
    ++_storeQueries;
    try {
        MessageQueueingAPI::instance()->updateLastPolls(lastPolls);
    } catch (const std::exception& e) {
        logger->error("updateLastPoll for %zu clients failed: %s", lastPolls.size(), e.what());
    }
    lastPolls.clear();
}

void MessageReader::checkNacks(RelativeTime* wait) {
    const time_t second = Container::currentTime();
    if (second != lastNackSecond) {
        lastNackSecond = second;
        // Its maintenance drops subscribers that stopped polling: it sees every poll made so far.
        writeLastPolls(nullptr);
        try {
            int delay = 0;
            bool generated = false;
            ++_storeQueries;
            MessageQueueingAPI::instance()->genNackMessages(&delay, &generated);
            lastNackDelay = delay;
            // NACKs notify nobody: their receivers are among the waiting clients.
            if (generated) setPollAll();
        } catch (const std::exception& e) {
            logger->error("genNackMessages failed: %s", e.what());
        }
    }
    if (lastNackDelay > 0) *wait = RelativeTime(lastNackDelay);
}

void MessageReader::shutdown() {
    for (auto& entry : clients) {
        try {
            CommonPlugin::Reply(entry.second.connection->response(), 503).send(SHUTDOWN_TEXT);
        } catch (const std::exception& e) {
            logger->debug("Answering a held poll at shutdown failed: %s", e.what());
        }
        closeConnection(entry.second.connection);
        --_pendingPolls;
    }
    clients.clear();
    deadlines.clear();
    marked.clear();
}

// ---------------------------------------------------------------- registration and marks

void MessageReader::registerPoll(const std::string& clientId, const ClientData& data) {
    int fresh = 0;
    auto found = clients.find(clientId);
    if (found != clients.end()) {
        // The newest poll of a client wins; the one it replaces gets the empty list now.
        ++_storeQueries;
        ++_windowReads;
        try {
            if (!sendMessagesWithBodies(found->second.connection->response(), clientId, 0, 0, true))
                sendMessagesWithBodies(found->second.connection->response(), "", 0, 0, true);
        } catch (const std::exception& e) {
            logger->debug("Answering a replaced poll failed: %s", e.what());
        }
        closeConnection(found->second.connection);
        Container::releaseConnection(found->second.connection);
        deadlines.erase(Deadline(found->second.deadline.seconds(), clientId));
        found->second = data;
        found->second.flags = 0;
    } else {
        ClientData entry = data;
        entry.flags = 0;
        clients.insert(std::make_pair(clientId, entry));
        ++_pendingPolls;
        fresh = 1;
    }
    deadlines.insert(Deadline(data.deadline.seconds(), clientId));
    double remaining = data.deadline.diff(AbsoluteTime()).seconds();
    int seconds = remaining > 0 ? static_cast<int>(remaining) : 0;
    // Written with the other polls of the same second, in one transaction.
    lastPolls.push_back(std::make_pair(clientId, seconds));
    setPollOnlyThis(clientId);
    if (tracing()) logger->trace("Client [%s] registered new=%d", clientId.c_str(), fresh);
}

void MessageReader::trace(const std::string& id, int flags) {
    if (tracing()) logger->trace("Client [%s] SKIP=%d DO=%d", id.c_str(), (flags & SKIP) ? 1 : 0, (flags & DO) ? 1 : 0);
}

// Only DO decides whether a pass queries a client: every other client is left as it is (SKIP
// after its last query), so marking one costs nothing for the rest.
void MessageReader::mark(const std::string& clientId, bool onlyThis) {
    if (onlyThis) {
        auto found = clients.find(clientId);
        if (found == clients.end()) return;
        found->second.flags |= DO;
        marked.insert(clientId);
        ++_visits;
        trace(found->first, found->second.flags);
        return;
    }
    _visits += clients.size();
    for (auto& entry : clients) {
        entry.second.flags |= entry.first == clientId ? SKIP : DO;
        if (entry.second.flags & DO) marked.insert(entry.first);
        trace(entry.first, entry.second.flags);
    }
}

void MessageReader::setPollOnlyThis(const std::string& clientId) { mark(clientId, true); }

void MessageReader::setPollAll() {
    _visits += clients.size();
    for (auto& entry : clients) {
        entry.second.flags |= DO;
        marked.insert(entry.first);
        trace(entry.first, entry.second.flags);
    }
}

void MessageReader::setPollAllExcept(const std::string& clientId) { mark(clientId, false); }

// ---------------------------------------------------------------- the pass

void MessageReader::poll(RelativeTime* nextDelay) {
    // The count lets a benchmark read what idle pollers cost from the log.
    if (debugging())
        logger->debug("poll: %zu clients, %llu store queries", clients.size(),
                      static_cast<unsigned long long>(_storeQueries.load()));
    const AbsoluteTime now;
    // The clients that may have news or whose deadline has come, earliest deadline first; the
    // others wait on untouched.
    std::vector<Deadline> order;
    for (const Deadline& d : deadlines) {
        auto found = clients.find(d.second);
        if (found == clients.end()) continue;
        if (found->second.deadline.diff(now) > RelativeTime::ZERO) break;
        order.push_back(d);
    }
    for (const std::string& id : marked) {
        auto found = clients.find(id);
        if (found == clients.end()) continue;
        if (found->second.deadline.diff(now) > RelativeTime::ZERO)
            order.push_back(Deadline(found->second.deadline.seconds(), id));
    }
    marked.clear();
    _visits += order.size();
    std::sort(order.begin(), order.end());
    std::vector<std::string> due;
    due.reserve(order.size());
    for (const Deadline& d : order) due.push_back(d.second);
    // The crew takes each answer as soon as it is made: a client answered at most once a pass,
    // the list never grows beyond the clients due (nor moves while the crew reads it).
    answers.clear();
    answers.reserve(due.size());
    crew.begin(answerTask);
    answerUnchanged(due, now);
    crew.offer(answers.size());

    // Every window the pass reads comes from one store call: one lock, one statement, and the
    // acknowledgements of the clients answered first wait once, not between every read.
    std::vector<Container::UnreadWindow> windows;
    windows.reserve(due.size());
    for (const std::string& id : due) {
        auto found = clients.find(id);
        if (found == clients.end()) continue;
        Container::UnreadWindow w;
        w.clientId = found->first;
        w.firstResult = found->second.firstResult;
        w.maxResults = found->second.maxResults;
        windows.push_back(w);
    }
    if (!windows.empty()) {
        ++_storeQueries;
        _windowReads += windows.size();
        // The first clients are answered while the store reads the windows of the others.
        size_t handled = 0;
        selectUnread(windows, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) answerOrWait(windows[i], now);
            handled = end;
            crew.offer(answers.size());
        });
        // What the store could not hand over, it left unread.
        for (size_t i = handled; i < windows.size(); ++i) answerOrWait(windows[i], now);
    }
    sendAnswers();
    // The next pass comes at the earliest deadline still held, unless a command comes first; a
    // moment after it, so that the deadlines close behind it are answered in the same pass.
    if (!deadlines.empty()) {
        auto first = clients.find(deadlines.begin()->second);
        if (first != clients.end()) {
            const RelativeTime remaining(first->second.deadline.diff(now).seconds() + DEADLINE_GATHER);
            if (remaining < *nextDelay) *nextDelay = remaining;
        }
    }
    if (debugging()) logger->debug("Next poll delay %.3f", nextDelay->seconds());
}

void MessageReader::answerOrWait(const Container::UnreadWindow& window, const AbsoluteTime& now) {
    auto found = clients.find(window.clientId);
    if (found == clients.end()) return;
    const std::string& id = found->first;
    ClientData& data = found->second;
    const RelativeTime remaining = data.deadline.diff(now);
    if (window.read && !window.list->empty()) {
        if (tracing()) logger->trace("Client %s return content", id.c_str());
        answerLater(found, window.list, window.count);
        return;
    }
    if (!(remaining > RelativeTime::ZERO)) {
        if (tracing()) logger->trace("Client %s timed-out", id.c_str());
        answerLater(found, SharedPtr<MessageList>(), window.read ? window.count : 0);
        return;
    }
    if (tracing()) logger->trace("Client %s continue to poll with %.3f", id.c_str(), remaining.seconds());
    keepWaiting(data, window);
}

void MessageReader::answerLater(std::map<std::string, ClientData>::iterator found, const SharedPtr<MessageList>& list,
                                unsigned count) {
    Answer answer;
    answer.clientId = found->first;
    answer.list = list;
    answer.count = count;
    answer.connection = forget(found);
    if (answers.size() == answers.capacity()) {
        // More answers than clients due: never so, but the crew may be reading the list, which
        // must not move; this one goes out at once.
        sendAnswer(answer);
        Container::releaseConnection(answer.connection);
        --_pendingPolls;
        return;
    }
    answers.push_back(std::move(answer));
}

void MessageReader::sendAnswer(Answer& a) {
    try {
        if (a.list) {
            writeMessages(a.connection->response(), *a.list, a.count);
        } else {
            MessageList none;
            writeMessages(a.connection->response(), none, a.count);
        }
    } catch (const std::exception& e) {
        logger->debug("Answering the poll of %s failed: %s", a.clientId.c_str(), e.what());
    } catch (...) {
        // On a helper thread nothing may escape.
        logger->debug("Answering the poll of %s failed", a.clientId.c_str());
    }
    closeConnection(a.connection);
}

void MessageReader::sendAnswers() {
    crew.finish(answers.size());
    // Back to its accept loop's pool rather than deleted here: the loop frees the kit's buffers on
    // the thread that allocated them, and takes the object again for a later request instead of
    // making one per long poll.
    for (Answer& a : answers) {
        Container::releaseConnection(a.connection);
        --_pendingPolls;
    }
    answers.clear();
}

void MessageReader::answerUnchanged(std::vector<std::string>& due, const AbsoluteTime& now) {
    // When one of them must be read, they all come with it in the pass's one store call: asking
    // for the change count as well would cost a second.
    bool all = !due.empty();
    for (const std::string& id : due) {
        auto found = clients.find(id);
        if (found == clients.end()) continue;
        const ClientData& data = found->second;
        if (!data.known || (data.flags & DO) || data.deadline.diff(now) > RelativeTime::ZERO) all = false;
    }
    if (!all) return;
    unsigned long long current = 0;
    ++_storeQueries;
    try {
        current = MessageQueueingAPI::instance()->changeCount();
    } catch (const std::exception& e) {
        logger->error("changeCount failed: %s", e.what());
        return;
    }
    std::vector<std::string> rest;
    for (const std::string& id : due) {
        auto found = clients.find(id);
        if (found == clients.end()) continue;
        ClientData& data = found->second;
        if (!data.known || (data.flags & DO) || data.version != current || data.deadline.diff(now) > RelativeTime::ZERO) {
            rest.push_back(id);
            continue;
        }
        // The window holds no message and the count is what the last query found.
        if (tracing()) logger->trace("Client %s timed-out", id.c_str());
        answerLater(found, SharedPtr<MessageList>(), data.unread);
    }
    due.swap(rest);
}

SharedPtr<Container::HttpConnection> MessageReader::forget(std::map<std::string, ClientData>::iterator found) {
    deadlines.erase(Deadline(found->second.deadline.seconds(), found->first));
    marked.erase(found->first);
    SharedPtr<Container::HttpConnection> connection = found->second.connection;
    clients.erase(found);
    return connection;
}

void MessageReader::keepWaiting(ClientData& data, const Container::UnreadWindow& window) {
    data.known = window.read;
    data.version = window.version;
    data.unread = window.count;
    // Queried now and found nothing: until a marking says otherwise, only its deadline brings
    // it up again, so a pass costs one query per client that may have news.
    data.flags = SKIP;
}

// ---------------------------------------------------------------- the reply

void MessageReader::writeMessages(Container::HttpResponse& response, const MessageList& list, unsigned count) {
    std::string body;
    if (list.empty() && count == 0) {
        body = EMPTY_LIST;
    } else {
        std::ostringstream out;
        CommonPlugin::writeItems(out, list, [](std::ostream& o, const SharedPtr<Container::Message>& m) {
            o << '{';
            CommonPlugin::textMember(o, "type", typeLetter(m->type));
            CommonPlugin::textMember(o, "id", m->id);
            CommonPlugin::textMember(o, "sender_id", m->senderClientId);
            CommonPlugin::textMember(o, "queue_id", m->queueId);
            CommonPlugin::textMember(o, "flags", Container::lexical_cast<std::string>(m->flags));
            CommonPlugin::textMember(o, "text", m->text, true);
            o << '}';
            if (tracing()) {
                logger->trace("type =%s id=%s senderId=%s qid=%s flags=%d", typeLetter(m->type), m->id.c_str(),
                              m->senderClientId.c_str(), m->queueId.c_str(), static_cast<int>(m->flags));
            }
        });
        out << ",\"size\":" << count << '}';
        body = out.str();
    }
    Relay::sendJson(response, 200, body);
}

bool MessageReader::sendMessagesWithBodies(Container::HttpResponse& response, const std::string& clientId,
                                           unsigned firstResult, unsigned maxResults, bool force) {
    SharedPtr<MessageList> list(new MessageList());
    unsigned count = 0;
    if (!clientId.empty() && !selectUnread(clientId, firstResult, maxResults, &list, &count)) return false;
    // A window beyond the unread messages waits like an empty one.
    if (list->empty() && !force) {
        if (tracing()) logger->trace("0 message for [%s]", clientId.c_str());
        return false;
    }
    if (tracing()) logger->trace("%u message for [%s]", count, clientId.c_str());
    writeMessages(response, *list, count);
    return true;
}
