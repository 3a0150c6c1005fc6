// Deliverable: textingplugin. The aggregator over two backends of the test's own: routing by
// type through the capability bits, and the joined lists, folders, capabilities and revisions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MessageAggregator.h"

namespace {

using Container::SharedPtr;

// A backend that answers what it is told and records every call.
class RecordingBackend : public MessagingAPI {
public:
    RecordingBackend(const std::string& backendName, int caps, uint32_t maxSize) : name(backendName), types(caps), size(maxSize) {}

    // Prefixes log entries and the ids this backend hands out, so a test can tell which backend
    // did the work.
    std::string name;
    int types;
    uint32_t size;
    // Kept apart from `answer` so that a test can make the capability query fail while the other
    // operations would still succeed.
    bool capabilitiesOk = true;
    bool answer = true;
    std::string revision = "0";
    std::vector<SharedPtr<Message> > page;
    // Set independently of the page, because the number of matches may be larger than the number
    // of messages on one page.
    uint32_t total = 0;
    std::vector<SharedPtr<Folder> > ownFolders;
    // Both backends of the fixture write to the same vector, which gives one order of calls across
    // them. With null nothing is recorded.
    std::vector<std::string>* log = nullptr;

    void note(const std::string& call) {
        if (log) log->push_back(name + "." + call);
    }

    bool capabilities(int* t, uint32_t* s) override {
        note("capabilities");
        // The call is logged before it fails and the outputs stay untouched, so a test can see
        // both that it was asked and that nothing was written.
        if (!capabilitiesOk) return false;
        if (t) *t = types;
        if (s) *s = size;
        return true;
    }
    bool send(const std::string& id) override {
        // Logged as "sendId" to keep it distinct from the overload that takes a message.
        note("sendId " + id);
        return answer;
    }
    bool send(SharedPtr<Message>& m) override {
        note("send");
        // The id is written into the caller's own message, as a backend does for a new one. It is
        // set even when `answer` is false, and the message must not be null.
        m->id = name + "-sent";
        return answer;
    }
    bool add(SharedPtr<Message>& m) override {
        note("add");
        m->id = name + "-added";
        return answer;
    }
    bool update(const SharedPtr<Message>& /*m*/) override {
        note("update");
        return answer;
    }
    bool remove(const std::string& id) override {
        note("remove " + id);
        return answer;
    }
    bool get(const std::string& id, SharedPtr<Message>* m) override {
        note("get " + id);
        if (answer && m) {
            // A fresh message whose id joins backend and request: asking "both" for "4" gives
            // "both:4".
            m->reset(new Message());
            (*m)->id = name + ":" + id;
        }
        return answer;
    }
    bool list(uint32_t start, uint32_t max, SORTS sort, SharedPtr<MessageList>* l) override {
        // The sort is an unscoped enum and is printed as a number, so a call with start 5, size 2
        // and TIMESTAMP_DESCENDING is logged as "list 5 2 2".
        note("list " + std::to_string(start) + " " + std::to_string(max) + " " + std::to_string(sort));
        return fill(l);
    }
    bool search(const CommonPlugin::SearchQueryFilter& filter, uint32_t start, uint32_t max, SORTS sort,
                SharedPtr<MessageList>* l) override {
        note("search " + filter.query + " " + std::to_string(start) + " " + std::to_string(max) + " " + std::to_string(sort));
        return fill(l);
    }
    bool folders(SharedPtr<FolderList>* f, uint32_t* count) override {
        note("folders");
        if (!answer) return false;
        if (f) {
            f->reset(new FolderList());
            (*f)->items = ownFolders;
        }
        if (count) *count = static_cast<uint32_t>(ownFolders.size());
        return true;
    }
    bool setNotificationsVisitor(const SharedPtr<NotificationsVisitor>& /*v*/) override {
        note("setNotificationsVisitor");
        // Answers true on purpose of contrast: a false seen through the aggregator can't have come
        // from here.
        return true;
    }
    bool getRevision(std::string* r) override {
        note("getRevision");
        if (answer && r) *r = revision;
        return answer;
    }

private:
    // Shared by list and search. The list is new on each call but holds the same message objects
    // as `page`, which lets a test compare addresses. On failure *l keeps its old value.
    bool fill(SharedPtr<MessageList>* l) {
        if (!answer) return false;
        SharedPtr<MessageList> list(new MessageList());
        for (const SharedPtr<Message>& m : page) list->add(m);
        list->estimatedResultSize = total;
        if (l) *l = list;
        return true;
    }
};

SharedPtr<Message> message(Message::TYPE type, const std::string& id = "") {
    SharedPtr<Message> m(new Message());
    m->type = type;
    m->id = id;
    return m;
}

class MessageAggregatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Order matters. This backend comes first and has bits 1 | 8 = 9, so SMS stops here; the
        // next has 1 | 2 | 4 = 7 and is reached for MMS. The sizes differ so that the joined size
        // shows its source.
        sms = new RecordingBackend("sms", MessagingAPI::CAP_SMS | MessagingAPI::CAP_THREADS, 459);
        both = new RecordingBackend("both", MessagingAPI::CAP_SMS | MessagingAPI::CAP_MMS | MessagingAPI::CAP_UPDATE, 160);
        sms->log = both->log = &log;
        MessageAggregator::Backends backends;
        // The SharedPtr takes ownership. The raw pointers stay in the fixture for changing a
        // backend during a test, and are good only while the aggregator holds its shares.
        backends.push_back(SharedPtr<MessagingAPI>(sms));
        backends.push_back(SharedPtr<MessagingAPI>(both));
        aggregator.reset(new MessageAggregator(backends));
    }
    std::vector<std::string> log;
    RecordingBackend* sms = nullptr;
    RecordingBackend* both = nullptr;
    SharedPtr<MessageAggregator> aggregator;
};

