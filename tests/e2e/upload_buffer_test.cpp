// Deliverable: e2e. Where lighttpd keeps request bodies until they are whole: the data folder on
// a small internal storage of the test's own (a tmpfs in a mount namespace of its own, nearly
// full), the card on the test's big disk or on a small tmpfs. Large uploads to a card go through
// whatever internal storage is left, bodies take none of it, a body that fits nowhere gets the
// service's own full-storage answer and leaves nothing, and the card's buffer is nobody's business.
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "BodyFiles.h"
#include "PhoneFixture.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/SmallFileSystem.h"
#include "vorla/testing/Testing.h"

namespace {

namespace vt = vorla::testing;

const unsigned long long MB = 1024 * 1024;
const char* const BOUNDARY = "uploadBufferBoundary";
const char* const BUFFER = ".vorla-upload-buffer";
const char* const NO_SPACE_UPLOAD =
    "{\"status\":\"failure\", \"description\":\"No space left on the phone's storage\",\"size\":\"0\",\"destination\":[]}";
// The internal storage: 48 MB with no more than this left free when the host starts.
const unsigned long long DATA_BYTES = 48 * MB;
const unsigned long long DATA_LEFT_FREE = 6 * MB;

// Bytes of a body that no two blocks share: block i of BLOCK bytes from a generator seeded by i.
const size_t BLOCK = 1024 * 1024;
void fillBlock(std::string* block, unsigned long long index, size_t length) {
    block->resize(length);
    unsigned long long x = 0x9e3779b97f4a7c15ULL * (index + 1);
    for (size_t i = 0; i + 8 <= length; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        memcpy(&(*block)[i], &x, 8);
    }
    for (size_t i = length & ~static_cast<size_t>(7); i < length; ++i) (*block)[i] = static_cast<char>(index + i);
}

// True when the file holds exactly `length` bytes of the blocks above, compared block by block.
bool holdsBlocks(const std::string& path, unsigned long long length) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string want, got(BLOCK, '\0');
    for (unsigned long long at = 0, i = 0; at < length; at += BLOCK, ++i) {
        const size_t n = static_cast<size_t>(std::min<unsigned long long>(BLOCK, length - at));
        fillBlock(&want, i, n);
        in.read(&got[0], static_cast<std::streamsize>(n));
        if (static_cast<size_t>(in.gcount()) != n || memcmp(want.data(), got.data(), n) != 0) return false;
    }
    return in.peek() == std::char_traits<char>::eof();
}

// True when the file holds the start of a body, a whole body file's worth (lighttpd's files take
// a quarter of a mebibyte or a little more each) or a whole first block.
bool startsAsABody(const std::string& path) {
    std::string want, got(BLOCK, '\0');
    fillBlock(&want, 0, BLOCK);
    std::ifstream in(path, std::ios::binary);
    in.read(&got[0], static_cast<std::streamsize>(BLOCK));
    const size_t n = static_cast<size_t>(in.gcount());
    return n >= 256 * 1024 && memcmp(got.data(), want.data(), n) == 0;
}

using e2e::bodyFilesIn;
using e2e::exists;
using e2e::freeBytes;
using e2e::usedBytes;

// What an upload saw: its reply, and the most the data folder's file system grew over its
// use before the upload while the body was being sent.
struct Sent {
    vt::HttpReply reply;
    unsigned long long internalGrowth = 0;
    size_t cardBodyFiles = 0;  // body files in the card's buffer halfway through
};

class UploadBuffer : public e2e::Phone {
protected:
    // The card's size: 0 keeps it on the test's disk.
    virtual unsigned long long cardBytes() const { return 0; }

    // Why the card cannot be had here: the test is skipped. "" when it can.
    virtual std::string cardUnavailable() const { return ""; }
    // The internal storage nearly full (else it has a body's share).
    virtual bool fillInternal() const { return true; }

