// The Java faces of the bookmark records: com.norvane.vorla.service.browser.Bookmark and
// BookmarkList, whose `peer` field holds the full address of a heap Container::SharedPtr.
#ifndef BOOKMARKSPLUGIN_ANDROID_BOOKMARKPEERS_H
#define BOOKMARKSPLUGIN_ANDROID_BOOKMARKPEERS_H

#include <jni.h>

#include "BookMark.h"
#include "ContainerJNI.h"

#define BOOKMARKS_EXPORT __attribute__((visibility("default")))

// A new Java object sharing the record, a local reference of the scope's frame. Raises when the
// Java constructor fails.
BOOKMARKS_EXPORT jobject makeJBookmark(Container::JVMScope& scope, const Container::SharedPtr<Container::BookMark>& bookmark);
BOOKMARKS_EXPORT jobject makeJBookmarkList(Container::JVMScope& scope, Container::SharedPtr<Container::BookMarkList>& list);

// The holder behind a Java object; null for a null object or a released peer.
BOOKMARKS_EXPORT Container::SharedPtr<Container::BookMark>* extractJBookmarkPeer(JNIEnv* env, jobject bookmark);
BOOKMARKS_EXPORT Container::SharedPtr<Container::BookMarkList>* extractJBookmarkListPeer(JNIEnv* env, jobject list);

#undef BOOKMARKS_EXPORT

#endif
