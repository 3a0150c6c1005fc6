// The application's Java foundation: the seed files of the fake phone, the answer policy, and the
// demo's command line and start-up failures.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ContainerJNI.h"
#include "vorla/testing/Testing.h"
#include "vorla/testing/Utf8Names.h"

using namespace vorla::testing;

namespace {

// Dotted names serve the callStatic helpers and also the java command line in runMain. Raw JNI
// lookups and signatures below write the same classes with slashes, and nested ones with a dollar
// sign.
const char* const kPhone = "com.norvane.vorla.app.Phone";
const char* const kMain = "com.norvane.vorla.app.Main";

// The method is looked up on Object but called on the given object, so the override of its own
// class runs: a list prints its rows, an enum constant its name. The object must not be null.
std::string toString(jobject o) {
    JNIEnv* env = jniEnv();
    jclass objectClass = env->FindClass("java/lang/Object");
    jmethodID m = env->GetMethodID(objectClass, "toString", "()Ljava/lang/String;");
    jobject s = env->CallObjectMethod(o, m);
    std::string text = stdString(s);
    env->DeleteLocalRef(s);
    env->DeleteLocalRef(objectClass);
    return text;
}

// The folder is static in the JVM that all tests share, so each test that reads seeds sets its own
// folder first.
void setDataFolder(const std::string& folder) {
    jstring f = javaString(folder);
    callStaticVoid(kPhone, "setDataFolder", "(Ljava/lang/String;)V", f);
    jniEnv()->DeleteLocalRef(f);
}

// The rows of phone/NAME.tsv as Java prints them, or "error: <exception>".
std::string seed(const std::string& name) {
    jstring n = javaString(name);
    // The helpers turn a Java exception into a runtime_error. Its text becomes the result, so a
    // test compares rows and failures alike as plain strings. The name's reference is freed on
    // both ways out.
    try {
        jobject rows = callStaticObject(kPhone, "loadSeed", "(Ljava/lang/String;)Ljava/util/List;", n);
        jniEnv()->DeleteLocalRef(n);
        std::string text = toString(rows);
        jniEnv()->DeleteLocalRef(rows);
        return text;
    } catch (const std::runtime_error& e) {
        jniEnv()->DeleteLocalRef(n);
        return std::string("error: ") + e.what();
    }
}

std::string stringField(jobject o, const char* name) {
    JNIEnv* env = jniEnv();
    jclass c = env->GetObjectClass(o);
    jfieldID f = env->GetFieldID(c, name, "Ljava/lang/String;");
    jobject v = env->GetObjectField(o, f);
    // stdString would give an empty text for null, so a null field gets a mark of its own to stand
    // out in a comparison.
    std::string s = v != nullptr ? stdString(v) : "<null>";
    env->DeleteLocalRef(v);
    env->DeleteLocalRef(c);
    return s;
}

// Main.parse of the arguments as "data|lib|POLICY", or "error: <message>".
std::string parsed(const std::vector<std::string>& args) {
    JNIEnv* env = jniEnv();
    jobjectArray a = javaStrings(args);
    try {
        // The signature spells an array of String as argument and the nested class Options as
        // result. Bad arguments make parse throw, which leads to the catch below.
        jobject o = callStaticObject(kMain, "parse", "([Ljava/lang/String;)Lcom/norvane/vorla/app/Main$Options;", a);
        env->DeleteLocalRef(a);
        jclass c = env->GetObjectClass(o);
        jfieldID pf = env->GetFieldID(c, "policy", "Lcom/norvane/vorla/app/Phone$Policy;");
        jobject policy = env->GetObjectField(o, pf);
        // The policy is an enum constant and prints as its name, so a result looks like
        // "/d|/l|REJECT_ALL".
        std::string text = stringField(o, "data") + "|" + stringField(o, "lib") + "|" + toString(policy);
        env->DeleteLocalRef(policy);
        env->DeleteLocalRef(c);
        env->DeleteLocalRef(o);
        return text;
    } catch (const std::runtime_error& e) {
        env->DeleteLocalRef(a);
        std::string what = e.what();
        // Cuts all up to and including "IllegalArgumentException: ", which is 26 characters long,
        // so that "--data needs a value" remains. A message of another exception is kept whole and
        // so fails the comparison with its class name in view.
        return "error: " + what.substr(what.find("IllegalArgumentException: ") == std::string::npos
                                           ? 0
                                           : what.find("IllegalArgumentException: ") + 26);
    }
}

// From the ENVIRONMENT of this binary's vorla_test.
std::string javaProgram() {
    const char* java = getenv("VORLA_JAVA");
    // Throws so that the test fails with the reason, instead of building a string from a null
    // pointer.
    if (java == nullptr) throw std::runtime_error("VORLA_JAVA is not set");
    return java;
}

// In a UTF-8 locale unless the settings say otherwise.
ProcessResult runMain(const std::vector<std::string>& args, std::vector<std::string> settings = utf8NameSettings()) {
    // These options shorten the start of a short-lived JVM: shared class data where there is some,
    // and the quick compiler alone.
    std::vector<std::string> argv = {javaProgram(), "-Xshare:auto", "-XX:TieredStopAtLevel=1", "-cp", jarPath(), kMain};
    // What follows the class name goes to Main. The JVM's own options have to stand before it.
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, settings, 60);
}

}  // namespace

