// Java peer of Container::Artist: com.norvane.vorla.service.content.Artist.
#include "MediaPeers.h"
#include "PeerSupport.h"

using Container::Artist;

namespace {

// Gives Java access to the fields of Container::Artist by pairs of native getters and setters that
// are generated from member pointers. The functions at the end unwrap a Java object or wrap a
// record, using the same peerClass as the field methods.
CommonPlugin::Peer::PeerClass peerClass(
    "com.norvane.vorla.service.content.Artist", "Artist",
    CommonPlugin::Peer::Traces(Container::Logger::logger("android/ArtistPeer"), Container::LOG_DEBUG,
                               "allocated Artist peer object=%p peer=%p Artist=%p",
                               "deallocating Artist peer %p for %p"));

PEER_LIFETIME(peerClass, Artist);
// Getter and setter must name the same member, here Artist::id, with mirrored signatures: the type
// returned by one is the argument of the other.
PEER_NATIVE(peerClass, id, "()Ljava/lang/String;", (&CommonPlugin::Peer::textGetter<Artist, &Artist::id, &peerClass>));
PEER_NATIVE(peerClass, setId, "(Ljava/lang/String;)V", (&CommonPlugin::Peer::textSetter<Artist, &Artist::id, &peerClass>));
PEER_NATIVE(peerClass, name, "()Ljava/lang/String;", (&CommonPlugin::Peer::textGetter<Artist, &Artist::name, &peerClass>));
PEER_NATIVE(peerClass, setName, "(Ljava/lang/String;)V", (&CommonPlugin::Peer::textSetter<Artist, &Artist::name, &peerClass>));
PEER_NATIVE(peerClass, numAlbums, "()I", (&CommonPlugin::Peer::intGetter<Artist, &Artist::numAlbums, &peerClass>));
PEER_NATIVE(peerClass, setNumAlbums, "(I)V", (&CommonPlugin::Peer::intSetter<Artist, &Artist::numAlbums, &peerClass>));

}  // namespace

Container::SharedPtr<Artist>* extractJArtistPeer(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::holderOf<Artist>(env, object, peerClass);
}

jobject makeJArtist(Container::JVMScope& scope, const Container::SharedPtr<Artist>& record) {
    return CommonPlugin::Peer::wrap(scope, peerClass, record);
}
