// The natives of com.norvane.vorla.security.SecurityManagerImpl and the Java fetch command.
#ifndef ACCESSGUARD_ANDROID_SECURITYMANAGERIMPL_H
#define ACCESSGUARD_ANDROID_SECURITYMANAGERIMPL_H

#include <jni.h>

#include <atomic>

#include "ContainerJNI.h"
#include "SecurityManagerQueue.h"

namespace Container {

// A fetch for a Java caller: the caller waits on the receiver's monitor until done() has marked
// this command complete and called notifyAll.
template <class T>
class JNIFetcher : public SecurityManagerQueue::Fetcher<T> {
public:
    typedef jobject (*Wrapper)(JNIEnv& env, const SharedPtr<T>& item);

    explicit JNIFetcher(jobject receiver) : _receiver(receiver), _complete(false) {}
    void done() override;
    // Waits for completion with the receiver's monitor held by the caller, then builds the array;
    // null on a Java exception.
    jobjectArray waitForArray(JNIEnv* env, jclass elementClass, Wrapper wrap);
    bool complete() const { return _complete.load(); }

private:
    JNIGlobalReference _receiver;
    std::atomic<bool> _complete;
};

}  // namespace Container

#endif
