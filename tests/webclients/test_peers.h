// Peers for the web client tests on loopback: a raw HTTP listener with
// scripted answers (or none at all), the reference web services in-process
// with every request they receive recorded, a log server that keeps its
// lines, and a guard for the release switch.
#pragma once

#include "foundation/logging/log_server.h"
#include "foundation/logging/log_utils.h"
#include "peers/websvc/websvc_server.h"
#include "platform/system.h"
#include "tests/support/loopback.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Sets a release for one test and puts 1.0.0.13 back afterwards.
class TReleaseGuard {
public:
    explicit TReleaseGuard(TRelease r) { SetRelease(r); }
    ~TReleaseGuard() { SetRelease(TRelease::R13); }
    TReleaseGuard(const TReleaseGuard&) = delete;
    TReleaseGuard& operator=(const TReleaseGuard&) = delete;
};

// A whole HTTP/1.1 answer that closes the connection.
inline std::string HttpAnswer(const std::string& body, int status = 200,
                              const std::string& contentType = "text/xml; charset=utf-8") {
    return "HTTP/1.1 " + std::to_string(status) + " Whatever\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Accepts connections one at a time on 127.0.0.1 and an ephemeral port,
// reads one request from each (head and Content-Length body) and sends what
// Reply gives for it; when Reply gives nothing, the connection is held open
// without a byte until the server ends.
class TRawServer {
public:
    using TReply = std::function<std::optional<std::string>(const std::string& request)>;

    explicit TRawServer(TReply reply) : FReply(std::move(reply)) {
        FListen = loopback::Listen(FPort);
        if (FListen < 0) throw std::runtime_error("raw server cannot listen");
        FThread = std::thread([this] { Run(); });
    }
    ~TRawServer() {
        shutdown(FListen, SHUT_RDWR); // ends the blocked accept
        FThread.join();
        for (int fd : FHeld) close(fd);
        close(FListen);
    }
    uint16_t Port() const { return FPort; }
    std::vector<std::string> Requests() {
        std::lock_guard lock(FLock);
        return FRequests;
    }

private:
    void Run() {
        for (;;) {
            const int fd = accept(FListen, nullptr, nullptr);
            if (fd < 0) return;
            timeval limit{5, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            const std::string request = ReadRequest(fd);
            {
                std::lock_guard lock(FLock);
                FRequests.push_back(request);
            }
            if (const std::optional<std::string> answer = FReply(request)) {
                loopback::SendAll(fd, *answer);
                close(fd);
            } else {
                FHeld.push_back(fd);
            }
        }
    }
    static std::string ReadRequest(int fd) {
        std::string data;
        size_t headEnd = std::string::npos, want = 0;
        char buf[4096];
        for (;;) {
            if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
                headEnd += 4;
                std::string head = data.substr(0, headEnd);
                for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                const size_t at = head.find("\r\ncontent-length:");
                want = at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
            }
            if (headEnd != std::string::npos && data.size() >= headEnd + want) return data;
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return data;
            data.append(buf, static_cast<size_t>(n));
        }
    }

    TReply FReply;
    int FListen = -1;
    uint16_t FPort = 0;
    std::thread FThread;
    std::mutex FLock;
    std::vector<std::string> FRequests;
    std::vector<int> FHeld; // only the server thread touches it until the join
};

// A loopback port on which nothing listens.
inline uint16_t ClosedPort() {
    uint16_t port = 0;
    close(loopback::Listen(port));
    return port;
}

// A request as the reference services saw it.
struct TSeenRequest {
    std::string Method, Path, Body;
    httplib::Headers Headers;
    httplib::Params Params;

    std::string Header(const std::string& name) const {
        const auto it = Headers.find(name);
        return it == Headers.end() ? std::string() : it->second;
    }
    std::string Param(const std::string& name) const {
        const auto it = Params.find(name);
        return it == Params.end() ? std::string() : it->second;
    }
};

// The reference web services in this process on an ephemeral port.
class WebSvcTest : public ::testing::Test {
protected:
    void StartService(TWebSvcOptions options = {}) {
        options.Port = 0;
        FService = std::make_unique<TWebSvcServer>(options, [this](const httplib::Request& req) {
            std::lock_guard lock(FLock);
            FSeen.push_back({req.method, req.path, req.body, req.headers, req.params});
        });
    }
    void SetUp() override { StartService(); }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(FService->Port()); }
    std::string SvrManUrl() const { return BaseUrl() + kSvrManPath; }
    std::vector<TSeenRequest> Seen() {
        std::lock_guard lock(FLock);
        return FSeen;
    }
    TSeenRequest LastSeen() {
        std::lock_guard lock(FLock);
        return FSeen.empty() ? TSeenRequest{} : FSeen.back();
    }

    std::unique_ptr<TWebSvcServer> FService;
    std::mutex FLock;
    std::vector<TSeenRequest> FSeen;
};

// Keeps every log line at every level while it is the process-wide server.
class TMemoryLog : public TLogServerBase {
public:
    TMemoryLog() : TLogServerBase(llAll) {}
    int32_t WriteLog(const std::string& userID, const std::string& action, const std::string& msg) override {
        std::lock_guard lock(FLock);
        FLines.push_back(userID + ", " + action + ", " + msg);
        return 0;
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(FLock);
        return FLines;
    }

private:
    std::mutex FLock;
    std::vector<std::string> FLines;
};

class TLogCapture {
public:
    TLogCapture() : FLog(std::make_shared<TMemoryLog>()) { SetLogServer(FLog); }
    ~TLogCapture() { SetLogServer(nullptr); }
    std::vector<std::string> Lines() { return FLog->Lines(); }

private:
    std::shared_ptr<TMemoryLog> FLog;
};
