// A machine without netlink, as a kernel without it or a sandbox that forbids it shows itself:
// socket(AF_NETLINK, ...) fails with EAFNOSUPPORT, by a seccomp filter that cannot be taken off.
#ifndef VORLA_TESTING_NONETLINK_H
#define VORLA_TESTING_NONETLINK_H

#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace vorla {
namespace testing {

// On the calling thread only, or (allThreads) on every thread of the process and all it starts
// later. False, with the reason, where the filter cannot be set.
inline bool denyNetlink(bool allThreads, std::string* why) {
#if defined(__x86_64__)
    const unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    const unsigned arch = AUDIT_ARCH_AARCH64;
#else
    *why = "no seccomp filter written for this architecture";
    return false;
#endif
    // The first argument's low word: both architectures are little-endian.
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAFNOSUPPORT & SECCOMP_RET_DATA)),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        *why = std::string("PR_SET_NO_NEW_PRIVS: ") + strerror(errno);
        return false;
    }
    const long set = syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, allThreads ? SECCOMP_FILTER_FLAG_TSYNC : 0, &program);
    if (set != 0) {
        *why = std::string("seccomp: ") + (set < 0 ? strerror(errno) : "a thread could not take the filter");
        return false;
    }
    return true;
}

}  // namespace testing
}  // namespace vorla

#endif
