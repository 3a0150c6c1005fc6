// Folder listing of the media service against find: a folder of 100,000 files listed through the
// plugin's request handler (first page of 100, by name and by date), cold (fresh plugin state)
// and warm (its caches at work), and revalidated unchanged (304); beside it
// `find DIR -maxdepth 1 -printf '%s %T@ %p\n' | sort`. Prints the figures, then
// "listing: RATIO (goal 2.0)" with RATIO the cold listing's time over find's. The folder lies in
// a storage root; every timed reply is checked (200 with the first page, the same page and tag
// each time, 304 to the tag), and a wrong one leaves no figure.
#include <dlfcn.h>
#include <fcntl.h>
#include <jni.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ContainerJNI.h"
#include "Plugin.h"
#include "vorla/testing/HttpDoubles.h"
#include "vorla/testing/Utf8Names.h"

namespace {

// SHORT=1 (bench/short, CI): a small folder, every reply checked as ever, no speed goal.
const bool SHORT = getenv("SHORT") != nullptr && *getenv("SHORT") != '\0';
const int FILES = SHORT ? 1000 : 100000;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double timeIt(const std::function<void()>& f) {
    const double t = now();
    f();
    return now() - t;
}

long rssKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return atol(line.c_str() + 6);
    return 0;
}

JavaVM* createJVM() {
    vorla::testing::useUtf8Names();
    std::string cp = std::string("-Djava.class.path=") + VORLA_BENCH_JAR;
    JavaVMOption options[3];
    options[0].optionString = const_cast<char*>(cp.c_str());
    options[1].optionString = const_cast<char*>("-Xrs");
    options[2].optionString = const_cast<char*>("-XX:+UseSerialGC");
    JavaVMInitArgs args;
    args.version = JNI_VERSION_1_8;
    args.nOptions = 3;
    args.options = options;
    args.ignoreUnrecognized = JNI_FALSE;
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) return nullptr;
    return vm;
}

struct Plugin {
    void* handle = nullptr;
    const PluginDescriptor* descriptor = nullptr;

    void load() {
        const std::string path = std::string(VORLA_BENCH_LIB_DIR) + "/libmediaplugin.so";
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            fprintf(stderr, "dlopen: %s\n", dlerror());
            exit(1);
        }
        auto entry = reinterpret_cast<PluginMainEntryFunction>(dlsym(handle, "pluginMainEntry"));
        entry(vorla::testing::fakePluginHost(), &descriptor);
    }
    // A fresh plugin: every cache and watch of the listing starts empty.
    void reload() {
        dlclose(handle);
        load();
    }

    int get(const std::string& target, const std::string& ifNoneMatch, std::string* etag, std::string* body) {
        vorla::testing::FakeRequest request;
        request.setMethod("GET");
        request.setTarget(target);
        if (!ifNoneMatch.empty()) request.setHeader("If-None-Match", ifNoneMatch);
        vorla::testing::FakeResponse response;
        descriptor->handleRequest(request, response);
        if (etag) *etag = response.header("ETag");
        if (body) *body = response.body();
        return response.status();
    }
};

void makeFolder(const std::string& dir) {
    mkdir(dir.c_str(), 0755);
    const char* exts[] = {".jpg", ".mp3", ".txt", ".mp4", ".png", ".dat"};
    for (int i = 0; i < FILES; ++i) {
        char name[64];
        snprintf(name, sizeof(name), "/file%06lld%s", (i * 7919LL) % FILES, exts[i % 6]);
        const std::string path = dir + name;
        int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd < 0) {
            perror(path.c_str());
            exit(1);
        }
        if (ftruncate(fd, (i * 37LL) % 5000) != 0) perror("ftruncate");
        close(fd);
        struct timespec t[2];
        t[0].tv_sec = static_cast<time_t>(1300000000LL + (i * 104729LL) % 30000000LL);
        t[0].tv_nsec = 0;
        t[1] = t[0];
        utimensat(AT_FDCWD, path.c_str(), t, 0);
    }
    struct timespec t[2];
    t[0].tv_sec = 1300000000;
    t[0].tv_nsec = 0;
    t[1] = t[0];
    utimensat(AT_FDCWD, dir.c_str(), t, 0);
}

// The first page of a listing by name or by date: 100 items, "file" names of the folder.
bool firstPage(const std::string& body) {
    size_t items = 0;
    for (size_t p = body.find("\"name\":\"file"); p != std::string::npos; p = body.find("\"name\":\"file", p + 1)) ++items;
    return items == 100;
}

int wrongReplies = 0;

