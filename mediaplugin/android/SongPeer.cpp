// Java peer of Container::Song: com.norvane.vorla.service.content.Song.
#include "MediaPeers.h"
#include "PeerSupport.h"

using Container::Song;

namespace {

// Ties the Java Song class to a shared native Song record. Plain fields go through accessor
// templates that take the member and peerClass as arguments. The ringtone flags are kept per kind
// in a keyed container, which those templates can't address, so two functions written here handle
// them. Both follow the same path: convert the Java string, choose a default key if it is empty,
// then fetch the record.
CommonPlugin::Peer::PeerClass peerClass(
    "com.norvane.vorla.service.content.Song", "Song",
    CommonPlugin::Peer::Traces(Container::Logger::logger("android/SongPeer"), Container::LOG_DEBUG,
                               "allocated Song peer object=%p peer=%p song=%p",
                               "deallocating Song peer %p for %p"));

// Works inside nativeBoundaryVoid because fetching the record may throw, and a C++ exception must
// not run on into the VM's frames.
void JNICALL setSelectedRingtone(JNIEnv* env, jobject object, jboolean selected, jstring kind) {
    Container::nativeBoundaryVoid(env, [&]() {
        Container::JVMScope scope(env);
        std::string key = scope.makestdstring(kind);
        // An empty kind is filed under "gsm", so a call with true and "" sets
        // selectedRingtones["gsm"] to true.
        if (key.empty()) key = "gsm";
        // The index operator creates the entry if the kind is new and overwrites it otherwise.
        // Passing false stores a false entry and doesn't remove the key. Comparing with JNI_FALSE
        // turns any non-zero jboolean into true.
        CommonPlugin::Peer::recordOf<Song>(env, object, peerClass).selectedRingtones[key] = (selected != JNI_FALSE);
    });
}

// Leaves the decision to the record's own isSelectedRingtone and doesn't index the container
// directly.
jboolean JNICALL isSelectedRingtone(JNIEnv* env, jobject object, jstring kind) {
    return Container::nativeBoundary(env, static_cast<jboolean>(JNI_FALSE), [&]() {
        Container::JVMScope scope(env);
        std::string key = scope.makestdstring(kind);
        // The default differs from the setter's: an empty kind asks about "any" here but is stored
        // under "gsm" there. Don't merge the two into one constant.
        if (key.empty()) key = "any";
        // JNI_TRUE and JNI_FALSE are integer constants. The casts make the lambda return a
        // jboolean, the same type as the value passed to nativeBoundary above.
        return CommonPlugin::Peer::recordOf<Song>(env, object, peerClass).isSelectedRingtone(key) ? static_cast<jboolean>(JNI_TRUE)
                                                                                         : static_cast<jboolean>(JNI_FALSE);
    });
}

PEER_LIFETIME(peerClass, Song);
PEER_NATIVE(peerClass, albumId, "()Ljava/lang/String;", (&CommonPlugin::Peer::textGetter<Song, &Song::albumId, &peerClass>));
PEER_NATIVE(peerClass, setAlbumId, "(Ljava/lang/String;)V", (&CommonPlugin::Peer::textSetter<Song, &Song::albumId, &peerClass>));
PEER_NATIVE(peerClass, trackId, "()Ljava/lang/String;", (&CommonPlugin::Peer::textGetter<Song, &Song::trackId, &peerClass>));
PEER_NATIVE(peerClass, setTrackId, "(Ljava/lang/String;)V", (&CommonPlugin::Peer::textSetter<Song, &Song::trackId, &peerClass>));
PEER_NATIVE(peerClass, title, "()Ljava/lang/String;", (&CommonPlugin::Peer::textGetter<Song, &Song::title, &peerClass>));
PEER_NATIVE(peerClass, setTitle, "(Ljava/lang/String;)V", (&CommonPlugin::Peer::textSetter<Song, &Song::title, &peerClass>));
PEER_NATIVE(peerClass, artistName, "()Ljava/lang/String;", (&CommonPlugin::Peer::textGetter<Song, &Song::artistName, &peerClass>));
PEER_NATIVE(peerClass, setArtistName, "(Ljava/lang/String;)V", (&CommonPlugin::Peer::textSetter<Song, &Song::artistName, &peerClass>));
PEER_NATIVE(peerClass, albumTitle, "()Ljava/lang/String;", (&CommonPlugin::Peer::textGetter<Song, &Song::albumTitle, &peerClass>));
PEER_NATIVE(peerClass, setAlbumTitle, "(Ljava/lang/String;)V", (&CommonPlugin::Peer::textSetter<Song, &Song::albumTitle, &peerClass>));
PEER_NATIVE(peerClass, albumArt, "()Ljava/lang/String;", (&CommonPlugin::Peer::textGetter<Song, &Song::albumArt, &peerClass>));
PEER_NATIVE(peerClass, setAlbumArt, "(Ljava/lang/String;)V", (&CommonPlugin::Peer::textSetter<Song, &Song::albumArt, &peerClass>));
PEER_NATIVE(peerClass, genre, "()Ljava/lang/String;", (&CommonPlugin::Peer::textGetter<Song, &Song::genre, &peerClass>));
PEER_NATIVE(peerClass, setGenre, "(Ljava/lang/String;)V", (&CommonPlugin::Peer::textSetter<Song, &Song::genre, &peerClass>));
PEER_NATIVE(peerClass, releaseDate, "()J", (&CommonPlugin::Peer::longGetter<Song, int32_t, &Song::releaseDate, &peerClass>));
PEER_NATIVE(peerClass, setReleaseDate, "(J)V", (&CommonPlugin::Peer::longSetter<Song, int32_t, &Song::releaseDate, &peerClass>));
// Unlike the release date, the duration is a uint32_t, so the bits 0xFFFFFFFF mean 4294967295 here
// and -1 there.
PEER_NATIVE(peerClass, duration, "()J", (&CommonPlugin::Peer::longGetter<Song, uint32_t, &Song::duration, &peerClass>));
PEER_NATIVE(peerClass, setDuration, "(J)V", (&CommonPlugin::Peer::longSetter<Song, uint32_t, &Song::duration, &peerClass>));
PEER_NATIVE(peerClass, path, "()Ljava/lang/String;", (&CommonPlugin::Peer::textGetter<Song, &Song::path, &peerClass>));
PEER_NATIVE(peerClass, setPath, "(Ljava/lang/String;)V", (&CommonPlugin::Peer::textSetter<Song, &Song::path, &peerClass>));
PEER_NATIVE(peerClass, size, "()I", (&CommonPlugin::Peer::intGetter<Song, &Song::size, &peerClass>));
PEER_NATIVE(peerClass, setSize, "(I)V", (&CommonPlugin::Peer::intSetter<Song, &Song::size, &peerClass>));
// No extra parentheses are needed here, as a plain function name contains no commas. Z in the
// descriptor is Java's boolean.
PEER_NATIVE(peerClass, setSelectedRingtone, "(ZLjava/lang/String;)V", &setSelectedRingtone);
PEER_NATIVE(peerClass, isSelectedRingtone, "(Ljava/lang/String;)Z", &isSelectedRingtone);

}  // namespace

// The SongList peer passes this function to its list macro, so it needs external linkage.
Container::SharedPtr<Song>* extractJSongPeer(JNIEnv* env, jobject object) {
    return CommonPlugin::Peer::holderOf<Song>(env, object, peerClass);
}

jobject makeJSong(Container::JVMScope& scope, const Container::SharedPtr<Song>& record) {
    return CommonPlugin::Peer::wrap(scope, peerClass, record);
}
