// The work the crash tests' child process does on a store, the same for a seed in the child and
// in the test, and what the store must hold after any number of whole operations.
#ifndef RELAYSTORE_TESTS_CRASHSCRIPT_H
#define RELAYSTORE_TESTS_CRASHSCRIPT_H

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace relaytest {

struct CrashOp {
    enum Kind { CREATE_QUEUE, SUBSCRIBE, POST, ACK, VACUUM } kind;
    std::string client;  // SUBSCRIBE, ACK
    std::string queue;   // CREATE_QUEUE, SUBSCRIBE
    int message;         // POST: its number; ACK: the number acknowledged
    size_t size;         // POST: text length
};

// Queue "q" (receipts to "aq"), subscribers c1 and c2, the publisher p listening on "aq"; then
// posts (flag 1: a receipt once both acknowledged), acknowledgements and compactions.
inline std::vector<CrashOp> crashScript(unsigned seed, int length) {
    std::vector<CrashOp> ops;
    ops.push_back({CrashOp::CREATE_QUEUE, "", "aq", 0, 0});
    ops.push_back({CrashOp::CREATE_QUEUE, "", "q", 0, 0});
    ops.push_back({CrashOp::SUBSCRIBE, "c1", "q", 0, 0});
    ops.push_back({CrashOp::SUBSCRIBE, "c2", "q", 0, 0});
    ops.push_back({CrashOp::SUBSCRIBE, "p", "aq", 0, 0});
    std::mt19937 random(seed);
    int posted = 0;
    while (static_cast<int>(ops.size()) < length) {
        const unsigned r = random() % 100;
        if (r < 55 || posted == 0) {
            const size_t size = random() % 20 == 0 ? 256 * 1024 + random() % 1024 : 50 + random() % 200;
            ops.push_back({CrashOp::POST, "", "q", posted++, size});
        } else if (r < 95) {
            const int lag = static_cast<int>(random() % 4);
            ops.push_back({CrashOp::ACK, r < 75 ? "c1" : "c2", "q", std::max(0, posted - 1 - lag), 0});
        } else {
            ops.push_back({CrashOp::VACUUM, "", "", 0, 0});
        }
    }
    return ops;
}

inline std::string crashMessageId(int n) { return "m" + std::to_string(n); }

// Byte i of a message's text, so that a text read back can be checked whole.
inline std::string crashText(int n, size_t size) {
    std::string text(size, ' ');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (n * 7 + i) % 26);
    return text;
}

// What the store holds after the first `done` operations.
struct CrashState {
    std::vector<std::string> queues;
    std::map<std::string, std::vector<std::string> > unread;  // c1, c2 (of q) and p (of aq)

    bool operator==(const CrashState& o) const { return queues == o.queues && unread == o.unread; }
};

inline CrashState crashStateAfter(const std::vector<CrashOp>& ops, size_t done) {
    CrashState state;
    std::vector<int> posts;
    std::map<std::string, int> mark;  // the highest message number acknowledged, -1 for none
    std::vector<bool> receipted;
    for (size_t i = 0; i < done && i < ops.size(); ++i) {
        const CrashOp& op = ops[i];
        switch (op.kind) {
        case CrashOp::CREATE_QUEUE:
            state.queues.push_back(op.queue);
            break;
        case CrashOp::SUBSCRIBE:
            mark[op.client] = -1;
            break;
        case CrashOp::POST:
            posts.push_back(op.message);
            receipted.push_back(false);
            break;
        case CrashOp::ACK: {
            int& m = mark[op.client];
            m = std::max(m, op.message);
            // Both subscribers past a message: its receipt, in message order.
            for (size_t k = 0; k < posts.size(); ++k) {
                if (!receipted[k] && mark["c1"] >= posts[k] && mark["c2"] >= posts[k]) {
                    receipted[k] = true;
                    state.unread["p"].push_back(crashMessageId(posts[k]) + "_a");
                }
            }
            break;
        }
        case CrashOp::VACUUM:
            break;
        }
    }
    for (const char* client : {"c1", "c2"}) {
        if (!mark.count(client)) continue;
        std::vector<std::string>& list = state.unread[client];
        for (int n : posts)
            if (n > mark[client]) list.push_back(crashMessageId(n));
    }
    if (mark.count("p")) state.unread["p"];  // subscribed, possibly nothing to read
    std::sort(state.queues.begin(), state.queues.end());
    return state;
}

}  // namespace relaytest

#endif
