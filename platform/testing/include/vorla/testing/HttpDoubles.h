// Test doubles of the request side (Url, HttpRequest, HttpResponse, HttpConnection) for plugin and
// dispatcher tests. They behave like the container's own objects where a handler can tell:
// status and header lines are written at once in call order, a line written after
// commitHeaders() lands in the body, CR or LF in a header is refused, parameters are decoded by
// the runtime's own base class and never read from the body. Header-only; link `container`.
#ifndef VORLA_TESTING_HTTPDOUBLES_H
#define VORLA_TESTING_HTTPDOUBLES_H

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Container.h"
#include "HttpImpl.h"
#include "Plugin.h"

namespace vorla {
namespace testing {

// A URL with every part settable; http://127.0.0.1:6789/ until changed.
class FakeUrl : public Container::UrlImpl {
public:
    FakeUrl() {
        _protocol = "http";
        _host = "127.0.0.1";
        _port = 6789;
        _path = "/";
    }
    void setHost(const std::string& host) { _host = host; }
    void setPort(unsigned short port) { _port = port; }
    void setPath(const std::string& path) { _path = path; }
    void setQuery(const std::string& query) { _query = query; }
};

// A request: GET / from 127.0.0.1:50000 until changed. Header names are matched without regard to
// case, with '-' and '_' alike, as the container's CGI lookup does.
class FakeRequest : public Container::HttpRequestImpl {
public:
    FakeRequest() : _revision(-1), _contentLength(0), _remoteIp("127.0.0.1"), _remotePort(50000) {
        _method = "GET";
        _scriptName = "/";
    }

    // ---- set up
    FakeUrl& fakeUrl() { return _url; }
    // "/ws/x/y" gives the script name "/ws" and the path info "/x/y", as the web server
    // configuration does; any other path is all script name. Both can be set afterwards.
    void setPath(const std::string& path) {
        _url.setPath(path);
        if (path == "/ws" || path.compare(0, 4, "/ws/") == 0) {
            _scriptName = "/ws";
            _pathInfo = path.substr(3);
        } else {
            _scriptName = path;
            _pathInfo.clear();
        }
    }
    // Replaces every parameter by those of the query text (raw, as in the URL).
    void setQuery(const std::string& query) {
        _url.setQuery(query);
        _parameters.clear();
        _parsed = false;
    }
    // "path?query"
    void setTarget(const std::string& target) {
        size_t q = target.find('?');
        setPath(target.substr(0, q));
        setQuery(q == std::string::npos ? std::string() : target.substr(q + 1));
    }
    void setHeader(const std::string& name, const std::string& value) {
        for (size_t i = 0; i < _headers.size(); ++i) {
            if (sameHeaderName(_headers[i].first, name)) {
                _headers[i].second = value;
                return;
            }
        }
        _headers.push_back(std::make_pair(name, value));
    }
    void removeHeader(const std::string& name) {
        for (size_t i = 0; i < _headers.size(); ++i) {
            if (sameHeaderName(_headers[i].first, name)) {
                _headers.erase(_headers.begin() + static_cast<long>(i));
                return;
            }
        }
    }
    // The body, and a content length of its size (setContentLength can change that).
    void setBody(const std::string& body) {
        _body.str(body);
        _body.clear();
        _contentLength = static_cast<unsigned>(body.size());
    }
    void setContentLength(unsigned n) { _contentLength = n; }
    void setRevision(int revision) { _revision = revision; }
    void setRemoteIpAddress(const std::string& ip) { _remoteIp = ip; }
    void setRemotePort(unsigned short port) { _remotePort = port; }
    void setPathInfo(const std::string& s) { _pathInfo = s; }
    void setScriptName(const std::string& s) { _scriptName = s; }
    void setTranslatedPath(const std::string& s) { _translatedPath = s; }
    void setDocumentRoot(const std::string& s) { _documentRoot = s; }
    void setRemoteUser(const std::string& s) { _remoteUser = s; }
    void setRemoteHost(const std::string& s) { _remoteHost = s; }

    // ---- Container::HttpRequest
    bool header(const std::string& name, std::string* value) override {
        for (size_t i = 0; i < _headers.size(); ++i) {
            if (sameHeaderName(_headers[i].first, name)) {
                if (value) *value = _headers[i].second;
                return true;
            }
        }
        return false;
    }
    int vorlaUserAgentRevision() const override { return _revision; }
    std::string remoteIpAddress() const override { return _remoteIp; }
    const Container::Url& url() const override { return _url; }
    std::istream& inputStream() override { return _body; }
    unsigned contentLength() const override { return _contentLength; }
    std::string pathInfo() const override { return _pathInfo; }
    std::string scriptName() const override { return _scriptName; }
    unsigned short serverPort() const override { return _url.port(); }
    std::string translatedPath() const override { return _translatedPath; }
    std::string documentRoot() const override { return _documentRoot; }
    std::string remoteUser() const override { return _remoteUser; }
    std::string remoteHost() const override { return _remoteHost; }
    unsigned short remotePort() const override { return _remotePort; }

    static bool sameHeaderName(const std::string& a, const std::string& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (fold(a[i]) != fold(b[i])) return false;
        }
        return true;
    }

private:
    static char fold(char c) {
        return c == '_' ? '-' : Container::Ascii::toLower(c);
    }