TEST(PhoneSeed, ReadsRowsByHeaderWithEscapesCommentsAndShortRows) {
    TempDir t;
    // Seeds are looked for in the phone folder below this one, hence the phone/ in the file names
    // written here.
    setDataFolder(t.path());
    // One file mixes both line endings, a comment before the header, a blank line and a
    // commented-out row. In the file, \t and \n are two characters each and become a tab and a
    // newline, and a doubled backslash becomes one. Row 5 has a single field, so its other two
    // columns come out empty.
    t.writeFile("phone/contacts.tsv",
                "# demo contacts\n"
                "id\tname\tnote\r\n"
                "1\tAnn\tfirst\\tsecond\\nline\r\n"
                "\n"
                "2\tBo \xc3\xa9\xf0\x9f\x98\x80\n"
                "3\t\t\\\\path\\\\x\n"
                "#4\tcommented out\n"
                "5\n");
    EXPECT_EQ(seed("contacts"),
              "[{id=1, name=Ann, note=first\tsecond\nline}, "
              "{id=2, name=Bo \xc3\xa9\xf0\x9f\x98\x80, note=}, "
              "{id=3, name=, note=\\path\\x}, "
              "{id=5, name=, note=}]");
}

TEST(PhoneSeed, MissingFileGivesNoRowsAndTheDataFolderFollowsTheProperty) {
    TempDir t;
    setDataFolder(t.path());
    // A seed file that is not there is an empty list and not an error, so a phone folder needs
    // just the seeds it wants to fill.
    EXPECT_EQ(seed("absent"), "[]");
    t.writeFile("phone/only-header.tsv", "a\tb\n");
    EXPECT_EQ(seed("only-header"), "[]");

    TempDir other;
    other.writeFile("phone/x.tsv", "k\nfrom-property\n");
    // Null withdraws the folder set above and leaves the choice to the vorla.data property. The
    // row from the other folder shows that the property is followed.
    callStaticVoid(kPhone, "setDataFolder", "(Ljava/lang/String;)V", static_cast<jobject>(nullptr));
    setSystemProperty("vorla.data", other.path().c_str());
    EXPECT_EQ(seed("x"), "[{k=from-property}]");
    jobject folder = callStaticObject(kPhone, "phoneFolder", "()Ljava/lang/String;");
    EXPECT_EQ(stdString(folder), other.path() + "/phone");
    // Properties belong to the whole JVM. Left in place, this one would point later tests at a
    // folder that is deleted when the test ends.
    setSystemProperty("vorla.data", nullptr);
}

TEST(PhoneSeed, BadFilesAndNamesAreRefusedWithTheirPlace) {
    TempDir t;
    setDataFolder(t.path());
    struct Case {
        const char* name;
        const char* contents;
        const char* expected;
    } cases[] = {
        {"long", "a\tb\n1\t2\t3\n", "long.tsv:2: 3 fields, the header has 2"},
        {"escape", "a\nbad\\q\n", "escape.tsv:2: unknown escape \\q"},
        {"trailing", "a\nend\\\n", "trailing.tsv:2: field ends in a backslash"},
        {"twice", "a\tb\ta\n", "twice.tsv:1: column \"a\" twice"},
        {"blank", "a\t\tc\n", "blank.tsv:1: empty column name"},
    };
    for (const Case& c : cases) {
        t.writeFile(std::string("phone/") + c.name + ".tsv", c.contents);
        std::string r = seed(c.name);
        // Faults in a file's contents are IOExceptions, while a bad name, further down, is an
        // IllegalArgumentException.
        EXPECT_NE(r.find("java.io.IOException"), std::string::npos) << c.name << ": " << r;
        EXPECT_NE(r.find(c.expected), std::string::npos) << c.name << ": " << r;
    }
    // This file really exists one level above the phone folder, so "../secret" names something
    // readable and the refusal can only come from the check of the name.
    t.writeFile("secret.tsv", "k\nv\n");
    for (const char* bad : {"../secret", "a/b", "", ".hidden", "a\\b"}) {
        std::string r = seed(bad);
        EXPECT_NE(r.find("IllegalArgumentException: bad seed name"), std::string::npos) << bad << ": " << r;
    }
}

