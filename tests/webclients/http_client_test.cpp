#include "settings/sys_ini.h"
#include "test_peers.h"
#include "webclients/http_client_base.h"
#include "webclients/ip_location.h"

#include "foundation/packets/kv_exception.h"
#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace {

// Opens the decode operations that the service clients use.
class TProbeClient : public THttpClientbase {
public:
    using THttpClientbase::THttpClientbase;
    using THttpClientbase::DecodeInt64Answer;
    using THttpClientbase::DecodePacketAnswer;
    using THttpClientbase::DecodeStringAnswer;
};

std::string Url(uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/Gen/Service/SvrMan.assx";
}

TEST(HttpClientbase, ConstructionByRelease) {
    struct Case {
        TRelease release;
        int32_t timeout;
        int32_t stored;
    } const cases[] = {
        {TRelease::R13, 0, 0},         {TRelease::R13, -5, 0},        {TRelease::R13, 700, 700},
        {TRelease::R11, 0, 10000},     {TRelease::R11, 700, 10000},
    };
    for (const Case& c : cases) {
        TReleaseGuard release(c.release);
        TProbeClient client("http://h/s", c.timeout, TProxySettings{});
        EXPECT_EQ(client.TimeOut(), c.stored) << c.timeout;
        EXPECT_EQ(client.Agent(), "Corvalen HttpSvr 1.0");
        EXPECT_EQ(client.Encoding(), "utf-8");
        const THttpRequest request = client.CommandRequest("GetHost", nullptr);
        EXPECT_EQ(request.Url, "http://h/s/GetHost");
        // Only a 1.0.0.13 client with a time-out of its own applies it; the
        // others wait no longer than the transport's limits.
        const THttpLimits expected = c.release == TRelease::R13 && c.stored > 0 ? THttpLimits{700, 700} : THttpLimits{};
        EXPECT_EQ(request.Limits.ConnectTimeOutMs, expected.ConnectTimeOutMs) << c.timeout;
        EXPECT_EQ(request.Limits.StallTimeOutMs, expected.StallTimeOutMs) << c.timeout;
    }
}

TEST(HttpClientbase, AnswerCharacterSetByRelease) {
    struct Case {
        TRelease release;
        const char* encoding;
        bool ansi;
    } const cases[] = {
        {TRelease::R13, "utf-8", false}, {TRelease::R13, "GBK", true},   {TRelease::R13, "gb2312", true},
        {TRelease::R13, "big5", false},  {TRelease::R11, "utf-8", true},
    };
    for (const Case& c : cases) {
        TReleaseGuard release(c.release);
        TProbeClient client("http://h/s", 0, TProxySettings{});
        client.SetEncoding(c.encoding);
        EXPECT_EQ(client.CommandRequest("X", nullptr).AnsiAnswer, c.ansi) << c.encoding;
    }
}

TEST(HttpClientbase, HtmlAnswersCountAsNoAnswer) {
    struct Case {
        const char* answer;
        int status;
        int32_t result13;
        int32_t result11;
    } const cases[] = {
        {"", 200, -1, -1},
        {"<html><body>busy</body></html>", 200, -1, 0},
        {"<HTML><BODY>Server Error</BODY></HTML>", 500, -1, 0},
        {"<!DOCTYPE html><html><body>x</body></html>", 200, 0, 0},
        {"<string>ok</string>", 200, 0, 0},
        // The status is not looked at: an answer is an answer.
        {"<Error_Result Code=\"9\"><Msg>m</Msg></Error_Result>", 500, 0, 0},
    };
    for (const Case& c : cases) {
        TRawServer server([&](const std::string&) { return HttpAnswer(c.answer, c.status); });
        for (const TRelease r : {TRelease::R13, TRelease::R11}) {
            TReleaseGuard release(r);
            TProbeClient client(Url(server.Port()), 0, TProxySettings{});
            std::string ans = "stale";
            EXPECT_EQ(client.SendCommand("GetVersion", nullptr, ans), r == TRelease::R13 ? c.result13 : c.result11)
                << c.answer;
            EXPECT_EQ(ans, c.answer);
        }
    }
}

