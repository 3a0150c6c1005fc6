// Java peer of Container::BookMark: com.norvane.vorla.service.browser.Bookmark. Java calls the
// title "name".
#include "BookmarkPeers.h"
#include "PeerSupport.h"

using Container::BookMark;
namespace Peer = CommonPlugin::Peer;

namespace {

// Gives Java read and write access to the three strings of a shared bookmark record. The natives
// and both wrapping functions use the same peerClass, so a setter called on an object from
// makeJBookmark changes the record its C++ caller still holds.
Peer::PeerClass peerClass(
    "com.norvane.vorla.service.browser.Bookmark", "Bookmark",
    Peer::Traces(Container::Logger::logger("android/BookmarkPeer"), Container::LOG_DEBUG,
                 "allocated Bookmark peer object=%p peer=%p bookmark=%p",
                 "deallocating Bookmark peer %p for %p"));

PEER_LIFETIME(peerClass, BookMark);
// The member pointer picks the field, so one getter and one setter template serve all three. The
// outer parentheses are needed: without them the preprocessor would split the macro argument at
// the template's commas.
PEER_NATIVE(peerClass, id, "()Ljava/lang/String;", (&Peer::textGetter<BookMark, &BookMark::id, &peerClass>));
PEER_NATIVE(peerClass, setId, "(Ljava/lang/String;)V", (&Peer::textSetter<BookMark, &BookMark::id, &peerClass>));
PEER_NATIVE(peerClass, name, "()Ljava/lang/String;", (&Peer::textGetter<BookMark, &BookMark::title, &peerClass>));
PEER_NATIVE(peerClass, setName, "(Ljava/lang/String;)V", (&Peer::textSetter<BookMark, &BookMark::title, &peerClass>));
PEER_NATIVE(peerClass, url, "()Ljava/lang/String;", (&Peer::textGetter<BookMark, &BookMark::url, &peerClass>));
PEER_NATIVE(peerClass, setUrl, "(Ljava/lang/String;)V", (&Peer::textSetter<BookMark, &BookMark::url, &peerClass>));

}  // namespace

jobject makeJBookmark(Container::JVMScope& scope, const Container::SharedPtr<BookMark>& bookmark) {
    return Peer::wrap(scope, peerClass, bookmark);
}

Container::SharedPtr<BookMark>* extractJBookmarkPeer(JNIEnv* env, jobject bookmark) {
    return Peer::holderOf<BookMark>(env, bookmark, peerClass);
}
