// Java peer of Container::Playlist: com.norvane.vorla.service.content.Playlist.
#include "MediaPeers.h"
#include "PeerSupport.h"

using Container::Playlist;

namespace {

// Ties the Java Playlist class to a shared native Playlist record, with two text fields and a
// track count reached through accessor templates. Each instantiation carries the address of this
// file's peerClass, which is why that object needs static storage.
CommonPlugin::Peer::PeerClass peerClass(
    "com.norvane.vorla.service.content.Playlist", "Playlist",
    CommonPlugin::Peer::Traces(Container::Logger::logger("android/PlaylistPeer"), Container::LOG_DEBUG,
                               "allocated Playlist peer object=%p peer=%p Playlist=%p",
                               "deallocating Playlist peer %p for %p"));

PEER_LIFETIME(peerClass, Playlist);
PEER_NATIVE(peerClass, id, "()Ljava/lang/String;", (&CommonPlugin::Peer::textGetter<Playlist, &Playlist::id, &peerClass>));
PEER_NATIVE(peerClass, setId, "(Ljava/lang/String;)V", (&CommonPlugin::Peer::textSetter<Playlist, &Playlist::id, &peerClass>));
PEER_NATIVE(peerClass, name, "()Ljava/lang/String;", (&CommonPlugin::Peer::textGetter<Playlist, &Playlist::name, &peerClass>));
PEER_NATIVE(peerClass, setName, "(Ljava/lang/String;)V", (&CommonPlugin::Peer::textSetter<Playlist, &Playlist::name, &peerClass>));
// The count is a signed 32-bit value on both sides, so no widening or narrowing takes place.
PEER_NATIVE(peerClass, numTracks, "()I", (&CommonPlugin::Peer::intGetter<Playlist, &Playlist::numTracks, &peerClass>));
PEER_NATIVE(peerClass, setNumTracks, "(I)V", (&CommonPlugin::Peer::intSetter<Playlist, &Playlist::numTracks, &peerClass>));

}  // namespace

// May return null, for a null object or a zero peer, so callers have to test the result before
// they dereference it.
Container::SharedPtr<Playlist>* extractJPlaylistPeer(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::holderOf<Playlist>(env, object, peerClass);
}

jobject makeJPlaylist(Container::JVMScope& scope, const Container::SharedPtr<Playlist>& record) {
    return CommonPlugin::Peer::wrap(scope, peerClass, record);
}
