/* A machine on which no connection can be looked up, as on phones whose applications may read
 * neither the kernel's socket diagnostics nor its connection tables: loaded by LD_PRELOAD into a
 * process (and the children it starts), it makes socket(AF_NETLINK, ...) fail with EAFNOSUPPORT
 * and every open of /proc/net/tcp or /proc/net/tcp6 (also through /proc/self/net) fail with
 * EACCES. Everything else goes to the C library as it is.
 *
 * A test in the process switches the faults with vorlaNoLookupSet: the connection lookups above,
 * and the list of the machine's addresses (getifaddrs failing with ENOBUFS, as when its netlink
 * socket is refused: the C library opens that socket without going through socket()). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>

#define VISIBLE __attribute__((visibility("default")))

static int connectionsFail;

static int isConnectionTable(const char* path) {
    static const char* const TABLES[] = {"/proc/net/tcp",
                                         "/proc/net/tcp6",
                                         "/proc/self/net/tcp",
                                         "/proc/self/net/tcp6",
                                         "/proc/thread-self/net/tcp",
                                         "/proc/thread-self/net/tcp6"};
    if (path == NULL || !__atomic_load_n(&connectionsFail, __ATOMIC_SEQ_CST)) return 0;
    for (size_t i = 0; i < sizeof TABLES / sizeof TABLES[0]; ++i) {
        if (strcmp(path, TABLES[i]) == 0) return 1;
    }
    return 0;
}

/* The next definition of a symbol, looked up once; several threads may store the same value. */
static void* next(void** slot, const char* name) {
    void* found = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (found == NULL) {
        found = dlsym(RTLD_NEXT, name);
        __atomic_store_n(slot, found, __ATOMIC_RELEASE);
    }
    return found;
}

#define NEXT(name)                   \
    static void* name##_slot = NULL; \
    __typeof__(&name) real = (__typeof__(&name))next(&name##_slot, #name)

int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);

/* Only O_CREAT and O_TMPFILE carry a mode. */
static mode_t modeOf(int flags, va_list arguments) {
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) return (mode_t)va_arg(arguments, int);
    return 0;
}

static int connectionsFail = 1;
static int addressesFail = 0;

/* Whether the connection lookups and the address list fail from now on (1) or work (0). */
VISIBLE void vorlaNoLookupSet(int connections, int addresses) {
    __atomic_store_n(&connectionsFail, connections, __ATOMIC_SEQ_CST);
    __atomic_store_n(&addressesFail, addresses, __ATOMIC_SEQ_CST);
}

VISIBLE int getifaddrs(struct ifaddrs** list) {
    NEXT(getifaddrs);
    if (__atomic_load_n(&addressesFail, __ATOMIC_SEQ_CST)) {
        errno = ENOBUFS;
        return -1;
    }
    return real(list);
}

VISIBLE int socket(int domain, int type, int protocol) {
    NEXT(socket);
    if (domain == AF_NETLINK && __atomic_load_n(&connectionsFail, __ATOMIC_SEQ_CST)) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    return real(domain, type, protocol);
}

VISIBLE FILE* fopen(const char* path, const char* mode) {
    NEXT(fopen);
    if (isConnectionTable(path)) {
        errno = EACCES;
        return NULL;
    }
    return real(path, mode);
}

VISIBLE FILE* fopen64(const char* path, const char* mode) {
    NEXT(fopen64);
    if (isConnectionTable(path)) {
        errno = EACCES;
        return NULL;
    }
    return real(path, mode);
}

#define OPEN_LIKE(name)                                  \
    VISIBLE int name(const char* path, int flags, ...) { \
        NEXT(name);                                      \
        va_list arguments;                               \
        va_start(arguments, flags);                      \
        const mode_t mode = modeOf(flags, arguments);    \
        va_end(arguments);                               \
        if (isConnectionTable(path)) {                   \
            errno = EACCES;                              \
            return -1;                                   \
        }                                                \
        return real(path, flags, mode);                  \
    }

#define OPENAT_LIKE(name)                                               \
    VISIBLE int name(int directory, const char* path, int flags, ...) { \
        NEXT(name);                                                     \
        va_list arguments;                                              \
        va_start(arguments, flags);                                     \
        const mode_t mode = modeOf(flags, arguments);                   \
        va_end(arguments);                                              \
        if (isConnectionTable(path)) {                                  \
            errno = EACCES;                                             \
            return -1;                                                  \
        }                                                               \
        return real(directory, path, flags, mode);                      \
    }

OPEN_LIKE(open)
OPEN_LIKE(open64)
OPENAT_LIKE(openat)
OPENAT_LIKE(openat64)

/* The checked forms that fortified callers use. */
VISIBLE int __open_2(const char* path, int flags) {
    NEXT(__open_2);
    if (isConnectionTable(path)) {
        errno = EACCES;
        return -1;
    }
    return real(path, flags);
}

VISIBLE int __open64_2(const char* path, int flags) {
    NEXT(__open64_2);
    if (isConnectionTable(path)) {
        errno = EACCES;
        return -1;
    }
    return real(path, flags);
}
