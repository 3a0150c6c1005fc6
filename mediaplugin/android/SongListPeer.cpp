// Java peer of Container::SongList: com.norvane.vorla.service.content.SongList.
#include "MediaPeers.h"
#include "PeerSupport.h"

using Container::SongList;
using Container::Song;

namespace {

Container::Logger* const logger = Container::Logger::logger("android/SongListPeer");
CommonPlugin::Peer::PeerClass peerClass("com.norvane.vorla.service.content.SongList", "SongList");

jlong JNICALL create(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::create<SongList>(env, object, logger, Container::LOG_TRACE, "allocated SongList peer object=%p peer=%p songList=%p");
}

void JNICALL destroy(JNIEnv* env, jobject object, jlong handle) {
    CommonPlugin::Peer::destroy<SongList>(env, object, handle, logger, "deallocating SongList peer %p for %p");
}

void JNICALL add(JNIEnv* env, jobject object, jobject element) {
    CommonPlugin::Peer::add<SongList, Song>(env, object, element, peerClass, &extractJSongPeer, logger, "SongList peer adding to list java song=%p");
}

void JNICALL setEstimatedResultSize(JNIEnv* env, jobject object, jint size) {
    CommonPlugin::Peer::setEstimatedResultSize<SongList>(env, object, size, peerClass, logger, "SongList peer setting estimated result size: %d");
}

PEER_NATIVE(peerClass, create, "()J", &create);
PEER_NATIVE(peerClass, destroy, "(J)V", &destroy);
PEER_NATIVE(peerClass, add, "(Lcom/norvane/vorla/service/content/Song;)V", &add);
PEER_NATIVE(peerClass, setEstimatedResultSize, "(I)V", &setEstimatedResultSize);

}  // namespace

Container::SharedPtr<SongList>* extractJSongListPeer(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::holderOf<SongList>(env, object, peerClass);
}

jobject makeJSongList(Container::JVMScope& scope, const Container::SharedPtr<SongList>& record) {
    return CommonPlugin::Peer::wrap(scope, peerClass, record);
}
