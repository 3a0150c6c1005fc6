// security.xml: the networks and connections worth keeping, loaded once and rewritten after
// every change. Written to a temporary file and renamed into place.
#ifndef ACCESSGUARD_SECURITYXMLFILE_H
#define ACCESSGUARD_SECURITYXMLFILE_H

#include <string>

namespace Container {

class SecurityXMLFile {
public:
    static const char* const XML_SECURITYMANAGER;
    static const char* const XML_CONNECTION;
    static const char* const XML_NETWORK;
    static const char* const XML_REMOTEIPADDRESS;
    static const char* const XML_MACADDRESS;
    static const char* const XML_SSID;
    static const char* const XML_INTERFACEID;
    static const char* const XML_WHITELISTED;
    static const char* const XML_BLACKLISTED;
    static const char* const XML_HTTPALLOWED;
    static const char* const XML_EXPIRATIONTIME;
    static const char* const XML_LASTACCESSTIME;
    static const char* const XML_NAME;
    static const char* const XML_WIFI;
    static const char* const XML_LOCALIPADDRESS;
    static const char* const XML_APMACADDRESS;

    // Settles the path (SECURITY_MANAGER_FILE_PATH, else "security.xml" in the working folder
    // when it exists, else APP_DATA_FOLDER/tmp/security.xml) and loads it into the store and the
    // cache. A file that cannot be read loads as empty data and is kept beside it as
    // "<path>.corrupt" before anything overwrites it.
    SecurityXMLFile();

    void save();
    int deleteFile();
    const std::string& filePath() const { return path; }

    static std::string defaultDataFolder();

private:
    void load();
    std::string path;
};

}  // namespace Container

#endif