TEST_F(MessageAggregatorTest, OneMessageGoesToTheFirstBackendOfItsType) {
    SharedPtr<Message> text = message(Message::SMS);
    ASSERT_TRUE(aggregator->add(text));
    EXPECT_EQ("sms-added", text->id);
    SharedPtr<Message> picture = message(Message::MMS);
    ASSERT_TRUE(aggregator->send(picture));
    EXPECT_EQ("both-sent", picture->id);
    SharedPtr<Message> found;
    ASSERT_TRUE(aggregator->get(Message::MMS, "4", &found));
    EXPECT_EQ("both:4", found->id);
    EXPECT_TRUE(aggregator->remove(Message::SMS, "5"));
    EXPECT_TRUE(aggregator->update(message(Message::MMS)));
    // The log proves the routing: an SMS operation asks the first backend and stops, while an MMS
    // operation asks both before it acts. Capabilities are asked again for each operation, not
    // remembered.
    EXPECT_EQ((std::vector<std::string>{"sms.capabilities", "sms.add", "sms.capabilities", "both.capabilities", "both.send",
                                        "sms.capabilities", "both.capabilities", "both.get 4", "sms.capabilities", "sms.remove 5",
                                        "sms.capabilities", "both.capabilities", "both.update"}),
              log);
}