    void SetUp() override {
        std::string why = cardUnavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        if (!vt::inOwnMountNamespace(&ranOutside, &why)) {
            if (!ranOutside) GTEST_SKIP() << why;
            return;
        }
        dataFs.reset(new vt::SmallFileSystem(dir.mkdir("files"), DATA_BYTES));
        card = dir.mkdir("card");
        mountCard();
        e2e::Phone::SetUp();
    }
    // What the card's root is at the start.
    virtual void mountCard() {
        if (cardBytes() > 0) cardFs.reset(new vt::SmallFileSystem(card, cardBytes()));
    }
    void TearDown() override {
        e2e::Phone::TearDown();
        unmountCard();
        cardFs.reset();
        dataFs.reset();
    }
    virtual void unmountCard() {}
    std::string routes() const override {
        return "/ws/e2e/=libvorla_e2e_plugin.so,/ws/fcgiphp/=libsitetoolsplugin.so,/ws/content/=libmediaplugin.so";
    }
    void configure() override {
        config.set("STORAGE_ROOTS", card);
        if (!fillInternal()) return;
        // The internal storage nearly full: a few megabytes left, none of them a body's share.
        const unsigned long long free = freeBytes(data);
        ASSERT_GT(free, DATA_LEFT_FREE);
        std::ofstream filler(data + "/filler.bin", std::ios::binary);
        const std::string block(MB, 'f');
        for (unsigned long long left = free - DATA_LEFT_FREE; left > 0;) {
            const size_t n = static_cast<size_t>(std::min<unsigned long long>(left, block.size()));
            filler.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        filler.close();
        ASSERT_TRUE(filler.good());
    }

    std::string buffer() const { return card + "/" + BUFFER; }

    // Sends the head, then `length` bytes of blocks framed by `before` and `after`, sampling the
    // data folder's use between sends; then reads the reply.
    Sent send(const std::string& head, const std::string& before, unsigned long long length, const std::string& after) {
        Sent sent;
        const unsigned long long usedBefore = usedBytes(data);
        const int fd = vt::connectLoopback(port);
        if (fd < 0) return sent;
        bool whole = vt::sendAll(fd, head + before);
        std::string block;
        for (unsigned long long at = 0, i = 0; whole && at < length; at += BLOCK, ++i) {
            fillBlock(&block, i, static_cast<size_t>(std::min<unsigned long long>(BLOCK, length - at)));
            whole = vt::sendAll(fd, block);
            sent.internalGrowth = std::max(sent.internalGrowth, usedBytes(data) - std::min(usedBytes(data), usedBefore));
            if (at == length / 2 / BLOCK * BLOCK) sent.cardBodyFiles = bodyFilesIn(buffer()).size();
        }
        if (whole) whole = vt::sendAll(fd, after);
        // A refusal may come before the body is sent: it is read all the same.
        sent.reply = vt::readHttpReply(fd);
        ::close(fd);
        return sent;
    }
    Sent put(const std::string& path, unsigned long long length) {
        const std::string head = "PUT /ws/fcgiphp/julf" + vt::percentEncoded(path, "-._/") +
                                 " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
        return send(head, "", length, "");
    }
    Sent upload(const std::string& folder, const std::string& name, unsigned long long length) {
        const std::string b = std::string("--") + BOUNDARY;
        const std::string before = b + "\r\nContent-Disposition: form-data; name=\"destination\"\r\n\r\n" + folder + "\r\n" + b +
                                   "\r\nContent-Disposition: form-data; name=\"uploadedfile\"; filename=\"" + name +
                                   "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
        const std::string after = "\r\n" + b + "--\r\n";
        const std::string head = "POST /ws/fcgiphp/ws_upload_file HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: "
                                 "multipart/form-data; boundary=" + std::string(BOUNDARY) +
                                 "\r\nContent-Length: " + std::to_string(before.size() + length + after.size()) + "\r\n\r\n";
        return send(head, before, length, after);
    }

    // Forms that name one file in several spellings of its case: where the card folds case, the
    // first spelling is stored from its part and each later one refused as the same file twice, the
    // reply naming just what the card holds; where it keeps case, each spelling is a file.
    void formsWithSpellingsOfOneName(bool folds) {
        const std::string TWICE = "The form holds this file twice";
        const struct {
            std::vector<std::pair<std::string, std::string>> files;
            std::vector<std::string> foldedOut;  // the names refused where case folds
        } cases[] = {
            {{{"c.txt", "first"}, {"C.TXT", "second"}}, {"C.TXT"}},
            {{{"c.txt", "first"}, {"C.TXT", "second"}, {"C.txt", "third"}}, {"C.TXT", "C.txt"}},
            {{{"c.txt", "first"}, {"d.txt", "other"}, {"c.TXT", "third"}, {"D.txt", "fourth"}}, {"c.TXT", "D.txt"}},
        };
        auto encoded = [](const std::string& path) { return "\"" + vt::percentEncoded(path, "-._") + "\""; };
        int n = 0;
        for (const auto& c : cases) {
            const std::string place = "card/case" + std::to_string(++n), folder = dir.mkdir(place);
            std::vector<std::string> stored, refused;
            std::set<std::string> names;
            for (const auto& file : c.files) {
                const bool out = folds && std::find(c.foldedOut.begin(), c.foldedOut.end(), file.first) != c.foldedOut.end();
                (out ? refused : stored).push_back(encoded(folder + "/" + file.first));
                if (!out) names.insert(file.first);
            }
            std::string destination = stored.size() == 1 ? stored[0] : "[";
            for (size_t i = 0; stored.size() > 1 && i < stored.size(); ++i) destination += (i ? "," : "") + stored[i];
            if (stored.size() > 1) destination += "]";
            const std::string files = "\"size\":\"" + std::to_string(stored.size()) + "\",\"destination\":" + destination;
            std::string want = "{\"status\":\"success\"," + files + "}";
            if (!refused.empty()) {
                want = "{\"status\":\"failure\", \"description\":\"" + TWICE + "\"," + files + ",\"refused\":[";
                for (size_t i = 0; i < refused.size(); ++i)
                    want += std::string(i ? "," : "") + "{\"destination\":" + refused[i] + ",\"description\":\"" + TWICE + "\"}";
                want += "]}";
            }
            const vt::HttpReply reply = vt::uploadFiles(port, folder, c.files);
            EXPECT_EQ(200, reply.status) << folder << "\n" << reply.head;
            EXPECT_EQ(want, reply.body) << folder;
            // The card holds the files the reply names, each with its own first part's bytes.
            EXPECT_EQ(names, vt::namesIn(folder)) << folder;
            for (const auto& file : c.files) {
                if (names.count(file.first) == 0) continue;
                EXPECT_EQ(file.second, dir.readFile(place + "/" + file.first)) << file.first;
            }
        }
    }

    // While a PUT's body waits in the card's buffer, every request that names the buffer (in each
    // of the spellings) or a temporary file of ours is refused as the application's own and
    // changes nothing: the body's files hold what was sent. With `readBack` the body then comes
    // whole and is stored as sent; else the client leaves and its files go.
    void refusedWhileABodyWaits(const std::vector<std::string>& spellings, const std::vector<std::string>& temporaries,
                                bool readBack) {
        ASSERT_TRUE(exists(buffer() + "/.nomedia"));
        dir.writeFile("card/Pictures/beach.jpg", "a picture");
        const std::set<std::string> cardBefore = vt::namesIn(card);
        const unsigned long long LENGTH = 4 * MB;
        const std::string stored = card + "/Movies/inflight.bin";
        const int slow = vt::connectLoopback(port);
        ASSERT_GE(slow, 0);
        std::string sent = "PUT /ws/fcgiphp/julf" + stored + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(LENGTH) + "\r\n\r\n";
        std::string block;
        for (unsigned long long i = 0; i < 2; ++i) {
            fillBlock(&block, i, BLOCK);
            sent += block;
        }
        ASSERT_TRUE(vt::sendAll(slow, sent));
        // lighttpd's body files take a quarter of a mebibyte or a little more each: the first is
        // whole (and closed) once a second is made.
        ASSERT_TRUE(vt::waitUntil([&] { return bodyFilesIn(buffer()).size() >= 2; }, 30.0)) << "the body does not wait on the card";
        std::string body;
        ASSERT_TRUE(vt::waitUntil([&] {
            for (const std::string& name : bodyFilesIn(buffer()))
                if (startsAsABody(buffer() + "/" + name)) body = name;
            return !body.empty();
        }, 30.0)) << "no body file holds the body's start";

        const std::string ops = "/ws/content/fileoperations?operation=";
        const std::string b = std::string("--") + BOUNDARY;
        auto form = [&](const std::string& folder) {
            return b + "\r\nContent-Disposition: form-data; name=\"destination\"\r\n\r\n" + folder + "\r\n" + b +
                   "\r\nContent-Disposition: form-data; name=\"uploadedfile\"; filename=\"in.txt\"\r\n\r\nx\r\n" + b + "--\r\n";
        };
        const std::string formType = std::string("Content-Type: multipart/form-data; boundary=") + BOUNDARY + "\r\n";
        struct Ask {
            std::string what;
            const char* method;
            std::string target;
            std::string body;
            std::string headers;
        };
        std::vector<Ask> asks;
        for (const std::string& spelling : spellings) {
            const std::string c = card + "/" + spelling;
            const std::string e = vt::percentEncoded(c, "-._/");
            asks.push_back({spelling + " listed", "GET", "/ws/content/files" + e + "?searchQuery=" + vt::percentEncoded("filter:any"), "", ""});
            asks.push_back({spelling + " body read", "GET", "/ws/content/files" + e + "/" + body, "", ""});
            asks.push_back({spelling + " body sent", "GET", "/ws/fcgiphp/ws_send_file?file=" + vt::percentEncoded(c + "/" + body), "", ""});
            asks.push_back({spelling + " folder read", "GET", "/ws/fcgiphp/ws_get_dir?base=" + vt::percentEncoded(c), "", ""});
            asks.push_back({spelling + " planted", "PUT", "/ws/fcgiphp/julf" + e + "/planted.txt", "planted", ""});
            // Short enough to stay in lighttpd's memory: its own body files on this card would meet
            // fusefat's cache, which now and then shows lighttpd a file it just wrote cut short.
            asks.push_back({spelling + " body overwritten", "PUT", "/ws/fcgiphp/julf" + e + "/" + body, std::string(32 * 1024, 'i'), ""});
            asks.push_back({spelling + " body removed", "DELETE", "/ws/fcgiphp/julf" + e + "/" + body, "", ""});
            asks.push_back({spelling + " uploaded into", "POST", "/ws/fcgiphp/ws_upload_file", form(c), formType});
            asks.push_back({spelling + " renamed out", "PUT", ops + "rename-file&source=" + vt::percentEncoded(c + "/" + body) +
                                                                 "&destination=" + vt::percentEncoded(card + "/got"), "", ""});
            asks.push_back({spelling + " renamed into", "PUT", ops + "rename-file&source=" + vt::percentEncoded(card + "/Pictures/beach.jpg") +
                                                                  "&destination=" + vt::percentEncoded(c + "/beach.jpg"), "", ""});
            asks.push_back({spelling + " marker removed", "DELETE", ops + "delete-file&path=" + vt::percentEncoded(c + "/.nomedia"), "", ""});
            asks.push_back({spelling + " made", "POST", ops + "create-folder&path=" + vt::percentEncoded(card + "/") + "&folderName=" +
                                                           vt::percentEncoded(spelling), "", ""});
        }
        // A file being written is the phone's too, in any case.
        for (const std::string& name : temporaries)
            asks.push_back({name + " written", "PUT", "/ws/fcgiphp/julf" + card + "/Pictures/" + name, "over", ""});
        for (const Ask& a : asks) {
            const vt::HttpReply reply = vt::httpRequest(port, a.method, a.target, a.body, a.headers);
            EXPECT_EQ(403, reply.status) << a.what << ": " << a.method << " " << a.target << "\n" << reply.head << reply.body;
            EXPECT_EQ(std::string::npos, reply.body.find("lighttpd-upload")) << a.what << "\n" << reply.body;
        }
        // The body's start is as it was sent, its files all there.
        EXPECT_TRUE(startsAsABody(buffer() + "/" + body)) << "a request changed the body being kept";
        EXPECT_TRUE(exists(buffer() + "/.nomedia"));
        EXPECT_EQ(cardBefore, vt::namesIn(card));
        EXPECT_EQ(std::set<std::string>{"beach.jpg"}, vt::namesIn(card + "/Pictures"));

        if (readBack) {
            // The rest of the body comes, and it is stored as it was sent.
            bool whole = true;
            for (unsigned long long at = 2 * BLOCK, i = 2; whole && at < LENGTH; at += BLOCK, ++i) {
                fillBlock(&block, i, BLOCK);
                whole = vt::sendAll(slow, block);
            }
            EXPECT_TRUE(whole);
            const vt::HttpReply reply = vt::readHttpReply(slow);
            EXPECT_EQ(200, reply.status) << reply.head << reply.body;
            EXPECT_TRUE(holdsBlocks(stored, LENGTH)) << "the stored file is not the body sent";
        }
        // Else the client leaves: its body goes, nothing stored.
        ::close(slow);
        EXPECT_TRUE(vt::waitUntil([&] { return bodyFilesIn(buffer()).empty(); }, 30.0)) << vt::namesIn(buffer()).size();
        if (!readBack) {
            EXPECT_FALSE(exists(stored));
        }
        EXPECT_EQ(std::set<std::string>{".nomedia"}, vt::namesIn(buffer()));
        EXPECT_EQ("a picture", dir.readFile("card/Pictures/beach.jpg"));
        EXPECT_FALSE(exists(card + "/got"));
        // The same requests on the card's own names pass: the refusals were the buffer's and ours.
        EXPECT_EQ(200, vt::httpRequest(port, "PUT", "/ws/fcgiphp/julf" + card + "/Pictures/planted.txt", "planted").status);
        EXPECT_EQ(200, vt::httpRequest(port, "PUT", "/ws/fcgiphp/julf" + card + "/Pictures/.tmp-notes", "mine").status);
        EXPECT_EQ((std::set<std::string>{"beach.jpg", "planted.txt", ".tmp-notes"}), vt::namesIn(card + "/Pictures"));
    }

    bool ranOutside = false;
    std::string card;
    std::unique_ptr<vt::SmallFileSystem> dataFs;
    std::unique_ptr<vt::SmallFileSystem> cardFs;
};

// What a killed lighttpd leaves, there before the host starts: body files in the card's buffer and
// in the data folder's tmp/, and a file of someone else's in the buffer.
class UploadBufferAfterAKill : public UploadBuffer {
protected:
    void configure() override {
        UploadBuffer::configure();
        if (HasFatalFailure()) return;
        dir.mkdir("card/" + std::string(BUFFER));
        for (const char* name : {"lighttpd-upload-Ab12Cd", "lighttpd-upload-xyz789"}) {
            dir.writeFile("card/" + std::string(BUFFER) + "/" + name, std::string(100 * 1024, 'b'));
            dir.writeFile("files/tmp/" + std::string(name), "b");
        }
        dir.writeFile("card/" + std::string(BUFFER) + "/kept.txt", "not a body");
    }
};

// A card of its own, too small for the bodies of the test.
class UploadBufferSmallCard : public UploadBuffer {
protected:
    unsigned long long cardBytes() const override { return 8 * MB; }
};

// A folder bound over another while the object lives (a card mounted at a storage root).
class BindMount {
public:
    BindMount(const std::string& from, const std::string& onto) : _onto(onto) {
        if (mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0)
            throw std::runtime_error("cannot bind " + from + " onto " + onto);
    }
    ~BindMount() { umount2(_onto.c_str(), MNT_DETACH); }

private:
    std::string _onto;
};

const unsigned long long FAT_CARD_BYTES = 64 * MB;

// The card is a FAT card there from the start.
class UploadBufferFatCard : public UploadBuffer {
protected:
    std::string cardUnavailable() const override { return vt::FatCard::unavailable(); }
    void mountCard() override { fat.reset(new vt::FatCard(dir.file("card.img"), card, FAT_CARD_BYTES)); }
    void unmountCard() override { fat.reset(); }
    std::unique_ptr<vt::FatCard> fat;
};

// A card mounted at its storage root only after the start: at the start the root is a folder of
// the internal storage itself (as an empty mount point is), and lighttpd's list of folders is
// made then.
class UploadBufferCardMountedLater : public UploadBuffer {
protected:
    void mountCard() override { mountPoint.reset(new BindMount(dir.mkdir("files/mount-point"), card)); }
    void unmountCard() override {
        mounted.reset();
        mountPoint.reset();
    }
    std::unique_ptr<BindMount> mountPoint;
    std::unique_ptr<BindMount> mounted;
};

// The same with an internal storage that has room, a share for bodies of its own.
class UploadBufferCardMountedLaterWithRoom : public UploadBufferCardMountedLater {
protected:
    bool fillInternal() const override { return false; }
    void unmountCard() override {
        cardFs.reset();
        UploadBufferCardMountedLater::unmountCard();
    }
};

TEST_F(UploadBufferCardMountedLater, ItsUploadsWaitOnItAsOnACardThereFromTheStart) {
    if (ranOutside) return;
    ASSERT_FALSE(exists(buffer())) << "a buffer on the internal storage";
    mounted.reset(new BindMount(dir.mkdir("big-card"), card));
    const unsigned long long LENGTH = 200 * MB;
    const Sent sent = put(card + "/Movies/late.bin", LENGTH);
    EXPECT_EQ(200, sent.reply.status) << sent.reply.head << sent.reply.body;
    EXPECT_TRUE(holdsBlocks(card + "/Movies/late.bin", LENGTH));
    EXPECT_GT(sent.cardBodyFiles, 0u) << "the body did not wait on the card";
    EXPECT_LT(sent.internalGrowth, MB);
    EXPECT_EQ(std::set<std::string>(), bodyFilesIn(buffer()));
    EXPECT_EQ(std::set<std::string>(), bodyFilesIn(data + "/tmp"));
    stop();
    EXPECT_FALSE(exists(buffer()));
}

// Large files onto the card through both upload paths while the internal storage has 6 MB left
// (200 MB by julf, 99 MB by ws_upload_file, which takes forms below 100 MiB): each is stored
// whole, its body waited on the card (in the hidden buffer), and the internal storage took none
// of it; no body file is left anywhere afterwards.
TEST_F(UploadBuffer, LargeUploadsToACardPassWhateverInternalRoomIsLeft) {
    if (ranOutside) return;
    ASSERT_LE(freeBytes(data), DATA_LEFT_FREE);
    const struct {
        const char* via;
        unsigned long long length;
        std::function<Sent(unsigned long long)> send;
        std::string stored;
    } cases[] = {
        {"julf", 200 * MB, [&](unsigned long long n) { return put(card + "/Movies/raw.bin", n); }, card + "/Movies/raw.bin"},
        {"ws_upload_file", 99 * MB, [&](unsigned long long n) { return upload(card, "form.bin", n); }, card + "/form.bin"},
    };
    for (const auto& c : cases) {
        const Sent sent = c.send(c.length);
        EXPECT_EQ(200, sent.reply.status) << c.via << "\n" << sent.reply.head << sent.reply.body;
        EXPECT_TRUE(holdsBlocks(c.stored, c.length)) << c.via << "\n" << sent.reply.head << sent.reply.body;
        EXPECT_GT(sent.cardBodyFiles, 0u) << c.via << ": the body did not wait on the card";
        // Logs and the like only: no body.
        EXPECT_LT(sent.internalGrowth, MB) << c.via;
        RecordProperty(std::string(c.via) + "_internal_growth_bytes", std::to_string(sent.internalGrowth));
        printf("%s: %llu MB stored; the internal storage grew by at most %llu bytes meanwhile\n", c.via, c.length / MB,
               sent.internalGrowth);
        EXPECT_EQ(std::set<std::string>(), bodyFilesIn(buffer())) << c.via;
        EXPECT_EQ(std::set<std::string>(), bodyFilesIn(data + "/tmp")) << c.via;
    }
    // A stop takes the card's buffer away.
    ASSERT_TRUE(exists(buffer() + "/.nomedia"));
    stop();
    EXPECT_FALSE(exists(buffer()));
    EXPECT_EQ((std::set<std::string>{"Movies", "form.bin"}), vt::namesIn(card));
}

// Bodies larger than the card and the internal storage's share: julf answers 507 and the upload
// its failure naming nothing stored, over an old file and as a new one; nothing is stored under
// any name, no body file is left, the card's room is as it was. A body that fits is then stored.
TEST_F(UploadBufferSmallCard, ABodyThatFitsNowhereGetsTheFullStorageAnswer) {
    if (ranOutside) return;
    const unsigned long long LENGTH = 20 * MB;
    dir.writeFile("card/kept.bin", "the old file");
    const std::set<std::string> cardBefore = vt::namesIn(card);
    const unsigned long long cardFree = freeBytes(card);
    const struct {
        const char* via;
        std::function<Sent()> send;
    } cases[] = {
        {"julf new", [&] { return put(card + "/Movies/new.bin", LENGTH); }},
        {"julf over", [&] { return put(card + "/kept.bin", LENGTH); }},
        {"ws_upload_file new", [&] { return upload(card, "new.bin", LENGTH); }},
        {"ws_upload_file over", [&] { return upload(card, "kept.bin", LENGTH); }},
    };
    for (const auto& c : cases) {
        const Sent sent = c.send();
        EXPECT_EQ(507, sent.reply.status) << c.via << "\n" << sent.reply.head << sent.reply.body;
        if (std::string(c.via).find("julf") == 0)
            EXPECT_EQ("", sent.reply.body) << c.via;
        else
            EXPECT_EQ(NO_SPACE_UPLOAD, sent.reply.body) << c.via;
        EXPECT_EQ(cardBefore, vt::namesIn(card)) << c.via;
        EXPECT_EQ("the old file", dir.readFile("card/kept.bin")) << c.via;
        EXPECT_EQ(std::set<std::string>{".nomedia"}, vt::namesIn(buffer())) << c.via;
        EXPECT_EQ(std::set<std::string>(), bodyFilesIn(data + "/tmp")) << c.via;
        EXPECT_EQ(cardFree, freeBytes(card)) << c.via;
    }
    // A client that waits to be told to go on is told at once, before it sent any of the body.
    const int waiting = vt::connectLoopback(port);
    ASSERT_GE(waiting, 0);
    ASSERT_TRUE(vt::sendAll(waiting, "PUT /ws/fcgiphp/julf" + card + "/waited.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                     "Expect: 100-continue\r\nContent-Length: " + std::to_string(LENGTH) + "\r\n\r\n"));
    const vt::HttpReply told = vt::readHttpReply(waiting);
    ::close(waiting);
    EXPECT_EQ(507, told.status) << told.head << told.body;
    EXPECT_EQ(cardBefore, vt::namesIn(card));

    // The largest body lighttpd takes (2 GB, MAX_UPLOAD_KB) is refused the same way.
    const vt::HttpReply largest = vt::httpExchange("127.0.0.1", port, "PUT /ws/fcgiphp/julf" + card +
                                                   "/largest.bin HTTP/1.0\r\nContent-Length: 2147483648\r\n\r\n");
    EXPECT_EQ(507, largest.status) << largest.head << largest.body;
    EXPECT_EQ(cardBefore, vt::namesIn(card));

    const Sent fits = put(card + "/kept.bin", 2 * MB);
    EXPECT_EQ(200, fits.reply.status) << fits.reply.head << fits.reply.body;
    EXPECT_TRUE(holdsBlocks(card + "/kept.bin", 2 * MB));
    EXPECT_EQ(std::set<std::string>{".nomedia"}, vt::namesIn(buffer()));
}

// A form without a length (chunked) could take any room: it is refused before any of it is kept
// and nothing is stored. A PUT without a length may have no body at all, so a chunked one is
// taken as before.
TEST_F(UploadBuffer, AFormWithoutALengthIsRefused) {
    if (ranOutside) return;
    const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
    const std::string form = "POST /ws/fcgiphp/ws_upload_file HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                             "Content-Type: multipart/form-data; boundary=" + std::string(BOUNDARY) + "\r\n";
    const vt::HttpReply refused = vt::httpExchange("127.0.0.1", port, form + chunked);
    EXPECT_EQ(411, refused.status) << refused.head << refused.body;
    EXPECT_EQ(std::set<std::string>{BUFFER}, vt::namesIn(card));
    EXPECT_EQ(std::set<std::string>{".nomedia"}, vt::namesIn(buffer()));

    const vt::HttpReply put = vt::httpExchange(
        "127.0.0.1", port, "PUT /ws/fcgiphp/julf" + card + "/chunked.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + chunked);
    EXPECT_EQ(200, put.status) << put.head << put.body;
    EXPECT_EQ("hello", dir.readFile("card/chunked.bin"));
}

// Two bodies that fit the card one at a time and not together: the second, announced while the
// first is still coming, is refused as finding no room, and the first is stored whole; once the
// first file is gone, the second goes.
TEST_F(UploadBufferSmallCard, BodiesAdmittedTogetherNeverShareTheirRoom) {
    if (ranOutside) return;
    const unsigned long long LENGTH = 5 * MB;
    const std::string head = "PUT /ws/fcgiphp/julf" + card + "/first.bin HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: " +
                             std::to_string(LENGTH) + "\r\n\r\n";
    const int first = vt::connectLoopback(port);
    ASSERT_GE(first, 0);
    std::string block;
    fillBlock(&block, 0, BLOCK);
    ASSERT_TRUE(vt::sendAll(first, head + block));
    // lighttpd keeps the first body on the card: it was admitted.
    EXPECT_TRUE(vt::waitUntil([&] { return !bodyFilesIn(buffer()).empty(); }, 20.0));

    const Sent second = put(card + "/second.bin", LENGTH);
    EXPECT_EQ(507, second.reply.status) << second.reply.head << second.reply.body;
    EXPECT_FALSE(exists(card + "/second.bin"));

    bool whole = true;
    for (unsigned long long at = BLOCK, i = 1; whole && at < LENGTH; at += BLOCK, ++i) {
        fillBlock(&block, i, BLOCK);
        whole = vt::sendAll(first, block);
        if (at + BLOCK != LENGTH - BLOCK) continue;
        // The card has less room left than the first was promised: a body that lighttpd keeps
        // in memory takes none of it and is still taken.
        EXPECT_TRUE(vt::waitUntil([&] { return freeBytes(card) < LENGTH; }, 20.0)) << freeBytes(card);
        const vt::HttpReply small = vt::httpRequest(port, "PUT", "/ws/fcgiphp/julf" + card + "/small.txt", std::string(32 * 1024, 's'));
        EXPECT_EQ(200, small.status) << small.head << small.body;
        EXPECT_EQ(std::string(32 * 1024, 's'), dir.readFile("card/small.txt"));
    }
    EXPECT_TRUE(whole);
    const vt::HttpReply stored = vt::readHttpReply(first);
    ::close(first);
    EXPECT_EQ(200, stored.status) << stored.head << stored.body;
    EXPECT_TRUE(holdsBlocks(card + "/first.bin", LENGTH));
    EXPECT_EQ(std::set<std::string>{".nomedia"}, vt::namesIn(buffer()));

    ASSERT_EQ(0, unlink((card + "/first.bin").c_str()));
    ASSERT_EQ(0, unlink((card + "/small.txt").c_str()));
    const Sent again = put(card + "/second.bin", LENGTH);
    EXPECT_EQ(200, again.reply.status) << again.reply.head << again.reply.body;
    EXPECT_TRUE(holdsBlocks(card + "/second.bin", LENGTH));
}

// The card's buffer is in no listing, search or media record, and no client path reaches it: every
// request naming it, or a file in it, is refused as the application's own, and changes nothing.
TEST_F(UploadBuffer, TheBufferIsHiddenAndRefused) {
    if (ranOutside) return;
    ASSERT_TRUE(exists(buffer() + "/.nomedia"));
    dir.writeFile("card/" + std::string(BUFFER) + "/lighttpd-upload-photo.jpg", "a body");
    dir.writeFile("card/Pictures/beach.jpg", "a picture");
    auto get = [&](const std::string& target) { return vt::httpRequest(port, "GET", target); };

    // Listings and searches see the card's own files only.
    for (const std::string& target :
         {"/ws/content/files" + card + "?searchQuery=" + vt::percentEncoded("filter:file-folder"),
          "/ws/content/files" + card + "?searchQuery=" + vt::percentEncoded("filter:file-folder upload"),
          "/ws/content/files" + card + "?searchQuery=" + vt::percentEncoded("filter:any"),
          "/ws/fcgiphp/ws_get_dir?base=" + vt::percentEncoded(card)}) {
        const vt::HttpReply r = get(target);
        EXPECT_EQ(200, r.status) << target << "\n" << r.body;
        EXPECT_EQ(std::string::npos, r.body.find("vorla-upload")) << target << "\n" << r.body;
        EXPECT_EQ(std::string::npos, r.body.find("lighttpd-upload")) << target << "\n" << r.body;
    }
    EXPECT_NE(std::string::npos, get("/ws/content/files" + card + "?searchQuery=" + vt::percentEncoded("filter:any")).body.find("beach.jpg"));
    // The scanner records the card's picture and not the buffer's.
    const std::string noSeeds = dir.mkdir("seeds");
    EXPECT_EQ(0, vt::callStaticInt("com.norvane.vorla.service.content.FakeMediaStore", "seed",
                                   "(Ljava/lang/String;Ljava/lang/String;)I", vt::javaString(noSeeds), vt::javaString(card)));
    EXPECT_EQ(200, vt::httpRequest(port, "POST", "/ws/content/files/").status);
    const std::string photos = get("/ws/content/photos?maxItems=1000").body;
    EXPECT_NE(std::string::npos, photos.find("beach")) << photos;
    EXPECT_EQ(std::string::npos, photos.find("lighttpd-upload")) << photos;

    const std::string inside = buffer() + "/lighttpd-upload-photo.jpg";
    // A link on the card to the buffer, as another application could make one.
    const std::string toBuffer = card + "/toBuffer";
    ASSERT_EQ(0, symlink(buffer().c_str(), toBuffer.c_str()));
    const std::string ops = "/ws/content/fileoperations?operation=";
    const struct {
        const char* method;
        std::string target;
        std::string body;
    } refused[] = {
        {"GET", "/ws/content/files" + vt::percentEncoded(buffer(), "-._/"), ""},
        {"GET", "/ws/content/files" + vt::percentEncoded(inside, "-._/"), ""},
        {"GET", "/ws/content/files" + vt::percentEncoded(card + "/Pictures/../" + BUFFER + "/", "-._/"), ""},
        {"GET", "/ws/content/files" + vt::percentEncoded(toBuffer + "/", "-._/"), ""},
        {"PUT", "/ws/fcgiphp/julf" + vt::percentEncoded(toBuffer + "/new.txt", "-._/"), "new"},
        {"GET", "/ws/fcgiphp/ws_get_dir?base=" + vt::percentEncoded(toBuffer), ""},
        {"PUT", "/ws/content/files" + vt::percentEncoded(inside, "-._/"), ""},
        {"DELETE", "/ws/content/files" + vt::percentEncoded(inside, "-._/"), ""},
        {"GET", "/ws/fcgiphp/ws_get_dir?base=" + vt::percentEncoded(buffer()), ""},
        {"PUT", "/ws/fcgiphp/julf" + vt::percentEncoded(inside, "-._/"), "replaced"},
        {"PUT", "/ws/fcgiphp/julf" + vt::percentEncoded(buffer() + "/new.txt", "-._/"), "new"},
        {"DELETE", "/ws/fcgiphp/julf" + vt::percentEncoded(inside, "-._/"), ""},
        {"DELETE", ops + "delete-file&path=" + vt::percentEncoded(inside), ""},
        {"PUT", ops + "rename-file&source=" + vt::percentEncoded(inside) + "&destination=" + vt::percentEncoded(card + "/got.jpg"), ""},
        {"PUT", ops + "rename-file&source=" + vt::percentEncoded(card + "/Pictures/beach.jpg") + "&destination=" +
                    vt::percentEncoded(buffer() + "/beach.jpg"), ""},
        {"POST", ops + "create-folder&path=" + vt::percentEncoded(buffer() + "/") + "&folderName=in", ""},
        {"POST", ops + "create-folder&path=" + vt::percentEncoded(card + "/") + "&folderName=" + BUFFER, ""},
    };
    for (const auto& r : refused) {
        const vt::HttpReply reply = vt::httpRequest(port, r.method, r.target, r.body);
        EXPECT_EQ(403, reply.status) << r.method << " " << r.target << "\n" << reply.head << reply.body;
    }
    // An upload into it stores nothing: the path check's refusal.
    const std::string b = std::string("--") + BOUNDARY;
    const std::string form = b + "\r\nContent-Disposition: form-data; name=\"destination\"\r\n\r\n" + buffer() + "\r\n" + b +
                             "\r\nContent-Disposition: form-data; name=\"uploadedfile\"; filename=\"in.txt\"\r\n\r\nx\r\n" +
                             b + "--\r\n";
    const vt::HttpReply up = vt::httpRequest(port, "POST", "/ws/fcgiphp/ws_upload_file", form,
                                             std::string("Content-Type: multipart/form-data; boundary=") + BOUNDARY + "\r\n");
    EXPECT_EQ(403, up.status) << up.head << up.body;
    EXPECT_EQ((std::set<std::string>{".nomedia", "lighttpd-upload-photo.jpg"}), vt::namesIn(buffer()));
    EXPECT_EQ("a body", dir.readFile("card/" + std::string(BUFFER) + "/lighttpd-upload-photo.jpg"));
    EXPECT_EQ("a picture", dir.readFile("card/Pictures/beach.jpg"));
    EXPECT_FALSE(exists(card + "/got.jpg"));
}

// The body files a killed lighttpd left, on the card and inside the data folder, are gone once the
// host has started; what is not a body file stays, also at the stop, which removes the bodies.
TEST_F(UploadBufferAfterAKill, AStartRemovesTheBodiesAKilledLighttpdLeft) {
    if (ranOutside) return;
    EXPECT_EQ((std::set<std::string>{".nomedia", "kept.txt"}), vt::namesIn(buffer()));
    EXPECT_EQ(std::set<std::string>(), bodyFilesIn(data + "/tmp"));
    EXPECT_EQ("not a body", dir.readFile("card/" + std::string(BUFFER) + "/kept.txt"));
    // Bodies are kept as before.
    const Sent sent = put(card + "/after.bin", 3 * MB);
    EXPECT_EQ(200, sent.reply.status) << sent.reply.head << sent.reply.body;
    EXPECT_TRUE(holdsBlocks(card + "/after.bin", 3 * MB));
    dir.writeFile("card/" + std::string(BUFFER) + "/lighttpd-upload-atStop", "b");
    stop();
    EXPECT_EQ(std::set<std::string>{"kept.txt"}, vt::namesIn(buffer()));
}


// On a FAT card, which folds case, every other spelling of the buffer's name is refused as the
// exact name is, and so are the phone's temporary names in any case. (fusefat serves stale bytes
// of a file still open for writing, as lighttpd's last body file is while it passes the body on,
// so the body is not read back through it: the client leaves.)
TEST_F(UploadBufferFatCard, EverySpellingOfTheBufferIsRefusedWhileABodyComes) {
    if (ranOutside) return;
    refusedWhileABodyWaits({".VORLA-Upload-Buffer", ".VORLA-UPLOAD-BUFFER", ".Vorla-upload-buffer", BUFFER},
                           {".tmp-1a-2b", ".TMP-1A-2B", ".tmp-1a-m3", ".Tmp-beach.jpg.12.3"}, false);
}

// A form naming one file in other cases of its name on a FAT card: stored once, from its first
// part, the later spellings refused, and the reply names the one file the card holds.
TEST_F(UploadBufferFatCard, OneFileSpeltInSeveralCasesInAFormIsStoredOnceFromItsFirstPart) {
    if (ranOutside) return;
    formsWithSpellingsOfOneName(true);
}

// On a card that keeps case (a tmpfs), the same forms store each spelling as a file of its own.
TEST_F(UploadBufferSmallCard, NamesThatDifferInCaseAreFilesOfTheirOwnOnACardThatKeepsCase) {
    if (ranOutside) return;
    formsWithSpellingsOfOneName(false);
}

// On a card that keeps case, the exact names are refused while a body waits, and the body is then
// stored as it was sent.
TEST_F(UploadBuffer, TheBufferIsRefusedWhileABodyComesAndTheBodyIsStoredAsSent) {
    if (ranOutside) return;
    refusedWhileABodyWaits({BUFFER}, {".tmp-1a-2b", ".tmp-1a-m3", ".tmp-beach.jpg.12.3"}, true);
}

// A card mounted after the start with body files a killed run left in its buffer: once it is first
// seen (the first body for it) they are gone, and the body waits on the card, not in the internal
// storage's share. A body file of this run's there stays until the stop; what is no body file
// stays after it too.
TEST_F(UploadBufferCardMountedLaterWithRoom, ItsLeftoversGoAndItsBufferIsUsedOnceItIsSeen) {
    if (ranOutside) return;
    ASSERT_FALSE(exists(buffer())) << "a buffer on the internal storage";
    cardFs.reset(new vt::SmallFileSystem(card, 64 * MB));
    ASSERT_EQ(0, mkdir(buffer().c_str(), 0700));
    const time_t hourAgo = time(nullptr) - 3600;
    const struct timespec times[2] = {{hourAgo, 0}, {hourAgo, 0}};
    for (const char* name : {"lighttpd-upload-Ab12Cd", "lighttpd-upload-xyz789"}) {
        dir.writeFile("card/" + std::string(BUFFER) + "/" + name, std::string(100 * 1024, 'b'));
        ASSERT_EQ(0, utimensat(AT_FDCWD, (buffer() + "/" + name).c_str(), times, 0));
    }
    dir.writeFile("card/" + std::string(BUFFER) + "/lighttpd-upload-young", "this run's");
    dir.writeFile("card/" + std::string(BUFFER) + "/kept.txt", "not a body");

    const unsigned long long LENGTH = 3 * MB;
    ASSERT_GT(freeBytes(data), 8 * MB + 4 * LENGTH) << "the internal storage has no share for the body";
    const Sent sent = put(card + "/late.bin", LENGTH);
    EXPECT_EQ(200, sent.reply.status) << sent.reply.head << sent.reply.body;
    EXPECT_TRUE(holdsBlocks(card + "/late.bin", LENGTH));
    EXPECT_GT(sent.cardBodyFiles, 0u) << "the body did not wait on the card";
    EXPECT_LT(sent.internalGrowth, MB);
    EXPECT_EQ(std::set<std::string>{"lighttpd-upload-young"}, bodyFilesIn(buffer()));
    EXPECT_EQ("not a body", dir.readFile("card/" + std::string(BUFFER) + "/kept.txt"));
    EXPECT_TRUE(exists(buffer() + "/.nomedia"));
    EXPECT_EQ(std::set<std::string>(), bodyFilesIn(data + "/tmp"));
    stop();
    EXPECT_EQ(std::set<std::string>{"kept.txt"}, vt::namesIn(buffer()));
}

}  // namespace
