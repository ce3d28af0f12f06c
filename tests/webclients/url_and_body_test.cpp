/*
 * Checks how a service URL is split into scheme, host, port and path, and how it is joined back
 * with percent escapes. It also checks what the HTTP client actually sends, as recorded by the
 * reference service in the WebSvcTest fixture. The body cases cover a missing list, an empty list,
 * single and multiple parameters, and which characters in a value are escaped. Each case also
 * checks the method, path and headers that arrived.
 */
#include "test_peers.h"
#include "webclients/http_client_base.h"
#include "webclients/service_url.h"

#include <gtest/gtest.h>

namespace {

struct UrlCase {
    const char* url;
    bool ok;
    bool secure;
    const char* host;
    int port;
    const char* path;
};

TEST(SplitServiceUrl, SchemeHostPortAndPath) {
    // Without a port the scheme decides it: 80 for http, 443 for https. The scheme matches
    // regardless of case, and IPv6 hosts keep their brackets. A port that is non-numeric, empty or
    // above 65535 fails, as does an empty host.
    const UrlCase cases[] = {
        {"http://h/Gen/Service/SvrMan.assx/GetHost", true, false, "h", 80, "/Gen/Service/SvrMan.assx/GetHost"},
        {"https://h/x", true, true, "h", 443, "/x"},
        {"http://h:8080/x", true, false, "h", 8080, "/x"},
        {"HTTPS://Host:9443/x", true, true, "Host", 9443, "/x"},
        {"http://h/p:99/x", true, false, "h", 80, "/p:99/x"}, // never a port from the path
        {"h:81/x", true, false, "h", 81, "/x"},                // no scheme: plain HTTP
        {"http://[::1]:8080/x", true, false, "[::1]", 8080, "/x"},
        {"http://[::1]/x", true, false, "[::1]", 80, "/x"},
        {"http://h:abc/x", false, false, "", 0, ""},
        {"http://h:/x", false, false, "", 0, ""},
        {"http://h:70000/x", false, false, "", 0, ""},
        {"http:///x", false, false, "", 0, ""},
    };
    for (const UrlCase& c : cases) {
        TServiceUrl parts;
        ASSERT_EQ(SplitServiceUrl(c.url, parts), c.ok) << c.url;
        if (!c.ok) continue;
        EXPECT_EQ(parts.Secure, c.secure) << c.url;
        EXPECT_EQ(parts.Host, c.host) << c.url;
        EXPECT_EQ(parts.Port, c.port) << c.url;
        EXPECT_EQ(parts.ObjectPath, c.path) << c.url;
    }
}

TEST(SplitServiceUrl, JoinedUrlEscapesWhatAUrlCannotHold) {
    TServiceUrl parts;
    ASSERT_TRUE(SplitServiceUrl("http://h:81/a b/\xE4\xB8\xAD", parts));
    // The space becomes %20 and each of the three non-ASCII bytes its own upper-case %XX escape;
    // port 81 is kept because it is not the default.
    EXPECT_EQ(JoinServiceUrl(parts), "http://h:81/a%20b/%E4%B8%AD");
}

struct BodyCase {
    std::vector<std::string> params; // empty with noList: no list at all
    // True passes a null list to SendCommand; false passes a list, which may be empty.
    bool noList;
    const char* method;
    const char* body;
    const char* param; // the value the service decodes for "q", when given
};

// What leaves the client is checked where it arrives: at the reference service.
using FormBodyAtService = WebSvcTest;

TEST_F(FormBodyAtService, BodiesAndMethodsAsSent) {
    // With no parameters, or an empty list, the command goes as GET with no body, and any
    // parameter makes it POST. One parameter gets no trailing '&' while two or more each get one.
    // The '=' after the name stays as it is and the value is escaped.
    const BodyCase cases[] = {
        {{}, true, "GET", "", nullptr},
        {{}, false, "GET", "", nullptr},
        {{"name=value"}, false, "POST", "name=value", nullptr},
        {{"a=1", "b=2"}, false, "POST", "a=1&b=2&", nullptr},
        {{"name="}, false, "POST", "name=", nullptr},
        {{"q=a b"}, false, "POST", "q=a%20b", "a b"},
        {{"q=\xE4\xB8\xAD"}, false, "POST", "q=%E4%B8%AD", "\xE4\xB8\xAD"},
        {{"q=100%"}, false, "POST", "q=100%25", "100%"},
        {{"q=x/y.z-_~!'()"}, false, "POST", "q=x/y.z-_~!'()", "x/y.z-_~!'()"},
        {{"q=*<>#\"{}|\\^[]`"}, false, "POST", "q=%2A%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60", "*<>#\"{}|\\^[]`"},
        // Separators inside a value stay inside it.
        {{"q=a&b=c+d"}, false, "POST", "q=a%26b%3Dc%2Bd", "a&b=c+d"},
        {{"q=line1\r\nline2\t"}, false, "POST", "q=line1%0D%0Aline2%09", "line1\r\nline2\t"},
        {{"q=1", "r=", "s=a b"}, false, "POST", "q=1&r=&s=a%20b&", "1"},
    };
    THttpClientbase client(SvrManUrl(), 0, TProxySettings{});
    for (const BodyCase& c : cases) {
        TStrings list;
        for (const std::string& p : c.params) list.Add(p);
        std::string ans;
        ASSERT_EQ(client.SendCommand("GetVersion", c.noList ? nullptr : &list, ans), 0) << c.body;
        const TSeenRequest seen = LastSeen();
        EXPECT_EQ(seen.Method, c.method) << c.body;
        EXPECT_EQ(seen.Body, c.body);
        EXPECT_EQ(seen.Path, "/Gen/Service/SvrMan.assx/GetVersion");
        EXPECT_EQ(seen.Header("Content-Type"), "application/x-www-form-urlencoded") << c.body;
        // Accept is sent only with GET; for POST the header is expected to be absent, which reads
        // as empty.
        EXPECT_EQ(seen.Header("Accept"), seen.Method == "GET" ? "*/*" : "") << c.body;
        EXPECT_EQ(seen.Header("User-Agent"), "Corvalen HttpSvr 1.0");
        if (c.param) {
            EXPECT_EQ(seen.Param("q"), c.param) << c.body;
        }
    }
}

TEST_F(FormBodyAtService, ServiceUrlGetsOneSlashBeforeTheCommand) {
    // With or without a trailing slash the client keeps exactly one, so the command path never
    // gets a double slash.
    for (const std::string& url : {SvrManUrl(), SvrManUrl() + "/"}) {
        THttpClientbase client(url, 0, TProxySettings{});
        EXPECT_EQ(client.SvrUrl(), SvrManUrl() + "/");
        EXPECT_EQ(client.GetVersion(), kWebSvcVersion);
        EXPECT_EQ(LastSeen().Path, "/Gen/Service/SvrMan.assx/GetVersion");
    }
}

} // namespace