void expect(bool right, const char* what, int status, const std::string& body) {
    if (right) return;
    if (wrongReplies++ == 0) fprintf(stderr, "wrong reply (%s): status %d, %.300s\n", what, status, body.c_str());
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/mediaplugin-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        perror("mkdtemp");
        return 1;
    }
    const std::string base = tmpl;
    const std::string dir = base + "/folder";
    printf("making %d files in %s ...\n", FILES, dir.c_str());
    makeFolder(dir);

    JavaVM* vm = createJVM();
    if (!vm) {
        fprintf(stderr, "no JVM\n");
        return 1;
    }
    Container::JVMScope::setJVM(vm);
    Container::Logging::setLevelAll(Container::LOG_ERROR);
    // The folder must lie in a storage root, or every listing is refused.
    Container::RuntimeConfig::instance()->set("STORAGE_ROOTS", base);

    // The reference, with the file system's own caches warm (one run first).
    const std::string findCommand = "find " + dir + " -maxdepth 1 -printf '%s %T@ %p\\n' | sort > /dev/null";
    if (system(findCommand.c_str()) != 0) fprintf(stderr, "find failed\n");
    std::vector<double> refs;
    for (int i = 0; i < 5; ++i) refs.push_back(timeIt([&] {
        if (system(findCommand.c_str()) != 0) fprintf(stderr, "find failed\n");
    }));
    const double ref = median(refs);

    Plugin plugin;
    plugin.load();
    const long rssBefore = rssKb();
    const std::string byName = "/ws/content/files" + dir + "?sort=file-name-ascending&maxItems=100";
    const std::string byDate = "/ws/content/files" + dir + "?sort=file-date-descending&maxItems=100";

    std::vector<double> coldName, coldDate, warmName, warmDate, revalidate;
    std::string tag, pageByName, pageByDate;
    int status = 0;
    // Every listing of one sort answers the same page and tag as the first.
    auto listing = [&](const std::string& target, std::string* page, const char* what) {
        std::string body, etag;
        status = plugin.get(target, "", &etag, &body);
        if (page->empty() && status == 200 && firstPage(body)) *page = body;
        expect(status == 200 && body == *page, what, status, body);
        if (target == byName) {
            if (tag.empty()) tag = etag;
            expect(!etag.empty() && etag == tag, "the tag of a listing by name", status, etag);
        }
    };
    for (int round = 0; round < 3; ++round) {
        plugin.reload();
        coldName.push_back(timeIt([&] { listing(byName, &pageByName, "cold, by name"); }));
        plugin.reload();
        coldDate.push_back(timeIt([&] { listing(byDate, &pageByDate, "cold, by date"); }));
    }
    for (int i = 0; i < 7; ++i) {
        warmName.push_back(timeIt([&] { listing(byName, &pageByName, "warm, by name"); }));
        warmDate.push_back(timeIt([&] { listing(byDate, &pageByDate, "warm, by date"); }));
    }
    for (int i = 0; i < 7; ++i) {
        std::string body;
        revalidate.push_back(timeIt([&] { status = plugin.get(byName, tag, nullptr, &body); }));
        expect(status == 304 && body.empty(), "revalidation", status, body);
    }
    expect(pageByName != pageByDate, "by name and by date give the same page", 200, pageByName);
    const long rssAfter = rssKb();
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);

    if (wrongReplies > 0) {
        fprintf(stderr, "listing: no figure: %d wrong replies\n", wrongReplies);
        dlclose(plugin.handle);
        const std::string cleanup = "rm -rf " + base;
        if (system(cleanup.c_str()) != 0) fprintf(stderr, "cleanup failed\n");
        return 1;
    }
    printf("reference find | sort        %8.1f ms\n", ref * 1000);
    printf("cold, by name                %8.1f ms  (%.2fx)\n", median(coldName) * 1000, median(coldName) / ref);
    printf("cold, by date                %8.1f ms  (%.2fx)\n", median(coldDate) * 1000, median(coldDate) / ref);
    printf("warm, by name                %8.1f ms  (%.3fx, goal 0.2)\n", median(warmName) * 1000, median(warmName) / ref);
    printf("warm, by date                %8.1f ms  (%.3fx, goal 0.2)\n", median(warmDate) * 1000, median(warmDate) / ref);
    printf("unchanged, 304 (status %d)   %8.3f ms  (%.4fx, goal 0.2)\n", status, median(revalidate) * 1000,
           median(revalidate) / ref);
    printf("first page: %zu bytes, tag %s\n", pageByName.size(), tag.c_str());
    printf("resident: %ld MB before the listings, %ld MB after, peak %ld MB (JVM included)\n", rssBefore / 1024,
           rssAfter / 1024, static_cast<long>(usage.ru_maxrss) / 1024);

    dlclose(plugin.handle);
    const std::string cleanup = "rm -rf " + base;
    if (system(cleanup.c_str()) != 0) fprintf(stderr, "cleanup failed\n");
    const double cold = std::max(median(coldName), median(coldDate));
    printf("listing: %.2f (goal 2.0)\n", cold / ref);
    return 0;
}
