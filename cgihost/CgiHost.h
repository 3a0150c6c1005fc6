// What the container exports to its host: the entry point, the stop handshake and the
// activity callback.
#ifndef CGIHOST_CGIHOST_H
#define CGIHOST_CGIHOST_H

extern "C" {
// 0 running, 1 stop requested, 2 accept loop finished. Written by the host and by signal
// handlers, polled by the accept loop.
extern int srv_shutdown;
}

// Reads the options, runs the accept loop until it is told to stop, and returns 0. Exported
// unmangled; cgihostd's start-up calls it.
int main(int argc, char** argv);

// Called by the web server on connection activity: queues one access notification. Looked up by
// its C++ name, so it keeps C++ linkage.
void FastCGIActivityCallback();

#endif
