// The discovery launcher file for desktops, and the media scanner's refresh of one file.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "Container.h"
#include "ClientPath.h"
#include "JsonMembers.h"
#include "SiteToolsHandlers.h"
#include "SiteToolsHelpers.h"
#include "SiteToolsReply.h"
#include "SiteToolsWork.h"

extern char** environ;

namespace SiteTools {

namespace {

const char* const JNLP_TEMPLATE =
    "<?xml version='1.0' encoding='UTF-8' ?>\n"
    "<jnlp spec='1.0' codebase='http://$addressAndPort$/$jarpath$'>\n"
    "\t<information>\n"
    "\t\t<title>Tuvo Lan Discovery Service</title>\n"
    "\t\t<vendor>Norvane</vendor>\n"
    "\t\t<description kind='one-line'>Discover and connect to Tuvo Lan devices</description>\n"
    "\t\t<shortcut online='false'>\n"
    "\t\t\t<desktop />\n"
    "\t\t</shortcut>\n"
    "\t\t<icon href=\"http://$addressAndPort$/$jarpath$/tuvo_lan_logo_128x128.gif\"/>\n"
    "\t\t<icon kind=\"splash\" href=\"http://$addressAndPort$/$jarpath$/tuvo_lan_logo_128x128.gif\"/>\n"
    " \t\t<offline-allowed />\n"
    "\t</information>\n"
    "\t<security>\n"
    "\t\t<all-permissions />\n"
    "\t</security>\n"
    "\t<update check='background' />\n"
    "\t<resources>\n"
    "\t\t<j2se version='1.5+' />\n"
    "\t\t<jar href='ServiceDiscovery.jar' main='true' />\n"
    "\t\t<property name='jlnp.versionEnabled' value='true' />\n"
    "\t</resources>\n"
    "\t<application-desc main-class='com.norvane.vorla.servicediscovery.Main' />\n"
    "</jnlp>\n";

const char* const JAR_PATH = "www/apps/Tuvolan/jws";
const char* const JNLP_CONTENT_TYPE = "application/x-java-jnlp-file; name=ssd.jnlp";

// The activity manager's command; looked up on PATH when it holds no '/'.
const char* const SCANNER_TOOL_KEY = "ACTIVITY_MANAGER_COMMAND";
const char* const DEFAULT_SCANNER_TOOL = "am";
// A tool that does not end is killed after this long, so that no worker waits for ever.
const int SCANNER_WAIT_MS = 60000;

Container::Logger* const logger = Container::Logger::logger("sitetoolsplugin");

// Reaps the child: waits up to the time through a process descriptor where the kernel has them,
// then kills it.
void awaitChild(pid_t pid) {
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        struct pollfd wait = {pidfd, POLLIN, 0};
        int ready;
        do {
            ready = poll(&wait, 1, SCANNER_WAIT_MS);
        } while (ready < 0 && errno == EINTR);
        close(pidfd);
        if (ready == 0) {
            if (logger->enabled(Container::LOG_WARNING)) logger->warning("media scanner tool still running: killed");
            kill(pid, SIGKILL);
        }
    }
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::string launcherFile(const std::string& addressAndPort) {
    std::string body = JNLP_TEMPLATE;
    // The address comes from the client's Host header and stands in quoted attributes.
    replaceAll(body, "$addressAndPort$", escapeMarkup(addressAndPort).c_str());
    replaceAll(body, "$jarpath$", JAR_PATH);
    return body;
}

void ssd(HttpRequest& request, HttpResponse& response) {
    sendReply(response, 200, {contentType(JNLP_CONTENT_TYPE), BODY_LENGTH}, launcherFile(hostAndPortOf(request.url())));
}

std::list<std::string> scannerArguments(const std::string& tool, const std::string& file) {
    // Percent-encoded, the path holds only unreserved characters, '/' and %XX: it can be
    // nothing but the intent's data.
    std::string encoded;
    urlEncode(encoded, file);
    replaceAll(encoded, "%2F", "/");
    return {tool, "broadcast", "-a", "android.intent.action.MEDIA_SCANNER_SCAN_FILE", "-d", "file:" + encoded};
}

bool runScanner(const std::string& file) {
    const std::string tool = Container::RuntimeConfig::instance()->readString(SCANNER_TOOL_KEY, DEFAULT_SCANNER_TOOL);
    const std::list<std::string> arguments = scannerArguments(tool, file);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The server's threads block signals; the tool starts with none blocked and default handlers.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        if (logger->enabled(Container::LOG_WARNING)) logger->warning("cannot start the media scanner tool %s", tool.c_str());
        return false;
    }
    awaitChild(pid);
    return true;
}

void ws_refresh_storage(HttpRequest& request, HttpResponse& response) {
    std::string file;
    const char* status = "failure";
    if (request.parameter("file", 0, &file)) {
        // The scanner is handed only what a client may name: nothing outside the storage roots
        // or inside the application's own folder is scanned.
        std::string resolved;
        if (!CommonPlugin::allowClientPath(response, file, CommonPlugin::PathUse::TARGET, &resolved)) return;
        runScanner(resolved);
        status = "success";
    }
    std::ostringstream body;
    body << "{\"status\":\"";
    CommonPlugin::outputTextAsJson(body, status);
    body << "\"}";
    sendReply(response, 200, {contentType(JAVASCRIPT_UTF8), cacheControl(REVALIDATE), BODY_LENGTH}, body.str());
}

}  // namespace SiteTools
