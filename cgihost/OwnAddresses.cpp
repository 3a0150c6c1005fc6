#include "OwnAddresses.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace Container {

namespace OwnAddresses {

namespace {

bool parse(const std::string& text, in_addr_t* address) {
    struct in_addr parsed;
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
    *address = parsed.s_addr;
    return true;
}

bool isLoopback(in_addr_t address) { return (ntohl(address) >> 24) == 127; }

// The interfaces' addresses, with a netlink socket on which the kernel reports every IPv4 address
// added or removed: the list is read again only after such a report.
class Interfaces {
public:
    ~Interfaces() {
        if (_changes >= 0) close(_changes);
    }

    Answer contains(in_addr_t address) {
        std::lock_guard<std::mutex> guard(_lock);
        // Listening starts before the first read, so that no change is missed in between.
        if (!_listening) {
            _listening = true;
            _changes = openChanges();
        }
        if (changed() || !_read) _read = readAll();
        if (std::find(_addresses.begin(), _addresses.end(), address) != _addresses.end()) return OWN;
        return _read ? NOT_OWN : UNKNOWN;
    }

private:
    static int openChanges() {
        int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (fd < 0) return -1;
        struct sockaddr_nl local = {};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_IPV4_IFADDR;
        if (bind(fd, reinterpret_cast<struct sockaddr*>(&local), sizeof(local)) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    // Takes every pending report; true when there was one, or when reports cannot be had (then
    // the list is read at every check).
    bool changed() {
        if (_changes < 0) return true;
        bool any = false;
        for (;;) {
            // Only that a report came matters: a truncated read drops the rest of it.
            char scrap[64];
            ssize_t n = recv(_changes, scrap, sizeof(scrap), MSG_DONTWAIT);
            if (n >= 0) {
                any = true;
                continue;
            }
            if (errno == EINTR) continue;
            // Reports were lost for want of room.
            if (errno == ENOBUFS) {
                any = true;
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) return any;
            close(_changes);
            _changes = -1;
            return true;
        }
    }

    // False when the list cannot be read: the old one stays and the next check tries again.
    bool readAll() {
        struct ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) return false;
        _addresses.clear();
        for (struct ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
            if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
            const in_addr_t address = reinterpret_cast<struct sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
            if (!isLoopback(address)) _addresses.push_back(address);
        }
        freeifaddrs(list);
        return true;
    }

    std::mutex _lock;
    bool _listening = false;
    int _changes = -1;
    bool _read = false;
    std::vector<in_addr_t> _addresses;
};

Interfaces& interfaces() {
    static Interfaces instance;
    return instance;
}

}  // namespace

Answer ownNonLoopback(const std::string& address, const std::string& serverAddress) {
    in_addr_t client;
    if (!parse(address, &client) || isLoopback(client)) return NOT_OWN;
    in_addr_t server;
    if (parse(serverAddress, &server) && server == client) return OWN;
    return interfaces().contains(client);
}

bool isOwn(const std::string& address) {
    in_addr_t parsed;
    return parse(address, &parsed) && (isLoopback(parsed) || interfaces().contains(parsed) == OWN);
}

}  // namespace OwnAddresses

}  // namespace Container
