// Reference-counted pointer carried inline by every deliverable.
#ifndef CONTAINER_SHAREDPTR_H
#define CONTAINER_SHAREDPTR_H

#include <cstdint>

namespace Container {

// Atomic count operations; both return the value before the change.
inline int32_t atomicInc(volatile int32_t* p) { return __atomic_fetch_add(p, 1, __ATOMIC_RELAXED); }
// Release publishes this holder's writes to the object, and acquire lets the thread that reaches
// zero see them before it deletes.
inline int32_t atomicDec(volatile int32_t* p) { return __atomic_fetch_sub(p, 1, __ATOMIC_ACQ_REL); }

template <class T>
inline void checked_delete(T* p) {
    typedef char type_must_be_complete[sizeof(T) ? 1 : -1];
    (void)sizeof(type_must_be_complete);
    delete p;
}

// Handles that share an object share one block. The object is kept as void*, so casting it back to
// T* adjusts no address.
struct SharedBlock {
    volatile int32_t count;
    void* object;
};

template <class T>
class SharedPtr {
public:
    typedef T element_type;

    SharedPtr() : _block(nullptr) {}

    // Starts a new count at 1, so a raw pointer already held by another SharedPtr must not be
    // passed: two counts would delete it twice. A null p still gets a block, so isNull() and
    // operator bool are both false.
    explicit SharedPtr(T* p) : _block(new SharedBlock{1, static_cast<void*>(p)}) {}

    SharedPtr(const SharedPtr& other) : _block(other._block) {
        if (_block) atomicInc(&_block->count);
    }

    // Upcast: shares the block. Only single inheritance at the same address.
    template <class U>
    SharedPtr(const SharedPtr<U>& other) : _block(other.block()) {
        static_assert(sizeof(static_cast<T*>(static_cast<U*>(nullptr))) != 0, "U must convert to T");
        if (_block) atomicInc(&_block->count);
    }

    ~SharedPtr() { drop(); }

    SharedPtr& operator=(const SharedPtr& other) {
        assignBlock(other._block);
        return *this;
    }

    template <class U>
    SharedPtr& operator=(const SharedPtr<U>& other) {
        static_assert(sizeof(static_cast<T*>(static_cast<U*>(nullptr))) != 0, "U must convert to T");
        assignBlock(other.block());
        return *this;
    }

    // Downcast to a class the object is known to have; shares the block.
    template <class U>
    static SharedPtr downcast(const SharedPtr<U>& other) {
        SharedPtr r;
        r._block = other.block();
        if (r._block) atomicInc(&r._block->count);
        return r;
    }

    void release() { drop(); }
    void reset() { drop(); }
    void reset(T* p) {
        // Resetting to the object already held must change nothing: drop() could delete it just
        // before the new block took the dangling pointer.
        if (_block && _block->object == static_cast<void*>(p)) return;
        drop();
        _block = new SharedBlock{1, static_cast<void*>(p)};
    }

    T* get() const { return _block ? static_cast<T*>(_block->object) : nullptr; }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    bool isNull() const { return _block == nullptr; }
    bool empty() const { return _block == nullptr; }
    explicit operator bool() const { return _block != nullptr && _block->object != nullptr; }
    int32_t useCount() const { return _block ? __atomic_load_n(&_block->count, __ATOMIC_ACQUIRE) : 0; }

    SharedBlock* block() const { return _block; }

    // Identity order, so SharedPtr can key ordered sets.
    bool operator<(const SharedPtr& o) const { return get() < o.get(); }
    bool operator==(const SharedPtr& o) const { return get() == o.get(); }
    bool operator!=(const SharedPtr& o) const { return get() != o.get(); }

private:
    void assignBlock(SharedBlock* b) {
        // Covers self-assignment, where dropping a last reference first would free the block about
        // to be taken.
        if (b == _block) return;
        drop();
        if (b) {
            _block = b;
            atomicInc(&_block->count);
        }
    }
    void drop() {
        SharedBlock* b = _block;
        // Emptied before the delete, so a destructor that reaches back to this handle finds it
        // empty and cannot drop the count twice.
        _block = nullptr;
        // atomicDec returns the old value, so 1 means this was the last holder. The delete goes
        // through T, which needs a virtual destructor when the object is of a derived class.
        if (b && atomicDec(&b->count) == 1) {
            if (b->object) checked_delete(static_cast<T*>(b->object));
            delete b;
        }
    }

    SharedBlock* _block;
};

}  // namespace Container

#endif
