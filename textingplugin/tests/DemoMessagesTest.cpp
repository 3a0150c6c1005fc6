// Deliverable: textingplugin. The demo phone's messages: the sample threads, or the rows of the
// phone folder's messages.tsv, served like any other.
#include "TextingHarness.h"

using namespace textingtest;

namespace {

// Fills the fake message store from a temporary folder and checks the result through the plugin's
// own HTTP replies and the stored fields. A test writes messages.tsv first if it wants one, then
// calls seed(), which crosses JNI into the Java store; the requests that follow read what was
// seeded. The file has to exist before seed() runs, because the choice between sample threads and
// the file's rows falls inside that call.
class DemoMessagesTest : public TextingTest {
protected:
    // FakeMessageStore.seedDemo(new File(folder)); "" when it threw, else the count.
    std::string seed(const std::string& folder) {
        JNIEnv* env = vt::jniEnv();
        jclass fileClass = env->FindClass("java/io/File");
        jstring path = vt::javaString(folder);
        jobject file = env->NewObject(fileClass, env->GetMethodID(fileClass, "<init>", "(Ljava/lang/String;)V"), path);
        jclass store = env->FindClass("com/norvane/vorla/service/messaging/FakeMessageStore");
        const jint n = env->CallStaticIntMethod(store, env->GetStaticMethodID(store, "seedDemo", "(Ljava/io/File;)I"), file);
        // When the call threw, n holds no usable value, so the exception is collected straight
        // after it and decides what is returned.
        const std::string failure = vt::takeJavaException(env);
        // Local references made on an attached native thread stay alive until they are deleted or
        // the thread detaches, so they are dropped here. The casts give the braced list one
        // element type.
        for (jobject ref : {static_cast<jobject>(fileClass), static_cast<jobject>(path), file, static_cast<jobject>(store)})
            env->DeleteLocalRef(ref);
        return failure.empty() ? std::to_string(n) : "";
    }
    vt::TempDir dir;
};

TEST_F(DemoMessagesTest, SampleThreadsWhenThePhoneHasNoFile) {
    ASSERT_EQ("6", seed(dir.path()));
    EXPECT_EQ("0", seed(dir.path()));  // once only
    PluginReply list = get("/ws/messaging/messages?sort=timestamp_descending");
    ASSERT_EQ(200, list.status());
    EXPECT_NE(std::string::npos, list.body().find("],\"size\":6}"));
    EXPECT_NE(std::string::npos, list.body().find("\"synopsis\":\"Perfect, see you there \xf0\x9f\x98\x8a\""));
    // The drafts folder holds one, and a reply joins its thread.
    PluginReply drafts = get("/ws/messaging/messages?searchQuery=folderId%3A3");
    EXPECT_NE(std::string::npos, drafts.body().find("],\"size\":1}"));
    PluginReply sent = request("POST", "/ws/messaging/sms/messages?folderId=4&destination=tel%3A%2B447700900123&body=On%20my%20way");
    ASSERT_EQ(201, sent.status());
    // The request names no thread. The six samples hold ids 1 to 6, so the sent message is 7, and
    // the store has put it in thread 1.
    EXPECT_EQ("1", field("7", "threadId"));
}

TEST_F(DemoMessagesTest, RowsOfThePhonesFile) {
    // Tabs separate the columns. The second row has an empty sourceName and stops before the read
    // column, which then counts as false. The body holds a backslash and an n as two characters;
    // the reply below shows a JSON newline escape, so seeding made a real line break of them.
    dir.writeFile("messages.tsv",
                  "# a comment\n"
                  "folderId\tsource\tsourceName\tbody\ttimestamp\tread\n"
                  "1\ttel:+4930111\tUte\tGuten Tag\\nwie geht's?\t1717000000\ttrue\n"
                  "1\ttel:+4930222\t\tNo name\t1717000100\n");
    ASSERT_EQ("2", seed(dir.path()));
    EXPECT_EQ("Ute", field("1", "sourceName"));
    EXPECT_EQ("false", field("2", "read"));
    PluginReply first = get("/ws/messaging/sms/messages/1");
    ASSERT_EQ(200, first.status());
    EXPECT_NE(std::string::npos, first.body().find("\"flags\":[\"read\"],\"timestamp\":1717000000,"));
    EXPECT_NE(std::string::npos, first.body().find("\"smsBody\":\"Guten Tag\\nwie geht's?\"}"));
}

TEST_F(DemoMessagesTest, ABadFileAddsNothing) {
    // The header names a column the store does not accept. seed() returns the empty string, so
    // Java threw, and no row is left behind.
    dir.writeFile("messages.tsv", "folderId\tcolour\n1\tred\n");
    EXPECT_EQ("", seed(dir.path()));
    EXPECT_EQ(0, storedCount());
}

}  // namespace
