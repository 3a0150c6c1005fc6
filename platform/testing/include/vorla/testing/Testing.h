// Test support shared by every test binary: log capture, scoped runtime settings, temporary
// folders, build paths, polling, and access to the embedded JVM of JVM test binaries.
#ifndef VORLA_TESTING_TESTING_H
#define VORLA_TESTING_TESTING_H

#include <jni.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Container.h"

namespace vorla {
namespace testing {

// ---------------------------------------------------------------- logging

// Records every line logged while it lives (from any thread). By default it also lowers every
// logger to trace level, so debug and trace lines are written and seen; when the last capture that
// changed them ends, every logger gets the level in force before the first. kKeepLevels leaves
// the levels alone.
class LogCapture {
public:
    static const int kKeepLevels = -1;

    struct Line {
        int severity;
        std::string logger;
        std::string text;
    };

    explicit LogCapture(int level = Container::LOG_TRACE);
    ~LogCapture();

    bool contains(const std::string& text) const;  // substring of any line's text
    int count(const std::string& text) const;      // lines whose text contains it
    std::vector<Line> lines() const;
    // Lines of one logger (exact name) whose text contains the text ("" for all of them).
    std::vector<Line> linesOf(const std::string& logger, const std::string& text = "") const;
    // True as soon as a line contains the text; false after the time.
    bool waitFor(const std::string& text, double seconds) const;
    void clear();
    // All lines as "severity logger: text", one a line, for failure messages.
    std::string dump() const;

    struct State;

private:
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::shared_ptr<State> _state;
    int _sinkId;
    int _level;
};

// ---------------------------------------------------------------- runtime configuration

// Sets Container::RuntimeConfig keys; on destruction each key touched gets back the value it had
// before the first change (or is unset when it had none), the last change undone first.
class ScopedConfig {
public:
    ScopedConfig() {}
    ScopedConfig(const std::string& key, const std::string& value);
    ScopedConfig(std::initializer_list<std::pair<std::string, std::string> > values);
    ~ScopedConfig();

    void set(const std::string& key, const std::string& value);
    void unset(const std::string& key);

private:
    ScopedConfig(const ScopedConfig&) = delete;
    ScopedConfig& operator=(const ScopedConfig&) = delete;
    void remember(const std::string& key);
    struct Previous {
        std::string key;
        bool had;
        std::string value;
    };
    std::vector<Previous> _previous;
};

// ---------------------------------------------------------------- temporary folders

// A new folder under $TMPDIR (or /tmp), named after the running test, removed with everything in
// it on destruction (read-only folders included; symbolic links are removed, never followed).
// VORLA_KEEP_TEMP=1 in the environment keeps it, for looking at after a failure.
class TempDir {
public:
    TempDir();
    explicit TempDir(const std::string& label);
    ~TempDir();

