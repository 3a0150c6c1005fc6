// The browser interface answered by the application's static Java methods of BookmarksPlugin.
// Each operation makes one Java call in a scope of its own; Java's records are shared, not copied.
#include <jni.h>

#include <exception>
#include <string>

#include "BookmarkPeers.h"
#include "BrowserAPI.h"
#include "Container.h"
#include "ContainerJNI.h"
#include "JavaPluginLifetime.h"
#include "StaticMethod.h"

namespace Container {

namespace {

using CommonPlugin::Peer::StaticMethod;

// A macro, so that the compiler joins it with the literals beside it: "(" BOOKMARK ")Z" becomes
// one JNI signature, that of a method taking a bookmark and returning a boolean.
#define BOOKMARK "Lcom/norvane/vorla/service/browser/Bookmark;"

Logger* const logger = Logger::logger("android/AndroidBrowserAPI");
JNIClassGlobalReference bookmarksPluginClass("com.norvane.vorla.service.browser.BookmarksPlugin");

// Name and signature must match the Java declaration exactly. These objects stand below
// bookmarksPluginClass because objects in one file are initialized in order of definition, and
// each takes that class.
StaticMethod pluginLoading(bookmarksPluginClass, "pluginLoading", "()V", logger);
StaticMethod pluginUnloading(bookmarksPluginClass, "pluginUnloading", "()V", logger);
StaticMethod javaAdd(bookmarksPluginClass, "add", "(" BOOKMARK ")Z", logger);
StaticMethod javaDelete(bookmarksPluginClass, "delete", "(Ljava/lang/String;)Z", logger);
StaticMethod javaEdit(bookmarksPluginClass, "edit", "(" BOOKMARK ")Z", logger);
StaticMethod javaGet(bookmarksPluginClass, "get", "(Ljava/lang/String;)" BOOKMARK, logger);
// III stands for startIndex, maxItems and the sort number, in the order getBookmarkList passes
// them.
StaticMethod javaList(bookmarksPluginClass, "getBookmarkList", "(III)Lcom/norvane/vorla/service/browser/BookmarkList;", logger);
StaticMethod javaRevision(bookmarksPluginClass, "revision", "()Ljava/lang/String;", logger);

// "AndroidBrowserAPI <operation>" at trace level.
void traceCall(const char* operation) {
    if (logger->enabled(LOG_TRACE)) logger->trace("AndroidBrowserAPI %s", operation);
}

// Clears a pending Java exception; true (after the warning) when there was one.
bool javaThrew(JVMScope& scope, const char* operation) {
    // JNI permits very few calls while an exception is pending, so this has to run straight after
    // a Java call. The qualified name picks the shared helper and not this function again.
    return CommonPlugin::Peer::javaThrew(scope, logger, "AndroidBrowserAPI %s: calling java raised an exception", operation);
}

// Java's answer to add or edit of the record, which Java reads and writes through its peer.
bool recordCall(const StaticMethod& method, const char* operation, const SharedPtr<BookMark>& bookmark) {
    traceCall(operation);
    JVMScope scope;
    if (!method.callable(scope, operation)) return false;
    jobject peer = nullptr;
    try {
        // Making the peer can throw; the exception ends here as a warning and false, so the caller
        // sees an ordinary failure.
        peer = makeJBookmark(scope, bookmark);
    } catch (const std::exception& e) {
        if (logger->enabled(LOG_WARNING)) logger->warning("AndroidBrowserAPI %s: %s", operation, e.what());
        return false;
    }
    const jboolean answer = scope->CallStaticBooleanMethod(method.cls(), method.id(), peer);
    // The answer means nothing after an exception, so this check comes before it is read.
    if (javaThrew(scope, operation)) return false;
    return answer != JNI_FALSE;
}

class AndroidBrowserAPI : public BrowserAPI {
public:
    AndroidBrowserAPI() {
        if (logger->enabled(LOG_DEBUG)) logger->debug("AndroidBrowserAPI constructor");
        _java.load();
    }

    ~AndroidBrowserAPI() override {
        if (logger->enabled(LOG_TRACE)) logger->trace("AndroidBrowserAPI destructor");
    }

