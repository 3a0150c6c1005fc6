/*
 * Reads the stored networks and connections from one XML file when the object is constructed, and
 * writes them back as a whole file on each save. Both directions work directly on the static sets
 * Network::_networks and Connection::_connections and take no lock here, so the caller must keep
 * other threads off those sets. Loading puts both sets back as they were when reading an element
 * throws. Saving builds the whole document in memory first, then hands its text to
 * writeAtomically, which replaces the file in one step.
 */
#include "SecurityXMLFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "Connection.h"
#include "Container.h"
#include "Network.h"
#include "TemporaryFiles.h"
#include "TinyXMLUtility.h"

namespace Container {

namespace {
Logger* logger = Logger::logger("SecurityXMLFile");

// The temporary has to lie in the target's own folder, because rename cannot move a file to
// another file system. "/a/b/security.xml" gives "/a/b", a bare "security.xml" gives ".", and
// "/security.xml" gives "/", where the plain substr would give an empty string.
std::string folderOf(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

const int NAME_TRIES = 100;
// With the process id this keeps names apart between calls and between running processes. A file
// left by an earlier process that had the same id can still hold a name, which is why
// writeAtomically tries again with the next number.
std::atomic<unsigned long> temporaryCounter(0);

// Writes to a temporary file beside the target and renames it into place, so a reader never sees
// half a file and a failed write leaves the old one. The temporary is recorded before it is made:
// the next start removes it when a kill leaves it.
bool writeAtomically(const std::string& path, const std::string& contents) {
    std::string temporary;
    // Declared outside the loop so that the last entry lives until the function returns, past the
    // rename or the unlink.
    CommonPlugin::TemporaryFiles::Entry recorded;
    int fd = -1;
    for (int i = 0; i < NAME_TRIES && fd < 0; ++i) {
        temporary = folderOf(path) + "/.tmp-security.xml." + std::to_string(getpid()) + "." +
                    std::to_string(temporaryCounter.fetch_add(1));
        recorded = CommonPlugin::TemporaryFiles::record(temporary);
        // O_EXCL makes open fail with EEXIST instead of writing into a file that is already there.
        // The mode 0600 stays with the file through the rename, so the saved file is readable by
        // its owner alone.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // A taken name is worth another try; other errors, such as a missing folder, would come
        // back for the next name too.
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    const char* p = contents.data();
    size_t left = contents.size();
    bool ok = true;
    while (left > 0) {
        // write may take fewer bytes than asked: with 5000 left and 4096 written, p moves on by
        // 4096 and the next round writes the other 904.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // The data must reach storage before the rename does, or a power loss could leave the new name
    // on an incomplete file.
    if (ok && fsync(fd) != 0) ok = false;
    // Closes after a failed write too, so the descriptor is not leaked. An error here counts as a
    // failed save, since close can report a write error late.
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}
}  // namespace

// load searches by the network and connection names and save writes with them, so changing either
// value makes load pass over those elements in existing files. The root's name is written but not
// checked on load.
const char* const SecurityXMLFile::XML_SECURITYMANAGER = "SECURITYMANAGER";
const char* const SecurityXMLFile::XML_CONNECTION = "CONNECTION";
const char* const SecurityXMLFile::XML_NETWORK = "NETWORK";
const char* const SecurityXMLFile::XML_REMOTEIPADDRESS = "REMOTEIPADDRESS";
const char* const SecurityXMLFile::XML_MACADDRESS = "MACADDRESS";
const char* const SecurityXMLFile::XML_SSID = "SSID";
const char* const SecurityXMLFile::XML_INTERFACEID = "INTERFACEID";
const char* const SecurityXMLFile::XML_WHITELISTED = "WHITELISTED";
const char* const SecurityXMLFile::XML_BLACKLISTED = "BLACKLISTED";
const char* const SecurityXMLFile::XML_HTTPALLOWED = "HTTPALLOWED";
const char* const SecurityXMLFile::XML_EXPIRATIONTIME = "EXPIRATIONTIME";
const char* const SecurityXMLFile::XML_LASTACCESSTIME = "LASTACCESSTIME";
const char* const SecurityXMLFile::XML_NAME = "NAME";
const char* const SecurityXMLFile::XML_WIFI = "WIFI";
const char* const SecurityXMLFile::XML_LOCALIPADDRESS = "LOCALIPADDRESS";
const char* const SecurityXMLFile::XML_APMACADDRESS = "APMACADDRESS";

std::string SecurityXMLFile::defaultDataFolder() {
    return RuntimeConfig::instance()->appDataFolder();
}

SecurityXMLFile::SecurityXMLFile() {
    path = RuntimeConfig::instance()->readString("SECURITY_MANAGER_FILE_PATH", "");
    if (path.empty()) {
        const std::string inData = defaultDataFolder() + "/tmp" + "/" + "security.xml";
        path = Filesystem::fileExists("security.xml") ? std::string("security.xml") : inData;
    }
    load();
}

void SecurityXMLFile::load() {
    logger->debug("Loading %s", path.c_str());
    // No file is a normal start: the sets stay as they are and no copy is made.
    if (!Filesystem::fileExists(path)) {
        logger->debug("Does not exist");
        return;
    }
    // What was there before, should the file turn out to be unreadable half-way.
    const Network::set_t networksBefore = Network::_networks;
    const Connection::set_t connectionsBefore = Connection::_connections;
    // Stays false when the document does not parse, has no root element or an element throws; all
    // three lead to the error and the copy at the end.
    bool loaded = false;
    TiXmlDocument doc;
    if (doc.LoadFile(path.c_str())) {
        TiXmlElement* root = doc.FirstChildElement();
        if (root) {
            try {
                // Networks are read first so that they are in the store when the connections that
                // refer to them are read. save writes them after the connections, which does no
                // harm because the elements are looked up by name.
                for (TiXmlElement* e = root->FirstChildElement(XML_NETWORK); e; e = e->NextSiblingElement(XML_NETWORK))
                    Network::fromXML(*e);
                for (TiXmlElement* e = root->FirstChildElement(XML_CONNECTION); e;
                     e = e->NextSiblingElement(XML_CONNECTION))
                    Connection::fromXML(*e);
                loaded = true;
            } catch (const std::exception& e) {
                logger->warning("%s: %s", path.c_str(), e.what());
                Network::_networks = networksBefore;
                Connection::_connections = connectionsBefore;
            }
        }
    }
    if (loaded) return;
    logger->error("Unable to load file %s using empty data sets", path.c_str());
    // Keep what the user had: the next save replaces the file.
    const std::string kept = path + ".corrupt";
    if (!Filesystem::copyFile(path, kept)) logger->error("Unable to keep a copy of %s", path.c_str());
}

void SecurityXMLFile::save() {
    logger->debug("Saving %s", path.c_str());
    TiXmlDocument doc;
    // LinkEndChild hands the node over to its parent, so the nodes made with new are freed
    // together with doc and must not be deleted here.
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    TiXmlElement* root = new TiXmlElement(XML_SECURITYMANAGER);
    doc.LinkEndChild(root);

    // The networks that written connections refer to: every one of them is written, so the file
    // never names a network it does not hold.
    Network::set_t referenced;
    for (Connection::set_t::const_iterator it = Connection::_connections.begin(); it != Connection::_connections.end();
         ++it) {
        const Connection& c = **it;
        const std::string who = c.name + " " + c.ip.asString() + " " + c.mac.asString();
        if (c.isWorthSaving() && c.network) {
            referenced.insert(c.network);
            TiXmlElement* e = new TiXmlElement(XML_CONNECTION);
            root->LinkEndChild(e);
            c.toXML(*e);
            logger->trace("Saving %s", who.c_str());
        } else {
            logger->trace("Skipping %s", who.c_str());
        }
    }
    std::vector<SharedPtr<Network> > toWrite;
    for (Network::set_t::const_iterator it = Network::_networks.begin(); it != Network::_networks.end(); ++it) {
        const Network& n = **it;
        const std::string what = n.ssid.asString() + " " + n.apMac.asString();
        Network::set_t::iterator ref = referenced.find(*it);
        if (n.isWorthSaving() || ref != referenced.end()) {
            // What remains in referenced after this loop is exactly what the store lacks, so no
            // network is written twice. If connections refer to A and B and the store holds A and
            // an unsaved-worthy C, this loop writes A and skips C, and the next loop adds B.
            if (ref != referenced.end()) referenced.erase(ref);
            toWrite.push_back(*it);
            logger->trace("Saving %s", what.c_str());
        } else {
            logger->trace("Skipping %s", what.c_str());
        }
    }
    // Referred to but no longer stored (expired out of the store while a connection kept it).
    for (Network::set_t::const_iterator it = referenced.begin(); it != referenced.end(); ++it) {
        toWrite.push_back(*it);
        logger->trace("Saving %s %s", (*it)->ssid.text, (*it)->apMac.asString().c_str());
    }
    for (size_t i = 0; i < toWrite.size(); ++i) {
        TiXmlElement* e = new TiXmlElement(XML_NETWORK);
        root->LinkEndChild(e);
        toWrite[i]->toXML(*e);
    }

    TiXmlPrinter printer;
    doc.Accept(&printer);
    // A failed save is only logged: the old file stays, the sets in memory are unchanged, and the
    // next save writes everything again.
    if (!writeAtomically(path, printer.Str())) logger->error("Unable to save XML file to %s", path.c_str());
}

// Gives remove's result, 0 or -1 with errno set. The sets in memory stay, so a later save creates
// the file again.
int SecurityXMLFile::deleteFile() { return ::remove(path.c_str()); }

}  // namespace Container
