// The long-poll reader: one thread that holds every waiting long poll, keyed by client id, and
// answers it as soon as a store query finds unread messages for it, with an empty list at its
// deadline, or with 503 when the plugin stops. Other threads reach it only through commands.
#ifndef RELAYPLUGIN_MESSAGEREADER_H
#define RELAYPLUGIN_MESSAGEREADER_H

#include <stdint.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "AnswerCrew.h"
#include "Container.h"
#include "HttpConnection.h"
#include "MessageQueueingAPI.h"

class MessageReader : public Container::ActiveObject {
public:
    enum { DO = 1, SKIP = 2 };
    // Every held poll may re-poll at once after a post answered them all: the queue holds as many
    // commands as lighttpd admits clients, so only an overload beyond that is answered 503.
    static const unsigned MAX_COMMANDS = 4096;

    struct ClientData {
        uint32_t firstResult = 0;
        uint32_t maxResults = 0;  // end position of the window, not a count
        Container::AbsoluteTime deadline;
        Container::SharedPtr<Container::HttpConnection> connection;
        int flags = 0;
        // What its last query found (no message in the window, `unread` in all) and the store's
        // change count then; `known` false until a query found it so.
        bool known = false;
        unsigned long long version = 0;
        unsigned unread = 0;
    };

    class ReadConnection : public Container::ActiveObject::Runnable {
    public:
        ReadConnection(const std::string& clientId, const ClientData& data) : clientId(clientId), data(data) {}
        void run(Container::ActiveObject* owner) override;
        std::string clientId;
        ClientData data;
    };
    class PollSingleclient : public Container::ActiveObject::Runnable {
    public:
        explicit PollSingleclient(const std::string& clientId) : clientId(clientId) {}
        void run(Container::ActiveObject* owner) override;
        std::string clientId;
    };
    class PollAllExceptClient : public Container::ActiveObject::Runnable {
    public:
        explicit PollAllExceptClient(const std::string& clientId) : clientId(clientId) {}
        void run(Container::ActiveObject* owner) override;
        std::string clientId;
    };
    class WakeupCommand : public Container::ActiveObject::Runnable {
    public:
        void run(Container::ActiveObject* owner) override;
    };

    MessageReader();
    ~MessageReader() override;

    // Starts the thread.
    void start() override;
    // Registers the notifier with the store, which must be open: the reader hears of its changes
    // from then on. Once only.
    void listen();
    // Tells the thread to end (it answers every held poll 503 on its way out) and unregisters
    // the notifier if it was registered.
    void stop();
    int main() override;

    // One pass over the waiting clients; may lower *nextDelay to the earliest remaining deadline.
    void poll(Container::RelativeTime* nextDelay);
    void setPollOnlyThis(const std::string& clientId);
    void setPollAll();
    void setPollAllExcept(const std::string& clientId);
    // Queues PollAllExceptClient(senderId); callable from any thread.
    void notifyIncomingMessage(const std::string& senderId);
    // Queues a command; false when the queue refused it (full or stopped).
    bool send(Container::ActiveObject::Runnable* command);

    // Queries the client's window and writes 200 with the JSON list. Without `force` nothing is
    // written when the window holds no message. An empty client id writes the empty list without
    // a query. False, with nothing written, when nothing was written.
    static bool sendMessagesWithBodies(Container::HttpResponse& response, const std::string& clientId,
                                       unsigned firstResult, unsigned maxResults, bool force);
    // 200 with the list (its items, the client's whole unread count).
    static void writeMessages(Container::HttpResponse& response, const Container::MessageList& list, unsigned count);

    int pendingPolls() const { return _pendingPolls.load(); }
    // Store calls made by the reader thread since the start of the process.
    uint64_t storeQueries() const { return _storeQueries.load(); }
    // Held polls looked at by markings and passes since the start of the process.
    uint64_t visits() const { return _visits.load(); }
    // Unread windows of single clients read by the reader thread since the start of the process.
    uint64_t windowReads() const { return _windowReads.load(); }

private:
    void registerPoll(const std::string& clientId, const ClientData& data);
    // A held poll the pass answers, taken out of the tables; written by `sendAnswers`.
    struct Answer {
        std::string clientId;
        Container::SharedPtr<Container::HttpConnection> connection;
        Container::SharedPtr<Container::MessageList> list;  // null: the empty list
        unsigned count = 0;
    };
    // Answers the client with its window, or with the empty list at its deadline; else it waits on.
    void answerOrWait(const Container::UnreadWindow& window, const Container::AbsoluteTime& now);
    // Takes the client out of the tables, its answer to be sent with the pass's others.
    void answerLater(std::map<std::string, ClientData>::iterator found, const Container::SharedPtr<Container::MessageList>& list,
                     unsigned count);
    // Writes the answer and closes its connection; on the crew's threads too.
    void sendAnswer(Answer& answer);
    // Waits until the crew has sent every answer of the pass, then gives the connections back.
    void sendAnswers();
    void keepWaiting(ClientData& data, const Container::UnreadWindow& window);
    // When every client due is due only for its deadline: answers, without a query, those whose
    // windows the store has not changed since their last query; the others are left in `due`.
    void answerUnchanged(std::vector<std::string>& due, const Container::AbsoluteTime& now);
    // Forgets a client that was answered; its connection is the caller's.
    Container::SharedPtr<Container::HttpConnection> forget(std::map<std::string, ClientData>::iterator found);
    // The last-poll times of the polls registered since the last write, in one transaction, after
    // the turn's answers went out; at most once a second of the store's clock unless `wait` is
    // null (then at once), so that a stream of re-polls costs one write a second, not one a turn.
    void writeLastPolls(Container::RelativeTime* wait);
    // The store posts due NACKs at most once a second of its clock: within the same second the
    // reader keeps the delay it was last told instead of calling again.
    void checkNacks(Container::RelativeTime* wait);
    void mark(const std::string& clientId, bool onlyThis);
    void trace(const std::string& id, int flags);
    void shutdown();

    typedef std::pair<double, std::string> Deadline;

    std::map<std::string, ClientData> clients;
    // Every held poll by deadline, and those marked DO: a pass visits only these, so what one
    // poll costs does not grow with the number held.
    std::set<Deadline> deadlines;
    std::set<std::string> marked;
    time_t lastNackSecond = 0;
    time_t lastPollSecond = 0;
    int lastNackDelay = 0;
    std::vector<std::pair<std::string, int> > lastPolls;
    std::vector<Answer> answers;
    AnswerCrew crew;
    std::atomic<int> _pendingPolls;
    std::atomic<uint64_t> _storeQueries;
    std::atomic<uint64_t> _visits;
    std::atomic<uint64_t> _windowReads;
    Container::SharedPtr<Container::MessageNotifier> notifier;
    std::atomic<bool> _listening{false};
    const AnswerCrew::Task answerTask;
};

#endif