TEST_F(MessageAggregatorTest, NoBackendForTheTypeIsFalse) {
    // With MMS taken away from both, the walk reaches the end of the backends without a match.
    sms->types = MessagingAPI::CAP_SMS;
    both->types = MessagingAPI::CAP_SMS;
    SharedPtr<Message> picture = message(Message::MMS);
    EXPECT_FALSE(aggregator->add(picture));
    EXPECT_FALSE(aggregator->send(picture));
    EXPECT_FALSE(aggregator->update(picture));
    EXPECT_FALSE(aggregator->get(Message::MMS, "1", nullptr));
    EXPECT_FALSE(aggregator->remove(Message::MMS, "1"));
    // Types 0 and 3 are no message types, even where a backend has those capability bits.
    sms->types = 0xFF;
    // 3 is SMS and MMS together, so a bare test against 0xFF would accept it, and a test that the
    // bits of type 0 are all present would accept that too. The routing therefore has to check the
    // type value itself.
    SharedPtr<Message> odd = message(static_cast<Message::TYPE>(3));
    EXPECT_FALSE(aggregator->add(odd));
    EXPECT_FALSE(aggregator->send(odd));
    EXPECT_FALSE(aggregator->update(odd));
    EXPECT_FALSE(aggregator->get(static_cast<Message::TYPE>(0), "1", nullptr));
    // Only capabilities were asked: no backend performed anything.
    ASSERT_FALSE(log.empty());
    // The check for a non-empty log above keeps this loop from passing without looking at
    // anything.
    for (const std::string& call : log) EXPECT_NE(std::string::npos, call.find(".capabilities")) << call;
}

TEST_F(MessageAggregatorTest, AFailingCapabilityCallStopsTheWalk) {
    sms->capabilitiesOk = false;
    // The second backend does serve MMS, so the false comes from stopping at the first one's
    // failure and not from a missing backend.
    SharedPtr<Message> picture = message(Message::MMS);
    EXPECT_FALSE(aggregator->send(picture));
    EXPECT_EQ((std::vector<std::string>{"sms.capabilities"}), log);
    // Starting values that no successful join here would give, so an output written before the
    // failure would be noticed.
    int types = -1;
    uint32_t size = 7;
    EXPECT_FALSE(aggregator->capabilities(&types, &size));
    EXPECT_EQ(-1, types);
    EXPECT_EQ(7u, size);
}

TEST_F(MessageAggregatorTest, CapabilitiesJoin) {
    int types = 0;
    uint32_t size = 0;
    ASSERT_TRUE(aggregator->capabilities(&types, &size));
    // The bits are joined with or: 9 | 7 = 15.
    EXPECT_EQ(MessagingAPI::CAP_SMS | MessagingAPI::CAP_MMS | MessagingAPI::CAP_UPDATE | MessagingAPI::CAP_THREADS, types);
    EXPECT_EQ(160u, size);  // the last backend with sms
    both->types = MessagingAPI::CAP_MMS;
    ASSERT_TRUE(aggregator->capabilities(&types, &size));
    // The second backend no longer has the sms bit, so its 160 is left out and the first one's 459
    // stands.
    EXPECT_EQ(459u, size);
    sms->types = MessagingAPI::CAP_THREADS;
    ASSERT_TRUE(aggregator->capabilities(&types, &size));
    // Now neither backend has the sms bit. The size is written as 0, which replaces the 459 left
    // from the call before.
    EXPECT_EQ(0u, size);
    EXPECT_TRUE(aggregator->capabilities(nullptr, nullptr));
}

TEST_F(MessageAggregatorTest, ListsJoinPagesAndTotals) {
    sms->page = {message(Message::SMS, "a"), message(Message::SMS, "b")};
    sms->total = 12;
    both->page = {message(Message::MMS, "c")};
    both->total = 3;
    SharedPtr<MessageList> list;
    ASSERT_TRUE(aggregator->list(5, 2, MessagingAPI::TIMESTAMP_DESCENDING, &list));
    // Each backend gets the same start and size, so the joined page can be longer than the size
    // asked for: 2 + 1 = 3 messages for a size of 2.
    ASSERT_EQ(3u, list->items.size());
    EXPECT_EQ("a", list->items[0]->id);
    EXPECT_EQ("c", list->items[2]->id);
    EXPECT_EQ(sms->page[0].get(), list->items[0].get());  // shared, not copied
    // 12 + 3 = 15, the sum of the backends' totals and not the number of messages on the page.
    EXPECT_EQ(15u, list->estimatedResultSize);
    // No capability entries appear: a list goes to both backends without a look at their types.
    EXPECT_EQ((std::vector<std::string>{"sms.list 5 2 2", "both.list 5 2 2"}), log);

    CommonPlugin::SearchQueryFilter filter("hello");
    ASSERT_TRUE(filter.parse());
    log.clear();
    // A null list means the result isn't wanted, yet both backends are still asked.
    ASSERT_TRUE(aggregator->search(filter, 0, 10, MessagingAPI::NATURAL, nullptr));
    EXPECT_EQ((std::vector<std::string>{"sms.search hello 0 10 1", "both.search hello 0 10 1"}), log);
}

