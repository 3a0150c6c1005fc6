// The SSDP protocol layer of the server: the texts of the packets it sends, which packets make up
// an announcement or an answer, and the validation of received M-SEARCH requests.
#include <map>
#include <sstream>

#include "SSDPServer.h"

namespace Container {

namespace {

// Turns received text into an accepted search target, and targets into packets. Incoming header
// names and values are upper-cased before they are compared, so the target handed on is upper case
// and the server's own names need the same treatment to match it. Outgoing packets keep the
// original spelling. One builder serves notifications and answers, and the functions that make the
// lists choose the target and unique name for it.
Logger* logger() {
    static Logger* lg = Logger::logger("ssdp_server");
    return lg;
}

const char* const CRLF = "\r\n";
const double MAX_AGE = 1800.0;
const char* const SERVER_LINE = "SERVER: Vorla/1.0, UPnP/1.0, Vorla UPnP device/1.0";
const char* const ROOT_DEVICE = "upnp:rootdevice";

}  // namespace

void SSDPServer::trimAndTransform(std::string& text) {
    size_t begin = 0;
    while (begin < text.size() && Ascii::isSpace(text[begin])) ++begin;
    size_t end = text.size();
    while (end > begin && Ascii::isSpace(text[end - 1])) --end;
    // Text made only of spaces leaves begin equal to end and becomes empty.
    text = Ascii::toUpper(std::string_view(text).substr(begin, end - begin));
}

bool SSDPServer::isValidSSDPMessage(const std::string& message, std::string* searchTarget) const {
    std::istringstream in(message);
    std::string line;
    if (!std::getline(in, line)) return false;
    trimAndTransform(line);
    if (line.find("M-SEARCH") == std::string::npos) return false;

    std::map<std::string, std::string> headers;
    // Splitting at the line feed leaves the carriage return on the line; trimming has to remove it
    // or the exact comparisons below would fail.
    while (std::getline(in, line)) {
        // Only the first colon divides, which keeps the port in a HOST value. A repeated header
        // replaces the earlier one.
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        trimAndTransform(name);
        trimAndTransform(value);
        headers[name] = value;
    }

    // Indexing a missing header inserts an empty value, so its absence fails the comparison.
    if (headers["HOST"] != "239.255.255.250:1900") {
        logger()->trace("Host validation failed");
        return false;
    }
    if (headers["MAN"] != "\"SSDP:DISCOVER\"") {
        logger()->trace("MAN validation failed");
        return false;
    }
    const std::string& st = headers["ST"];
    std::string ownUdn = _udn;
    trimAndTransform(ownUdn);
    std::string ownType = _deviceType;
    trimAndTransform(ownType);
    if (st != "UPNP:ROOTDEVICE" && st != "SSDP:ALL" && st != ownUdn && st != ownType) {
        logger()->trace("ST Validation failed for ST: %s", st.c_str());
        return false;
    }
    // Written on success only; a caller that passes null just gets the verdict.
    if (searchTarget) *searchTarget = st;
    return true;
}

void SSDPServer::createPacket(DiscoveryMsgType type, const std::string& target, const std::string& usn,
                              const std::string& location, std::string* packet) const {
    std::string text;
    if (type == SEARCH_RESPONSE) {
        text += "HTTP/1.1 200 OK";
        text += CRLF;
    } else {
        text += "NOTIFY * HTTP/1.1";
        text += CRLF;
        text += "HOST: 239.255.255.250:1900";
        text += CRLF;
        // Notifications name their target in NT, while answers name it in ST further down.
        text += "NT: " + target;
        text += CRLF;
    }
    text += "CACHE-CONTROL: max-age=" + lexical_cast<std::string>(MAX_AGE);
    text += CRLF;
    text += "LOCATION: " + location;
    text += CRLF;
    switch (type) {
        case ALIVE:
            text += "NTS: ssdp:alive ";
            break;
        case BYEBYE:
            text += "NTS: ssdp:byebye ";
            break;
        default:
            text += "ST: " + target;
            break;
    }
    text += CRLF;
    text += SERVER_LINE;
    text += CRLF;
    text += "USN: " + usn;
    text += CRLF;
    // This second line end makes the blank line that closes the headers.
    text += CRLF;
    if (packet) *packet = text;
}

// Gives three packets, or four with a service type. The unique name is the UDN alone when that is
// the target, otherwise the UDN, two colons and the target.
std::list<std::string> SSDPServer::announcementPackets(DiscoveryMsgType type, const std::string& location) const {
    std::list<std::string> packets;
    std::string packet;
    createPacket(type, ROOT_DEVICE, _udn + "::" + ROOT_DEVICE, location, &packet);
    packets.push_back(packet);
    createPacket(type, _udn, _udn, location, &packet);
    packets.push_back(packet);
    createPacket(type, _deviceType, _udn + "::" + _deviceType, location, &packet);
    packets.push_back(packet);
    if (!_serviceType.empty()) {
        createPacket(type, _serviceType, _udn + "::" + _serviceType, location, &packet);
        packets.push_back(packet);
    }
    return packets;
}

std::list<std::string> SSDPServer::answerPackets(const std::string& searchTarget, const std::string& location) const {
    std::string ownUdn = _udn;
    trimAndTransform(ownUdn);
    std::list<std::string> packets;
    std::string packet;
    if (searchTarget == "UPNP:ROOTDEVICE") {
        createPacket(SEARCH_RESPONSE, ROOT_DEVICE, _udn + "::" + ROOT_DEVICE, location, &packet);
        packets.push_back(packet);
    } else if (searchTarget == ownUdn) {
        createPacket(SEARCH_RESPONSE, _udn, _udn, location, &packet);
        packets.push_back(packet);
    } else {
        // Reached for SSDP:ALL and for the device type: both get the full list, built as answers
        // instead of notifications.
        packets = announcementPackets(SEARCH_RESPONSE, location);
    }
    return packets;
}

}  // namespace Container
