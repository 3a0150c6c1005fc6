#include "LighttpdConfig.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "HttpHost.h"
#include "LighttpdConfTemplate.h"
#include "UploadBuffers.h"

namespace Container {

namespace {

Logger* logger() {
    static Logger* l = Logger::logger("HttpHost");
    return l;
}

std::string envOr(const char* name, const std::string& fallback) {
    const char* v = getenv(name);
    return v && *v ? std::string(v) : fallback;
}

std::string quotedList(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        if (item.empty()) continue;
        if (!out.empty()) out += ", ";
        out += "\"" + item + "\"";
    }
    return out;
}

// Adds the folder as written and, when it differs, as resolved: lighttpd compares x-sendfile
// paths with its roots as text, and the container may name a file by its resolved path.
void addFolder(std::vector<std::string>* roots, const std::string& folder) {
    roots->push_back(folder);
    char* real = realpath(folder.c_str(), nullptr);
    if (real == nullptr) return;
    if (folder != real) roots->push_back(real);
    free(real);
}

// A folder goes into the configuration as a quoted string, so one that is not an absolute path or
// holds a quote, a backslash or a control character is left out rather than allowed to change the
// configuration.
bool isPlainPath(const std::string& path) {
    bool plain = !path.empty() && path[0] == '/';
    for (unsigned char c : path) plain = plain && c >= 0x20 && c != 0x7f && c != '"' && c != '\\';
    return plain;
}

// The storage roots lighttpd may send files from.
std::vector<std::string> sendfileRoots(const std::vector<std::string>& setting) {
    std::vector<std::string> roots;
    for (const std::string& root : setting) {
        if (!isPlainPath(root)) {
            logger()->warning("Storage root left out of lighttpd's configuration: %s", root.c_str());
            continue;
        }
        addFolder(&roots, root);
    }
    return roots;
}

// lighttpd's listen queue: a burst of clients waits there instead of being refused.
const int LISTEN_BACKLOG = 1024;
// Open files lighttpd asks for: three per client (its connection, one to the container, a file).
const rlim_t WANTED_OPEN_FILES = 8192;

// What lighttpd can get of WANTED_OPEN_FILES: it cannot go past the hard limit it inherits.
int maxOpenFiles() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= WANTED_OPEN_FILES) return static_cast<int>(WANTED_OPEN_FILES);
    return static_cast<int>(limit.rlim_max);
}

// lighttpd's worker processes: SERVER_MAX_WORKER, by default a quarter of the cores (at most 4), so
// that one process does not limit the service where the machine has cores to spare; 1 keeps a
// single process.
int lighttpdWorkers() {
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    int fitted = cores >= 8 ? static_cast<int>(cores / 4) : 1;
    if (fitted > 4) fitted = 4;
    int workers = RuntimeConfig::instance()->readInt("SERVER_MAX_WORKER", fitted);
    if (workers < 1 || workers > 64) {
        logger()->warning("SERVER_MAX_WORKER %d is out of range 1..64: using %d", workers, fitted);
        workers = fitted;
    }
    return workers;
}

const char* const WEB_UI_COOKIE_FILE = "/web-ui-cookie";
const size_t COOKIE_BYTES = 16;
// What a client is told when lighttpd cannot keep or pass on its body: no room left for it, or a
// card holding part of it was taken away; lighttpd answers alike when the container has stopped.
const char* const BODY_NO_ROOM = "No space left on the phone's storage for the body, or the service stopped";
const char* const BODY_STORAGE_GONE = "The storage holding the body went away, or the service stopped";

bool isCookieValue(const std::string& text) {
    return text.size() == 2 * COOKIE_BYTES && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string randomCookieValue() {
    unsigned char bytes[COOKIE_BYTES];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) raiseError("No random bytes for the web UI's cookie: errno %d", errno);
        got += static_cast<size_t>(n);
    }
    static const char* const HEX = "0123456789abcdef";
    std::string value;
    for (unsigned char b : bytes) {
        value += HEX[b >> 4];
        value += HEX[b & 0xf];
    }
    return value;
}

