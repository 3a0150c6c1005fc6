// Deliverable: mediaplugin. The Java faces of the media records: field conversions, ringtones,
// empty texts, and lists that share records with their elements.
#include "MediaPluginHarness.h"

using namespace mediatest;

namespace {

// Each helper looks a Java method up by name and JNI signature on the object it is given, so a
// changed signature on the Java side shows up when a test runs, not when it compiles. Tests close
// the objects they make, since the count of live peers is itself checked below.
class MediaPeersTest : public MediaPluginTest {
protected:
    // A JNIEnv belongs to one thread, so it is fetched in SetUp and must not be handed to another.
    JNIEnv* env = nullptr;
    void SetUp() override {
        MediaPluginTest::SetUp();
        env = vorla::testing::jniEnv();
    }
    // A constructor that throws is recorded as a failure but does not stop the test, as ASSERT
    // macros cannot be used in a function that returns a value.
    jobject make(const char* cls) {
        jobject o = vorla::testing::newJavaObject(cls);
        EXPECT_EQ("", vorla::testing::takeJavaException(env));
        return o;
    }
    jmethodID method(jobject o, const char* name, const char* sig) { return vorla::testing::javaMethod(o, name, sig); }
    // What comes back is what the record kept, so any narrowing between setter and getter shows in
    // the result.
    jlong roundTripLong(jobject o, const char* setter, const char* getter, jlong value) {
        env->CallVoidMethod(o, method(o, setter, "(J)V"), value);
        return env->CallLongMethod(o, method(o, getter, "()J"));
    }
    bool ringtone(jobject song, const char* kind) {
        jstring k = vorla::testing::javaString(kind);
        bool r = env->CallBooleanMethod(song, method(song, "isSelectedRingtone", "(Ljava/lang/String;)Z"), k) == JNI_TRUE;
        env->DeleteLocalRef(k);
        return r;
    }
    void select(jobject song, bool selected, const char* kind) {
        jstring k = vorla::testing::javaString(kind);
        env->CallVoidMethod(song, method(song, "setSelectedRingtone", "(ZLjava/lang/String;)V"), selected ? JNI_TRUE : JNI_FALSE, k);
        env->DeleteLocalRef(k);
    }
    void close(jobject o) { env->CallVoidMethod(o, method(o, "close", "()V")); }
};

TEST_F(MediaPeersTest, DatesKeepTheirSignDurationsDoNot) {
    jobject song = make("com/norvane/vorla/service/content/Song");
    // Only the low 32 bits survive, read as signed: 2^32 gives 0, and 2^31 gives -2^31.
    EXPECT_EQ(0, roundTripLong(song, "setReleaseDate", "releaseDate", 4294967296LL));
    EXPECT_EQ(-2147483648LL, roundTripLong(song, "setReleaseDate", "releaseDate", 2147483648LL));
    EXPECT_EQ(-1, roundTripLong(song, "setReleaseDate", "releaseDate", -1));
    // The same 32 bits are read as unsigned here, so -1 comes back as 2^32 - 1.
    EXPECT_EQ(4294967295LL, roundTripLong(song, "setDuration", "duration", -1));
    EXPECT_EQ(4294967295LL, roundTripLong(song, "setDuration", "duration", 4294967295LL));
    jobject video = make("com/norvane/vorla/service/content/Video");
    // The result is dropped on purpose: 77 is read again after dateTaken is set, which shows that
    // the two dates do not share a field.
    roundTripLong(video, "setDateModified", "dateModified", 77);
    EXPECT_EQ(1000, roundTripLong(video, "setDateTaken", "dateTaken", 1000));
    EXPECT_EQ(77, env->CallLongMethod(video, method(video, "dateModified", "()J")));
    EXPECT_EQ(-5, roundTripLong(video, "setDateTaken", "dateTaken", -5));
    close(song);
    close(video);
    EXPECT_EQ("", vorla::testing::takeJavaException(env));
}

TEST_F(MediaPeersTest, RingtoneKinds) {
    jobject song = make("com/norvane/vorla/service/content/Song");
    EXPECT_FALSE(ringtone(song, "any"));
    EXPECT_FALSE(ringtone(song, ""));
    select(song, false, "gsm");
    EXPECT_FALSE(ringtone(song, "any"));
    // The empty kind and "gsm" name the same selection: setting "" makes both true and leaves
    // "sip" false, and clearing "gsm" below clears both.
    select(song, true, "");
    EXPECT_TRUE(ringtone(song, ""));
    EXPECT_TRUE(ringtone(song, "gsm"));
    EXPECT_FALSE(ringtone(song, "sip"));
    select(song, false, "gsm");
    EXPECT_FALSE(ringtone(song, ""));
    EXPECT_FALSE(ringtone(song, "gsm"));
    close(song);
}

TEST_F(MediaPeersTest, UnsetTextIsEmptyNotNull) {
    jobject album = make("com/norvane/vorla/service/content/Album");
    jobject title = env->CallObjectMethod(album, method(album, "title", "()Ljava/lang/String;"));
    // Stops the test here on null, before the text is converted.
    ASSERT_NE(nullptr, title);
    EXPECT_EQ("", vorla::testing::stdString(title));
    EXPECT_EQ(0, env->CallIntMethod(album, method(album, "numTracks", "()I")));
    // The last character lies beyond U+FFFF: four bytes in UTF-8 but a surrogate pair in Java, so
    // a conversion through JNI's modified UTF-8 would not give these bytes back.
    jstring emoji = vorla::testing::javaString("Caf\xc3\xa9 \xf0\x9f\x8e\xb5");
    env->CallVoidMethod(album, method(album, "setTitle", "(Ljava/lang/String;)V"), emoji);
    EXPECT_EQ("Caf\xc3\xa9 \xf0\x9f\x8e\xb5",
              vorla::testing::stdString(env->CallObjectMethod(album, method(album, "title", "()Ljava/lang/String;"))));
    close(album);
}

TEST_F(MediaPeersTest, ListsShareRecordsWithTheirElements) {
    // Counts are compared with this baseline, so peers already alive do not matter.
    const jint before = vorla::testing::callStaticInt(STORE, "livePeers", "()I");
    jobject song = make("com/norvane/vorla/service/content/Song");
    jobject list1 = make("com/norvane/vorla/service/content/SongList");
    jobject list2 = make("com/norvane/vorla/service/content/SongList");
    // One method ID serves all three lists, as it belongs to their class and not to list1.
    jmethodID add = method(list1, "add", "(Lcom/norvane/vorla/service/content/Song;)V");
    env->CallVoidMethod(list1, add, song);
    env->CallVoidMethod(list2, add, song);
    EXPECT_EQ("", vorla::testing::takeJavaException(env));
    // Three peers are the song and the two lists; adding the song to both makes no further one.
    EXPECT_EQ(before + 3, vorla::testing::callStaticInt(STORE, "livePeers", "()I"));
    close(song);
    close(song);  // once only
    close(list1);
    close(list2);
    EXPECT_EQ(before, vorla::testing::callStaticInt(STORE, "livePeers", "()I"));
    // A closed element cannot be added: a Java exception, not a crash.
    jobject list3 = make("com/norvane/vorla/service/content/SongList");
    env->CallVoidMethod(list3, add, song);
    // The exception must be taken before the next call, because JNI allows very few calls while
    // one is pending.
    EXPECT_NE("", vorla::testing::takeJavaException(env));
    env->CallVoidMethod(list3, add, static_cast<jobject>(nullptr));
    EXPECT_NE("", vorla::testing::takeJavaException(env));
    close(list3);
}

TEST_F(MediaPeersTest, RecordsOutliveTheJavaObjectsInTheReply) {
    // The store closes every record object once it is in the list; the reply still reads them.
    for (int i = 0; i < 50; ++i) addMediaRecord("playlist", {"id", std::to_string(i), "name", "n" + std::to_string(i)});
    // Ids run from 0 to 49, so starting at 48 leaves two items, while size still gives the full
    // 50.
    PluginReply r = get("/ws/content/playlists?startIndex=48");
    EXPECT_EQ("{\"items\":[{\"id\":\"48\",\"name\":\"n48\",\"numTracks\":0},{\"id\":\"49\",\"name\":\"n49\",\"numTracks\":0}],\"size\":50}",
              r.body());
}

}  // namespace
