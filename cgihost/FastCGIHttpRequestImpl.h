// The read side of a FastCGI request, filled from its CGI parameters when it is accepted.
#ifndef CGIHOST_FASTCGIHTTPREQUESTIMPL_H
#define CGIHOST_FASTCGIHTTPREQUESTIMPL_H

#include <istream>
#include <string>

#include "FastCGIStdin.h"
#include "HttpImpl.h"

namespace Container {

class FastCGIConnection;

class FastCGIHttpRequestImpl : public HttpRequestImpl {
public:
    explicit FastCGIHttpRequestImpl(FastCGIConnection& connection);
    ~FastCGIHttpRequestImpl() override;

    bool header(const std::string& name, std::string* value) override;
    int vorlaUserAgentRevision() const override { return _userAgentRevision; }
    std::string remoteIpAddress() const override { return _remoteIpAddress; }
    const Url& url() const override { return _url; }
    std::istream& inputStream() override { return _input; }
    unsigned contentLength() const override { return _contentLength; }
    std::string pathInfo() const override { return _pathInfo; }
    std::string scriptName() const override { return _scriptName; }
    unsigned short serverPort() const override { return _url.port(); }
    std::string translatedPath() const override { return _translatedPath; }
    std::string documentRoot() const override { return _documentRoot; }
    std::string remoteUser() const override { return _remoteUser; }
    std::string remoteHost() const override { return _remoteHost; }
    unsigned short remotePort() const override { return _remotePort; }

    // The address on which the web server received the request (SERVER_ADDR); "" when absent.
    const std::string& serverAddress() const { return _serverAddress; }

    // Why the web server's parameters cannot be served (a port out of range, a client address
    // that is not dotted IPv4, a malformed body length); empty when they can.
    const std::string& inputFault() const { return _inputFault; }

    // Why the URL cannot be served in either role (a NUL in the path or a parameter, a path
    // whose control characters the web server rewrote beyond recovery); empty when it can.
    const std::string& urlFault() const { return _urlFault; }

    // The revision rule on a header value; null for an absent header.
    static int parseRevision(const char* value);

private:
    FastCGIHttpRequestImpl(const FastCGIHttpRequestImpl&) = delete;
    FastCGIHttpRequestImpl& operator=(const FastCGIHttpRequestImpl&) = delete;
    std::string param(const char* name);
    void fault(const char* text);
    void readRequestUri(bool responder);
    void urlFault(const char* text);

    FastCGIConnection& _connection;
    FastCGIInputBuffer _inputBuffer;
    std::istream _input;
    UrlImpl _url;
    unsigned _contentLength;
    std::string _remoteIpAddress;
    std::string _serverAddress;
    std::string _pathInfo;
    std::string _scriptName;
    std::string _translatedPath;
    std::string _documentRoot;
    std::string _remoteUser;
    std::string _remoteHost;
    unsigned short _remotePort;
    int _userAgentRevision;
    std::string _inputFault;
    std::string _urlFault;
};

}  // namespace Container

#endif
