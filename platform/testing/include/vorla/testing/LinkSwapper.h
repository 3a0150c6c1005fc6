// What a hostile program does to a path between its check and its use: a folder and a link (to a
// folder elsewhere) trade places again and again (renameat2 RENAME_EXCHANGE) in a thread of their
// own, from start() until stop(). Bounded: it stops after `limit` swaps at most.
#ifndef VORLA_TESTING_LINKSWAPPER_H
#define VORLA_TESTING_LINKSWAPPER_H

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <string>
#include <thread>

namespace vorla {
namespace testing {

class LinkSwapper {
public:
    // `folder` and `link` must both exist; after stop() each is again at its own name.
    LinkSwapper(const std::string& folder, const std::string& link, unsigned long limit = 200000000UL)
        : folder(folder), link(link), limit(limit) {}
    ~LinkSwapper() { stop(); }

    void start() {
        stopping = false;
        swapper = std::thread([this] {
            while (!stopping.load(std::memory_order_relaxed) && swaps < limit) {
                if (exchange() != 0) {
                    failure = errno;
                    return;
                }
                ++swaps;
            }
        });
    }

    // Ends the thread and puts both back; the swaps done (0 when the first failed: see error()).
    unsigned long stop() {
        stopping = true;
        if (swapper.joinable()) swapper.join();
        if (swaps % 2 != 0 && exchange() == 0) ++swaps;
        return swaps;
    }

    int error() const { return failure; }

private:
    int exchange() const { return renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE); }

    const std::string folder, link;
    const unsigned long limit;
    std::atomic<bool> stopping{false};
    std::thread swapper;
    unsigned long swaps = 0;
    int failure = 0;
};

}  // namespace testing
}  // namespace vorla

#endif
