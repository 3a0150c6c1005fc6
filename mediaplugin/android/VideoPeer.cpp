// Java peer of Container::Video: com.norvane.vorla.service.content.Video.
#include "MediaPeers.h"
#include "PeerSupport.h"

using Container::Video;

namespace {

// Ties the Java Video class to a shared native Video record. Every native below is an accessor
// template instantiated for one member, and it finds the record through peerClass, whose address
// is also a template argument. To add a field, write a getter and a setter line that name the same
// member and carry the descriptors of the Java declarations.
CommonPlugin::Peer::PeerClass peerClass(
    "com.norvane.vorla.service.content.Video", "Video",
    CommonPlugin::Peer::Traces(Container::Logger::logger("android/VideoPeer"), Container::LOG_DEBUG,
                               "allocated Video peer object=%p peer=%p video=%p",
                               "deallocating Video peer %p for %p"));

PEER_LIFETIME(peerClass, Video);
// The parentheses around the function are needed: without them the preprocessor would split the
// template's arguments at their commas.
PEER_NATIVE(peerClass, videoId, "()Ljava/lang/String;", (&CommonPlugin::Peer::textGetter<Video, &Video::videoId, &peerClass>));
PEER_NATIVE(peerClass, setVideoId, "(Ljava/lang/String;)V", (&CommonPlugin::Peer::textSetter<Video, &Video::videoId, &peerClass>));
PEER_NATIVE(peerClass, title, "()Ljava/lang/String;", (&CommonPlugin::Peer::textGetter<Video, &Video::title, &peerClass>));
PEER_NATIVE(peerClass, setTitle, "(Ljava/lang/String;)V", (&CommonPlugin::Peer::textSetter<Video, &Video::title, &peerClass>));
PEER_NATIVE(peerClass, displayName, "()Ljava/lang/String;", (&CommonPlugin::Peer::textGetter<Video, &Video::displayName, &peerClass>));
PEER_NATIVE(peerClass, setDisplayName, "(Ljava/lang/String;)V", (&CommonPlugin::Peer::textSetter<Video, &Video::displayName, &peerClass>));
// The three dates are signed, so a value below zero remains negative when it is widened to a Java
// long.
PEER_NATIVE(peerClass, dateAdded, "()J", (&CommonPlugin::Peer::longGetter<Video, int32_t, &Video::dateAdded, &peerClass>));
PEER_NATIVE(peerClass, setDateAdded, "(J)V", (&CommonPlugin::Peer::longSetter<Video, int32_t, &Video::dateAdded, &peerClass>));
PEER_NATIVE(peerClass, dateModified, "()J", (&CommonPlugin::Peer::longGetter<Video, int32_t, &Video::dateModified, &peerClass>));
PEER_NATIVE(peerClass, setDateModified, "(J)V", (&CommonPlugin::Peer::longSetter<Video, int32_t, &Video::dateModified, &peerClass>));
PEER_NATIVE(peerClass, dateTaken, "()J", (&CommonPlugin::Peer::longGetter<Video, int32_t, &Video::dateTaken, &peerClass>));
PEER_NATIVE(peerClass, setDateTaken, "(J)V", (&CommonPlugin::Peer::longSetter<Video, int32_t, &Video::dateTaken, &peerClass>));
// Java has no unsigned 32-bit type, so the duration travels as a long. A Java int would show
// 3000000000 as -1294967296.
PEER_NATIVE(peerClass, duration, "()J", (&CommonPlugin::Peer::longGetter<Video, uint32_t, &Video::duration, &peerClass>));
PEER_NATIVE(peerClass, setDuration, "(J)V", (&CommonPlugin::Peer::longSetter<Video, uint32_t, &Video::duration, &peerClass>));
PEER_NATIVE(peerClass, path, "()Ljava/lang/String;", (&CommonPlugin::Peer::textGetter<Video, &Video::path, &peerClass>));
PEER_NATIVE(peerClass, setPath, "(Ljava/lang/String;)V", (&CommonPlugin::Peer::textSetter<Video, &Video::path, &peerClass>));
PEER_NATIVE(peerClass, height, "()I", (&CommonPlugin::Peer::intGetter<Video, &Video::height, &peerClass>));
PEER_NATIVE(peerClass, setHeight, "(I)V", (&CommonPlugin::Peer::intSetter<Video, &Video::height, &peerClass>));
PEER_NATIVE(peerClass, width, "()I", (&CommonPlugin::Peer::intGetter<Video, &Video::width, &peerClass>));
PEER_NATIVE(peerClass, setWidth, "(I)V", (&CommonPlugin::Peer::intSetter<Video, &Video::width, &peerClass>));
PEER_NATIVE(peerClass, size, "()I", (&CommonPlugin::Peer::intGetter<Video, &Video::size, &peerClass>));
PEER_NATIVE(peerClass, setSize, "(I)V", (&CommonPlugin::Peer::intSetter<Video, &Video::size, &peerClass>));

}  // namespace

// Returns the Java object's own holder, so the pointer is good only until that peer is released.
Container::SharedPtr<Video>* extractJVideoPeer(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::holderOf<Video>(env, object, peerClass);
}

// Takes a SharedPtr and not a bare Video, because a peer's `peer` field refers to a SharedPtr.
jobject makeJVideo(Container::JVMScope& scope, const Container::SharedPtr<Video>& record) {
    return CommonPlugin::Peer::wrap(scope, peerClass, record);
}
