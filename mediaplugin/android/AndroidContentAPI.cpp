// The content interface answered by the application's static Java methods of MediaPlugin (and
// DeviceStatePlugin.getDeviceName). Stateless: every result comes fresh from Java.
#include <jni.h>

#include "android/AndroidSearchQueryFilterPeer.h"
#include "android/JavaPluginLifetime.h"
#include "android/StaticMethod.h"
#include "Container.h"
#include "ContainerJNI.h"
#include "ContentAPI.h"
#include "MediaPeers.h"
#include "SearchQueryFilter.h"

using CommonPlugin::SearchQueryFilter;

namespace Container {

namespace {

// Forwards ContentAPI calls to static Java methods and turns the answers into C++ values. Most
// public methods choose a method ID and an extractor and leave the work to the template for their
// argument shape, such as listCall or byIdCall. These open a JVMScope, check it with ready, call
// Java and look for an exception before they use the result. Records and lists pass through
// takeResult, which copies the shared pointer out of the Java peer. On failure the methods return
// false and leave the caller's output untouched.
Logger* const logger = Logger::logger("android/AndroidContentAPI");
// Declared ahead of the java entries because those take the class references as arguments, and
// objects in one source file are initialized in order. They are global references since a JNI
// local reference is not valid across native calls or threads.
JNIClassGlobalReference mediaPluginClass("com.norvane.vorla.service.content.MediaPlugin");
JNIClassGlobalReference deviceStateClass("com.norvane.vorla.service.systemstate.DeviceStatePlugin");

// Macros rather than constants, so that they join neighbouring literals: "(III)" CONTENT
// "AlbumList;" becomes "(III)Lcom/norvane/vorla/service/content/AlbumList;". CONTENT leaves the
// class name and semicolon to its user, while FILTER_SIG is a complete type.
#define CONTENT "Lcom/norvane/vorla/service/content/"
#define FILTER_SIG "Lcom/norvane/vorla/util/SearchQueryFilter;"

// The Java side's static methods, looked up once the VM is known.
namespace java {
using CommonPlugin::Peer::StaticMethod;
// The signature must match the Java declaration exactly, return type included, or the lookup
// fails. It must also match the arguments at the call below, which the compiler cannot check
// because JNI calls take variable arguments.
StaticMethod isExternalMemoryCardInserted(mediaPluginClass, "isExternalMemoryCardInserted", "(Ljava/lang/String;)Z", logger);
StaticMethod getAlbum(mediaPluginClass, "getAlbum", "(Ljava/lang/String;)" CONTENT "Album;", logger);
StaticMethod getArtist(mediaPluginClass, "getArtist", "(Ljava/lang/String;)" CONTENT "Artist;", logger);
StaticMethod getSong(mediaPluginClass, "getSong", "(Ljava/lang/String;)" CONTENT "Song;", logger);
StaticMethod getPlaylist(mediaPluginClass, "getPlaylist", "(Ljava/lang/String;)" CONTENT "Playlist;", logger);
// The three ints of the list methods are start index, item count and sort, in the order listCall
// passes them.
StaticMethod getAlbumList(mediaPluginClass, "getAlbumList", "(III)" CONTENT "AlbumList;", logger);
StaticMethod getArtistList(mediaPluginClass, "getArtistList", "(III)" CONTENT "ArtistList;", logger);
StaticMethod getSongList(mediaPluginClass, "getSongList", "(III)" CONTENT "SongList;", logger);
StaticMethod getPhotoList(mediaPluginClass, "getPhotoList", "(III)" CONTENT "PhotoList;", logger);
StaticMethod getVideoBySearchQuery(mediaPluginClass, "getVideoBySearchQuery", "(" FILTER_SIG ")" CONTENT "Video;", logger);
StaticMethod getSongBySearchQuery(mediaPluginClass, "getSongBySearchQuery", "(" FILTER_SIG ")" CONTENT "Song;", logger);
StaticMethod getPhotoBySearchQuery(mediaPluginClass, "getPhotoBySearchQuery", "(" FILTER_SIG ")" CONTENT "Photo;", logger);
StaticMethod getVideoList(mediaPluginClass, "getVideoList", "(III)" CONTENT "VideoList;", logger);
// The grouping comes before the filter here, the reverse of the parameters of the C++ getItemList.
StaticMethod getItemList(mediaPluginClass, "getItemList", "(I" FILTER_SIG ")" CONTENT "ItemList;", logger);
StaticMethod getPlaylistList(mediaPluginClass, "getPlaylistList", "(III)" CONTENT "PlaylistList;", logger);
// The search variants keep the three ints of the plain lists and add the filter at the end, as
// searchListCall does.
StaticMethod getSongListBySearch(mediaPluginClass, "getSongListBySearch", "(III" FILTER_SIG ")" CONTENT "SongList;", logger);
StaticMethod getPhotoListBySearch(mediaPluginClass, "getPhotoListBySearch", "(III" FILTER_SIG ")" CONTENT "PhotoList;", logger);
StaticMethod getVideoListBySearch(mediaPluginClass, "getVideoListBySearch", "(III" FILTER_SIG ")" CONTENT "VideoList;", logger);
StaticMethod pluginLoading(mediaPluginClass, "pluginLoading", "()V", logger);
StaticMethod pluginUnloading(mediaPluginClass, "pluginUnloading", "()V", logger);
StaticMethod consumeFile(mediaPluginClass, "consumeFile", "(Ljava/lang/String;Z)V", logger);
StaticMethod removeFile(mediaPluginClass, "removeFile", "(Ljava/lang/String;I)V", logger);
StaticMethod renameFile(mediaPluginClass, "renameFile", "(Ljava/lang/String;Ljava/lang/String;I)V", logger);
StaticMethod runMediaScanner(mediaPluginClass, "runMediaScanner", "(Z)V", logger);
StaticMethod revision(mediaPluginClass, "revision", "()Ljava/lang/String;", logger);
StaticMethod getSDKVersion(mediaPluginClass, "getSDKVersion", "()I", logger);
// The one entry of another class: it has to be called with deviceStateClass.cls(), not
// mediaPluginClass.cls().
StaticMethod getDeviceName(deviceStateClass, "getDeviceName", "()Ljava/lang/String;", logger);
}  // namespace java

void trace(const char* operation) {
    if (logger->enabled(LOG_TRACE)) logger->trace("AndroidContentAPI %s", operation);
}

// Gets the operation and the Java method.
const char* const JAVA_THREW = "native %s: Exception calling java %s";

// The scope is usable and the method was found.
bool ready(JVMScope& scope, jmethodID method, const char* operation) {
    // JNI must not be called with a null class or method ID, so callers return on false before
    // they make any Java argument. The class tested is mediaPluginClass, which makes this check
    // unfit for methods of another class.
    if (scope.valid() && method && mediaPluginClass.cls()) return true;
    if (logger->enabled(LOG_WARNING)) logger->warning("AndroidContentAPI %s: Java side not available", operation);
    return false;
}

// The Java object of the query, or null (with a warning) when it cannot be made.
jobject javaQuery(const SearchQueryFilter& query, const char* operation) {
    // A std::exception from the conversion ends here, so callers need only a null test. On success
    // the caller deletes the returned reference after the Java call.
    try {
        return CommonPlugin::makeJSearchQueryFilter(&query);
    } catch (const std::exception& e) {
        if (logger->enabled(LOG_WARNING)) logger->warning("AndroidContentAPI %s: %s", operation, e.what());
        return nullptr;
    }
}

// Takes the record or list out of a Java result: the caller's pointer then shares it.
template <class T>
bool takeResult(JVMScope& scope, jobject result, SharedPtr<T>* (*extract)(JNIEnv*, jobject), SharedPtr<T>* out,
                const char* operation, const char* javaMethod) {
    // The exception test comes before any use of the result, since few JNI functions may be called
    // while an exception is pending; DeleteLocalRef is one that may.
    if (CommonPlugin::Peer::javaThrew(scope, logger, JAVA_THREW, operation, javaMethod)) {
        if (result) scope->DeleteLocalRef(result);
        return false;
    }
    if (!result) {
        if (logger->enabled(LOG_WARNING)) logger->warning("AndroidContentAPI %s: java %s returned null", operation, javaMethod);
        return false;
    }
    // Failure has two forms here: no holder at all, or a holder whose pointer is null. Both are
    // reported as a released peer, so a true return means a record that is not null.
    SharedPtr<T>* holder = extract(scope.env(), result);
    scope->DeleteLocalRef(result);
    if (!holder || holder->isNull()) {
        if (logger->enabled(LOG_WARNING)) logger->warning("AndroidContentAPI %s: java %s returned a released peer", operation, javaMethod);
        return false;
    }
    // A null out is allowed: the caller then learns just whether there was a result.
    if (out) *out = *holder;
    return true;
}

// Runs a Java method with the (III) shape. Because the C++ and Java names are the same for the
// list methods, operation serves as both in the log. L is deduced from list and from extract, so a
// pair that does not belong together fails to compile; a wrong method ID would still compile.
template <class L>
bool listCall(const char* operation, jmethodID method, uint32_t startIndex, uint32_t maxItems, ContentAPI::SORTS sort,
              SharedPtr<L>* list, SharedPtr<L>* (*extract)(JNIEnv*, jobject)) {
    trace(operation);
    JVMScope scope;
    if (!ready(scope, method, operation)) return false;
    // The casts give the variable arguments the exact type that the signature promises. Values
    // above 2147483647 turn negative on the way: a maxItems of 4294967295 reaches Java as -1. The
    // sort travels as its number, so SORTS and the Java side have to agree on the values.
    jobject result = scope->CallStaticObjectMethod(mediaPluginClass.cls(), method, static_cast<jint>(startIndex),
                                                   static_cast<jint>(maxItems), static_cast<jint>(sort));
    return takeResult(scope, result, extract, list, operation, operation);
}

// Works like listCall with the query converted to a Java object as the last argument. If that
// conversion fails, Java is not called.
template <class L>
bool searchListCall(const char* operation, const char* javaMethod, jmethodID method, const SearchQueryFilter& query,
                    uint32_t startIndex, uint32_t maxItems, ContentAPI::SORTS sort, SharedPtr<L>* list,
                    SharedPtr<L>* (*extract)(JNIEnv*, jobject)) {
    trace(operation);
    JVMScope scope;
    if (!ready(scope, method, operation)) return false;
    jobject jquery = javaQuery(query, operation);
    if (!jquery) return false;
    jobject result = scope->CallStaticObjectMethod(mediaPluginClass.cls(), method, static_cast<jint>(startIndex),
                                                   static_cast<jint>(maxItems), static_cast<jint>(sort), jquery);
    const bool ok = takeResult(scope, result, extract, list, operation, javaMethod);
    // takeResult releases the result but knows nothing of the query, so the query is released
    // here, whether or not the result was good. On a native thread that stays attached, no return
    // to Java would free the reference.
    scope->DeleteLocalRef(jquery);
    return ok;
}

// The record counterpart of searchListCall: the filter is the sole argument. A search without a
// match, when Java answers null, is false with a warning from takeResult, whereas byIdCall logs an
// unknown ID at debug level.
template <class R>
bool searchRecordCall(const char* operation, jmethodID method, const SearchQueryFilter& query, SharedPtr<R>* record,
                      SharedPtr<R>* (*extract)(JNIEnv*, jobject)) {
    trace(operation);
    JVMScope scope;
    if (!ready(scope, method, operation)) return false;
    jobject jquery = javaQuery(query, operation);
    if (!jquery) return false;
    jobject result = scope->CallStaticObjectMethod(mediaPluginClass.cls(), method, jquery);
    const bool ok = takeResult(scope, result, extract, record, operation, operation);
    scope->DeleteLocalRef(jquery);
    return ok;
}

// Fetches one record by its ID. The text in notFound is used as a format for the ID, so it needs
// exactly one %s.
template <class R>
bool byIdCall(const char* operation, jmethodID method, const std::string& id, SharedPtr<R>* record,
              SharedPtr<R>* (*extract)(JNIEnv*, jobject), const char* notFound) {
    trace(operation);
    JVMScope scope;
    if (!ready(scope, method, operation)) return false;
    jstring jid = scope.makejstring(id);
    jobject result = scope->CallStaticObjectMethod(mediaPluginClass.cls(), method, jid);
    // Allowed even if the call threw, because DeleteLocalRef may run with an exception pending.
    // Doing it before the checks covers all the returns below.
    scope->DeleteLocalRef(jid);
    // Tested before the null check, as a call that threw gives no usable result and would
    // otherwise pass for an unknown ID.
    if (CommonPlugin::Peer::javaThrew(scope, logger, JAVA_THREW, operation, "get")) {
        if (result) scope->DeleteLocalRef(result);
        return false;
    }
    // Null is an ordinary answer here, so it is caught before takeResult, which would log it as a
    // warning.
    if (!result) {
        if (logger->enabled(LOG_DEBUG)) logger->debug(notFound, id.c_str());
        return false;
    }
    return takeResult(scope, result, extract, record, operation, "get");
}

// A void Java call: true unless it threw.
template <class F>
bool voidCall(const char* operation, jmethodID method, F call) {
    // False also comes back when Java is not available; in that case call is never run.
    trace(operation);
    JVMScope scope;
    if (!ready(scope, method, operation)) return false;
    // The lambda makes and releases its own Java arguments. It runs after ready, so it can use the
    // class and method ID without testing them. With no return value, an exception is the one sign
    // that the Java method failed.
    call(scope);
    if (CommonPlugin::Peer::javaThrew(scope, logger, JAVA_THREW, operation, operation)) {
        return false;
    }
    return true;
}

class AndroidContentAPI : public ContentAPI {
public:
    AndroidContentAPI() {
        if (logger->enabled(LOG_DEBUG)) logger->debug("AndroidContentAPI constructor");
        // Members are initialized before the constructor body, so _java is complete here. This
        // runs during the first call of ContentAPI::instance.
        _java.load();
    }