TEST(PhonePolicy, ParsesTheCommandLineWordsOnly) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {{"ask", "ASK"}, {"accept", "ACCEPT_ALL"}, {"REJECT", "REJECT_ALL"}, {" Accept ", "ACCEPT_ALL"}};
    // Upper and lower case are the same and blanks around the word are dropped, so " Accept "
    // gives ACCEPT_ALL.
    for (const Case& c : cases) {
        jstring s = javaString(c.text);
        jobject p = callStaticObject("com.norvane.vorla.app.Phone$Policy", "parse",
                                     "(Ljava/lang/String;)Lcom/norvane/vorla/app/Phone$Policy;", s);
        EXPECT_EQ(toString(p), c.expected) << c.text;
    }
    // "accept_all" differs from a constant's name in case alone and is still refused: the words of
    // the command line are the accepted ones, not the names of the constants.
    for (const char* bad : {"", "yes", "accept_all"}) {
        jstring s = javaString(bad);
        EXPECT_THROW(callStaticObject("com.norvane.vorla.app.Phone$Policy", "parse",
                                      "(Ljava/lang/String;)Lcom/norvane/vorla/app/Phone$Policy;", s),
                     std::runtime_error)
            << bad;
    }
}

TEST(PhonePolicy, DecidesByPolicyAndAsksOnTheTerminal) {
    JNIEnv* env = jniEnv();
    auto setPolicy = [env](const char* name) {
        jclass c = env->FindClass("com/norvane/vorla/app/Phone$Policy");
        // Enum constants are static fields of the enum's own type, so one is fetched by name like
        // any other field.
        jfieldID f = env->GetStaticFieldID(c, name, "Lcom/norvane/vorla/app/Phone$Policy;");
        jobject p = env->GetStaticObjectField(c, f);
        callStaticVoid(kPhone, "setPolicy", "(Lcom/norvane/vorla/app/Phone$Policy;)V", p);
        env->DeleteLocalRef(p);
        env->DeleteLocalRef(c);
    };
    auto decide = [env]() {
        jstring q = javaString("Let 10.0.0.7 in?");
        bool r = callStaticBoolean(kPhone, "decide", "(Ljava/lang/String;)Z", q) == JNI_TRUE;
        env->DeleteLocalRef(q);
        return r;
    };
    // The terminal's input: answers one a line, then its end.
    const std::string answers = "y\nno\n  YES \n\n";
    // The answers travel as raw bytes, as a terminal would deliver them, and not as a Java string.
    jbyteArray bytes = env->NewByteArray(static_cast<jsize>(answers.size()));
    env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(answers.size()), reinterpret_cast<const jbyte*>(answers.data()));
    jclass bais = env->FindClass("java/io/ByteArrayInputStream");
    jobject in = env->NewObject(bais, env->GetMethodID(bais, "<init>", "([B)V"), bytes);
    jclass system = env->FindClass("java/lang/System");
    // Replaces standard input for the whole JVM. It has to happen before the first question under
    // ASK, or that would read the real input.
    env->CallStaticVoidMethod(system, env->GetStaticMethodID(system, "setIn", "(Ljava/io/InputStream;)V"), in);
    // Raw JNI calls report trouble through a pending exception instead of a C++ one, so one check
    // here covers the set-up above.
    ASSERT_FALSE(env->ExceptionCheck());

    // The two fixed policies must not read any input. If they took lines, the answers for ASK
    // would be used up early and the third of them, YES, would no longer be there when it is
    // expected.
    setPolicy("ACCEPT_ALL");
    EXPECT_TRUE(decide());
    setPolicy("REJECT_ALL");
    EXPECT_FALSE(decide());
    setPolicy("ASK");
    EXPECT_TRUE(decide());   // y
    EXPECT_FALSE(decide());  // no
    EXPECT_TRUE(decide());   // YES
    // An empty line and the end of input both count as a refusal, so a question nobody answers
    // lets nobody in.
    EXPECT_FALSE(decide());  // empty line
    EXPECT_FALSE(decide());  // end of input
    // A null policy is refused when it is set, not later when a decision is needed.
    EXPECT_THROW(callStaticVoid(kPhone, "setPolicy", "(Lcom/norvane/vorla/app/Phone$Policy;)V",
                                static_cast<jobject>(nullptr)),
                 std::runtime_error);
}

