// The message queue store over one SQLite database file, its statements prepared once.
#ifndef RELAYSTORE_SQLITEMESSAGINGDB_H
#define RELAYSTORE_SQLITEMESSAGINGDB_H

#include <condition_variable>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Container.h"
#include "MessageQueueingAPI.h"
#include "sqlwrap/Connection.h"
#include "sqlwrap/Statement.h"

namespace Container {

class SqliteMessagingDB : public MessageQueueingAPI {
public:
    // Selects the token queueAction compares.
    enum Action { CHECK_EXISTS = 0, OWNER = 1, SUBSCRIBER = 2, PUBLISHER = 3 };

    // A queue nobody subscribed to yet is kept this long after its creation.
    static const int kUnusedQueueGraceSeconds = 60;

    // "QUORIENT_MSGQDB_PATH", else tmp/msgq.db in the data folder (APP_DATA_FOLDER).
    static const std::string& databasePath();
    // "QUORIENT_MSQG_SQLITE_SCHEMA", else schema_msgq.sql in the data folder.
    static const std::string& schemaPath();

    // Opens the database at databasePath(), creating its tables from schemaPath() when it has
    // none, and prepares the statements. Raises when either fails.
    SqliteMessagingDB();
    // The same on other files (tests, benchmarks).
    SqliteMessagingDB(const std::string& databaseFile, const std::string& schemaFile);
    ~SqliteMessagingDB() override;

    bool createQueue(const Queue& queue) override;
    bool deleteQueue(const std::string& queueId, const std::string& token, ErrorCode* error = nullptr) override;
    bool subscribe(const std::string& clientId, const std::string& queueId, const std::string& token,
                   ErrorCode* error = nullptr) override;
    bool unSubscribe(const std::string& clientId, const std::string& queueId) override;
    bool postMessage(const Message& message, const std::string& token, ErrorCode* error = nullptr) override;
    bool selectUnreadMessages(const std::string& clientId, unsigned firstResult, unsigned maxResults,
                              SharedPtr<MessageList>* list, unsigned* count = nullptr) override;
    void selectUnreadWindows(std::vector<UnreadWindow>& windows, const WindowsRead& read = WindowsRead()) override;
    unsigned long long changeCount() override;
    void genNackMessages(int* delay, bool* generated) override;
    bool updateLastPoll(const std::string& clientId, int seconds) override;
    void updateLastPolls(const std::vector<std::pair<std::string, int> >& polls) override;
    bool submitAckMessages(const std::string& clientId, const std::list<std::string>& messageIds,
                           bool* changed = nullptr) override;
    void shortMaintenance() override;
    void longMaintenance() override;
    void removeJournal() override;
    bool clear() override;
    bool queueExists(const std::string& queueId) override;
    bool isSubscribed(const std::string& clientId, const std::string& queueId) override;
    bool registerNotifier(SharedPtr<MessageNotifier>& notifier) override;
    bool unregisterNotifier(SharedPtr<MessageNotifier>& notifier) override;
    int countSubscribers(const std::string& queueId) override;

    // The draw of the probabilistic maintenance (0..99 is used); lrand48 by default.
    void setRandomSource(const std::function<long()>& draw);
    // Messages stored, all queues.
    int messageCount();

    const std::string& file() const { return _databaseFile; }
    // Acknowledgements waiting to be written (tests: the one being written is counted until its
    // writer holds the store).
    size_t waitingAcks();

private:
    typedef std::vector<SharedPtr<MessageNotifier> > NotifierList;

    void prepareStatements();
    SharedPtr<Connection> openDatabase();
    // A new database, made whole aside and then given the file's name.
    void makeDatabase();
    void createSchema(const SharedPtr<Connection>& db);

    // Inside the caller's lock and transaction.
    bool queueAction(const std::string& queueId, const std::string& token, Action action, ErrorCode* error,
                     int* timeout);
    // The unread window of one client; raises on a store fault.
    void readUnreadWindow(const std::string& clientId, unsigned firstResult, unsigned maxResults,
                          SharedPtr<MessageList>* list, unsigned* count);
    // The unread windows of n clients (storable ids) in one statement; raises on a store fault,
    // leaving the windows' answers incomplete.
    void readUnreadWindows(UnreadWindow* const* windows, size_t n);
    // readUnreadWindows for one run of a batch; when it fails, client by client, a client that
    // fails too left unread.
    void readUnreadRun(const std::vector<UnreadWindow*>& asked);
    // Inside the caller's lock and transaction; false when the client has no subscription.
    bool doUpdateLastPoll(const std::string& clientId, int seconds);
    bool doUnSubscribe(const std::string& clientId, const std::string& queueId);
    bool doPostMessage(const Message& message, int timeout);
    bool subscriptionExists(const std::string& clientId, const std::string& queueId);
    void shortMaintenance(int probability);
    void autoUnsubscribe();
    void deleteTransientQueues();
    int getMessageCount();
    long long newestMessageId();
    // Inside the caller's lock.
    unsigned long long doChangeCount();
    // Rows the writes of last-poll times changed on this connection (triggers included), and
    // where the count of the connection before this one ended.
    long long _lastPollRows = 0;
    unsigned long long _changeBase = 0;

    // Acknowledgements that come while others are being written wait and are written together:
    // one transaction, one journal written and cut, for all of them; each in a savepoint of its
    // own, so that one that fails takes back only its own changes and raises only to its caller.
    struct AckRequest {
        const std::string* clientId = nullptr;
        const std::list<std::string>* messageIds = nullptr;
        bool changed = false;
        bool done = false;
        std::exception_ptr failure;
    };
    // Writes the waiting acknowledgements, own among them.
    void writeAcks(AckRequest& own);
    // Inside the caller's lock and transaction; raises on a store fault.
    void applyAcks(AckRequest& request);
    std::mutex _ackMutex;
    std::condition_variable _acksWritten;
    std::vector<AckRequest*> _waitingAcks;
    bool _writingAcks = false;

    // The notifiers to call once the change is committed and the lock released.
    NotifierList notifierSnapshot();
    void doNotifySubscribers(const NotifierList& notifiers, const std::string& clientId);

    std::string _databaseFile;
    std::string _schemaFile;

    // The statements come after the connection they hold, so they are finalized before it.
    SharedPtr<Connection> connection;
    Mutex mutex;
    int lastNackDelay;
    int lastNackRunTime;
    std::set<SharedPtr<MessageNotifier> > notifiers;

    Statement _selectUnreadMsgs;
    Statement _createQ;
    Statement _deleteQ;
    Statement _checkQExist;
    Statement _checkSubExist;
    Statement _subscribeQ;
    Statement _unsubscribeQ;
    Statement _postMsg;
    Statement _genNAck;
    Statement _getQidLastId;
    Statement _updateLastMsgAck;
    Statement _cleanMsgTbl;
    Statement _deleteUnusedQ;
    Statement _getMsgCount;
    Statement _deleteTransientQ;
    Statement _updateLastPoll;
    Statement _selectAutoUnsubscribe;
    Statement _countSubscribers;
    Statement _countUnread;
    Statement _newestMsgId;
    Statement _dataVersion;
    // The statements reading batches of windows, by the number of windows they take.
    std::map<size_t, SharedPtr<Statement> > _unreadWindows;

    std::function<long()> _draw;

    SqliteMessagingDB(const SqliteMessagingDB&) = delete;
    SqliteMessagingDB& operator=(const SqliteMessagingDB&) = delete;
};

}  // namespace Container

#endif
