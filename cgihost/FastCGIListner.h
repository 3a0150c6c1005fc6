// The container's accept loops: several threads take FastCGI requests from the listening socket,
// one request at a time each; authorizer requests are answered through the security manager,
// everything else goes to the runtime's dispatcher.
#ifndef CGIHOST_FASTCGILISTNER_H
#define CGIHOST_FASTCGILISTNER_H

#include <sys/types.h>

#include <deque>
#include <mutex>
#include <string>

#include "Container.h"
#include "Dispatcher.h"
#include "HttpConnection.h"
#include "SecurityManagerQueue.h"

namespace Container {

class FastCGIListner {
public:
    // Builds the process's listener, replacing an earlier one.
    static void init(const std::string& socketPath);
    // Runs the accept loops, one on the calling thread, until they end.
    static void listen();
    // Asks the loop to end (srv_shutdown 0 becomes 1; a stop under way or over is left as it
    // is) and wakes it when it waits; safe in a signal handler, at any moment while main runs.
    // A host that writes srv_shutdown itself wakes the loop with a request.
    static void stop();
    // Stops the dispatcher, drops pending authorizer requests and deletes the listener.
    static void shutdown();

    explicit FastCGIListner(const std::string& socketPath);
    ~FastCGIListner();

    void doListen();
    void doShutdown();

    int listeningSocket() const { return _socket; }

    // The listen queue's length: CGIHOST_SOCKET_BACKLOG (default 1024), at most SOMAXCONN.
    static int socketBacklog();
    // How many threads accept: CGIHOST_ACCEPT_THREADS (1 to 64; by default half the cores, at
    // most 4).
    static int acceptThreadCount();

    // The authorizer rules on one accepted request in the authorizer role.
    void authorize(const SharedPtr<HttpConnection>& connection);

private:
    FastCGIListner(const FastCGIListner&) = delete;
    FastCGIListner& operator=(const FastCGIListner&) = delete;
    void serve(const SharedPtr<HttpConnection>& connection, int role);
    // One accept loop, until a stop is asked for or the socket fails.
    void acceptLoop();
    // Blocks until a client connects (its descriptor), clients taken ahead wait to be read (-2)
    // or the loop is to end (-1).
    int nextClient(int epollFd);
    // Takes every client waiting in the listen queue, without waiting, onto the end of the
    // loops' shared list of clients taken ahead.
    void takeWaitingClients();
    // The oldest client taken ahead, or -1.
    int nextWaitingClient();
    // Waits up to the kit's time for a new client's first bytes; false when it sent none.
    static bool clientSpeaks(int fd);
    // Opens a UNIX socket at the path (0660 before it listens); -1 with errno on failure.
    static int openUnixSocket(const std::string& path, int backlog);

    SharedPtr<Dispatcher> _dispatcher;
    SharedPtr<SecurityManagerQueue> _queue;
    std::string _socketPath;
    int _socket;
    bool _opened;
    // The UNIX socket file this listener made, removed again when it closes.
    bool _socketFileMade;
    dev_t _socketDevice;
    ino_t _socketInode;
    // Clients taken from the listen queue and not read yet, oldest first, shared by the loops;
    // _waitingEvent is readable while it holds any, so that a loop waiting for clients takes
    // one while another loop reads.
    std::mutex _waitingLock;
    std::deque<int> _waiting;
    int _waitingEvent;
    // Clients are taken ahead only while their descriptors stay below this one.
    int _descriptorCeiling;
};

}  // namespace Container

#endif
