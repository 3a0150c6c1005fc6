// The phone of the tests of the room request bodies take: its data folder on a small internal
// storage of the test's own (a tmpfs in a mount namespace of its own, nearly full), and a card on
// the test's disk, on a small tmpfs or on a small FAT card.
#ifndef VORLA_E2E_BODYROOM_H
#define VORLA_E2E_BODYROOM_H

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

#include "BodyFiles.h"
#include "PhoneFixture.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/SmallFileSystem.h"
#include "vorla/testing/Testing.h"

namespace e2e {

const unsigned long long MB = 1024 * 1024;
const char* const BUFFER = ".vorla-upload-buffer";
const size_t BLOCK = 1024 * 1024;

inline std::string headOf(const std::string& method, const std::string& target, unsigned long long length) {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

// The phone with `leftFree` bytes free on its internal storage of `dataBytes`, and a card at
// `card` (a tmpfs of `cardBytes`, or the test's disk when 0).
class BodyRoom : public Phone {
protected:
    virtual unsigned long long dataBytes() const { return 48 * MB; }
    virtual unsigned long long leftFree() const { return 6 * MB; }
    virtual unsigned long long cardBytes() const { return 0; }
    // The card a FAT file system of cardBytes() (fusefat) instead of a tmpfs.
    virtual bool fatCard() const { return false; }

    void SetUp() override {
        std::string why;
        if (!vt::inOwnMountNamespace(&ranOutside, &why)) {
            if (!ranOutside) GTEST_SKIP() << why;
            return;
        }
        dataFs.reset(new vt::SmallFileSystem(dir.mkdir("files"), dataBytes()));
        card = dir.mkdir("card");
        if (fatCard()) {
            const std::string unavailable = vt::FatCard::unavailable();
            if (!unavailable.empty()) GTEST_SKIP() << unavailable;
            fatFs.reset(new vt::FatCard(dir.file("card.img"), card, cardBytes(), true));
        } else if (cardBytes() > 0) {
            cardFs.reset(new vt::SmallFileSystem(card, cardBytes()));
        }
        Phone::SetUp();
    }
    void TearDown() override {
        Phone::TearDown();
        fatFs.reset();
        cardFs.reset();
        dataFs.reset();
    }
    std::string routes() const override { return "/ws/fcgiphp/=libsitetoolsplugin.so,/ws/content/=libmediaplugin.so"; }
    void configure() override {
        config.set("STORAGE_ROOTS", card);
        // Quick to drop a client that stops sending.
        config.set("SERVER_READ_IDLE", "3");
        const unsigned long long free = freeBytes(data);
        ASSERT_GT(free, leftFree());
        std::ofstream filler(data + "/filler.bin", std::ios::binary);
        const std::string block(MB, 'f');
        for (unsigned long long left = free - leftFree(); left > 0;) {
            const size_t n = static_cast<size_t>(std::min<unsigned long long>(left, block.size()));
            filler.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        filler.close();
        ASSERT_TRUE(filler.good());
    }
    std::string buffer() const { return card + "/" + BUFFER; }
    std::string julf(const std::string& path) const { return "/ws/fcgiphp/julf" + vt::percentEncoded(path, "-._/"); }

    // A PUT of `length` bytes, sent whole, and its reply.
    vt::HttpReply put(const std::string& path, unsigned long long length) {
        const int fd = vt::connectLoopback(port);
        if (fd < 0) return vt::HttpReply();
        bool whole = vt::sendAll(fd, headOf("PUT", julf(path), length));
        const std::string block(BLOCK, 'p');
        for (unsigned long long at = 0; whole && at < length; at += BLOCK)
            whole = vt::sendAll(fd, block.substr(0, static_cast<size_t>(std::min<unsigned long long>(BLOCK, length - at))));
        const vt::HttpReply reply = vt::readHttpReply(fd);
        ::close(fd);
        return reply;
    }

    bool ranOutside = false;
    std::string card;
    std::unique_ptr<vt::SmallFileSystem> dataFs;
    std::unique_ptr<vt::SmallFileSystem> cardFs;
    std::unique_ptr<vt::FatCard> fatFs;
};

}  // namespace e2e

#endif