TEST(HttpClientbase, DecodeStringAnswer) {
    struct Case {
        TRelease release;
        const char* answer;
        const char* value; // nullptr: the error below is raised
        const char* error;
    } const cases[] = {
        {TRelease::R13, "<string>127.0.0.1</string>", "127.0.0.1", nullptr},
        {TRelease::R13, "<?xml version=\"1.0\" encoding=\"utf-8\"?><!-- c --><STRING>a\nb</STRING>", "a\r\nb", nullptr},
        {TRelease::R13, "\xEF\xBB\xBF<string>\xE4\xB8\xAD</string>", "\xE4\xB8\xAD", nullptr},
        {TRelease::R13, "not xml at all", "", nullptr},
        {TRelease::R13, "<string>cut off", "", nullptr},
        {TRelease::R13, "<!DOCTYPE html><html><body>x</body></html>", "", nullptr},
        {TRelease::R13, "<int64>5</int64>", "", nullptr},
        {TRelease::R13, "<string>first</string><Error_Result Code=\"1\"/>", "", nullptr}, // two roots: not XML
        // Only the exact spelling is the error record.
        {TRelease::R13, "<error_result Code=\"1\"><Msg>m</Msg></error_result>", "", nullptr},
        {TRelease::R13, "<ERROR_RESULT Code=\"1\"><Msg>m</Msg></ERROR_RESULT>", "", nullptr},
        {TRelease::R13, "<Error_Result Code=\"7\"><Msg>\xE5\x9D\x8F</Msg></Error_Result>", nullptr, "7\r\n\xE5\x9D\x8F"},
        {TRelease::R13, "<?xml version=\"1.0\"?><Error_Result Code=\"-3\"><Msg>a\nb</Msg></Error_Result>", nullptr,
         "-3\r\na\r\nb"},
        {TRelease::R13, "<Error_Result><Code>7</Code><Msg>m</Msg></Error_Result>", nullptr, "\r\nm"},
        {TRelease::R11, "<Error_Result><Code>7</Code><Msg>m</Msg></Error_Result>", nullptr, "7\r\nm"},
        {TRelease::R11, "<Error_Result Code=\"7\"><Msg>m</Msg></Error_Result>", nullptr, "\r\nm"},
    };
    for (const Case& c : cases) {
        TReleaseGuard release(c.release);
        std::string value = "stale";
        if (c.value) {
            TProbeClient::DecodeStringAnswer(c.answer, value);
            EXPECT_EQ(value, c.value) << c.answer;
            continue;
        }
        try {
            TProbeClient::DecodeStringAnswer(c.answer, value);
            ADD_FAILURE() << "no error from " << c.answer;
        } catch (const KvException&) {
            ADD_FAILURE() << "the service's error is a general error, not KvException: " << c.answer;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.error) << c.answer;
        }
    }
}

TEST(HttpClientbase, DecodeInt64AndPacketAnswers) {
    struct Case {
        const char* answer;
        int64_t value;
    } const numbers[] = {
        {"<int64>-9000000000</int64>", -9000000000},
        {"<Int64>42</Int64>", 42},
        {"<int64>many</int64>", 0},
        {"not xml", 5},
        {"<string>6</string>", 5},
    };
    for (const Case& c : numbers) {
        int64_t value = 5;
        TProbeClient::DecodeInt64Answer(c.answer, value);
        EXPECT_EQ(value, c.value) << c.answer;
    }
    int64_t value = 5;
    EXPECT_THROW(TProbeClient::DecodeInt64Answer("<Error_Result Code=\"1\"/>", value), Exception);
    EXPECT_EQ(value, 5);

    TIpLocation place;
    place.SetCity("kept");
    TProbeClient::DecodePacketAnswer("<ipLOCATION><IP>10.0.0.1</IP><Area>a</Area></ipLOCATION>", place);
    EXPECT_EQ(place.IP(), "10.0.0.1");
    EXPECT_EQ(place.Area(), "a");
    for (const char* other : {"<TIpLocation><IP>1</IP></TIpLocation>", "<string>x</string>", "junk"}) {
        TProbeClient::DecodePacketAnswer(other, place);
        EXPECT_EQ(place.IP(), "10.0.0.1") << other;
    }
}