    ~AndroidContentAPI() override {
        if (logger->enabled(LOG_TRACE)) logger->trace("AndroidContentAPI destructor");
    }

    // False stands for three cases that the caller cannot tell apart: no card, Java not available,
    // or an exception.
    bool isExternalMemoryCardInserted(const std::string& path) override {
        trace("isExternalMemoryCardInserted");
        JVMScope scope;
        if (!ready(scope, java::isExternalMemoryCardInserted.id(), "isExternalMemoryCardInserted")) return false;
        jstring jpath = scope.makejstring(path);
        jboolean answer = scope->CallStaticBooleanMethod(mediaPluginClass.cls(), java::isExternalMemoryCardInserted.id(), jpath);
        scope->DeleteLocalRef(jpath);
        // The answer has no meaning after an exception, so it is read only past this test.
        if (CommonPlugin::Peer::javaThrew(scope, logger, JAVA_THREW, "isExternalMemoryCardInserted", "get")) {
            return false;
        }
        return answer == JNI_TRUE;
    }

    // The getters by ID differ in entry, extractor and message. The compiler checks the extractor
    // against the output type, but not the java entry: that of another method would hand the
    // extractor an object of the wrong class.
    bool getAlbum(const std::string& id, SharedPtr<Album>* album) override {
        return byIdCall("getAlbum", java::getAlbum.id(), id, album, &extractJAlbumPeer, "AndroidContentAPI: getAlbum not found: %s");
    }
    bool getArtist(const std::string& id, SharedPtr<Artist>* artist) override {
        return byIdCall("getArtist", java::getArtist.id(), id, artist, &extractJArtistPeer, "AndroidContentAPI: getArtist not found: %s");
    }
    bool getSong(const std::string& id, SharedPtr<Song>* song) override {
        return byIdCall("getSong", java::getSong.id(), id, song, &extractJSongPeer, "AndroidContentAPI: getSong not found: %s");
    }
    bool getPlaylist(const std::string& id, SharedPtr<Playlist>* playlist) override {
        return byIdCall("getPlaylist", java::getPlaylist.id(), id, playlist, &extractJPlaylistPeer,
                        "AndroidContentAPI: getPlaylist not found: %s");
    }