// lighttpd's pages for the errors it answers itself, where a service's words are due.
std::string writeErrorPages(const std::string& tmp) {
    const std::string folder = tmp + "/error-pages";
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        logger()->warning("Could not make %s: errno %d", folder.c_str(), errno);
    }
    const std::string bound = std::to_string(CommonPlugin::BODY_IN_MEMORY_BYTES / 1024);
    if (!Filesystem::writeFileAtomically(folder + "/unannounced-413.html",
                                         "A body without its length (Content-Length) may not pass " + bound + " kB\n")) {
        logger()->warning("Could not write the error pages in %s", folder.c_str());
    }
    // A body's files failing under a service: no room left for them (500), or the storage holding
    // part of them gone (503).
    if (!Filesystem::writeFileAtomically(folder + "/body-500.html", std::string(BODY_NO_ROOM) + "\n") ||
        !Filesystem::writeFileAtomically(folder + "/body-503.html", std::string(BODY_STORAGE_GONE) + "\n")) {
        logger()->warning("Could not write the error pages in %s", folder.c_str());
    }
    return folder;
}

// Seconds lighttpd waits on a client that stops sending its request: SERVER_READ_IDLE.
int readIdleSeconds() {
    const int fallback = 60;
    const int seconds = RuntimeConfig::instance()->readInt("SERVER_READ_IDLE", fallback);
    if (seconds < 1 || seconds > 3600) {
        logger()->warning("SERVER_READ_IDLE %d is out of range 1..3600: using %d", seconds, fallback);
        return fallback;
    }
    return seconds;
}

}  // namespace

std::string webUiCookie(const std::string& dataFolder, const std::string& port) {
    const std::string path = dataFolder + WEB_UI_COOKIE_FILE;
    std::string value;
    if (Filesystem::readFile(path, &value)) {
        while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    }
    if (!isCookieValue(value)) {
        value = randomCookieValue();
        if (!Filesystem::writeFileAtomically(path, value + "\n") || chmod(path.c_str(), 0600) != 0)
            logger()->warning("Could not write %s: the web UI's cookie changes at the next start", path.c_str());
    }
    return "vorla_ui_" + std::to_string(atoi(port.c_str())) + "=" + value;
}

int removeLeftBodyFiles(const std::string& uploadFolder) { return CommonPlugin::removeBodyFiles(uploadFolder, true); }

// Bodies go to the cards first, the roomiest first, and to the internal folder last: lighttpd
// moves on to the next folder when one is full.
std::vector<std::string> uploadFolders(const std::string& internal) {
    std::vector<std::string> folders;
    for (const std::string& card : CommonPlugin::prepareCardBufferFolders(internal)) {
        if (!isPlainPath(card)) {
            logger()->warning("Upload buffer left out of lighttpd's configuration: %s", card.c_str());
            continue;
        }
        const int left = CommonPlugin::removeBodyFiles(card);
        if (left > 0) logger()->info("Removed %d body files an earlier lighttpd left in %s", left, card.c_str());
        folders.push_back(card);
    }
    folders.push_back(internal);
    return folders;
}

std::string lighttpdErrorLog() { return envOr("VORLA_LOG", HttpHostPaths::tmpFolder()) + "/lighttpd-error.log"; }

void removeBodyBuffers() {
    const std::string tmp = envOr("VORLA_TMP", HttpHostPaths::tmpFolder());
    for (const std::string& card : CommonPlugin::cardBufferFolders(tmp)) CommonPlugin::removeCardBufferFolder(card);
    const int left = removeLeftBodyFiles(tmp);
    if (left > 0) logger()->info("Removed %d body files lighttpd left in %s", left, tmp.c_str());
}