// A service that accepts the connection and never answers, and a port on
// which nothing listens: both end with no answer, within the limits.
TEST(HttpClientbase, TransportFailuresGiveNoAnswer) {
    TRawServer silent([](const std::string&) { return std::nullopt; });
    const uint16_t closed = ClosedPort();
    for (const uint16_t port : {silent.Port(), closed}) {
        {
            TProbeClient client(Url(port), 300, TProxySettings{});
            std::string ans = "stale";
            EXPECT_EQ(client.SendCommand("GetHost", nullptr, ans), -1);
            EXPECT_EQ(ans, "");
            EXPECT_EQ(client.GetVersion(), "");
        }
        {
            // 1.0.0.11 never applies its time-out; the transport's limits hold.
            TReleaseGuard release(TRelease::R11);
            TProbeClient client(Url(port));
            client.SetTransportLimits({300, 300});
            EXPECT_EQ(client.GetVersion(), "");
        }
    }
}

TEST(HttpClientbase, ConnectionFailuresAreLoggedAtDebugLevel) {
    TLogCapture log;
    TProbeClient client(Url(ClosedPort()), 0, TProxySettings{});
    EXPECT_EQ(client.GetVersion(), "");
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(", InternetConnect, ", 0), 0u) << lines[0];
}

// The proxy comes from the registry store's "System\Net" and carries the
// request with basic authentication; its password shows in no log line.
TEST(HttpClientbase, ProxyFromTheRegistryStore) {
    const std::string password = "pa ss:w\xC3\xB6rd";
    TRawServer proxy([](const std::string&) { return HttpAnswer("<string>via proxy</string>"); });
    TRegSysIni store;
    store.WriteString("System\\Net", "ProxyServer", "127.0.0.1");
    store.WriteInteger("System\\Net", "ProxyPort", proxy.Port());
    store.WriteBoolean("System\\Net", "ProxyAuth", true);
    store.WriteString("System\\Net", "ProxyUsername", "alice");
    store.WriteString("System\\Net", "ProxyPassword", password);

    TProbeClient client("http://service.invalid:8080/Gen/Service/SvrMan.assx");
    EXPECT_EQ(client.GetVersion(), "via proxy");
    const std::vector<std::string> requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("GET http://service.invalid:8080/Gen/Service/SvrMan.assx/GetVersion HTTP/1.1\r\n", 0),
              0u)
        << requests[0];
    // base64("alice:pa ss:w\xC3\xB6rd")
    EXPECT_NE(requests[0].find("\r\nProxy-Authorization: Basic YWxpY2U6cGEgc3M6d8O2cmQ=\r\n"), std::string::npos)
        << requests[0];

    // Without ProxyAuth no credentials leave the client.
    store.WriteBoolean("System\\Net", "ProxyAuth", false);
    TProbeClient plain("http://service.invalid:8080/Gen/Service/SvrMan.assx");
    EXPECT_EQ(plain.GetVersion(), "via proxy");
    EXPECT_EQ(proxy.Requests().back().find("Proxy-Authorization"), std::string::npos);

    // A proxy that cannot be reached is logged, its password is not.
    store.WriteBoolean("System\\Net", "ProxyAuth", true);
    store.WriteInteger("System\\Net", "ProxyPort", ClosedPort());
    TLogCapture log;
    TProbeClient unreachable("http://service.invalid:8080/Gen/Service/SvrMan.assx");
    EXPECT_EQ(unreachable.GetVersion(), "");
    ASSERT_FALSE(log.Lines().empty());
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find(password), std::string::npos) << line;
        EXPECT_EQ(line.find("pa ss"), std::string::npos) << line;
    }
    store.EraseSection("System\\Net");
}

TEST(HttpClientbase, NoProxySettingsMeanDirectRequests) {
    TRawServer service([](const std::string&) { return HttpAnswer("<string>direct</string>"); });
    TProbeClient client(Url(service.Port()));
    EXPECT_EQ(client.GetVersion(), "direct");
    EXPECT_EQ(service.Requests().at(0).rfind("GET /Gen/Service/SvrMan.assx/GetVersion HTTP/1.1\r\n", 0), 0u);
}

} // namespace