TEST_F(MessageAggregatorTest, OneFailingBackendFailsTheJoin) {
    // The first backend still succeeds, so each check below shows that its partial result is
    // dropped when the second one fails.
    both->answer = false;
    SharedPtr<MessageList> list(new MessageList());
    // Comparing the address shows that the caller's list was not replaced, even by an equal empty
    // one.
    MessageList* before = list.get();
    EXPECT_FALSE(aggregator->list(0, 10, MessagingAPI::NATURAL, &list));
    EXPECT_EQ(before, list.get());
    CommonPlugin::SearchQueryFilter filter;
    EXPECT_FALSE(aggregator->search(filter, 0, 10, MessagingAPI::NATURAL, &list));
    EXPECT_EQ(before, list.get());
    std::string revision = "kept";
    EXPECT_FALSE(aggregator->getRevision(&revision));
    EXPECT_EQ("kept", revision);
    SharedPtr<FolderList> folders;
    uint32_t count = 99;
    EXPECT_FALSE(aggregator->folders(&folders, &count));
    EXPECT_TRUE(folders.isNull());
    EXPECT_EQ(99u, count);
}

TEST_F(MessageAggregatorTest, RevisionsJoinInOrder) {
    sms->revision = "abc";
    both->revision = "5";
    std::string revision;
    ASSERT_TRUE(aggregator->getRevision(&revision));
    // Each revision gets its own leading underscore, so "abc" and "5" become "_abc_5" in backend
    // order.
    EXPECT_EQ("_abc_5", revision);
    EXPECT_TRUE(aggregator->getRevision(nullptr));
    // A single backend gets the underscore as well, giving "_0" from the default revision. This
    // one has no log, so its calls go unrecorded.
    MessageAggregator single(MessageAggregator::Backends{SharedPtr<MessagingAPI>(new RecordingBackend("x", 1, 1))});
    ASSERT_TRUE(single.getRevision(&revision));
    EXPECT_EQ("_0", revision);
}

TEST_F(MessageAggregatorTest, FoldersJoinWithTheirCount) {
    sms->ownFolders = {SharedPtr<Folder>(new Folder("1", "Inbox", Folder::INBOX, 1)),
                       SharedPtr<Folder>(new Folder("2", "Sent", Folder::SENT, 1))};
    both->ownFolders = {SharedPtr<Folder>(new Folder("m", "Pictures", Folder::NONE, 2))};
    SharedPtr<FolderList> folders;
    uint32_t count = 0;
    ASSERT_TRUE(aggregator->folders(&folders, &count));
    EXPECT_EQ(3u, count);
    ASSERT_EQ(3u, folders->items.size());
    EXPECT_EQ("m", folders->items[2]->id);
    // The joined list holds the backend's own Folder object, not a copy.
    EXPECT_EQ(sms->ownFolders[0].get(), folders->items[0].get());
    count = 0;
    // The count is worked out even when no folder list is wanted.
    ASSERT_TRUE(aggregator->folders(nullptr, &count));
    EXPECT_EQ(3u, count);
}

TEST_F(MessageAggregatorTest, SendingByIdAndVisitorsAreNotForwarded) {
    EXPECT_FALSE(aggregator->send(std::string("1")));
    EXPECT_FALSE(aggregator->setNotificationsVisitor(SharedPtr<NotificationsVisitor>(new NotificationsVisitor())));
    // An empty log means that not even the capabilities were asked: both calls are refused before
    // a backend is reached.
    EXPECT_TRUE(log.empty());
}

}  // namespace
