// Deliverable: textingplugin. The SMS backend against the Java fake message store: its fixed
// folders and capabilities, what crosses to Java and back, and Java failures as false answers.
#include <gtest/gtest.h>

#include "AndroidSMSAPI.h"
#include "MessageAggregator.h"
#include "TextingHarness.h"

using namespace textingtest;
using Container::SharedPtr;

namespace {

// These tests call AndroidSMSAPI directly, without the router, and look at both ends: what the
// caller gets back and what the fake store recorded.
class SMSBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the new backend: its constructor calls pluginLoading in Java, and
        // FixedAnswers expects exactly that one call on record.
        vt::resetJavaFakes();
        backend.reset(new AndroidSMSAPI());
    }
    // Builds a message with one text part. Folder 3 is Drafts and 4 is the Outbox. The recipient
    // is fixed, which is why two drafts end up in the same thread.
    SharedPtr<Message> draft(const std::string& body, const std::string& folder = "3") {
        SharedPtr<Message> m(new Message());
        TextMessagePart* p = new TextMessagePart(body);
        p->mimeType = "text/plain";
        m->parts.push_back(SharedPtr<MessagePart>(p));
        m->folderId = folder;
        CommonPlugin::Uri::parse("tel:+15550001", &m->destination);
        return m;
    }
    SharedPtr<AndroidSMSAPI> backend;
};

TEST_F(SMSBackendTest, LoadingAndUnloadingTellJava) {
    // The fixture's backend has already loaded, so the test compares against counts taken here and
    // not against fixed numbers.
    const int loadings = vt::callStaticInt(STORE, "loadings", "()I");
    const int unloadings = vt::callStaticInt(STORE, "unloadings", "()I");
    { AndroidSMSAPI another; }
    EXPECT_EQ(loadings + 1, vt::callStaticInt(STORE, "loadings", "()I"));
    EXPECT_EQ(unloadings + 1, vt::callStaticInt(STORE, "unloadings", "()I"));
    failNext("pluginLoading");
    try {
        // The constructor raises, so this object never comes to exist and its destructor does not
        // run.
        AndroidSMSAPI failing;
        FAIL() << "no error raised";
    } catch (const Container::Error& e) {
        EXPECT_STREQ("cant call texting plugin loading", e.what());
    }
    // A failing unloading is logged: a destructor cannot raise.
    vt::LogCapture log;
    failNext("pluginUnloading");
    { AndroidSMSAPI another; }
    EXPECT_TRUE(log.contains("cant call texting plugin unloading"));
}

TEST_F(SMSBackendTest, FixedAnswers) {
    int types = 0;
    uint32_t size = 0;
    EXPECT_TRUE(backend->capabilities(nullptr, nullptr));
    ASSERT_TRUE(backend->capabilities(&types, &size));
    EXPECT_EQ(9, types);
    EXPECT_EQ(459u, size);
    EXPECT_FALSE(backend->setNotificationsVisitor(SharedPtr<NotificationsVisitor>(new NotificationsVisitor())));
    SharedPtr<FolderList> folders;
    uint32_t count = 0;
    ASSERT_TRUE(backend->folders(&folders, &count));
    EXPECT_EQ(4u, count);
    const char* const expected[][2] = {{"1", "Inbox"}, {"2", "Sent Messages"}, {"3", "Drafts"}, {"4", "Outbox"}};
    const Folder::Role roles[] = {Folder::INBOX, Folder::SENT, Folder::NONE, Folder::OUTBOX};
    ASSERT_EQ(4u, folders->items.size());
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(expected[i][0], folders->items[i]->id);
        EXPECT_EQ(expected[i][1], folders->items[i]->name);
        EXPECT_EQ(roles[i], folders->items[i]->role);
        EXPECT_EQ(1u, folders->items[i]->types);
    }
    // Cleared so that the second 4 has to come from this call, which asks for the count without
    // the list.
    count = 0;
    ASSERT_TRUE(backend->folders(nullptr, &count));
    EXPECT_EQ(4u, count);
    EXPECT_EQ((std::vector<std::string>{"pluginLoading"}), calls());  // none of it asked Java
}

