// Java peer of Container::BookMarkList: com.norvane.vorla.service.browser.BookmarkList.
#include "BookmarkPeers.h"
#include "PeerSupport.h"

using Container::BookMark;
using Container::BookMarkList;
namespace Peer = CommonPlugin::Peer;

namespace {

Container::Logger* const logger = Container::Logger::logger("android/BookmarkListPeer");
Peer::PeerClass peerClass("com.norvane.vorla.service.browser.BookmarkList", "BookmarkList");

jlong JNICALL create(JNIEnv* env, jobject object) {
    return Peer::create<BookMarkList>(env, object, logger, Container::LOG_TRACE,
                                      "allocated BookmarkList peer object=%p peer=%p bookmarkList=%p");
}

void JNICALL destroy(JNIEnv* env, jobject object, jlong handle) {
    Peer::destroy<BookMarkList>(env, object, handle, logger, "deallocating BookmarkList peer %p for %p");
}

void JNICALL add(JNIEnv* env, jobject object, jobject bookmark) {
    Peer::add<BookMarkList, BookMark>(env, object, bookmark, peerClass, &extractJBookmarkPeer, logger,
                                      "BookmarkList peer adding to list java bookmark=%p");
}

void JNICALL setEstimatedResultSize(JNIEnv* env, jobject object, jint size) {
    Peer::setEstimatedResultSize<BookMarkList>(env, object, size, peerClass, logger,
                                               "BookmarkList peer setting estimated result size: %d");
}

PEER_NATIVE(peerClass, create, "()J", &create);
PEER_NATIVE(peerClass, destroy, "(J)V", &destroy);
PEER_NATIVE(peerClass, add, "(Lcom/norvane/vorla/service/browser/Bookmark;)V", &add);
PEER_NATIVE(peerClass, setEstimatedResultSize, "(I)V", &setEstimatedResultSize);

}  // namespace

jobject makeJBookmarkList(Container::JVMScope& scope, Container::SharedPtr<BookMarkList>& list) {
    return Peer::wrap(scope, peerClass, list);
}

Container::SharedPtr<BookMarkList>* extractJBookmarkListPeer(JNIEnv* env, jobject list) {
    return Peer::holderOf<BookMarkList>(env, list, peerClass);
}