    // The query is passed on as it is; the handlers parse it beforehand where they need to refuse
    // a bad one.
    bool getSongBySearchQuery(const SearchQueryFilter& query, SharedPtr<Song>* song) override {
        return searchRecordCall("getSongBySearchQuery", java::getSongBySearchQuery.id(), query, song, &extractJSongPeer);
    }
    bool getVideoBySearchQuery(const SearchQueryFilter& query, SharedPtr<Video>* video) override {
        return searchRecordCall("getVideoBySearchQuery", java::getVideoBySearchQuery.id(), query, video, &extractJVideoPeer);
    }
    bool getPhotoBySearchQuery(const SearchQueryFilter& query, SharedPtr<Photo>* photo) override {
        return searchRecordCall("getPhotoBySearchQuery", java::getPhotoBySearchQuery.id(), query, photo, &extractJPhotoPeer);
    }

    bool getAlbumList(uint32_t startIndex, uint32_t maxItems, SORTS sort, SharedPtr<AlbumList>* list) override {
        return listCall("getAlbumList", java::getAlbumList.id(), startIndex, maxItems, sort, list, &extractJAlbumListPeer);
    }
    bool getArtistList(uint32_t startIndex, uint32_t maxItems, SORTS sort, SharedPtr<ArtistList>* list) override {
        return listCall("getArtistList", java::getArtistList.id(), startIndex, maxItems, sort, list, &extractJArtistListPeer);
    }
    bool getSongList(uint32_t startIndex, uint32_t maxItems, SORTS sort, SharedPtr<SongList>* list) override {
        return listCall("getSongList", java::getSongList.id(), startIndex, maxItems, sort, list, &extractJSongListPeer);
    }
    bool getPlaylistList(uint32_t startIndex, uint32_t maxItems, SORTS sort, SharedPtr<PlaylistList>* list) override {
        return listCall("getPlaylistList", java::getPlaylistList.id(), startIndex, maxItems, sort, list, &extractJPlaylistListPeer);
    }
    bool getPhotoList(uint32_t startIndex, uint32_t maxItems, SORTS sort, SharedPtr<PhotoList>* list) override {
        return listCall("getPhotoList", java::getPhotoList.id(), startIndex, maxItems, sort, list, &extractJPhotoListPeer);
    }
    bool getVideoList(uint32_t startIndex, uint32_t maxItems, SORTS sort, SharedPtr<VideoList>* list) override {
        return listCall("getVideoList", java::getVideoList.id(), startIndex, maxItems, sort, list, &extractJVideoListPeer);
    }