TEST(DemoMain, ParsesItsCommandLine) {
    // The first row shows the defaults: the library folder follows the data folder, and the policy
    // is ASK. Both "--name value" and "--name=value" are taken, in any order. An option with
    // nothing after it or after its equals sign is reported as lacking a value.
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {{"--data", "/d"}, "/d|/d|ASK"},
        {{"--data", "/d", "--lib", "/l", "--policy", "reject"}, "/d|/l|REJECT_ALL"},
        {{"--policy=accept", "--lib=/l", "--data=/d"}, "/d|/l|ACCEPT_ALL"},
        {{"--data"}, "error: --data needs a value"},
        {{"--lib="}, "error: --lib needs a value"},
        {{"--data", "/d", "--port", "80"}, "error: unknown argument \"--port\""},
        {{"extra"}, "error: unknown argument \"extra\""},
        {{"--policy", "maybe"}, "error: unknown policy \"maybe\" (ask, accept or reject)"},
    };
    for (const Case& c : cases) {
        std::string joined;
        // Used just in the failure message, to tell which row went wrong.
        for (const std::string& a : c.args) joined += a + " ";
        EXPECT_EQ(parsed(c.args), c.expected) << joined;
    }
    // Without --data the property, then the current folder, is the data folder.
    setSystemProperty("vorla.data", "/from/property");
    EXPECT_EQ(parsed({}), "/from/property|/from/property|ASK");
    // With the property gone as well, the data folder falls back to the current one, and the
    // library folder follows it again.
    setSystemProperty("vorla.data", nullptr);
    EXPECT_EQ(parsed({}), ".|.|ASK");
}

TEST(DemoMain, NativeClassesLoadWithoutTheirLibrary) {
    // The classes can be initialised before libhttphost is loaded; only calling a native fails.
    try {
        // The JVM looks for a native method's code when the method is first called, so the missing
        // library shows up here as UnsatisfiedLinkError and not while the class loads.
        callStaticBoolean("com.norvane.vorla.service.httphost.HttpHostJNI", "isRunning", "()Z");
        ADD_FAILURE() << "isRunning ran without libhttphost";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("UnsatisfiedLinkError"), std::string::npos) << e.what();
    }
    JNIEnv* env = jniEnv();
    jclass c = env->FindClass("com/norvane/vorla/service/NativeComponents");
    ASSERT_NE(c, nullptr);
    // Looking up a static method initialises its class. A static initialiser that needed the
    // library would therefore fail at this line, although init itself is not called.
    EXPECT_NE(env->GetStaticMethodID(c, "init", "(Ljava/lang/ClassLoader;)V"), nullptr);
    env->DeleteLocalRef(c);
}

// A locale that is not UTF-8 (unset, C, POSIX) would make the JVM name files in ASCII: the start
// stops before anything runs.
TEST(DemoMain, StopsWithStatusTwoAndAClearMessageWhenItCannotStart) {
    TempDir t;
    // The file exists but is no library, so the start gets past the check for existence and fails
    // at the loading, with a different message.
    t.writeFile("broken/libhttphost.so", "not a shared object");
    // This is the formal name of ASCII, which glibc reports as the character set of the C and
    // POSIX locales.
    const std::string notUtf8 = "names files in ANSI_X3.4-1968, not UTF-8";
    // An empty locale variable counts as not set, so these three undo whatever locale the test
    // itself was started in.
    const std::vector<std::string> unset = {"LANG=", "LC_ALL=", "LC_CTYPE="};
    // The second row gives no --lib, so the data folder is searched and holds no library. The last
    // three rows name the real library folder, which leaves the locale as the reason to stop.
    struct Case {
        std::vector<std::string> args;
        std::string expected;
        std::vector<std::string> settings;
    } cases[] = {
        {{"--data", t.path(), "--lib", t.file("nolib")}, "libhttphost.so does not exist", utf8NameSettings()},
        {{"--data", t.path()}, "libhttphost.so does not exist", utf8NameSettings()},
        {{"--data", t.path(), "--lib", t.file("broken")}, "Cannot load", utf8NameSettings()},
        {{"--data", t.path(), "--bogus"}, "usage: Main", utf8NameSettings()},
        {{"--data", t.path(), "--lib", libDir()}, notUtf8, unset},
        {{"--data", t.path(), "--lib", libDir()}, notUtf8, {"LC_ALL=C"}},
        {{"--data", t.path(), "--lib", libDir()}, notUtf8, {"LC_ALL=POSIX"}},
    };
    for (const Case& c : cases) {
        ProcessResult r = runMain(c.args, c.settings);
        // Every kind of failed start ends with the same status 2. The messages alone tell them
        // apart.
        EXPECT_EQ(r.exitCode, 2) << r.output;
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
    }
}
