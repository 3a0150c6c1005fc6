// Java peer of Container::BookMarkList: com.norvane.vorla.service.browser.BookmarkList.
#include "BookmarkPeers.h"
#include "PeerSupport.h"

using Container::BookMark;
using Container::BookMarkList;
namespace Peer = CommonPlugin::Peer;

namespace {

// Connects the Java list class to shared pages of bookmarks. The natives and the two functions at
// the end all go through this one peerClass, so a page wrapped for Java and a list made in Java
// are resolved to their holder in the same way.
Peer::PeerClass peerClass(
    "com.norvane.vorla.service.browser.BookmarkList", "BookmarkList",
    Peer::Traces(Container::Logger::logger("android/BookmarkListPeer"), Container::LOG_TRACE,
                 "allocated BookmarkList peer object=%p peer=%p bookmarkList=%p",
                 "deallocating BookmarkList peer %p for %p")
        .list("BookmarkList peer adding to list java bookmark=%p",
              "BookmarkList peer setting estimated result size: %d"));

PEER_LIFETIME(peerClass, BookMarkList);
// extractJBookmarkPeer turns the Java argument of add into its holder, so the page shares that
// record and keeps it after the Java bookmark is closed.
PEER_LIST(peerClass, BookMarkList, BookMark, &extractJBookmarkPeer, "(Lcom/norvane/vorla/service/browser/Bookmark;)V");

}  // namespace

jobject makeJBookmarkList(Container::JVMScope& scope, Container::SharedPtr<BookMarkList>& list) {
    return Peer::wrap(scope, peerClass, list);
}

Container::SharedPtr<BookMarkList>* extractJBookmarkListPeer(JNIEnv* env, jobject list) {
    return Peer::holderOf<BookMarkList>(env, list, peerClass);
}
