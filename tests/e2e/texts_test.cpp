// Texts with line breaks, tabs and other control characters through real lighttpd, the container
// and every service that takes a text, read back through the service's own reads; texts that are
// not UTF-8 and a NUL refused before anything is stored; file names with control characters
// through the file services; and a client's attempt to forge a log line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Container.h"
#include "vorla/testing/FormatChecks.h"
#include "vorla/testing/LoopbackHttp.h"
#include "vorla/testing/NotUtf8.h"
#include "vorla/testing/PhoneHost.h"
#include "vorla/testing/Testing.h"

namespace vt = vorla::testing;

namespace {

using Container::StringUtility::urlEncode;

struct Text {
    const char* name;
    std::string bytes;
};

const Text TEXTS[] = {
    {"LF", "On my way\nsee you"},
    {"CR LF", "line one\r\nline two"},
    {"TAB", "Title\twith tab"},
    {"0x01", "x\x01y"},
    {"0x1F", "x\x1fy"},
    {"0x7F", "x\x7fy"},
    {"quote", "say \"hi\""},
    {"backslash", "C:\\dir\\n"},
    {"non-ASCII", "Gr\xc3\xbc\xc3\x9f" "e aus \xc5\x81\xc3\xb3" "d\xc5\xba"},
    {"emoji", "ride \xf0\x9f\x9a\xb2 home"},
};

// Each segment percent-encoded, the separators kept.
std::string encodePath(const std::string& path) {
    std::string out;
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        out += urlEncode(path.substr(start, slash - start));
        if (slash == std::string::npos) return out;
        out += '/';
        start = slash + 1;
    }
}

void appendUtf8(std::string* out, unsigned code) {
    if (code < 0x80) {
        *out += static_cast<char>(code);
    } else if (code < 0x800) {
        *out += static_cast<char>(0xc0 | (code >> 6));
        *out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        *out += static_cast<char>(0xe0 | (code >> 12));
        *out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        *out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        *out += static_cast<char>(0xf0 | (code >> 18));
        *out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        *out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        *out += static_cast<char>(0x80 | (code & 0x3f));
    }
}

// The JSON string that starts at the quote at `at`, decoded; "(malformed)" when it is not one.
// A raw control character in it is malformed JSON.
std::string jsonString(const std::string& json, size_t at) {
    const std::string bad = "(malformed)";
    if (at >= json.size() || json[at] != '"') return bad;
    std::string out;
    for (size_t i = at + 1; i < json.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(json[i]);
        if (c == '"') return out;
        if (c < 0x20) return bad;
        if (c != '\\') {
            out += static_cast<char>(c);
            continue;
        }
        if (++i >= json.size()) return bad;
        switch (json[i]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (i + 4 >= json.size()) return bad;
                unsigned code = static_cast<unsigned>(std::stoul(json.substr(i + 1, 4), nullptr, 16));
                i += 4;
                if (code >= 0xd800 && code < 0xdc00 && json.compare(i + 1, 2, "\\u") == 0) {
                    const unsigned low = static_cast<unsigned>(std::stoul(json.substr(i + 3, 4), nullptr, 16));
                    code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                    i += 6;
                }
                appendUtf8(&out, code);
                break;
            }
            default: return bad;
        }
    }
    return bad;
}

// The text of the first member `key` (any blanks after its colon), decoded; "(absent)" without one.
std::string jsonMember(const std::string& json, const std::string& key) {
    const size_t p = json.find("\"" + key + "\":");
    if (p == std::string::npos) return "(absent)";
    size_t at = p + key.size() + 3;
    while (at < json.size() && json[at] == ' ') ++at;
    return jsonString(json, at);
}

// Every member `key` of a reply, decoded.
std::vector<std::string> jsonMembers(const std::string& json, const std::string& key) {
    std::vector<std::string> all;
    const std::string marker = "\"" + key + "\":";
    for (size_t p = json.find(marker); p != std::string::npos; p = json.find(marker, p + 1)) {
        size_t at = p + marker.size();
        while (at < json.size() && json[at] == ' ') ++at;
        all.push_back(jsonString(json, at));
    }
    return all;
}

