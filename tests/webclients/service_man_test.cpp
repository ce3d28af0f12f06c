/*
 * Drives TServiceManClient against the in-process reference services of WebSvcTest, against
 * TRawServer peers with scripted answers or none, against a closed port, and against the built
 * service program run as a child process. Each test checks what the client returns and, through
 * LastSeen or Seen, the exact method, path and form body the service received. ErrorText turns a
 * thrown Exception into its message and can report whether it was a KvException. Several tests
 * reset FService and call StartService again with other TWebSvcOptions, and set the release with
 * TReleaseGuard before building the client.
 */
#include "foundation/packets/kv_exception.h"
#include "test_peers.h"
#include "webclients/service_man_client.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

namespace {

using ServiceMan = WebSvcTest;

// Runs call and returns the message of the Exception it throws, or "(no error)" when it throws
// nothing. isKv is written only on a throw, so callers preset it to the opposite of what they
// expect.
std::string ErrorText(const std::function<void()>& call, bool* isKv = nullptr) {
    try {
        call();
    } catch (const Exception& e) {
        if (isKv) *isKv = dynamic_cast<const KvException*>(&e) != nullptr;
        return e.Message();
    }
    return "(no error)";
}

TEST_F(ServiceMan, GetHostSendsItsFourFieldsInOrder) {
    // SetUp has already started a service, so that service is dropped before one with a chosen
    // conversion host takes a port.
    FService.reset();
    TWebSvcOptions options;
    options.ConvHost = "conv.example";
    StartService(options);
    TServiceManClient client(SvrManUrl(), 0, TProxySettings{});
    EXPECT_EQ(client.GetHost("u-1", "", "1.0.0.13", "Vexdraw"), "conv.example");
    const TSeenRequest seen = LastSeen();
    EXPECT_EQ(seen.Method, "POST");
    EXPECT_EQ(seen.Path, "/Gen/Service/SvrMan.assx/GetHost");
    // The empty fileId is still sent as "fileId=", and the body ends with a trailing "&".
    EXPECT_EQ(seen.Body, "userId=u-1&fileId=&ver=1.0.0.13&oem=Vexdraw&");
}

TEST_F(ServiceMan, PlacesOfAddresses) {
    std::shared_ptr<IServiceMan> service = std::make_shared<TServiceManClient>(SvrManUrl(), 0, TProxySettings{});
    EXPECT_EQ(service->GetVersion(), kWebSvcVersion);
    EXPECT_EQ(service->IPToAds("127.0.0.1"), "本机 回环地址");
    // Unlike the GetHost body, the IPToAds body has no trailing "&".
    EXPECT_EQ(LastSeen().Body, "ip=127.0.0.1");
    EXPECT_EQ(service->IPToAds("8.8.8.8"), "互联网 未知 公网地址");

    // The IPv4-mapped IPv6 address is echoed back as given, not reduced to its IPv4 form.
    const std::unique_ptr<TIpLocation> place = service->IPToAdsEx("::ffff:192.168.3.4");
    ASSERT_NE(place, nullptr);
    EXPECT_EQ(place->IP(), "::ffff:192.168.3.4");
    EXPECT_EQ(place->Area(), "局域网");
    EXPECT_EQ(place->City(), "局域网");
    EXPECT_EQ(place->Local(), "私有地址");
    EXPECT_EQ(LastSeen().Body, "ip=::ffff:192.168.3.4");
}

// One client serves several threads at once, each with exchanges of its own.
TEST_F(ServiceMan, OneClientManyThreads) {
    TServiceManClient client(SvrManUrl(), 0, TProxySettings{});
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    // The atomic counter gains 1 for each correct answer: 4 threads × 10 rounds × 2 calls gives
    // the 80 checked below.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&client, &right, t] {
            for (int i = 0; i < 10; ++i) {
                const std::string user = "u" + std::to_string(t) + "-" + std::to_string(i);
                right += client.GetHost(user, "", "1.0.0.13", "Vexdraw") == "127.0.0.1";
                right += client.IPToAdsEx("10.0.0." + std::to_string(i))->IP() == "10.0.0." + std::to_string(i);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(right, 80);
    // Every call reached the service as a request of its own; none was merged or lost.
    EXPECT_EQ(Seen().size(), 80u);
}

// The service's error records pass through as general errors, readable by
// both releases (1.0.0.11 clients read code page 936 answers).
TEST_F(ServiceMan, ServiceErrorsPassThrough) {
    for (const TRelease r : {TRelease::R13, TRelease::R11}) {
        FService.reset();
        TWebSvcOptions options;
        // For the R11 pass the service switches to ANSI answers, and the client is built under the
        // same release.
        options.AnsiAnswers = r == TRelease::R11;
        StartService(options);
        TReleaseGuard release(r);
        TServiceManClient client(SvrManUrl(), 0, TProxySettings{});
        bool kv = true;
        // A service error arrives as its code, CRLF and message, and it is not a KvException. The
        // empty address gives the same message with nothing after the colon.
        EXPECT_EQ(ErrorText([&] { client.IPToAdsEx("no address"); }, &kv), "400\r\n不是有效的 IP 地址：no address");
        EXPECT_FALSE(kv);
        EXPECT_EQ(ErrorText([&] { client.IPToAds(""); }), "400\r\n不是有效的 IP 地址：");
    }
    FService.reset();
    TWebSvcOptions noHost;
    noHost.ConvHost = "";
    // An empty ConvHost makes GetHost raise a 503 record instead of returning an empty host.
    StartService(noHost);
    TServiceManClient client(SvrManUrl(), 0, TProxySettings{});
    EXPECT_EQ(ErrorText([&] { client.GetHost("u", "", "1.0.0.13", "Vexdraw"); }), "503\r\n没有可用的转换服务器");
}

// A page instead of an answer, no service at all, or a service that never
// answers: "操作失败", and GetVersion is empty.
TEST_F(ServiceMan, NoAnswerFailsTheOperation) {
    // Reply gives nothing, so each connection is held open silently until this server is destroyed
    // at the end of the test.
    TRawServer silent([](const std::string&) { return std::nullopt; });
    const std::string urls[] = {
        BaseUrl() + "/Gen/Service/NoSuchService.assx", // the web server's 404 page
        "http://127.0.0.1:" + std::to_string(ClosedPort()) + kSvrManPath,
        "http://127.0.0.1:" + std::to_string(silent.Port()) + kSvrManPath,
    };
    for (const std::string& url : urls) {
        // The second argument is 300 here instead of the 0 used elsewhere; even against the silent
        // peer, each call must end in a failure.
        TServiceManClient client(url, 300, TProxySettings{});
        bool kv = false;
        EXPECT_EQ(ErrorText([&] { client.GetHost("u", "", "1.0.0.13", "Vexdraw"); }, &kv), "操作失败") << url;
        // Failures with no service answer come as a KvException, unlike the service error records
        // of the test above.
        EXPECT_TRUE(kv) << url;
        EXPECT_EQ(ErrorText([&] { client.IPToAdsEx("127.0.0.1"); }), "操作失败") << url;
        // GetVersion does not raise on these failures; it returns an empty string.
        EXPECT_EQ(client.GetVersion(), "") << url;
    }
    TReleaseGuard release(TRelease::R11);
    // Under R11 the client is built from the URL alone and given its limits through
    // SetTransportLimits before it calls the silent peer.
    TServiceManClient old(urls[2]);
    old.SetTransportLimits({300, 300});
    EXPECT_EQ(ErrorText([&] { old.GetHost("u", "", "1.0.0.11", "Vexdraw"); }), "操作失败");
}

TEST(ServiceManAnswers, ForeignRecordGivesAnEmptyLocation) {
    // A well-formed answer that is not a location record gives an empty TIpLocation, not an error
    // or a null pointer.
    TRawServer service([](const std::string&) { return HttpAnswer("<string>somewhere</string>"); });
    TServiceManClient client("http://127.0.0.1:" + std::to_string(service.Port()) + kSvrManPath, 0, TProxySettings{});
    const std::unique_ptr<TIpLocation> place = client.IPToAdsEx("1.2.3.4");
    ASSERT_NE(place, nullptr);
    EXPECT_EQ(place->IP() + place->Area() + place->City() + place->Local(), "");
}

// Answers in code page 936 reach a 1.0.0.11 client, and a 1.0.0.13 client
// told so, unchanged.
TEST_F(ServiceMan, AnswerCharacterSets) {
    struct Case {
        bool ansiService;
        TRelease release;
        const char* encoding;
    } const cases[] = {
        {false, TRelease::R13, "utf-8"},
        {true, TRelease::R13, "gbk"},
        {true, TRelease::R11, "utf-8"},
    };
    for (const Case& c : cases) {
        FService.reset();
        TWebSvcOptions options;
        options.AnsiAnswers = c.ansiService;
        StartService(options);
        TReleaseGuard release(c.release);
        TServiceManClient client(SvrManUrl(), 0, TProxySettings{});
        // With a cp936 service, an R13 client needs "gbk" set, while the R11 case reads the same
        // answers with "utf-8" set. A UTF-8 service reads correctly with "utf-8".
        client.SetEncoding(c.encoding);
        EXPECT_EQ(client.IPToAds("10.1.2.3"), "局域网 私有地址") << c.encoding;
    }
}

TEST_F(ServiceMan, HelpPage) {
    THttpRequest request;
    request.Url = BaseUrl() + kT3HelpPath;
    const std::string page = PostRequest(request);
    // rfind at position 0 checks that the page starts with the doctype.
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("添加图纸"), std::string::npos);
    EXPECT_NE(page.find("_T3.dwg"), std::string::npos);
    // The recorded method is GET, even though the request went through PostRequest.
    EXPECT_EQ(LastSeen().Method, "GET");
}

// The program itself: it says where it listens, serves, and ends on SIGTERM.
TEST(WebSvcProgram, ServesUntilSigterm) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's stdout goes into the pipe so the parent can read the listening line; after
        // dup2 the child closes both original ends.
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        // Port 0 lets the program take a free port, which it reports on its first output line.
        execl(VEXDRAW_WEBSVC, VEXDRAW_WEBSVC, "--port", "0", "--conv-host", "conv.test", nullptr);
        // This runs only when execl fails; status 127 signals that to waitpid.
        _exit(127);
    }
    close(out[1]);
    std::string line;
    // Bytes are read one at a time until a newline arrives, a 10-second wait passes with no byte,
    // or the pipe ends.
    pollfd p{out[0], POLLIN, 0};
    char c = 0;
    while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) == 1 && read(out[0], &c, 1) == 1) line += c;
    close(out[0]);
    const size_t colon = line.rfind(':');
    ASSERT_NE(colon, std::string::npos) << line;
    EXPECT_EQ(line.rfind("vexdraw-websvc listening on 127.0.0.1:", 0), 0u) << line;
    // The port is the text between the last colon and the final newline. For "...:41234\n", the
    // length size − colon − 2 drops the "\n".
    const std::string port = line.substr(colon + 1, line.size() - colon - 2);

    TServiceManClient client("http://127.0.0.1:" + port + kSvrManPath, 0, TProxySettings{});
    EXPECT_EQ(client.GetHost("u", "", "1.0.0.13", "Vexdraw"), "conv.test");

    // SIGTERM must end the program with a normal exit and status 0, not a death by the signal.
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(WebSvcProgram, RefusesBadOptions) {
    // Each bad option must make the program exit with status 2; "big5" follows each option as an
    // extra argument.
    for (const char* option : {"--port=x", "--encoding"}) {
        const pid_t pid = fork();
        if (pid == 0) {
            // The child's stderr goes to /dev/null so the program's complaint does not mix into
            // the test output.
            freopen("/dev/null", "w", stderr);
            execl(VEXDRAW_WEBSVC, VEXDRAW_WEBSVC, option, "big5", nullptr);
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(WEXITSTATUS(status), 2) << option;
    }
}

} // namespace
