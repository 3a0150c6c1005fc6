// Java peer of Container::Song: com.norvane.vorla.service.content.Song.
#include "PeerSupport.h"

using Container::Song;

namespace {

Container::Logger* const logger = Container::Logger::logger("android/SongPeer");
MediaPeer::PeerClass peerClass("com.norvane.vorla.service.content.Song", "Song");

jlong JNICALL create(JNIEnv* env, jobject object) {
    return MediaPeer::create<Song>(env, object, logger, Container::LOG_DEBUG, "allocated Song peer object=%p peer=%p song=%p");
}

void JNICALL destroy(JNIEnv* env, jobject object, jlong handle) {
    MediaPeer::destroy<Song>(env, object, handle, logger, "deallocating Song peer %p for %p");
}

void JNICALL setSelectedRingtone(JNIEnv* env, jobject object, jboolean selected, jstring kind) {
    Container::nativeBoundaryVoid(env, [&]() {
        Container::JVMScope scope(env);
        std::string key = scope.makestdstring(kind);
        if (key.empty()) key = "gsm";
        MediaPeer::recordOf<Song>(env, object, peerClass).selectedRingtones[key] = (selected != JNI_FALSE);
    });
}

jboolean JNICALL isSelectedRingtone(JNIEnv* env, jobject object, jstring kind) {
    return Container::nativeBoundary(env, static_cast<jboolean>(JNI_FALSE), [&]() {
        Container::JVMScope scope(env);
        std::string key = scope.makestdstring(kind);
        if (key.empty()) key = "any";
        return MediaPeer::recordOf<Song>(env, object, peerClass).isSelectedRingtone(key) ? static_cast<jboolean>(JNI_TRUE)
                                                                                         : static_cast<jboolean>(JNI_FALSE);
    });
}

MEDIA_PEER_NATIVE(peerClass, create, "()J", &create);
MEDIA_PEER_NATIVE(peerClass, destroy, "(J)V", &destroy);
MEDIA_PEER_NATIVE(peerClass, albumId, "()Ljava/lang/String;", (&MediaPeer::textGetter<Song, &Song::albumId, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setAlbumId, "(Ljava/lang/String;)V", (&MediaPeer::textSetter<Song, &Song::albumId, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, trackId, "()Ljava/lang/String;", (&MediaPeer::textGetter<Song, &Song::trackId, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setTrackId, "(Ljava/lang/String;)V", (&MediaPeer::textSetter<Song, &Song::trackId, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, title, "()Ljava/lang/String;", (&MediaPeer::textGetter<Song, &Song::title, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setTitle, "(Ljava/lang/String;)V", (&MediaPeer::textSetter<Song, &Song::title, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, artistName, "()Ljava/lang/String;", (&MediaPeer::textGetter<Song, &Song::artistName, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setArtistName, "(Ljava/lang/String;)V", (&MediaPeer::textSetter<Song, &Song::artistName, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, albumTitle, "()Ljava/lang/String;", (&MediaPeer::textGetter<Song, &Song::albumTitle, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setAlbumTitle, "(Ljava/lang/String;)V", (&MediaPeer::textSetter<Song, &Song::albumTitle, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, albumArt, "()Ljava/lang/String;", (&MediaPeer::textGetter<Song, &Song::albumArt, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setAlbumArt, "(Ljava/lang/String;)V", (&MediaPeer::textSetter<Song, &Song::albumArt, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, genre, "()Ljava/lang/String;", (&MediaPeer::textGetter<Song, &Song::genre, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setGenre, "(Ljava/lang/String;)V", (&MediaPeer::textSetter<Song, &Song::genre, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, releaseDate, "()J", (&MediaPeer::longGetter<Song, int32_t, &Song::releaseDate, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setReleaseDate, "(J)V", (&MediaPeer::longSetter<Song, int32_t, &Song::releaseDate, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, duration, "()J", (&MediaPeer::longGetter<Song, uint32_t, &Song::duration, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setDuration, "(J)V", (&MediaPeer::longSetter<Song, uint32_t, &Song::duration, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, path, "()Ljava/lang/String;", (&MediaPeer::textGetter<Song, &Song::path, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setPath, "(Ljava/lang/String;)V", (&MediaPeer::textSetter<Song, &Song::path, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, size, "()I", (&MediaPeer::intGetter<Song, &Song::size, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setSize, "(I)V", (&MediaPeer::intSetter<Song, &Song::size, &peerClass>));
MEDIA_PEER_NATIVE(peerClass, setSelectedRingtone, "(ZLjava/lang/String;)V", &setSelectedRingtone);
MEDIA_PEER_NATIVE(peerClass, isSelectedRingtone, "(Ljava/lang/String;)Z", &isSelectedRingtone);

}  // namespace

Container::SharedPtr<Song>* extractJSongPeer(JNIEnv* env, jobject object) {
    return MediaPeer::holderOf<Song>(env, object, peerClass);
}

jobject makeJSong(Container::JVMScope& scope, const Container::SharedPtr<Song>& record) {
    return MediaPeer::wrap(scope, peerClass, record);
}