TEST_F(SMSBackendTest, AddAndSendFillTheCallersMessage) {
    SharedPtr<Message> d = draft("keep me");
    ASSERT_TRUE(backend->add(d));
    // Ids count up from 1 in the store that SetUp reset, and the backend writes them back into the
    // caller's own message.
    EXPECT_EQ("1", d->id);
    EXPECT_EQ("3", field("1", "folderId"));
    EXPECT_EQ("tel:+15550001", field("1", "destination"));
    EXPECT_EQ("keep me", field("1", "body"));
    SharedPtr<Message> s = draft("go", "4");
    ASSERT_TRUE(backend->send(s));
    EXPECT_EQ("2", s->id);
    EXPECT_EQ("2", s->folderId);  // a sent message lands in the sent folder
    EXPECT_EQ(Message::SENT | Message::READ, s->flags);
    EXPECT_EQ(d->threadId, s->threadId);  // the same recipient: the same thread
    EXPECT_EQ("true", field("2", "sent"));
    EXPECT_EQ(0, livePeers());  // Java let go of the peers it was given
}

TEST_F(SMSBackendTest, SendWithOtherThanOnePartStillGoesToJava) {
    SharedPtr<Message> m = draft("one", "4");
    TextMessagePart* second = new TextMessagePart("two");
    m->parts.push_back(SharedPtr<MessagePart>(second));
    vt::LogCapture log;
    // The answer is not checked here; what counts is the logged part count of 2 and the single
    // call that reached Java.
    backend->send(m);
    EXPECT_TRUE(log.contains("AndroidSMSAPI send(Message): Incorrect number of parts (should be 1): 2"));
    EXPECT_EQ(1u, callsOf("send").size());
}

// failNext makes one Java call throw and nullNext makes one answer null, so each is armed just
// before the backend call it is meant for. The Java names differ in places: send by id reaches
// sendStored, and list reaches search.
TEST_F(SMSBackendTest, JavaFailuresAreFalse) {
    SharedPtr<Message> m = draft("x");
    failNext("add");
    EXPECT_FALSE(backend->add(m));
    EXPECT_EQ("", m->id);
    nullNext("add");  // add answers nothing: returning is success, whatever Java stored
    EXPECT_TRUE(backend->add(m));
    failNext("send");
    EXPECT_FALSE(backend->send(m));
    nullNext("send");
    EXPECT_FALSE(backend->send(m));
    failNext("update");
    EXPECT_FALSE(backend->update(m));
    failNext("remove");
    EXPECT_FALSE(backend->remove("1"));
    failNext("sendStored");
    EXPECT_FALSE(backend->send(std::string("1")));
    failNext("get");
    EXPECT_FALSE(backend->get("1", nullptr));
    nullNext("get");
    EXPECT_FALSE(backend->get("1", nullptr));
    SharedPtr<MessageList> list;
    failNext("search");
    EXPECT_FALSE(backend->list(0, 10, MessagingAPI::NATURAL, &list));
    nullNext("search");
    EXPECT_FALSE(backend->list(0, 10, MessagingAPI::NATURAL, &list));
    // Neither failure may touch the caller's pointer. The same goes for the revision below, which
    // stays "kept".
    EXPECT_TRUE(list.isNull());
    std::string revision = "kept";
    failNext("revision");
    EXPECT_FALSE(backend->getRevision(&revision));
    nullNext("revision");
    EXPECT_FALSE(backend->getRevision(&revision));
    EXPECT_EQ("kept", revision);
    // Nothing stays pending: the next calls work.
    EXPECT_TRUE(backend->getRevision(&revision));
    // Works because record 1 was stored earlier in this test and the failed remove left it in
    // place.
    EXPECT_TRUE(backend->get("1", nullptr));
}

TEST_F(SMSBackendTest, GetSharesTheRecordJavaFilled) {
    const std::string id = put({"folderId", "1", "source", "tel:+4912", "sourceName", "Ann", "body", "hello \xf0\x9f\x98\x8a",
                                "timestamp", "-3", "read", "true", "network", "gsm"});
    SharedPtr<Message> m;
    ASSERT_TRUE(backend->get(id, &m));
    ASSERT_TRUE(m);
    EXPECT_EQ(id, m->id);
    EXPECT_EQ("+4912", m->source.address);
    EXPECT_EQ(CommonPlugin::Uri::TEL, m->source.protocol);
    EXPECT_EQ("Ann", m->sourceName);
    EXPECT_EQ(-3, m->timestamp);
    EXPECT_EQ(Message::READ, m->flags);
    EXPECT_EQ("gsm", m->network);
    ASSERT_EQ(1u, m->parts.size());
    // The size is in UTF-8 bytes: "hello " takes 6 and the emoji 4. Java holds the same text as 8
    // UTF-16 units.
    EXPECT_EQ(10u, m->parts[0]->bodyPartSize());
    EXPECT_TRUE(backend->get(id, nullptr));
    vt::LogCapture log;
    EXPECT_FALSE(backend->get("nope", &m));
    EXPECT_TRUE(log.contains("AndroidSMSAPI::get: Message not found: nope"));
    EXPECT_EQ(id, m->id);
}

