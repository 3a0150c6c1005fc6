// Connections held for a later answer, first in first out, under one mutex. The plugin answers
// every request inside its handler, so nothing fills it yet; terminate answers what it holds.
#ifndef TEXTINGPLUGIN_REQUESTQUEUE_H
#define TEXTINGPLUGIN_REQUESTQUEUE_H

#include <deque>

#include "Container.h"
#include "HttpConnection.h"

class RequestQueue {
public:
    typedef Container::SharedPtr<Container::HttpConnection> Connection;

    bool empty();
    // The first connection; the queue must not be empty.
    Connection front();
    // Drops the first connection; true when none is left.
    bool pop_front_and_is_empty();
    // True when the queue was empty before.
    bool push_back_and_was_empty(const Connection& connection);

private:
    Container::Mutex _lock;
    std::deque<Connection> _connections;
};

#endif
