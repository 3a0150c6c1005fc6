// Peer extractors and wrapping functions of the Java faces of the media records and lists.
// A peer's `peer` field holds the full address of a heap-allocated Container::SharedPtr.
#ifndef MEDIAPLUGIN_ANDROID_MEDIAPEERS_H
#define MEDIAPLUGIN_ANDROID_MEDIAPEERS_H

#include <jni.h>

#include "ContainerJNI.h"
#include "MediaRecords.h"

// Each extractor returns the holder of the Java object, or null for a null object or a zero peer.
#define MEDIAPLUGIN_DECLARE_PEER(Type)                                                          \
    __attribute__((visibility("default"))) Container::SharedPtr<Container::Type>* extractJ##Type##Peer(JNIEnv* env, \
                                                                                                       jobject object); \
    __attribute__((visibility("default"))) jobject makeJ##Type(Container::JVMScope& scope,                          \
                                                               const Container::SharedPtr<Container::Type>& record);

MEDIAPLUGIN_DECLARE_PEER(Album)
MEDIAPLUGIN_DECLARE_PEER(AlbumList)
MEDIAPLUGIN_DECLARE_PEER(Artist)
MEDIAPLUGIN_DECLARE_PEER(ArtistList)
MEDIAPLUGIN_DECLARE_PEER(Item)
MEDIAPLUGIN_DECLARE_PEER(ItemList)
MEDIAPLUGIN_DECLARE_PEER(Photo)
MEDIAPLUGIN_DECLARE_PEER(PhotoList)
MEDIAPLUGIN_DECLARE_PEER(Playlist)
MEDIAPLUGIN_DECLARE_PEER(PlaylistList)
MEDIAPLUGIN_DECLARE_PEER(Song)
MEDIAPLUGIN_DECLARE_PEER(SongList)
MEDIAPLUGIN_DECLARE_PEER(Video)
MEDIAPLUGIN_DECLARE_PEER(VideoList)

#undef MEDIAPLUGIN_DECLARE_PEER

#endif
