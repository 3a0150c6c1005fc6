// Deliverable: contactsplugin. The Java faces of the contact records through the real JVM: the
// fields by kind code, names, addresses, accounts, pictures and the handles' lifetime.
#include "ContactsHarness.h"

using namespace contactstest;

namespace {

// Calls the Java contact records through JNI, finding each method by name and signature, and
// compares the strings, numbers and objects that come back with expected values. Tests build an
// object with make(), reach its methods through method() and usually finish with close(), which
// releases both the Java peer and the local reference. The env pointer fetched in SetUp is shared
// by all helpers. TearDown fails if a Java exception is still waiting, so a test that provokes one
// has to take it first.
class ContactPeers : public ContactsTest {
protected:
    JNIEnv* env = nullptr;
    void SetUp() override {
        ContactsTest::SetUp();
        env = vt::jniEnv();
    }
    void TearDown() override { EXPECT_EQ("", vt::takeJavaException(env)); }

    // The package path is in the slash form that JNI class lookup expects. Checking for an
    // exception here reports a failed constructor at once instead of at some later call. The
    // caller owns the returned local reference.
    jobject make(const char* simpleName) {
        jobject o = vt::newJavaObject((std::string("com/norvane/vorla/service/phonebook/") + simpleName).c_str());
        EXPECT_EQ("", vt::takeJavaException(env));
        return o;
    }
    jmethodID method(jobject o, const char* name, const char* signature) {
        jmethodID m = vt::javaMethod(o, name, signature);
        EXPECT_TRUE(m) << name << signature;
        return m;
    }
    // A String getter; "<null>" for a null answer.
    std::string text(jobject o, const char* getter, int code = -1000) {
        // -1000 stands for "no argument", so real and invalid codes such as 0 or -1 can still be
        // passed to the (I) form of a getter.
        jobject s = code == -1000 ? env->CallObjectMethod(o, method(o, getter, "()Ljava/lang/String;"))
                                  : env->CallObjectMethod(o, method(o, getter, "(I)Ljava/lang/String;"), code);
        if (!s) return "<null>";
        std::string r = vt::stdString(s);
        // The bytes are already copied into r. Local references otherwise last until native code
        // returns to Java, and the loops here would pile them up.
        env->DeleteLocalRef(s);
        return r;
    }
    void setText(jobject o, const char* setter, const char* value) {
        // A null value goes to Java as a null reference, not as an empty string, which lets tests
        // tell the two inputs apart.
        jstring s = value ? vt::javaString(value) : nullptr;
        env->CallVoidMethod(o, method(o, setter, "(Ljava/lang/String;)V"), s);
        if (s) env->DeleteLocalRef(s);
    }
    void setCoded(jobject o, const char* setter, const char* value, int code) {
        jstring s = vt::javaString(value);
        env->CallVoidMethod(o, method(o, setter, "(Ljava/lang/String;I)V"), s, code);
        env->DeleteLocalRef(s);
    }
    // The reference is gone after this, so o must not be used again. A test that needs the object
    // after closing calls Java's close() itself, as HandlesAreReleasedOnce does.
    void close(jobject o) {
        env->CallVoidMethod(o, method(o, "close", "()V"));
        env->DeleteLocalRef(o);
    }
    int livePeers() { return vt::callStaticInt(BOOK, "livePeers", "()I"); }
};

TEST_F(ContactPeers, TextsAreNeverNullAndNullEmpties) {
    jobject c = make("Contact");
    for (const char* getter : {"getTitle", "getSuffix", "getFirstName", "getLastName", "getDisplayName", "getNickName",
                               "getDefaultNumber", "getNotes", "getOrganisation", "getJobTitle"})
        EXPECT_EQ("", text(c, getter)) << getter;
    const char* pairs[][2] = {{"setTitle", "getTitle"},           {"setSuffix", "getSuffix"},
                              {"setFirstName", "getFirstName"},   {"setLastName", "getLastName"},
                              {"setDisplayName", "getDisplayName"}, {"setNickName", "getNickName"},
                              {"setDefaultNumber", "getDefaultNumber"}, {"setNotes", "getNotes"},
                              {"setOrganisation", "getOrganisation"}, {"setJobTitle", "getJobTitle"}};
    for (const auto& p : pairs) {
        // The text mixes a two-byte character with one outside the basic plane. JNI's modified
        // UTF-8 writes the latter as a surrogate pair, so it only survives the round trip if
        // standard UTF-8 is converted properly.
        setText(c, p[0], "Zo\xc3\xab \xf0\x9f\x98\x80");
        EXPECT_EQ("Zo\xc3\xab \xf0\x9f\x98\x80", text(c, p[1])) << p[0];
        setText(c, p[0], nullptr);
        EXPECT_EQ("", text(c, p[1])) << p[0];
    }
    // Invalid UTF-8 from a request reaches Java as U+FFFD, never as a VM abort.
    setText(c, "setTitle", "a\xff");
    EXPECT_EQ("a\xef\xbf\xbd", text(c, "getTitle"));
    // This value needs more than 32 bits, so a narrowing anywhere on the way would change it. The
    // cast matters because variadic JNI calls convert nothing to the type in the signature.
    env->CallVoidMethod(c, method(c, "setId", "(J)V"), static_cast<jlong>(-9000000000LL));
    EXPECT_EQ(-9000000000LL, env->CallLongMethod(c, method(c, "getId", "()J")));
    // Any non-zero byte has to come back as exactly JNI_TRUE, so 7 is read back as 1.
    env->CallVoidMethod(c, method(c, "setFavourite", "(Z)V"), static_cast<jboolean>(7));
    EXPECT_EQ(JNI_TRUE, env->CallBooleanMethod(c, method(c, "getFavourite", "()Z")));
    close(c);
}

// Only the first blank splits: "Ann Mary Lee" gives "Ann" and "Mary Lee". getName() puts a blank
// between two filled parts and leaves it out when one is empty, so " Lee" joins to "Lee", yet two
// empty parts give a single blank.
TEST_F(ContactPeers, NamesSplitAtTheFirstBlank) {
    jobject c = make("Contact");
    struct Case {
        const char* name;
        const char* first;
        const char* last;
        const char* joined;
    } cases[] = {
        {"Ann Mary Lee", "Ann", "Mary Lee", "Ann Mary Lee"},
        {"Ann", "Ann", "", "Ann"},
        {" Lee", "", "Lee", "Lee"},
        {"", "", "", " "},
    };
    for (const Case& k : cases) {
        setText(c, "setName", k.name);
        EXPECT_EQ(k.first, text(c, "getFirstName")) << k.name;
        EXPECT_EQ(k.last, text(c, "getLastName")) << k.name;
        EXPECT_EQ(k.joined, text(c, "getName")) << k.name;
    }
    setText(c, "setName", nullptr);
    EXPECT_EQ(" ", text(c, "getName"));
    close(c);
}

TEST_F(ContactPeers, NumbersAndEmailsByKindCode) {
    jobject c = make("Contact");
    // 5 is missing because it is no valid number code. Each valid code stores its own multiple of
    // 11, such as "44" for 4, so two swapped fields would show.
    const int numberCodes[] = {1, 2, 3, 4, 6, 7};
    for (int code : numberCodes) setCoded(c, "setNumber", std::to_string(code * 11).c_str(), code);
    // Writes with an unknown code are dropped silently. The reads below also prove that "555" did
    // not land in a valid field.
    setCoded(c, "setNumber", "555", 5);
    setCoded(c, "setNumber", "555", 0);
    for (int code : numberCodes) EXPECT_EQ(std::to_string(code * 11), text(c, "getNumber", code)) << code;
    for (int code : {0, 5, 8, -1}) EXPECT_EQ("<null>", text(c, "getNumber", code)) << code;
    for (int code : {1, 2, 3}) setCoded(c, "setEmail", ("e" + std::to_string(code)).c_str(), code);
    setCoded(c, "setEmail", "e4", 4);
    for (int code : {1, 2, 3}) EXPECT_EQ("e" + std::to_string(code), text(c, "getEmail", code)) << code;
    for (int code : {0, 4}) EXPECT_EQ("<null>", text(c, "getEmail", code)) << code;
    close(c);

    // Code 4 is the fax, 7 the other number, 2 the work e-mail: as the replies show them.
    addContact({"faxPhoneNo", "4", "otherPhoneNo", "7", "workEmail", "w@x", "mobilePhoneNo", "2"});
    const std::string json = get("/ws/pim/contacts/1").body();
    EXPECT_NE(std::string::npos, json.find("\"workEmail\":\"w@x\",\"homeEmail\":\"\",\"otherEmail\":\"\",\"homePhoneNo\":\"\","
                                           "\"mobilePhoneNo\":\"2\",\"workPhoneNo\":\"\",\"otherPhoneNo\":\"7\",\"faxPhoneNo\":\"4\","));
}

TEST_F(ContactPeers, PostalAddresses) {
    jobject c = make("Contact");
    // The setter takes the zip before the state, while the joined text further down shows the
    // state before the zip.
    jmethodID set = method(c, "setPostalAddress",
                           "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;I)V");
    auto setAddress = [&](const char* street, const char* city, const char* zip, const char* state, const char* country, int code) {
        jstring s[] = {street ? vt::javaString(street) : nullptr, city ? vt::javaString(city) : nullptr,
                       zip ? vt::javaString(zip) : nullptr, state ? vt::javaString(state) : nullptr,
                       country ? vt::javaString(country) : nullptr};
        env->CallVoidMethod(c, set, s[0], s[1], s[2], s[3], s[4], code);
        for (jstring j : s)
            if (j) env->DeleteLocalRef(j);
    };
    // The joined form skips null and empty parts and puts a blank after each part it keeps, so
    // city and country alone give "Oban UK " with a trailing blank.
    setAddress(nullptr, "Oban", nullptr, "", "UK", 1);
    EXPECT_EQ("Oban UK ", text(c, "getPostalAddress", 1));
    EXPECT_EQ("", text(c, "getPostalAddress", 2));
    EXPECT_EQ("", text(c, "getPostalAddress", 3));
    setAddress("7 Quay", "Dublin", "D02", "Leinster", "Ireland", 2);
    EXPECT_EQ("D02", text(c, "getPostCode", 2));
    EXPECT_EQ("Leinster", text(c, "getState", 2));
    EXPECT_EQ("7 Quay", text(c, "getStreet", 2));
    EXPECT_EQ("Dublin", text(c, "getCity", 2));
    EXPECT_EQ("Ireland", text(c, "getCountry", 2));
    EXPECT_EQ("7 Quay Dublin Leinster D02 Ireland ", text(c, "getPostalAddress", 2));
    EXPECT_EQ("Oban", text(c, "getCity", 1));
    // Code 3 names no address: the write is ignored, the single getters answer null, and
    // getPostalAddress answers "" as it does for an unset address.
    setAddress("x", "x", "x", "x", "x", 3);
    for (const char* getter : {"getStreet", "getCity", "getState", "getPostCode", "getCountry"})
        EXPECT_EQ("<null>", text(c, getter, 3)) << getter;
    EXPECT_EQ("Oban UK ", text(c, "getPostalAddress", 1));
    close(c);
}

TEST_F(ContactPeers, AccountsAndPicturesAreSharedNotCopied) {
    jobject c = make("Contact");
    const char* const ACCOUNT_SIG = "()Lcom/norvane/vorla/service/phonebook/Account;";
    EXPECT_EQ(nullptr, env->CallObjectMethod(c, method(c, "getAccount", ACCOUNT_SIG)));
    jobject a = make("Account");
    setText(a, "setName", "ann@example.com");
    setText(a, "setType", "Google");
    env->CallVoidMethod(c, method(c, "setAccount", "(Lcom/norvane/vorla/service/phonebook/Account;)V"), a);
    close(a);  // the contact keeps the record alive
    jobject shared = env->CallObjectMethod(c, method(c, "getAccount", ACCOUNT_SIG));
    // A fatal check, because the JNI calls that follow must not receive a null object.
    ASSERT_NE(nullptr, shared);
    EXPECT_EQ("Google", text(shared, "getType"));
    setText(shared, "setName", "renamed");
    // The name was changed through one handle and is read through another, which works only if
    // both refer to the same record. Each handle is closed separately.
    jobject again = env->CallObjectMethod(c, method(c, "getAccount", ACCOUNT_SIG));
    EXPECT_EQ("renamed", text(again, "getName"));
    close(shared);
    close(again);
    env->CallVoidMethod(c, method(c, "setAccount", "(Lcom/norvane/vorla/service/phonebook/Account;)V"), nullptr);
    EXPECT_EQ(nullptr, env->CallObjectMethod(c, method(c, "getAccount", ACCOUNT_SIG)));

    const char* const LOGO_SIG = "()Lcom/norvane/vorla/util/Resource;";
    EXPECT_EQ(nullptr, env->CallObjectMethod(c, method(c, "getLogo", LOGO_SIG)));
    jobject logo = make("LogoResource");
    // Joining the three answers checks them together; a null from any of them would appear as
    // "<null>".
    EXPECT_EQ("", text(logo, "getPath") + text(logo, "getMimeType") + text(logo, "getRevision"));
    setText(logo, "setMimeType", "image/png");
    setText(logo, "setRevision", "r1");
    env->CallVoidMethod(logo, method(logo, "setContactId", "(J)V"), static_cast<jlong>(42));
    env->CallVoidMethod(c, method(c, "setLogo", "(Lcom/norvane/vorla/util/Resource;)V"), logo);
    // The logo is changed after the contact took it. A copy made by setLogo would still answer
    // "image/png" below.
    setText(logo, "setMimeType", nullptr);
    close(logo);
    jobject back = env->CallObjectMethod(c, method(c, "getLogo", LOGO_SIG));
    ASSERT_NE(nullptr, back);
    EXPECT_EQ("", text(back, "getMimeType"));
    EXPECT_EQ("r1", text(back, "getRevision"));
    // getLogo is declared to return the general Resource type, but the object behind it must still
    // offer getContactId.
    EXPECT_EQ(42, env->CallLongMethod(back, method(back, "getContactId", "()J")));
    close(back);
    env->CallVoidMethod(c, method(c, "setLogo", "(Lcom/norvane/vorla/util/Resource;)V"), nullptr);
    EXPECT_EQ(nullptr, env->CallObjectMethod(c, method(c, "getLogo", LOGO_SIG)));
    close(c);
}

TEST_F(ContactPeers, HandlesAreReleasedOnce) {
    // The count is compared with this earlier reading, not with zero, so peers that already exist
    // do not matter.
    const int before = livePeers();
    jobject c = make("Contact");
    jobject caps = make("ContactCapabilities");
    for (const char* setter : {"setWidth", "setHeight", "setEmailLen", "setNameLen", "setNumberLen"})
        env->CallVoidMethod(caps, method(caps, setter, "(I)V"), 3);
    EXPECT_EQ(before + 2, livePeers());
    close(c);
    close(caps);
    EXPECT_EQ(before, livePeers());
    // A zero handle only traces.
    jobject shell = make("Account");
    env->CallVoidMethod(shell, method(shell, "destroy", "(J)V"), static_cast<jlong>(0));
    EXPECT_EQ("", vt::takeJavaException(env));
    close(shell);

    // A released peer raises in Java instead of crashing the process.
    jobject released = make("Contact");
    // The ID is looked up before closing so that the only call made on the released peer is the
    // getter under test.
    jmethodID getTitle = method(released, "getTitle", "()Ljava/lang/String;");
    env->CallVoidMethod(released, method(released, "close", "()V"));
    EXPECT_EQ(nullptr, env->CallObjectMethod(released, getTitle));
    // The exception has to be taken here: few JNI calls are allowed while one is pending, and
    // TearDown would report it.
    EXPECT_NE(std::string::npos, vt::takeJavaException(env).find("Contact peer is not valid"));
    // The close() helper would call Java's close() a second time, so only the reference is
    // dropped.
    env->DeleteLocalRef(released);
}

}  // namespace