    // Written out because its arguments, one int and a filter, fit none of the templates. The
    // steps and the release of both references are those of searchListCall.
    bool getItemList(const SearchQueryFilter& query, GROUPBY groupBy, SharedPtr<ItemList>* list) override {
        trace("getItemList");
        JVMScope scope;
        if (!ready(scope, java::getItemList.id(), "getItemList")) return false;
        jobject jquery = javaQuery(query, "getItemList");
        if (!jquery) return false;
        jobject result = scope->CallStaticObjectMethod(mediaPluginClass.cls(), java::getItemList.id(), static_cast<jint>(groupBy), jquery);
        const bool ok = takeResult(scope, result, &extractJItemListPeer, list, "getItemList", "getItemList");
        scope->DeleteLocalRef(jquery);
        return ok;
    }

    // The name is given twice since searchListCall takes the C++ operation and the Java method
    // separately for its messages; here they are the same.
    bool getSongListBySearch(const SearchQueryFilter& query, uint32_t startIndex, uint32_t maxItems, SORTS sort,
                             SharedPtr<SongList>* list) override {
        return searchListCall("getSongListBySearch", "getSongListBySearch", java::getSongListBySearch.id(), query, startIndex, maxItems,
                              sort, list, &extractJSongListPeer);
    }
    bool getPhotoListBySearch(const SearchQueryFilter& query, uint32_t startIndex, uint32_t maxItems, SORTS sort,
                              SharedPtr<PhotoList>* list) override {
        return searchListCall("getPhotoListBySearch", "getPhotoListBySearch", java::getPhotoListBySearch.id(), query, startIndex,
                              maxItems, sort, list, &extractJPhotoListPeer);
    }
    bool getVideoListBySearch(const SearchQueryFilter& query, uint32_t startIndex, uint32_t maxItems, SORTS sort,
                              SharedPtr<VideoList>* list) override {
        return searchListCall("getVideoListBySearch", "getVideoListBySearch", java::getVideoListBySearch.id(), query, startIndex,
                              maxItems, sort, list, &extractJVideoListPeer);
    }

