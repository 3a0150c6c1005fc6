// Java peer of Container::ArtistList: com.norvane.vorla.service.content.ArtistList.
#include "MediaPeers.h"
#include "PeerSupport.h"

using Container::ArtistList;
using Container::Artist;

namespace {

// Ties Container::ArtistList to its Java class: the macros supply the native methods, and the two
// functions at the end convert between Java objects and shared pointers. All of them use this
// peerClass, so they agree on the Java class and the trace messages.
CommonPlugin::Peer::PeerClass peerClass(
    "com.norvane.vorla.service.content.ArtistList", "ArtistList",
    CommonPlugin::Peer::Traces(Container::Logger::logger("android/ArtistListPeer"), Container::LOG_TRACE,
                               "allocated ArtistList peer object=%p peer=%p artistList=%p",
                               "deallocating ArtistList peer %p for %p")
        .list("ArtistList peer adding to list java artist=%p", "ArtistList peer setting estimated result size: %d"));

PEER_LIFETIME(peerClass, ArtistList);
// The Java argument is a single Artist and nothing is returned; extractJArtistPeer has to fit that
// class.
PEER_LIST(peerClass, ArtistList, Artist, &extractJArtistPeer, "(Lcom/norvane/vorla/service/content/Artist;)V");

}  // namespace

Container::SharedPtr<ArtistList>* extractJArtistListPeer(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::holderOf<ArtistList>(env, object, peerClass);
}

jobject makeJArtistList(Container::JVMScope& scope, const Container::SharedPtr<ArtistList>& record) {
    return CommonPlugin::Peer::wrap(scope, peerClass, record);
}