    // The record is shared with Java, so an id that Java sets is in the caller's bookmark on
    // return; handleAddBookmark builds the Location from it.
    bool addBookmark(SharedPtr<BookMark>& bookmark) override { return recordCall(javaAdd, "addBookmark", bookmark); }

    // The record must already carry the id of the bookmark to change, since nothing else passed to
    // Java names it.
    bool editBookmark(const SharedPtr<BookMark>& bookmark) override { return recordCall(javaEdit, "editBookmark", bookmark); }

    bool deleteBookmark(const std::string& id) override {
        traceCall("deleteBookmark");
        JVMScope scope;
        if (!javaDelete.callable(scope, "deleteBookmark")) return false;
        jstring jid = scope.makejstring(id);
        const jboolean answer = scope->CallStaticBooleanMethod(javaDelete.cls(), javaDelete.id(), jid);
        if (javaThrew(scope, "deleteBookmark")) return false;
        return answer != JNI_FALSE;
    }

    bool get(std::string id, SharedPtr<BookMark>* bookmark) override {
        traceCall("get");
        // A null result pointer returns true without asking Java, so true then does not mean that
        // the bookmark exists.
        if (!bookmark) return true;
        JVMScope scope;
        if (!javaGet.callable(scope, "get")) return false;
        jstring jid = scope.makejstring(id);
        jobject found = scope->CallStaticObjectMethod(javaGet.cls(), javaGet.id(), jid);
        if (javaThrew(scope, "get")) return false;
        if (!found) {
            if (logger->enabled(LOG_DEBUG)) logger->debug("AndroidBrowserAPI: bookmark not found: %s", id.c_str());
            return false;
        }
        // A missing holder and an empty one both end in false; otherwise the caller's pointer
        // shares the record that the Java object holds.
        SharedPtr<BookMark>* holder = extractJBookmarkPeer(scope.env(), found);
        scope->DeleteLocalRef(found);
        if (!holder || !*holder) return false;  // a released peer is no bookmark
        *bookmark = *holder;
        return true;
    }

    bool getBookmarkList(unsigned startIndex, unsigned maxItems, BookMark::SORTS sort, SharedPtr<BookMarkList>* list) override {
        traceCall("getBookmarkList");
        if (!list) return true;
        JVMScope scope;
        if (!javaList.callable(scope, "getBookmarkList")) return false;
        // jint is signed, so a startIndex of 4294967295 reaches Java as -1. The sort goes over as
        // its enum number, so the values of BookMark::SORTS and Java's reading of them must agree.
        jobject page = scope->CallStaticObjectMethod(javaList.cls(), javaList.id(), static_cast<jint>(startIndex),
                                                     static_cast<jint>(maxItems), static_cast<jint>(sort));
        // A null page counts as a failure like an exception does, and handleListBookmarks answers
        // both with 404.
        if (javaThrew(scope, "getBookmarkList") || !page) return false;
        SharedPtr<BookMarkList>* holder = extractJBookmarkListPeer(scope.env(), page);
        scope->DeleteLocalRef(page);
        if (!holder || !*holder) return false;
        *list = *holder;
        return true;
    }

    bool getRevision(std::string* revision) override {
        if (logger->enabled(LOG_DEBUG)) logger->debug("getRevision");
        JVMScope scope;
        if (!javaRevision.callable(scope, "getRevision")) return false;
        jobject text = scope->CallStaticObjectMethod(javaRevision.cls(), javaRevision.id());
        if (scope.exception() || !text) return false;  // no revision is no answer
        // The cast holds because the signature of javaRevision returns a String. With a null
        // revision the result only tells whether there is one.
        if (revision) *revision = scope.makestdstring(static_cast<jstring>(text));
        return true;
    }

private:
    CommonPlugin::Peer::JavaPluginLifetime _java{&pluginLoading, pluginUnloading, "cant call bookmarks plugin loading",
                                                 "cant call bookmarks plugin unloading", logger};
};

}  // namespace

SharedPtr<BrowserAPI> BrowserAPI::instance() {
    // Built on the first call, which also runs load through the constructor; C++ does this once
    // even when several threads arrive together. The static pointer keeps the object alive between
    // calls.
    static SharedPtr<BrowserAPI> theInstance(new AndroidBrowserAPI());
    return theInstance;
}

}  // namespace Container