    bool getRevision(std::string* revision) override {
        trace("getRevision");
        JVMScope scope;
        // Makes the tests of ready itself, so a missing Java side gives false without a warning.
        if (!scope.valid() || !java::revision.id() || !mediaPluginClass.cls()) return false;
        jobject text = scope->CallStaticObjectMethod(mediaPluginClass.cls(), java::revision.id());
        // Has to precede the use of text, as converting a string is not permitted while an
        // exception is pending.
        if (scope.exception()) return false;
        if (!text) return false;  // no revision is no answer
        if (revision) *revision = scope.makestdstring(static_cast<jstring>(text));
        scope->DeleteLocalRef(text);
        return true;
    }

    // On false *level keeps its value, so a caller can set a default first, as
    // PluginHandleMimeTypesGetList does with 8.
    bool getAPILevel(int32_t* level) override {
        trace("getAPILevel");
        JVMScope scope;
        if (!scope.valid() || !java::getSDKVersion.id() || !mediaPluginClass.cls()) return false;
        jint value = scope->CallStaticIntMethod(mediaPluginClass.cls(), java::getSDKVersion.id());
        if (scope.exception()) return false;
        if (level) *level = static_cast<int32_t>(value);
        return true;
    }

    // With a null deviceName there is nothing to fill in, so it returns true without calling Java.
    bool getDeviceName(std::string* deviceName) override {
        JVMScope scope;
        if (!deviceName) return true;
        // ready cannot be used here, because it tests mediaPluginClass and this method belongs to
        // deviceStateClass.
        if (!scope.valid() || !java::getDeviceName.id() || !deviceStateClass.cls()) return false;
        jobject text = scope->CallStaticObjectMethod(deviceStateClass.cls(), java::getDeviceName.id());
        // A null name is a failure like an exception, and *deviceName then keeps its old content.
        if (scope.exception() || !text) {
            if (logger->enabled(LOG_WARNING)) logger->warning("AndroidContentAPI: exception calling getDeviceName");
            return false;
        }
        *deviceName = scope.makestdstring(static_cast<jstring>(text));
        scope->DeleteLocalRef(text);
        return true;
    }

