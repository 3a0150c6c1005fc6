// Java peer of Container::SongList: com.norvane.vorla.service.content.SongList.
#include "PeerSupport.h"

using Container::SongList;
using Container::Song;

namespace {

Container::Logger* const logger = Container::Logger::logger("android/SongListPeer");
MediaPeer::PeerClass peerClass("com.norvane.vorla.service.content.SongList", "SongList");

jlong JNICALL create(JNIEnv* env, jobject object) {
    return MediaPeer::create<SongList>(env, object, logger, Container::LOG_TRACE, "allocated SongList peer object=%p peer=%p songList=%p");
}

void JNICALL destroy(JNIEnv* env, jobject object, jlong handle) {
    MediaPeer::destroy<SongList>(env, object, handle, logger, "deallocating SongList peer %p for %p");
}

void JNICALL add(JNIEnv* env, jobject object, jobject element) {
    MediaPeer::add<SongList, Song>(env, object, element, peerClass, &extractJSongPeer, logger, "SongList peer adding to list java song=%p");
}

void JNICALL setEstimatedResultSize(JNIEnv* env, jobject object, jint size) {
    MediaPeer::setEstimatedResultSize<SongList>(env, object, size, peerClass, logger, "SongList peer setting estimated result size: %d");
}

MEDIA_PEER_NATIVE(peerClass, create, "()J", &create);
MEDIA_PEER_NATIVE(peerClass, destroy, "(J)V", &destroy);
MEDIA_PEER_NATIVE(peerClass, add, "(Lcom/norvane/vorla/service/content/Song;)V", &add);
MEDIA_PEER_NATIVE(peerClass, setEstimatedResultSize, "(I)V", &setEstimatedResultSize);

}  // namespace

Container::SharedPtr<SongList>* extractJSongListPeer(JNIEnv* env, jobject object) {
    return MediaPeer::holderOf<SongList>(env, object, peerClass);
}

jobject makeJSongList(Container::JVMScope& scope, const Container::SharedPtr<SongList>& record) {
    return MediaPeer::wrap(scope, peerClass, record);
}