std::string writeLighttpdConf(const std::string& port, int gracePeriod) {
    std::string text;
    const std::string custom = HttpHostPaths::dataFolder() + "/lighttpd.conf.in";
    if (!Filesystem::readFile(custom, &text)) text = LIGHTTPD_CONF_TEMPLATE;
    SharedPtr<RuntimeConfig> config = RuntimeConfig::instance();
    const std::string www = envOr("VORLA_WWW", HttpHostPaths::dataFolder());
    const std::string tmp = envOr("VORLA_TMP", HttpHostPaths::tmpFolder());
    std::vector<std::string> roots = sendfileRoots(config->storageRoots());
    addFolder(&roots, www + "/www");
    // Bodies of the last run's clients, when its lighttpd was killed, would stay there for good.
    const int left = removeLeftBodyFiles(tmp);
    if (left > 0) logger()->info("Removed %d body files an earlier lighttpd left in %s", left, tmp.c_str());
    // Static paths outside the web UI's folder are looked up here and never found.
    const std::string noStatic = tmp + "/empty-docroot";
    if (mkdir(noStatic.c_str(), 0500) != 0 && errno != EEXIST) {
        logger()->warning("Could not make %s: errno %d", noStatic.c_str(), errno);
    }
    const std::string errorPages = writeErrorPages(tmp);
    const int fds = maxOpenFiles();
    const int connections = fds / 3;
    if (connections < 1000) {
        logger()->warning("lighttpd can serve only %d clients at once: open files are limited to %d", connections, fds);
    }
    std::map<std::string, std::string> values = {
        {"PORT", std::to_string(atoi(port.c_str()))},
        {"BIND", config->readString("SERVER_BIND_ADDRESS", "0.0.0.0")},
        {"WWW", www},
        {"TMP", tmp},
        {"UPLOAD_DIRS", quotedList(uploadFolders(tmp))},
        {"LOG", envOr("VORLA_LOG", HttpHostPaths::tmpFolder())},
        {"SOCKET", HttpHostPaths::cgihostSocket()},
        {"MAX_UPLOAD_KB", std::to_string(config->readInt("MAX_UPLOAD_KB", 2097152))},
        {"BODY_IN_MEMORY_KB", std::to_string(CommonPlugin::BODY_IN_MEMORY_BYTES / 1024)},
        {"BODY_FILE_BYTES", std::to_string(CommonPlugin::BODY_FILE_BYTES)},
        {"ERROR_PAGES", errorPages},
        {"READ_IDLE", std::to_string(readIdleSeconds())},
        {"KEEPALIVE_IDLE", std::to_string(gracePeriod + 20)},
        {"ROOT_REDIRECT", envOr("SERVER_ROOT_REDIRECT", "/www/index.html")},
        {"FAVICON", envOr("FAVICON", "/www/apps/Tuvolan/favicon.ico")},
        {"STORAGE_ROOTS", quotedList(roots)},
        // The container runs in this process: the files it lends are its descriptors.
        {"LENT_FILES", "/proc/" + std::to_string(getpid()) + "/fd"},
        {"NO_STATIC", noStatic},
        {"MAX_FDS", std::to_string(fds)},
        {"MAX_CONNECTIONS", std::to_string(connections)},
        {"LISTEN_BACKLOG", std::to_string(LISTEN_BACKLOG)},
        {"MAX_WORKER", std::to_string(lighttpdWorkers())},
        {"WEB_UI_COOKIE", webUiCookie(HttpHostPaths::dataFolder(), port)},
    };
    // The container lends lighttpd its descriptors of the files it sends only where this
    // configuration lets lighttpd open them (a configuration of the data folder's own may not).
    config->set("LIGHTTPD_LENT_FILES", text.find("@LENT_FILES@") != std::string::npos ? values["LENT_FILES"] : "");
    // lighttpd writes its pid there once it listens: the host's start waits for that, as a
    // connection alone could be taken by another program listening on the port. One a killed
    // lighttpd left would say so too early.
    const std::string pidFile = text.find("@TMP@/lighttpd.pid") != std::string::npos ? tmp + "/lighttpd.pid" : "";
    if (!pidFile.empty() && unlink(pidFile.c_str()) != 0 && errno != ENOENT) {
        logger()->warning("Could not remove %s: errno %d", pidFile.c_str(), errno);
    }
    config->set("LIGHTTPD_PID_FILE", pidFile);
    // The container checks the cookie that this configuration has the web UI's pages set.
    config->set("WEB_UI_COOKIE", text.find("@WEB_UI_COOKIE@") != std::string::npos ? values["WEB_UI_COOKIE"] : "");
    // Written beside and renamed: lighttpd never reads a part of it, nor the last start's.
    if (!Filesystem::writeFileAtomically(HttpHostPaths::lighttpdConf(), fillTemplate(text, values))) {
        return "Could not write " + HttpHostPaths::lighttpdConf() + ": " + strerror(errno);
    }
    return "";
}


std::string fillTemplate(const std::string& text, const std::map<std::string, std::string>& values) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t at = text.find('@', pos);
        if (at == std::string::npos) break;
        size_t end = text.find('@', at + 1);
        if (end == std::string::npos) break;
        auto it = values.find(text.substr(at + 1, end - at - 1));
        if (it == values.end()) {
            out.append(text, pos, at + 1 - pos);
            pos = at + 1;
            continue;
        }
        out.append(text, pos, at - pos);
        out += it->second;
        pos = end + 1;
    }
    out.append(text, pos, std::string::npos);
    return out;
}


}  // namespace Container