    const std::string& path() const { return _path; }
    // path()/relpath (no check that it exists).
    std::string file(const std::string& relpath) const;
    // Writes the file, making missing parent folders; returns its full path. Throws on failure.
    std::string writeFile(const std::string& relpath, const std::string& contents) const;
    // The file's bytes; throws std::runtime_error when it cannot be read.
    std::string readFile(const std::string& relpath) const;
    bool exists(const std::string& relpath) const;
    // Makes the folder and its missing parents; returns its full path. Throws on failure.
    std::string mkdir(const std::string& relpath) const;

private:
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string _path;
};

// Removes a file or a folder tree without following symbolic links; true when nothing is left.
bool removeTree(const std::string& path);

// The names a folder holds, "." and ".." left out; none when it cannot be read.
std::set<std::string> namesIn(const std::string& folder);

// The text for a test's message: printable ASCII as it is, every other byte as \xNN.
std::string shownBytes(const std::string& text);

// ---------------------------------------------------------------- build paths

// From VORLA_BUILD_DIR, VORLA_LIB_DIR, VORLA_SOURCE_DIR and VORLA_JAR (set by ctest), else the
// paths of the build that compiled this library.
std::string buildDir();
std::string libDir();
std::string sourceDir();
std::string jarPath();

// ---------------------------------------------------------------- polling

// Calls pred until it is true (returns true) or the time has passed (returns pred() once more).
bool waitUntil(const std::function<bool()>& pred, double seconds);

// ---------------------------------------------------------------- recorded calls

// The lines of a text joined by '\n' (the inverse of Java's String.join): "" has none, "a\n"
// has "a" and "".
std::vector<std::string> splitLines(const std::string& text);
// The calls of one method: those whose first word it is.
std::vector<std::string> callsOf(const std::vector<std::string>& calls, const std::string& method);

// ---------------------------------------------------------------- child processes

struct ProcessResult {
    int exitCode;        // the exit status; 128 + N when killed by signal N; -1 when it could not start
    bool timedOut;       // killed because it ran past the time
    std::string output;  // standard output and standard error, interleaved
};

// Runs argv[0] (searched in PATH) with the environment plus the KEY=VALUE overrides, no standard
// input, and waits at most the time; a child still running then is killed.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
                         double seconds = 30);

// ---------------------------------------------------------------- the embedded JVM

// The test process's JVM (null in binaries without one).
JavaVM* javaVM();
// The calling thread's JNIEnv; a thread not yet attached is attached until it ends.
// Throws std::runtime_error when there is no JVM.
JNIEnv* jniEnv();

// Returns and clears the pending Java exception as its toString(); "" when there is none.
std::string takeJavaException(JNIEnv* env);

// Static calls by dotted class name. A Java exception (or a missing class or method) is cleared
// and thrown as std::runtime_error carrying its text. Object results are local references.
void callStaticVoid(const char* dottedClass, const char* method, const char* signature, ...);
jint callStaticInt(const char* dottedClass, const char* method, const char* signature, ...);
jboolean callStaticBoolean(const char* dottedClass, const char* method, const char* signature, ...);
jobject callStaticObject(const char* dottedClass, const char* method, const char* signature, ...);
// A static void method of one String: the setters and orders of the Java stand-ins.
void callStaticVoidText(const char* dottedClass, const char* method, const std::string& argument);

// Text to and from Java through UTF-16 (valid UTF-8 expected; a null jstring gives "").
jstring javaString(const std::string& text);
std::string stdString(jobject javaText);
// A Java String[] of the texts (a local reference).
jobjectArray javaStrings(const std::vector<std::string>& texts);

// Java objects by name. A new object of the class (slashed name, as FindClass takes it) made with
// its no-argument constructor, a local reference; null, the exception left pending, when there is
// no such class or constructor or it throws.
jobject newJavaObject(const char* slashedClass);
// The method of the object's class; null, the exception left pending, when there is none.
jmethodID javaMethod(jobject object, const char* name, const char* signature);

// What a Java stand-in recorded: one "method arg arg" a call, the calls joined by '\n'.
// The calls its static String method (no arguments) answers.
std::vector<std::string> recordedCalls(const char* dottedClass, const char* method = "calls");
// The calls of the recorder (com.norvane.vorla.testing.FakeCalls) its static calls() hands out.
std::vector<std::string> recorderCalls(const char* dottedClass);
// Calls a method of that recorder: with a text ("failNext", "nullNext") or without ("clear").
void callRecorder(const char* dottedClass, const char* method, const char* argument = nullptr);

// Adds one record to the Java fake media store: its kind ("song", "photo", ...) and alternating
// field names and values.
void addMediaRecord(const std::string& kind, const std::vector<std::string>& fieldsAndValues);

// System properties of the JVM (a null value clears the property).
void setSystemProperty(const std::string& key, const char* value);
std::string systemProperty(const std::string& key, const std::string& defaultValue = "");

// Runs every reset hook of the Java fakes (com.norvane.vorla.testing.TestControl.resetAll).
void resetJavaFakes();

// Runs the action at the end of a JVM test binary, after the tests and before the JVM is
// destroyed (latest registered first): for example to dlclose plugins while the JVM is alive.
void beforeJVMDestroy(const std::function<void()>& action);

namespace detail {
// Used by the JVM test main.
void setJVM(JavaVM* vm);
void runBeforeJVMDestroy();
}  // namespace detail

}  // namespace testing
}  // namespace vorla

#endif
