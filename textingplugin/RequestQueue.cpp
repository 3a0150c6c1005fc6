/*
 * Guards one deque with one mutex and joins each change with its emptiness test under the same
 * lock, so two pushing threads can't both find the queue empty.
 */
#include "RequestQueue.h"

bool RequestQueue::empty() {
    Container::ScopedLock hold(_lock);
    return _connections.empty();
}

RequestQueue::Connection RequestQueue::front() {
    Container::ScopedLock hold(_lock);
    // An empty queue gives an empty pointer.
    return _connections.empty() ? Connection() : _connections.front();
}

bool RequestQueue::pop_front_and_is_empty() {
    Container::ScopedLock hold(_lock);
    if (!_connections.empty()) _connections.pop_front();
    return _connections.empty();
}

bool RequestQueue::push_back_and_was_empty(const Connection& connection) {
    Container::ScopedLock hold(_lock);
    const bool was = _connections.empty();
    _connections.push_back(connection);
    return was;
}
