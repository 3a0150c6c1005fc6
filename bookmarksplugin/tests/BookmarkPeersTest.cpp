// Deliverable: bookmarksplugin. The natives of Bookmark and BookmarkList through the real JVM,
// and the exported wrapping functions.
#include <gtest/gtest.h>

#include <string>

#include "BookMark.h"
#include "BookmarksHarness.h"
#include "ContainerJNI.h"

namespace vt = vorla::testing;
using Container::BookMark;
using Container::BookMarkList;
using Container::SharedPtr;

namespace {

// The wrapping functions have C++ linkage.
typedef jobject MakeBookmark(Container::JVMScope&, const SharedPtr<BookMark>&);
// The return type is not part of the mangled name below, so the lookup would still succeed if it
// changed; keep this type in step with the declaration in BookmarkPeers.h.
typedef SharedPtr<BookMarkList>* ExtractList(JNIEnv*, jobject);
// Itanium-mangled names encode the function's name and parameter types, here 13 characters for
// makeJBookmark. Renaming the function or changing a parameter makes the lookup fail.
const char* const MAKE_BOOKMARK = "_Z13makeJBookmarkRN9Container8JVMScopeERKNS_9SharedPtrINS_8BookMarkEEE";
const char* const EXTRACT_LIST = "_Z24extractJBookmarkListPeerP7JNIEnv_P8_jobject";

// Finds a function in the loaded plugin by its mangled name. F is taken on trust by the cast,
// while a missing symbol throws and so fails the test with its name.
template <class F>
F* exported(const char* name) {
    void* s = dlsym(bookmarkstest::loaded().handle, name);
    if (!s) throw std::runtime_error(std::string("not exported: ") + name);
    return reinterpret_cast<F*>(s);
}

// The base class loads the plugin while its client member is built, so the library is in place
// before the members here look up their classes. env is declared first because both lookups use
// it.
class BookmarkPeers : public bookmarkstest::JavaBookmarks {
protected:
    JNIEnv* env = vt::jniEnv();
    jclass bookmarkClass = env->FindClass("com/norvane/vorla/service/browser/Bookmark");
    jclass listClass = env->FindClass("com/norvane/vorla/service/browser/BookmarkList");

    jobject fresh(jclass cls) { return env->NewObject(cls, env->GetMethodID(cls, "<init>", "()V")); }
    // The method is looked up in bookmarkClass, so this and read suit Bookmark objects only; list
    // methods are called directly in the tests.
    void call(jobject o, const char* name, const std::string& text) {
        jstring s = vt::javaString(text);
        env->CallVoidMethod(o, env->GetMethodID(bookmarkClass, name, "(Ljava/lang/String;)V"), s);
        env->DeleteLocalRef(s);
    }
    std::string read(jobject o, const char* name) {
        jobject s = env->CallObjectMethod(o, env->GetMethodID(bookmarkClass, name, "()Ljava/lang/String;"));
        return s ? vt::stdString(s) : std::string("<null>");
    }
    void closeIt(jclass cls, jobject o) { env->CallVoidMethod(o, env->GetMethodID(cls, "close", "()V")); }
    int open() { return vt::callStaticInt("com.norvane.vorla.service.browser.BookmarksPlugin", "openPeers", "()I"); }
};

TEST_F(BookmarkPeers, JavaWritesTheCallersOwnRecord) {
    SharedPtr<BookMark> record(new BookMark());
    record->url = "u";
    record->title = "t";
    jobject peer;
    {
        Container::JVMScope scope;
        peer = env->NewLocalRef(exported<MakeBookmark>(MAKE_BOOKMARK)(scope, record));
    }
    // One reference is the test's own, the other belongs to the holder behind the Java object;
    // closing that object brings the count back to 1.
    EXPECT_EQ(2, record.useCount());
    EXPECT_EQ("t", read(peer, "name"));
    EXPECT_EQ("u", read(peer, "url"));
    call(peer, "setId", "new-id");
    call(peer, "setName", "renamed \xF0\x9F\x94\x96");
    EXPECT_EQ("new-id", record->id);
    EXPECT_EQ("renamed \xF0\x9F\x94\x96", record->title);
    closeIt(bookmarkClass, peer);
    EXPECT_EQ(1, record.useCount());
    EXPECT_EQ("", vt::takeJavaException(env));
}

TEST_F(BookmarkPeers, APageOutlivesTheJavaObjectsThatFilledIt) {
    const int before = open();
    jobject list = fresh(listClass);
    jobject b = fresh(bookmarkClass);
    call(b, "setUrl", "http://x/");
    // Copying the holder's pointer gives the test its own reference to the page, which keeps the
    // page alive once the list is closed.
    SharedPtr<BookMarkList> page = *exported<ExtractList>(EXTRACT_LIST)(env, list);
    EXPECT_EQ(0, page->estimatedResultSize);
    env->CallVoidMethod(list, env->GetMethodID(listClass, "add", "(Lcom/norvane/vorla/service/browser/Bookmark;)V"), b);
    env->CallVoidMethod(list, env->GetMethodID(listClass, "setEstimatedResultSize", "(I)V"), static_cast<jint>(12));
    closeIt(bookmarkClass, b);
    closeIt(listClass, list);
    // Both peers made since the first count are closed, although the page and its bookmark still
    // live.
    EXPECT_EQ(before, open());
    ASSERT_EQ(1u, page->items.size());
    EXPECT_EQ("http://x/", page->items[0]->url);
    EXPECT_EQ(12, page->estimatedResultSize);
    EXPECT_EQ(1, page.useCount());
    EXPECT_EQ("", vt::takeJavaException(env));
}

TEST_F(BookmarkPeers, MisuseIsAJavaExceptionNotACrash) {
    vt::LogCapture log;
    // A zero peer address is accepted: the call is logged and raises nothing.
    env->CallStaticVoidMethod(bookmarkClass, env->GetStaticMethodID(bookmarkClass, "destroy", "(J)V"), static_cast<jlong>(0));
    EXPECT_EQ("", vt::takeJavaException(env));
    EXPECT_TRUE(log.contains("deallocating Bookmark peer")) << log.dump();
    jobject list = fresh(listClass);
    env->CallVoidMethod(list, env->GetMethodID(listClass, "add", "(Lcom/norvane/vorla/service/browser/Bookmark;)V"), nullptr);
    EXPECT_NE("", vt::takeJavaException(env));
    jobject b = fresh(bookmarkClass);
    // After close the object has no holder, so both the getter and the setter raise. Each
    // exception is taken before the next step, because few JNI calls are allowed while one is
    // pending.
    closeIt(bookmarkClass, b);
    read(b, "url");
    EXPECT_NE("", vt::takeJavaException(env));
    call(b, "setUrl", "x");
    EXPECT_NE("", vt::takeJavaException(env));
    closeIt(listClass, list);
}

}  // namespace