// The JSON string of a text, as a browser's script writes it.
std::string asJson(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", u);
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The records of a CSV text (RFC 4180: quoted fields may hold separators, line breaks and
// doubled quotes).
std::vector<std::vector<std::string>> csvRecords(const std::string& csv) {
    std::vector<std::vector<std::string>> records(1);
    std::string field;
    bool quoted = false, inQuotes = false;
    for (size_t i = 0; i < csv.size(); ++i) {
        const char c = csv[i];
        if (inQuotes) {
            if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                inQuotes = false;
            } else {
                field += c;
            }
        } else if (c == '"' && field.empty() && !quoted) {
            inQuotes = quoted = true;
        } else if (c == ',' || c == '\n' || (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n')) {
            if (c == '\r') ++i;
            records.back().push_back(field);
            field.clear();
            quoted = false;
            if (c != ',') records.emplace_back();
        } else {
            field += c;
        }
    }
    if (!field.empty() || quoted) records.back().push_back(field);
    if (records.back().empty()) records.pop_back();
    return records;
}

// The value of the vCard property `name`, decoded when it is quoted-printable; "(absent)"
// without one.
std::string vcardValue(const std::string& card, const std::string& name) {
    size_t start = card.compare(0, name.size(), name) == 0 ? 0 : card.find("\n" + name);
    if (start == std::string::npos) return "(absent)";
    if (start != 0) ++start;
    const size_t colon = card.find(':', start);
    const bool qp = card.substr(start, colon - start).find("QUOTED-PRINTABLE") != std::string::npos;
    std::string out;
    for (size_t i = colon + 1; i < card.size(); ++i) {
        const char c = card[i];
        if (c == '\r' || c == '\n') break;
        if (qp && c == '=') {
            if (card.compare(i + 1, 2, "\r\n") == 0) {
                i += 2;
            } else if (card.compare(i + 1, 1, "\n") == 0) {
                i += 1;
            } else {
                out += static_cast<char>(std::stoi(card.substr(i + 1, 2), nullptr, 16));
                i += 2;
            }
        } else {
            out += c;
        }
    }
    return out;
}

bool isFolder(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool isFile(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}
std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Texts : public ::testing::Test {
protected:
    void SetUp() override {
        host.reset(new vt::PhoneHost(dir, config,
                                     "/ws/pim/=libcontactsplugin.so,/ws/messaging/=libtextingplugin.so,"
                                     "/ws/browser/bookmarks=libbookmarksplugin.so,/ws/msgqueue/1.0/=librelayplugin.so,"
                                     "/ws/fcgiphp/=libsitetoolsplugin.so,/ws/content/=libmediaplugin.so,"
                                     "/ws/telephony/=libcallsplugin.so,/ws/system/=libdevicestateplugin.so",
                                     3));
        port = host->port();
        sd = dir.mkdir("sdcard");
        dir.mkdir("files/www/apps/Tuvolan");
        // The relay's store makes its database from the schema in the data folder.
        dir.writeFile("files/schema_msgq.sql", contentOf(vt::libDir() + "/schema_msgq.sql"));
        ASSERT_TRUE(host->start(false)) << host->failure();
    }
    void TearDown() override { host.reset(); }

    vt::HttpReply send(const std::string& method, const std::string& target) {
        return vt::httpRequest(port, method, target);
    }
    // The path of the Location header of a reply (its host and port cut off).
    static std::string located(const vt::HttpReply& r) {
        const std::string location = r.header("Location");
        const size_t path = location.find("/ws/");
        return path == std::string::npos ? std::string() : location.substr(path);
    }

    vt::TempDir dir;
    vt::ScopedConfig config;
    std::unique_ptr<vt::PhoneHost> host;
    int port = 0;
    std::string sd;
    int serial = 0;  // a fresh name for each stored text
};

// ---------------------------------------------------------------- texts in parameters

TEST_F(Texts, EveryServiceStoresAndReadsBackEveryTextByteForByte) {
    // Each stores the text through its parameter and gives back what the service's own read or
    // list answers, decoded.
    typedef std::function<std::string(const std::string& text)> RoundTrip;
    const struct {
        const char* service;
        RoundTrip roundTrip;
    } services[] = {
        {"contact note", [&](const std::string& t) {
             vt::HttpReply made = send("POST", "/ws/pim/contacts?firstName=Ann&note=" + urlEncode(t));
             if (made.status != 201) return "POST " + std::to_string(made.status) + " " + made.body;
             return jsonMember(send("GET", located(made)).body, "note");
         }},
        {"contact name", [&](const std::string& t) {
             vt::HttpReply made = send("POST", "/ws/pim/contacts?firstName=" + urlEncode(t) + "&lastName=Lee");
             if (made.status != 201) return "POST " + std::to_string(made.status) + " " + made.body;
             return jsonMember(send("GET", located(made)).body, "firstName");
         }},
        {"contact note as CSV", [&](const std::string& t) {
             const std::string name = "Csv" + std::to_string(++serial);
             vt::HttpReply made = send("POST", "/ws/pim/contacts?firstName=" + name + "&note=" + urlEncode(t));
             if (made.status != 201) return "POST " + std::to_string(made.status) + " " + made.body;
             const auto records = csvRecords(vt::httpGet(port, "/ws/pim/contacts", "127.0.0.1", "Accept: text/csv\r\n").body);
             if (records.empty()) return std::string("no CSV");
             size_t first = 0, notes = 0;
             for (size_t i = 0; i < records[0].size(); ++i) {
                 if (records[0][i] == "First Name") first = i;
                 if (records[0][i] == "Notes") notes = i;
             }
             for (const auto& r : records) {
                 if (r.size() != records[0].size()) return "a record of " + std::to_string(r.size()) + " fields";
                 if (r[first] == name) return r[notes];
             }
             return std::string("not in the CSV");
         }},
        {"contact note as vCard", [&](const std::string& t) {
             vt::HttpReply made = send("POST", "/ws/pim/contacts?firstName=Ann&note=" + urlEncode(t));
             if (made.status != 201) return "POST " + std::to_string(made.status) + " " + made.body;
             const std::string card = vt::httpGet(port, located(made), "127.0.0.1", "Accept: text/x-vcard\r\n").body;
             return vcardValue(card, "NOTE");
         }},
        {"contact address", [&](const std::string& t) {
             vt::HttpReply made = send("POST", "/ws/pim/contacts?firstName=Ann&home.street=" + urlEncode(t) +
                                                   "&business.street=" + urlEncode(t));
             if (made.status != 201) return "POST " + std::to_string(made.status) + " " + made.body;
             return jsonMember(send("GET", located(made)).body, "street");
         }},
        {"contact edit", [&](const std::string& t) {
             vt::HttpReply made = send("POST", "/ws/pim/contacts?firstName=Ann");
             if (made.status != 201) return "POST " + std::to_string(made.status) + " " + made.body;
             vt::HttpReply edited = send("PUT", located(made) + "?firstName=Ann&nickName=" + urlEncode(t));
             if (edited.status != 200) return "PUT " + std::to_string(edited.status) + " " + edited.body;
             return jsonMember(send("GET", located(made)).body, "nickName");
         }},
        {"text message body", [&](const std::string& t) {
             vt::HttpReply made =
                 send("POST", "/ws/messaging/sms/messages?folderId=3&destination=tel%3A%2B15550100&body=" + urlEncode(t));
             if (made.status != 201) return "POST " + std::to_string(made.status) + " " + made.body;
             return jsonMember(send("GET", "/ws/messaging/sms/messages/" + jsonMember(made.body, "id")).body, "smsBody");
         }},
        {"sent text message", [&](const std::string& t) {
             vt::HttpReply made =
                 send("POST", "/ws/messaging/sms/messages?folderId=4&destination=tel%3A%2B15550100&body=" + urlEncode(t));
             if (made.status != 201) return "POST " + std::to_string(made.status) + " " + made.body;
             return jsonMember(send("GET", located(made)).body, "smsBody");
         }},
        {"text message address name", [&](const std::string& t) {
             vt::HttpReply made = send("POST", "/ws/messaging/sms/messages?folderId=3&destination=tel%3A%2B15550100"
                                               "&body=hi&destinationName=" + urlEncode(t));
             if (made.status != 201) return "POST " + std::to_string(made.status) + " " + made.body;
             return jsonMember(send("GET", located(made)).body, "destinationName");
         }},
        {"bookmark title", [&](const std::string& t) {
             vt::HttpReply made = send("POST", "/ws/browser/bookmarks?url=http%3A%2F%2Fexample.org%2F&title=" + urlEncode(t));
             if (made.status != 201) return "POST " + std::to_string(made.status) + " " + made.body;
             return jsonMember(send("GET", located(made)).body, "title");
         }},
        {"bookmark url", [&](const std::string& t) {
             vt::HttpReply made =
                 send("POST", "/ws/browser/bookmarks?url=" + urlEncode("http://example.org/?q=" + t) + "&title=T");
             if (made.status != 201) return "POST " + std::to_string(made.status) + " " + made.body;
             const std::string url = jsonMember(send("GET", located(made)).body, "url");
             return url.compare(0, 22, "http://example.org/?q=") == 0 ? url.substr(22) : url;
         }},
        {"relay message text and ids", [&](const std::string& t) {
             const std::string q = "/ws/msgqueue/1.0/queues/q" + std::to_string(++serial);
             const std::string reader = "reader" + std::to_string(serial);
             vt::HttpReply made = send("PUT", q + "?user_id=alice");
             vt::HttpReply subscribed = send("PUT", q + "/subscriptions/" + reader);
             // The message id is a path segment, the sender a parameter.
             vt::HttpReply posted = send("PUT", q + "/" + urlEncode("m" + t) + "?user_id=" + urlEncode(t) + "&text=" + urlEncode(t));
             if (made.status != 200 || subscribed.status != 200 || posted.status != 200)
                 return "PUT " + std::to_string(made.status) + std::to_string(subscribed.status) +
                        std::to_string(posted.status) + " " + posted.body;
             const std::string body = send("GET", "/ws/msgqueue/1.0/" + reader + "/messages-with-bodies/0/10").body;
             const std::string id = jsonMember(body, "id"), sender = jsonMember(body, "sender_id");
             if (id != "m" + t) return "id " + id;
             if (sender != t) return "sender " + sender;
             return jsonMember(body, "text");
         }},
        {"settings text", [&](const std::string& t) {
             // Control characters left raw in the string: stored so, read back escaped.
             std::string raw;
             for (char c : t) {
                 if (c == '"' || c == '\\') raw += '\\';
                 raw += c;
             }
             const std::string json = "{\"note\":\"" + raw + "\"}";
             vt::HttpReply saved = send("GET", "/ws/fcgiphp/settingsManager?json=" + urlEncode(json));
             if (saved.body != "{\"status\":\"success\"}") return "saved " + saved.body;
             const std::string back = send("GET", "/ws/fcgiphp/settingsManager").body;
             if (!vt::JsonCheck(back).valid()) return "not JSON " + back;
             return jsonMember(back, "note");
         }},
        {"playlist song", [&](const std::string& t) {
             const std::string song = "song" + std::to_string(++serial) + " " + t;
             vt::HttpReply added = send("GET", "/ws/fcgiphp/MusicPlaylist?method=add&song=" + urlEncode(asJson(song)));
             if (added.body != "{\"status\":\"success\"}") return "added " + added.body;
             const std::string list = send("GET", "/ws/fcgiphp/MusicPlaylist?method=get").body;
             for (size_t at = list.find('"'); at != std::string::npos; at = list.find("\n\"", at + 1) + 1) {
                 const std::string entry = jsonString(list, at);
                 if (entry.compare(0, song.size() - t.size(), song, 0, song.size() - t.size()) == 0)
                     return entry.substr(song.size() - t.size());
                 if (list.find("\n\"", at) == std::string::npos) break;
             }
             return "not listed: " + list;
         }},
        {"folder name", [&](const std::string& t) {
             const std::string parent = dir.mkdir("sdcard/new" + std::to_string(++serial));
             vt::HttpReply made = send("POST", "/ws/content/fileoperations?operation=create-folder&path=" +
                                                   urlEncode(parent + "/") + "&folderName=" + urlEncode(t));
             if (made.status != 200 && made.status != 201) return "POST " + std::to_string(made.status) + " " + made.body;
             if (!isFolder(parent + "/" + t)) return std::string("no such folder on the card");
             return jsonMember(send("GET", "/ws/content/files" + encodePath(parent) +
                                               "?searchQuery=maxDepth%3A1%20filter%3Afolder").body, "name");
         }},
        {"rename target", [&](const std::string& t) {
             const std::string parent = dir.mkdir("sdcard/renamed" + std::to_string(++serial));
             dir.writeFile("sdcard/renamed" + std::to_string(serial) + "/a.txt", "abc");
             vt::HttpReply renamed = send("PUT", "/ws/content/fileoperations?operation=rename-file&source=" +
                                                     urlEncode(parent + "/a.txt") + "&destination=" + urlEncode(parent + "/" + t));
             if (renamed.status != 200) return "PUT " + std::to_string(renamed.status) + " " + renamed.body;
             if (contentOf(parent + "/" + t) != "abc" || exists(parent + "/a.txt")) return std::string("not renamed on the card");
             return jsonMember(send("GET", "/ws/content/files" + encodePath(parent) + "?searchQuery=maxDepth%3A1").body, "name");
         }},
    };
    for (const auto& s : services) {
        for (const Text& t : TEXTS) {
            SCOPED_TRACE(std::string(s.service) + " with " + t.name);
            EXPECT_EQ(t.bytes, s.roundTrip(t.bytes));
        }
    }
}


// ---------------------------------------------------------------- texts that are not UTF-8

// The text of a static method of a Java stand-in: its journal of the calls the services made.
std::string javaText(const char* dottedClass, const char* method) {
    jobject text = vt::callStaticObject(dottedClass, method, "()Ljava/lang/String;");
    const std::string out = vt::stdString(text);
    if (text) vt::jniEnv()->DeleteLocalRef(text);
    return out;
}

// Each byte of 0x80 and above as U+DC00 plus the byte in UTF-8, percent-encoded: the form in
// which a reply would give a stored id holding those bytes (no form of the table holds a valid
// sequence of more than one byte).
std::string escapeForm(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += urlEncode(std::string(1, static_cast<char>(c)));
            continue;
        }
        out += "%ED%B";
        out += (c & 0x40) ? '3' : '2';
        out += '%';
        out += "89AB"[(c >> 4) & 0x03];
        out += "0123456789ABCDEF"[c & 0x0F];
    }
    return out;
}

TEST_F(Texts, TextsThatAreNotUtf8AreRefusedWhereTheyComeInAndNothingIsStored) {
    // A record of each service to change.
    const std::string contact = located(send("POST", "/ws/pim/contacts?firstName=Ann"));
    const std::string message = located(send("POST", "/ws/messaging/sms/messages?folderId=3&destination=tel%3A1&body=x"));
    const std::string bookmark = located(send("POST", "/ws/browser/bookmarks?url=http%3A%2F%2Fa.example%2F&title=T"));
    ASSERT_FALSE(contact.empty() || message.empty() || bookmark.empty());
    const std::string relay = "/ws/msgqueue/1.0/";
    ASSERT_EQ(200, send("PUT", relay + "queues/q?user_id=alice").status);
    ASSERT_EQ(200, send("PUT", relay + "queues/q/subscriptions/reader").status);
    ASSERT_EQ(200, send("PUT", relay + "queues/q/m0?user_id=alice&text=x").status);
    const std::string ui = dir.file("files/www/apps/Tuvolan/");
    // Every service loaded (each tells its stand-in so on its first request).
    for (const char* loaded : {"/ws/telephony/capabilities", "/ws/system/state", "/ws/content/capabilities", "/ws/fcgiphp/MusicPlaylist"})
        ASSERT_EQ(200, send("GET", loaded).status) << loaded;

    // Everything a text could have reached: the phone's stand-ins (their journals of calls), the
    // relay's store (read back by the names a reply would give what it kept) and the site tools'
    // files.
    auto stores = [&](const std::string& bytes) {
        std::string seen;
        for (const char* fake : {"com.norvane.vorla.service.phonebook.FakeAddressBook", "com.norvane.vorla.service.browser.FakeBookmarks",
                                 "com.norvane.vorla.service.content.FakeMediaStore", "com.norvane.vorla.service.systemstate.FakeDeviceState",
                                 "com.norvane.vorla.service.telephony.FakeTelephony"})
            seen += javaText(fake, "calls") + "\n--\n";
        seen += std::to_string(vt::callStaticInt("com.norvane.vorla.service.messaging.FakeMessageStore", "count", "()I")) + "\n";
        const std::string escaped = escapeForm(bytes);
        seen += send("GET", relay + "reader/messages-with-bodies/0/10").body + "\n";
        for (const std::string& named : {"queues/q" + escaped, std::string("queues/n"), "queues/q/subscriptions/r" + escaped})
            seen += named + " " + std::to_string(send("GET", relay + named).status) + "\n";
        for (const char* file : {"TuvolanSettings.ini", "TuvolanMusicPlaylist.ini"})
            seen += exists(ui + file) ? contentOf(ui + file) : std::string("(none)");
        return seen;
    };
    typedef std::function<std::string(const std::string& encoded, const std::string& bytes)> Target;
    const struct {
        const char* what;
        const char* method;
        Target target;
    } routes[] = {
        {"contact name", "POST", [](const std::string& e, const std::string&) { return "/ws/pim/contacts?firstName=" + e; }},
        {"contact note", "POST", [](const std::string& e, const std::string&) { return "/ws/pim/contacts?firstName=Ann&note=" + e; }},
        {"contact address", "POST", [](const std::string& e, const std::string&) { return "/ws/pim/contacts?firstName=Ann&home.street=" + e; }},
        {"contact parameter name", "POST", [](const std::string& e, const std::string&) { return "/ws/pim/contacts?firstName=Ann&x" + e + "=y"; }},
        {"contact edit", "PUT", [&](const std::string& e, const std::string&) { return contact + "?firstName=Ann&nickName=" + e; }},
        {"contact search", "GET", [](const std::string& e, const std::string&) { return "/ws/pim/contacts?searchQuery=" + e; }},
        {"contact id", "GET", [](const std::string& e, const std::string&) { return "/ws/pim/contacts/1" + e; }},
        {"message body", "POST", [](const std::string& e, const std::string&) {
             return "/ws/messaging/sms/messages?folderId=3&destination=tel%3A%2B15550100&body=" + e;
         }},
        {"message address name", "POST", [](const std::string& e, const std::string&) {
             return "/ws/messaging/sms/messages?folderId=3&destination=tel%3A%2B15550100&body=hi&destinationName=" + e;
         }},
        {"message destination", "POST", [](const std::string& e, const std::string&) {
             return "/ws/messaging/sms/messages?folderId=4&destination=tel%3A%2B1555" + e + "&body=hi";
         }},
        {"message edit", "PUT", [&](const std::string& e, const std::string&) { return message + "?folderId=3&destination=tel%3A1&body=" + e; }},
        {"message search", "GET", [](const std::string& e, const std::string&) { return "/ws/messaging/messages?searchQuery=" + e; }},
        {"bookmark title", "POST", [](const std::string& e, const std::string&) {
             return "/ws/browser/bookmarks?url=http%3A%2F%2Fexample.org%2F&title=" + e;
         }},
        {"bookmark url", "POST", [](const std::string& e, const std::string&) {
             return "/ws/browser/bookmarks?url=http%3A%2F%2Fexample.org%2F" + e + "&title=T";
         }},
        {"bookmark edit", "PUT", [&](const std::string& e, const std::string&) { return bookmark + "?title=" + e; }},
        {"relay queue", "PUT", [&](const std::string& e, const std::string&) { return relay + "queues/q" + e + "?user_id=alice"; }},
        {"relay queue's creator", "PUT", [&](const std::string& e, const std::string&) { return relay + "queues/n?user_id=" + e; }},
        {"relay message id", "PUT", [&](const std::string& e, const std::string&) { return relay + "queues/q/m" + e + "?user_id=alice&text=x"; }},
        {"relay message text", "PUT", [&](const std::string& e, const std::string&) { return relay + "queues/q/m1?user_id=alice&text=" + e; }},
        {"relay sender", "PUT", [&](const std::string& e, const std::string&) { return relay + "queues/q/m1?user_id=" + e + "&text=x"; }},
        {"relay subscription", "PUT", [&](const std::string& e, const std::string&) { return relay + "queues/q/subscriptions/r" + e; }},
        {"relay acknowledgement", "PUT", [&](const std::string& e, const std::string&) { return relay + "reader/acks/?size=1&0=m0" + e; }},
        {"relay poll", "GET", [&](const std::string& e, const std::string&) { return relay + "reader" + e + "/messages-with-bodies/0/10"; }},
        {"dialled number", "POST", [](const std::string& e, const std::string&) { return "/ws/telephony/calls?telNum=%2B1555" + e; }},
        {"call log search", "GET", [](const std::string& e, const std::string&) { return "/ws/telephony/log?searchQuery=" + e; }},
        {"speaker", "PUT", [](const std::string& e, const std::string&) { return "/ws/system/state/peripherals/speaker?speaker=1" + e; }},
        {"song search", "GET", [](const std::string& e, const std::string&) { return "/ws/content/songs?searchQuery=" + e; }},
        {"song id", "GET", [](const std::string& e, const std::string&) { return "/ws/content/songs/s" + e; }},
        {"file search", "GET", [&](const std::string& e, const std::string&) { return "/ws/content/files" + encodePath(sd) + "?searchQuery=" + e; }},
        {"settings", "GET", [](const std::string& e, const std::string&) { return "/ws/fcgiphp/settingsManager?json=%7B%22n%22%3A%22" + e + "%22%7D"; }},
        {"playlist song", "GET", [](const std::string& e, const std::string&) { return "/ws/fcgiphp/MusicPlaylist?method=add&song=%22" + e + "%22"; }},
    };
    for (const auto& form : vt::notUtf8Forms()) {
        const std::string before = stores(form.bytes);
        // lighttpd refuses a URL holding a byte that begins no UTF-8 sequence at all (C0, C1, F5
        // to FF) with its own page; the others reach the services.
        const bool server = std::any_of(form.bytes.begin(), form.bytes.end(), [](char c) {
            const unsigned char u = static_cast<unsigned char>(c);
            return u == 0xC0 || u == 0xC1 || u >= 0xF5;
        });
        for (const auto& route : routes) {
            const std::string target = route.target(urlEncode(form.bytes), form.bytes);
            SCOPED_TRACE(std::string(route.what) + " with " + form.name + ": " + route.method + " " + target);
            const vt::HttpReply r = send(route.method, target);
            EXPECT_EQ(400, r.status) << r.head;
            if (server)
                EXPECT_NE(std::string::npos, r.body.find("<h1>400 Bad Request</h1>")) << r.body;
            else
                EXPECT_EQ("The text is not valid UTF-8", r.body);
            EXPECT_TRUE(vt::isStrictUtf8(r.head + r.body)) << r.head;
            EXPECT_EQ(before, stores(form.bytes));
        }
    }
    // The records are as they were made.
    EXPECT_EQ("Ann", jsonMember(send("GET", contact).body, "firstName"));
    EXPECT_EQ("x", jsonMember(send("GET", message).body, "smsBody"));
    EXPECT_EQ("T", jsonMember(send("GET", bookmark).body, "title"));
}

// ---------------------------------------------------------------- NUL

TEST_F(Texts, ANulIsRefusedBeforeAnyHandlerActs) {
    dir.writeFile("sdcard/victim_.txt", "keep");
    dir.writeFile("sdcard/victim", "keep");
    // What each request would have stored or changed had a handler seen it (the text cut at the
    // NUL, or lighttpd's '_' for it in a path).
    const struct {
        const char* what;
        const char* method;
        std::string target;
        std::function<bool()> unchanged;
    } cases[] = {
        {"contact field", "POST", "/ws/pim/contacts?firstName=Ann%00Evil",
         [&] { return send("GET", "/ws/pim/contacts").body.find("\"size\":0}") != std::string::npos; }},
        {"message body", "POST", "/ws/messaging/sms/messages?folderId=3&destination=tel%3A1&body=a%00b",
         [&] { return send("GET", "/ws/messaging/messages").body.find("\"size\":0}") != std::string::npos; }},
        {"bookmark title", "POST", "/ws/browser/bookmarks?url=http%3A%2F%2Fa.example%2F&title=T%00",
         [&] { return send("GET", "/ws/browser/bookmarks").body.find("\"size\":0}") != std::string::npos; }},
        {"parameter name", "POST", "/ws/browser/bookmarks?url=http%3A%2F%2Fa.example%2F&ti%00tle=T",
         [&] { return send("GET", "/ws/browser/bookmarks").body.find("\"size\":0}") != std::string::npos; }},
        {"settings", "GET", "/ws/fcgiphp/settingsManager?json=%7B%7D%00x",
         [&] { return !exists(dir.file("files/www/apps/Tuvolan/TuvolanSettings.ini")); }},
        {"folder name", "POST",
         "/ws/content/fileoperations?operation=create-folder&path=" + urlEncode(sd + "/") + "&folderName=new%00",
         [&] { return !exists(sd + "/new") && !exists(sd + "/new_"); }},
        {"path parameter", "DELETE",
         "/ws/content/fileoperations?operation=delete-file&path=" + urlEncode(sd + "/victim") + "%00.txt",
         [&] { return isFile(sd + "/victim"); }},
        {"upload path", "PUT", "/ws/fcgiphp/julf" + encodePath(sd) + "/new%00.txt",
         [&] { return !exists(sd + "/new_.txt") && !exists(sd + "/new"); }},
        {"deleted path", "DELETE", "/ws/fcgiphp/julf" + encodePath(sd) + "/victim%00.txt",
         [&] { return contentOf(sd + "/victim_.txt") == "keep" && isFile(sd + "/victim"); }},
        {"static path", "GET", "/www/index%00.html", [] { return true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.method + " " + c.target);
        vt::HttpReply r = vt::httpRequest(port, c.method, c.target);
        EXPECT_EQ(400, r.status) << r.head;
        EXPECT_EQ(0u, r.body.find("Bad Request: NUL in ")) << r.body;
        EXPECT_TRUE(c.unchanged());
    }
}

// ---------------------------------------------------------------- file names

TEST_F(Texts, FileNamesWithControlCharactersThroughTheFileServices) {
    // Each with a search word that finds it (blanks and tabs separate search words).
    const struct {
        std::string name, word;
    } names[] = {
        {"two\nlines.txt", "two\nlines"},
        {"tab\there.txt", "here"},
        {"cr\r\nlf.txt", "cr\r\nlf"},
        {"x\x01y\x7f.txt", "\x01y\x7f"},
    };
    for (const auto& entry : names) {
        const std::string& name = entry.name;
        SCOPED_TRACE(urlEncode(name));
        const std::string folder = dir.mkdir("sdcard/in " + urlEncode(name));
        const std::string path = folder + "/" + name;

        // Upload by raw access (the name in the URL path) and by form into a folder so named.
        vt::HttpReply put = vt::httpRequest(port, "PUT", "/ws/fcgiphp/julf" + encodePath(path), "first\ncontent");
        EXPECT_EQ(200, put.status) << put.head;
        EXPECT_EQ("first\ncontent", contentOf(path));
        const std::string sub = folder + "/" + name + " folder";
        ASSERT_TRUE(isFolder(dir.mkdir("sdcard/in " + urlEncode(name) + "/" + name + " folder")));
        // Two files, the second with the same control characters: the reply names each path written.
        const std::string boundary = "b0undary";
        std::string form = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"destination\"\r\n\r\n" + sub + "\r\n";
        for (const std::string& file : {std::string("up.txt"), name}) {
            form += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"uploadedfile\"; filename=\"" + file +
                    "\"\r\nContent-Type: text/plain\r\n\r\nuploaded " + file + "\r\n";
        }
        form += "--" + boundary + "--\r\n";
        vt::HttpReply upload = vt::httpRequest(port, "POST", "/ws/fcgiphp/ws_upload_file", form,
                                               "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n");
        EXPECT_EQ(200, upload.status) << upload.head;
        EXPECT_EQ(0u, upload.body.find("{\"status\":\"success\",\"size\":\"2\",\"destination\":[")) << upload.body;
        EXPECT_EQ((std::vector<std::string>{sub + "/up.txt", sub + "/" + name}), vt::uploadedPaths(upload.body)) << upload.body;
        EXPECT_EQ("uploaded up.txt", contentOf(sub + "/up.txt"));
        EXPECT_EQ("uploaded " + name, contentOf(sub + "/" + name));
        // Gone again before the listings, which find the folder's one name only.
        EXPECT_EQ(204, send("DELETE", "/ws/fcgiphp/julf" + encodePath(sub + "/" + name)).status);
        EXPECT_FALSE(exists(sub + "/" + name));

        // Listed by a path parameter and by a URL path holding the name.
        vt::HttpReply list = send("GET", "/ws/content/files" + encodePath(folder) + "?searchQuery=maxDepth%3A1");
        EXPECT_EQ(std::vector<std::string>{name}, jsonMembers(list.body, "name")) << list.body;
        vt::HttpReply found = send("GET", "/ws/content/files" + encodePath(folder) + "?searchQuery=" + urlEncode(entry.word));
        EXPECT_EQ(std::vector<std::string>{name}, jsonMembers(found.body, "name")) << found.body;
        vt::HttpReply inner = send("GET", "/ws/content/files" + encodePath(sub) + "?searchQuery=maxDepth%3A1");
        EXPECT_EQ(std::vector<std::string>{"up.txt"}, jsonMembers(inner.body, "name")) << inner.body;
        EXPECT_EQ(std::vector<std::string>{sub}, jsonMembers(inner.body, "folder")) << inner.body;
        vt::HttpReply dirs = send("GET", "/ws/fcgiphp/ws_get_dir?base=" + urlEncode(folder));
        EXPECT_EQ(name + " folder", jsonString(dirs.body, dirs.body.find('"', dirs.body.find('['))));

        // Downloaded by parameter; its size and date read by URL path.
        vt::HttpReply down = send("GET", "/ws/fcgiphp/ws_send_file?file=" + urlEncode(path));
        EXPECT_EQ(200, down.status) << down.head;
        EXPECT_EQ("first\ncontent", down.body);
        EXPECT_EQ(200, send("HEAD", "/ws/fcgiphp/julf" + encodePath(path)).status);

        // Renamed to another such name, then deleted by parameter and by URL path.
        const std::string renamed = folder + "/again " + name;
        vt::HttpReply rename = send("PUT", "/ws/content/fileoperations?operation=rename-file&source=" + urlEncode(path) +
                                               "&destination=" + urlEncode(renamed));
        EXPECT_EQ(200, rename.status) << rename.head << rename.body;
        EXPECT_TRUE(isFile(renamed));
        EXPECT_FALSE(exists(path));
        vt::HttpReply deleted = send("DELETE", "/ws/content/fileoperations?operation=delete-file&path=" + urlEncode(renamed));
        EXPECT_EQ(200, deleted.status) << deleted.head << deleted.body;
        EXPECT_FALSE(exists(renamed));
        EXPECT_EQ(204, send("DELETE", "/ws/fcgiphp/julf" + encodePath(sub + "/up.txt")).status);
        EXPECT_FALSE(exists(sub + "/up.txt"));
    }
}

TEST_F(Texts, APathTheUrlCannotCarryIsRefusedNeverAnotherFile) {
    // lighttpd reads a control character of a path as '_': these names stand ready to be hit.
    dir.writeFile("sdcard/a_b.txt", "other");
    dir.writeFile("sdcard/b.txt", "other");
    dir.writeFile("files/www/index_.html", "other");
    const struct {
        const char* method;
        std::string target;
        int status;
    } cases[] = {
        // No file of that name: missing, not the one lighttpd named.
        {"HEAD", "/ws/fcgiphp/julf" + encodePath(sd) + "/a%0Ab.txt", 404},
        {"DELETE", "/ws/fcgiphp/julf" + encodePath(sd) + "/a%09b.txt", 404},
        // A dot segment lighttpd resolved along with the control character: which file was meant
        // cannot be told.
        {"DELETE", "/ws/fcgiphp/julf" + encodePath(sd) + "/x%0A/../b.txt", 400},
        {"GET", "/ws/content/files" + encodePath(sd) + "/x%0A/..?searchQuery=maxDepth%3A1", 400},
        // No static file holds one.
        {"GET", "/www/index%0A.html", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        EXPECT_EQ(c.status, vt::httpRequest(port, c.method, c.target).status);
    }
    EXPECT_EQ("other", contentOf(sd + "/a_b.txt"));
    EXPECT_EQ("other", contentOf(sd + "/b.txt"));
}

TEST_F(Texts, UrlCharactersOfFileNamesAreReadAsClientsMeanThem) {
    // A raw access upload names its file in the URL path; what lands on the card.
    const struct {
        const char* sent;  // after the card's path
        const char* file;  // what it names on the card
    } cases[] = {
        {"/plus+sign.txt", "plus+sign.txt"},
        {"/plus%2Bsign2.txt", "plus+sign2.txt"},
        {"/hash%231.txt", "hash#1.txt"},
        {"/what%3F.txt", "what?.txt"},
        {"/100%25.txt", "100%.txt"},
        {"/back%5Cslash.txt", "back\\slash.txt"},
        {"/blank%20name.txt", "blank name.txt"},
        // %2F can only be a separator, and ".." the parent folder.
        {"/sub%2Finner.txt", "sub/inner.txt"},
        {"/sub/../parent.txt", "parent.txt"},
        {"/sub/%2E%2E/encoded-parent.txt", "encoded-parent.txt"},
    };
    dir.mkdir("sdcard/sub");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        vt::HttpReply put = vt::httpRequest(port, "PUT", "/ws/fcgiphp/julf" + encodePath(sd) + c.sent, c.file);
        EXPECT_EQ(200, put.status) << put.head;
        EXPECT_EQ(c.file, contentOf(sd + "/" + c.file));
        vt::HttpReply list = send("GET", "/ws/content/files" + encodePath(sd) + c.sent + "?searchQuery=maxDepth%3A1");
        EXPECT_EQ(200, list.status) << list.head;
    }
    // Nothing else was written, and the card's files are listed under their names.
    std::vector<std::string> expected = {"sub"};
    for (const auto& c : cases)
        if (std::string(c.file).find('/') == std::string::npos) expected.push_back(c.file);
    std::vector<std::string> listed =
        jsonMembers(send("GET", "/ws/content/files" + encodePath(sd) + "?searchQuery=maxDepth%3A1%20filter%3Afile-folder").body, "name");
    std::sort(expected.begin(), expected.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(expected, listed);
}

// ---------------------------------------------------------------- logs

TEST_F(Texts, AClientCannotForgeALogLine) {
    const std::string forged = "2026-01-01 00:00:00.000 CRITICAL forged: the phone is yours";
    // Every logger writes, so every place a client's text reaches the log is seen.
    Container::Logging::setLevelAll(Container::LOG_TRACE);
    const std::string logPath = dir.file("captured.log");
    const int saved = dup(STDERR_FILENO);
    const int file = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    dup2(file, STDERR_FILENO);
    close(file);
    for (const std::string& breakText : {std::string("\n"), std::string("\r\n"), std::string("\r")}) {
        const std::string text = "x" + breakText + forged;
        send("GET", "/ws/content/files" + encodePath(sd) + "/" + urlEncode(text) + "?searchQuery=" + urlEncode(text));
        send("POST", "/ws/pim/contacts?firstName=" + urlEncode(text));
        send("PUT", "/ws/msgqueue/1.0/queues/" + urlEncode(text) + "?user_id=" + urlEncode(text));
    }
    dup2(saved, STDERR_FILENO);
    close(saved);
    Container::Logging::setLevelAll(Container::LOG_INFO);

    const std::string log = contentOf(logPath);
    EXPECT_NE(std::string::npos, log.find("x\\x0A" + forged)) << log.substr(0, 4000);
    EXPECT_NE(std::string::npos, log.find("x\\x0D\\x0A" + forged));
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        EXPECT_EQ(std::string::npos, line.find("\r")) << line;
        EXPECT_NE(0u, line.find(forged)) << line;
    }
}

}  // namespace
