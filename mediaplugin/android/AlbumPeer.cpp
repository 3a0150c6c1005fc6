// Java peer of Container::Album: com.norvane.vorla.service.content.Album.
#include "MediaPeers.h"
#include "PeerSupport.h"

using Container::Album;

namespace {

// Exposes the fields of Container::Album to Java as pairs of native getters and setters. All of
// them, and the two conversion functions at the end, work through the one peerClass, which the
// unnamed namespace keeps apart from the objects of the same name in the other peer files.
CommonPlugin::Peer::PeerClass peerClass(
    "com.norvane.vorla.service.content.Album", "Album",
    CommonPlugin::Peer::Traces(Container::Logger::logger("android/AlbumPeer"), Container::LOG_DEBUG,
                               "allocated Album peer object=%p peer=%p album=%p",
                               "deallocating Album peer %p for %p"));

PEER_LIFETIME(peerClass, Album);
// The Java name and JNI signature must agree with the native method declared in the Java class.
// The parentheses around the template keep its commas from splitting the macro argument, and
// peerClass needs static storage because its address is a template argument.
PEER_NATIVE(peerClass, id, "()Ljava/lang/String;", (&CommonPlugin::Peer::textGetter<Album, &Album::id, &peerClass>));
PEER_NATIVE(peerClass, setId, "(Ljava/lang/String;)V", (&CommonPlugin::Peer::textSetter<Album, &Album::id, &peerClass>));
PEER_NATIVE(peerClass, title, "()Ljava/lang/String;", (&CommonPlugin::Peer::textGetter<Album, &Album::title, &peerClass>));
PEER_NATIVE(peerClass, setTitle, "(Ljava/lang/String;)V", (&CommonPlugin::Peer::textSetter<Album, &Album::title, &peerClass>));
PEER_NATIVE(peerClass, artistName, "()Ljava/lang/String;", (&CommonPlugin::Peer::textGetter<Album, &Album::artistName, &peerClass>));
PEER_NATIVE(peerClass, setArtistName, "(Ljava/lang/String;)V", (&CommonPlugin::Peer::textSetter<Album, &Album::artistName, &peerClass>));
PEER_NATIVE(peerClass, numTracks, "()I", (&CommonPlugin::Peer::intGetter<Album, &Album::numTracks, &peerClass>));
PEER_NATIVE(peerClass, setNumTracks, "(I)V", (&CommonPlugin::Peer::intSetter<Album, &Album::numTracks, &peerClass>));
// Java sees a long (J) while the C++ type given is int32_t. Reading widens the value; a value set
// from Java has to lie within -2147483648 to 2147483647 to fit.
PEER_NATIVE(peerClass, releaseDate, "()J", (&CommonPlugin::Peer::longGetter<Album, int32_t, &Album::releaseDate, &peerClass>));
PEER_NATIVE(peerClass, setReleaseDate, "(J)V", (&CommonPlugin::Peer::longSetter<Album, int32_t, &Album::releaseDate, &peerClass>));
PEER_NATIVE(peerClass, albumArt, "()Ljava/lang/String;", (&CommonPlugin::Peer::textGetter<Album, &Album::albumArt, &peerClass>));
PEER_NATIVE(peerClass, setAlbumArt, "(Ljava/lang/String;)V", (&CommonPlugin::Peer::textSetter<Album, &Album::albumArt, &peerClass>));

}  // namespace

Container::SharedPtr<Album>* extractJAlbumPeer(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::holderOf<Album>(env, object, peerClass);
}

jobject makeJAlbum(Container::JVMScope& scope, const Container::SharedPtr<Album>& record) {
    return CommonPlugin::Peer::wrap(scope, peerClass, record);
}
