// The other process of the store tests, talking to the test through its standard output:
//   writer DB SCHEMA SEED LENGTH   runs the crash script, "start K" before and "done K" after
//                                  each operation K, "finished", and waits for its standard
//                                  input to end
//   create DB SCHEMA               makes a store on the files, then "created"
//   hold DB                        takes SQLite's exclusive lock, "locked", and keeps it until its
//                                  standard input ends
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <list>
#include <string>

#include "CrashScript.h"
#include "SqliteMessagingDB.h"

namespace {

void say(const std::string& line) {
    const std::string text = line + "\n";
    if (write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
}

int writer(const std::string& db, const std::string& schema, unsigned seed, int length) {
    using namespace relaytest;
    Container::SqliteMessagingDB store(db, schema);
    const std::vector<CrashOp> ops = crashScript(seed, length);
    for (size_t k = 0; k < ops.size(); ++k) {
        const CrashOp& op = ops[k];
        say("start " + std::to_string(k));
        bool ok = true;
        switch (op.kind) {
        case CrashOp::CREATE_QUEUE: {
            Container::Queue q;
            q.id = op.queue;
            q.persistent = true;
            q.defaultMessageTimeOut = 3600;
            if (op.queue == "q") {
                q.acknoledgmentQueueId = "aq";
                q.publisherToken = "pub";
                q.defaultMessageFlags = 1;
            }
            ok = store.createQueue(q);
            break;
        }
        case CrashOp::SUBSCRIBE:
            ok = store.subscribe(op.client, op.queue, "");
            break;
        case CrashOp::POST: {
            Container::Message m;
            m.id = crashMessageId(op.message);
            m.queueId = "q";
            m.senderClientId = "p";
            m.flags = 1;
            m.text = crashText(op.message, op.size);
            ok = store.postMessage(m, "pub");
            break;
        }
        case CrashOp::ACK:
            ok = store.submitAckMessages(op.client, std::list<std::string>{crashMessageId(op.message)});
            break;
        case CrashOp::VACUUM:
            store.longMaintenance();
            break;
        }
        if (!ok) {
            say("failed " + std::to_string(k));
            return 1;
        }
        say("done " + std::to_string(k));
    }
    say("finished");
    // Stays until told to go, so that the test's kill always finds it running.
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}

int hold(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 2;
    if (sqlite3_exec(db, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr) != SQLITE_OK) return 2;
    say("locked");
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "writer" && argc == 6) return writer(argv[2], argv[3], static_cast<unsigned>(atoi(argv[4])), atoi(argv[5]));
        if (mode == "create" && argc == 4) {
            Container::SqliteMessagingDB store(argv[2], argv[3]);
            say("created");
            return 0;
        }
        if (mode == "hold" && argc == 3) return hold(argv[2]);
    } catch (const std::exception& e) {
        say(std::string("error ") + e.what());
        return 1;
    }
    fprintf(stderr, "usage: relaystore_test_child writer DB SCHEMA SEED LENGTH | create DB SCHEMA | hold DB\n");
    return 2;
}