    bool consumeFile(const std::string& path, bool synchronous) override {
        // Capturing by reference is sound because voidCall runs the lambda before it returns and
        // does not store it.
        return voidCall("consumeFile", java::consumeFile.id(), [&](JVMScope& scope) {
            jstring jpath = scope.makejstring(path);
            scope->CallStaticVoidMethod(mediaPluginClass.cls(), java::consumeFile.id(), jpath, synchronous ? JNI_TRUE : JNI_FALSE);
            scope->DeleteLocalRef(jpath);
        });
    }

    bool removeFile(const std::string& path, FileType fileType) override {
        return voidCall("removeFile", java::removeFile.id(), [&](JVMScope& scope) {
            // This conversion is not the makejstring that consumeFile uses. renameFile uses the
            // same one as here for both of its paths.
            jstring jpath = scope.makejstringKeepingStrayBytes(path);
            // Java receives the file type as a plain int, so the FileType values must agree with
            // those the Java method expects.
            scope->CallStaticVoidMethod(mediaPluginClass.cls(), java::removeFile.id(), jpath, static_cast<jint>(fileType));
            scope->DeleteLocalRef(jpath);
        });
    }

    bool renameFile(const std::string& source, const std::string& destination, FileType fileType) override {
        return voidCall("renameFile", java::renameFile.id(), [&](JVMScope& scope) {
            jstring jsource = scope.makejstringKeepingStrayBytes(source);
            jstring jdestination = scope.makejstringKeepingStrayBytes(destination);
            // Both paths are strings, so swapping them would compile and match the signature; the
            // source has to come first.
            scope->CallStaticVoidMethod(mediaPluginClass.cls(), java::renameFile.id(), jsource, jdestination, static_cast<jint>(fileType));
            scope->DeleteLocalRef(jsource);
            scope->DeleteLocalRef(jdestination);
        });
    }

    // True means that the Java call returned without an exception, whether synchronous was asked
    // for or not.
    bool runMediaScanner(bool synchronous) override {
        return voidCall("runMediaScanner", java::runMediaScanner.id(), [&](JVMScope& scope) {
            scope->CallStaticVoidMethod(mediaPluginClass.cls(), java::runMediaScanner.id(), synchronous ? JNI_TRUE : JNI_FALSE);
        });
    }

private:
    // Holds the loading and unloading entries with a message for each. As a member it is destroyed
    // after the destructor body has run.
    CommonPlugin::Peer::JavaPluginLifetime _java{&java::pluginLoading, java::pluginUnloading, "cant call media plugin loading",
                                                 "Can't call media plugin unloading", logger};
};

}  // namespace

SharedPtr<ContentAPI> ContentAPI::instance() {
    // Made on the first call; since C++11 the language lets one thread construct it while others
    // wait. The static keeps a reference of its own, so the object outlives the pointers callers
    // drop. When first called after static initialization, it is also destroyed before the class
    // references and java entries it uses.
    static SharedPtr<ContentAPI> theInstance(new AndroidContentAPI());
    return theInstance;
}

}  // namespace Container