    FakeUrl _url;
    std::vector<std::pair<std::string, std::string> > _headers;
    int _revision;
    std::istringstream _body;
    unsigned _contentLength;
    std::string _remoteIp;
    unsigned short _remotePort;
    std::string _pathInfo;
    std::string _scriptName;
    std::string _translatedPath;
    std::string _documentRoot;
    std::string _remoteUser;
    std::string _remoteHost;
};

// A response that writes the container's CGI output into memory and remembers what went into the
// header block.
class FakeResponse : public Container::HttpResponseImpl {
public:
    FakeResponse() : _committed(false), _commitCalls(0), _bodyStart(0), _refused(0) {}

    // ---- Container::HttpResponse
    void setHeader(const std::string& name, const std::string& value) override {
        if (!Container::isSafeHeaderText(name) || !Container::isSafeHeaderText(value)) {
            ++_refused;
            Container::Logger::logger("FakeResponse")->warning("Header refused: CR or LF in %s", name.c_str());
            return;
        }
        _out << name << ": " << value << "\r\n";
        if (!_committed) _headers.push_back(std::make_pair(name, value));
    }
    void setStatus(int status) override {
        _out << "Status: " << status << "\r\n";
        if (!_committed) _statuses.push_back(status);
    }
    std::ostream& outputStream() override { return _out; }
    void commitHeaders() override {
        ++_commitCalls;
        if (_committed) return;
        _out << "\r\n";
        _committed = true;
        _bodyStart = _out.str().size();
    }

    // ---- inspection
    // The last status written into the header block; 0 when none was.
    int status() const { return _statuses.empty() ? 0 : _statuses.back(); }
    const std::vector<int>& statuses() const { return _statuses; }
    // The first header of that name in the header block (case-insensitive); "" when absent.
    std::string header(const std::string& name) const {
        for (size_t i = 0; i < _headers.size(); ++i) {
            if (FakeRequest::sameHeaderName(_headers[i].first, name)) return _headers[i].second;
        }
        return std::string();
    }
    bool hasHeader(const std::string& name) const {
        for (size_t i = 0; i < _headers.size(); ++i) {
            if (FakeRequest::sameHeaderName(_headers[i].first, name)) return true;
        }
        return false;
    }
    const std::vector<std::pair<std::string, std::string> >& headers() const { return _headers; }
    bool committed() const { return _committed; }
    int commitCalls() const { return _commitCalls; }
    int refusedHeaders() const { return _refused; }
    // What followed the end of the header block; "" before commitHeaders().
    std::string body() const { return _committed ? _out.str().substr(_bodyStart) : std::string(); }
    // The whole output: "Status: N\r\nName: value\r\n\r\nbody".
    std::string raw() const { return _out.str(); }

private:
    std::ostringstream _out;
    bool _committed;
    int _commitCalls;
    size_t _bodyStart;
    int _refused;
    std::vector<int> _statuses;
    std::vector<std::pair<std::string, std::string> > _headers;
};

// One exchange. Hold it in a Container::SharedPtr<FakeConnection> and hand that on as a
// SharedPtr<HttpConnection>; the request and response stay readable after close() so a test can
// look at the answer.
class FakeConnection : public Container::HttpConnectionImpl {
public:
    FakeConnection() : _created(::time(nullptr)), _closeCount(0) {}
    FakeConnection(const std::string& method, const std::string& target) : FakeConnection() {
        _request.setMethod(method);
        _request.setTarget(target);
    }

    FakeRequest& fakeRequest() { return _request; }
    FakeResponse& fakeResponse() { return _response; }
    void setCreationTime(time_t t) { _created = t; }

    // ---- Container::HttpConnection
    Container::HttpRequest& request() override { return _request; }
    Container::HttpResponse& response() override { return _response; }
    time_t creationTime() const override { return _created; }
    void close() override {
        std::lock_guard<std::mutex> g(_lock);
        ++_closeCount;
        Container::HttpConnectionImpl::close();
        _closedSignal.notify_all();
    }
    Container::HttpRequestImpl& requestImpl() override { return _request; }
    Container::HttpResponseImpl& responseImpl() override { return _response; }

    int closeCount() const {
        std::lock_guard<std::mutex> g(_lock);
        return _closeCount;
    }
    // True as soon as close() was called (from any thread); false after the time.
    bool waitForClose(double seconds) const {
        std::unique_lock<std::mutex> g(_lock);
        return _closedSignal.wait_for(g, std::chrono::duration<double>(seconds), [this] { return _closeCount > 0; });
    }

private:
    FakeRequest _request;
    FakeResponse _response;
    time_t _created;
    mutable std::mutex _lock;
    mutable std::condition_variable _closedSignal;
    int _closeCount;
};

inline Container::SharedPtr<FakeConnection> makeFakeConnection(const std::string& method, const std::string& target) {
    return Container::SharedPtr<FakeConnection>(new FakeConnection(method, target));
}

// The host record a plugin gets from the dispatcher, for tests that call pluginMainEntry directly.
inline PluginHost* fakePluginHost() {
    static PluginHost host = {nullptr, &Container::Logging::logMessage};
    return &host;
}

}  // namespace testing
}  // namespace vorla

#endif
