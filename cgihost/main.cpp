// The container's entry: options, stop signals, and the accept loop.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "CgiHost.h"
#include "Container.h"
#include "FastCGIListner.h"
#include "TemporaryFiles.h"

namespace {

Container::Logger* mainLog() {
    static Container::Logger* logger = Container::Logger::logger("main");
    return logger;
}

// Set by the handler, logged by the loop's thread: a handler that logged could wait forever on a
// lock the interrupted code holds. Atomic, since handlers may run on several threads at once.
std::atomic<int> receivedStopSignal{0};
std::atomic<int> receivedOtherSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

void handleStopSignal(int signalNumber, siginfo_t* info, void* context) {
    (void)info;
    (void)context;
    int savedErrno = errno;
    // Whichever thread takes the signal, stop() wakes the waiting loop.
    if (signalNumber == SIGINT || signalNumber == SIGTERM) {
        receivedStopSignal.store(signalNumber);
        Container::FastCGIListner::stop();
    } else {
        receivedOtherSignal.store(signalNumber);
    }
    errno = savedErrno;
}

void logReceivedSignals() {
    int stop = receivedStopSignal.exchange(0);
    if (stop == SIGTERM) mainLog()->info("received SIGTERM %d", stop);
    if (stop == SIGINT) mainLog()->info("received SIGINT %d", stop);
    int other = receivedOtherSignal.exchange(0);
    if (other != 0) mainLog()->trace("received %d", other);
}

// Asynchronous signals that are not the loop's own stay away from its thread, so that a signal
// meant for someone else (the JVM, a child's end) cannot end the accept loop.
void blockForeignSignals(bool handlersInstalled, sigset_t* previous) {
    const int asynchronous[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM,
                                SIGCHLD, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU,   SIGURG,  SIGXCPU, SIGXFSZ,
                                SIGVTALRM, SIGPROF, SIGWINCH, SIGIO, SIGPWR};
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int s : asynchronous) sigaddset(&blocked, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&blocked, s);
    if (handlersInstalled) {
        sigdelset(&blocked, SIGTERM);
        sigdelset(&blocked, SIGINT);
    }
    pthread_sigmask(SIG_BLOCK, &blocked, previous);
    if (handlersInstalled) {
        sigset_t own;
        sigemptyset(&own);
        sigaddset(&own, SIGTERM);
        sigaddset(&own, SIGINT);
        pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
    }
}

void writePidFile(const char* path) {
    int pid = static_cast<int>(getpid());
    mainLog()->debug("writing pid %d to %s", pid, path);
    unlink(path);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char text[32];
    int length = snprintf(text, sizeof(text), "%d", pid);
    ssize_t written = write(fd, text, static_cast<size_t>(length));
    (void)written;
    close(fd);
}

int runContainer(int argc, char** argv) {
    mainLog()->info("started");

    std::string socketPath;
    bool installHandlers = true;
    for (int i = 1; i < argc; ++i) {
        // A value taken by an option is itself compared with the options after it.
        if (strcmp(argv[i], "--socket") == 0 && i + 1 < argc) {
            ++i;
            mainLog()->debug("socket is %s", argv[i]);
            socketPath = argv[i];
        }
        if (strcmp(argv[i], "--pidfile") == 0 && i + 1 < argc) {
            ++i;
            writePidFile(argv[i]);
        }
        if (strcmp(argv[i], "--nosighandler") == 0) {
            mainLog()->debug("cgihost signal handler disabled");
            installHandlers = false;
        }
    }

    struct sigaction previousTerm;
    struct sigaction previousInt;
    sigset_t previousMask;
    bool handlersInstalled = false;
    bool masked = false;
    int result = 0;
    try {
        if (installHandlers) {
            struct sigaction action;
            memset(&action, 0, sizeof(action));
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_SIGINFO;
            action.sa_sigaction = handleStopSignal;
            if (sigaction(SIGTERM, &action, &previousTerm) != 0) Container::raiseError("Can't install signal handlers");
            if (sigaction(SIGINT, &action, &previousInt) != 0) {
                sigaction(SIGTERM, &previousTerm, nullptr);
                Container::raiseError("Can't install signal handlers");
            }
            handlersInstalled = true;
        }
        blockForeignSignals(handlersInstalled, &previousMask);
        masked = true;

        // Before the first request: what a killed process left of its uploads and writes.
        CommonPlugin::TemporaryFiles::removeLeftovers();
        Container::FastCGIListner::init(socketPath);
        Container::FastCGIListner::listen();
        logReceivedSignals();

        mainLog()->info("shutting down");
        Container::FastCGIListner::shutdown();
        mainLog()->info("bye");
    } catch (const std::exception& e) {
        // Nothing crosses this C entry point: a failed start is a nonzero result.
        mainLog()->critical("cgihost failed: %s", e.what());
        result = 1;
    } catch (...) {
        mainLog()->critical("cgihost failed: unknown exception");
        result = 1;
    }
    if (result != 0) {
        try {
            Container::FastCGIListner::shutdown();
        } catch (const std::exception& inner) {
            mainLog()->error("cgihost shutdown failed: %s", inner.what());
        } catch (...) {
            mainLog()->error("cgihost shutdown failed: unknown exception");
        }
        __atomic_store_n(&srv_shutdown, 2, __ATOMIC_SEQ_CST);
    }
    if (masked) pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    if (handlersInstalled) {
        sigaction(SIGTERM, &previousTerm, nullptr);
        sigaction(SIGINT, &previousInt, nullptr);
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // Called from C: not even an exception thrown before the accept loop starts may leave.
    try {
        return runContainer(argc, argv);
    } catch (...) {
        __atomic_store_n(&srv_shutdown, 2, __ATOMIC_SEQ_CST);
        return 1;
    }
}