TEST_F(SMSBackendTest, ListIsSearchWithAnEmptyFilter) {
    for (int i = 0; i < 5; ++i) put({"folderId", "1", "body", "m" + std::to_string(i), "timestamp", std::to_string(100 + i)});
    SharedPtr<MessageList> list;
    ASSERT_TRUE(backend->list(1, 2, MessagingAPI::TIMESTAMP_DESCENDING, &list));
    ASSERT_EQ(2u, list->items.size());
    EXPECT_EQ(5u, list->estimatedResultSize);
    // The timestamps are 100 to 104. Newest first, skipping one and taking two gives 103 and 102,
    // while the estimate still counts all five matches.
    EXPECT_EQ(103, list->items[0]->timestamp);
    // The brackets hold the filter, empty for a list. Then come offset 1, limit 2 and the sort
    // order as a number: 2 for TIMESTAMP_DESCENDING, 1 for NATURAL below.
    EXPECT_EQ((std::vector<std::string>{"search [] 1 2 2"}), callsOf("search"));
    CommonPlugin::SearchQueryFilter filter("m3 folderId:1");
    ASSERT_TRUE(filter.parse());
    ASSERT_TRUE(backend->search(filter, 0, 10, MessagingAPI::NATURAL, &list));
    ASSERT_EQ(1u, list->items.size());
    EXPECT_EQ(1u, list->estimatedResultSize);
    // The field name folderId crosses to Java as the number 3, so the query "m3 folderId:1" is
    // recorded as "m3 3:1".
    EXPECT_EQ("search [m3 3:1] 0 10 1", callsOf("search").back());
    // Paging reads both numbers unsigned.
    ASSERT_TRUE(backend->list(4294967295u, 4294967295u, MessagingAPI::NATURAL, &list));
    // As a signed Java int, 4294967295 would be -1. Read unsigned, it lies far past the five
    // records, so the page is empty while the estimate stays 5.
    EXPECT_EQ(0u, list->items.size());
    EXPECT_EQ(5u, list->estimatedResultSize);
}

TEST_F(SMSBackendTest, UpdateAndRemoveAnswerWhatJavaDid) {
    const std::string id = put({"folderId", "3", "body", "old", "destination", "tel:+1"});
    SharedPtr<Message> edit = draft("new");
    edit->id = id;
    ASSERT_TRUE(backend->update(edit));
    EXPECT_EQ("new", field(id, "body"));
    // No record has the id 77, so update answers false, as does the send by id below.
    edit->id = "77";
    EXPECT_FALSE(backend->update(edit));
    EXPECT_TRUE(backend->send(id));
    EXPECT_EQ("2", field(id, "folderId"));
    EXPECT_FALSE(backend->send(std::string("77")));
    EXPECT_TRUE(backend->remove(id));
    EXPECT_FALSE(backend->remove(id));
}

TEST_F(SMSBackendTest, TheAggregatorOverTheSMSBackend) {
    MessageAggregator aggregator(MessageAggregator::Backends{SharedPtr<MessagingAPI>(backend)});
    setRevision("17");
    std::string revision;
    ASSERT_TRUE(aggregator.getRevision(&revision));
    // The aggregator does not hand on the bare text: with this one backend, revision 17 comes out
    // as _17.
    EXPECT_EQ("_17", revision);
    const std::string id = put({"folderId", "1", "body", "x"});
    SharedPtr<Message> m;
    EXPECT_TRUE(aggregator.get(Message::SMS, id, &m));
    // The aggregator was given just the SMS backend, so the MMS calls answer false. The empty send
    // and add records and the stored count of 1 show that they did not fall through to it: remove
    // with the same id left the record alone.
    EXPECT_FALSE(aggregator.get(Message::MMS, id, &m));
    EXPECT_FALSE(aggregator.remove(Message::MMS, id));
    SharedPtr<Message> picture = draft("p", "4");
    picture->type = Message::MMS;
    EXPECT_FALSE(aggregator.send(picture));
    EXPECT_FALSE(aggregator.add(picture));
    EXPECT_FALSE(aggregator.update(picture));
    EXPECT_TRUE(callsOf("send").empty());
    EXPECT_TRUE(callsOf("add").empty());
    EXPECT_EQ(1, storedCount());
    SharedPtr<FolderList> folders;
    uint32_t count = 0;
    ASSERT_TRUE(aggregator.folders(&folders, &count));
    EXPECT_EQ(4u, count);
}

}  // namespace
