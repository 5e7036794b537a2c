// qvfetch against the scripted raw-socket server of tests/tools/raw_server.py:
// every scenario of its table (tests/tools/raw_scenarios.py) is fetched, and
// the body or the load error, the connections the server saw and the
// requests it got are compared with what the table says a sound client ends
// with. The tool is built with the sanitizers, so a report fails the case.
#include <sys/wait.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/status.h"
#include "engine/net/http_stream.h"
#include "engine/net/load_request.h"
#include "support/net_host.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

struct Scenario {
    std::string name;
    std::vector<std::string> fetch;
    std::string args;
    std::string body;          // bytes, when no error is expected
    int error = 0;             // the load error, 0 none
    int connections = -1;      // -1: not checked
    std::vector<std::string> requests;  // empty: not checked
};

std::vector<std::string> Split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    return parts;
}

std::string FromHex(const std::string &hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back((char)std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

Scenario ParseLine(const std::string &line)
{
    std::vector<std::string> f = Split(line, '\t');
    Scenario s;
    if (f.size() != 7)
        return s;
    s.name = f[0];
    s.fetch = Split(f[1], ',');
    s.args = f[2] == "-" ? "" : f[2];
    s.body = f[3] == "-" ? "" : FromHex(f[3]);
    s.error = f[4] == "-" ? 0 : std::stoi(f[4]);
    s.connections = f[5] == "-" ? -1 : std::stoi(f[5]);
    if (f[6] != "-")
        s.requests = Split(f[6], ',');
    return s;
}

std::string ReadFile(const std::string &path)
{
    std::string text;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return text;
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;)
        text.append(buffer, n);
    fclose(f);
    return text;
}

// 1 when a logged target belongs to the scenario: its path or one below it.
bool Belongs(const std::string &target, const std::string &name)
{
    return target.compare(0, name.size(), name) == 0 &&
           (target.size() == name.size() || target[name.size()] == '/' ||
            target[name.size()] == '?');
}

class HostileServerTest : public EngineTest {
protected:
    LoopbackServer server;
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_TRUE(LoopbackServer_Start(
            &server, {TestPaths_Source() + "/tests/tools/raw_server.py"}));
    }
    void TearDown() override
    {
        LoopbackServer_Stop(&server);
        EngineTest::TearDown();
    }
    std::string Url(const std::string &path)
    {
        return "http://127.0.0.1:" + std::to_string(server.port) + path;
    }
    // The scenario's requests from the server's log: "CONN METHOD TARGET".
    std::vector<std::vector<std::string>> Requests(const std::string &name)
    {
        std::vector<std::vector<std::string>> out;
        for (const std::string &line : LoopbackServer_Ask(&server, "log")) {
            std::vector<std::string> w = Split(line, ' ');
            if (w.size() == 5 && w[0] == "request" && Belongs(w[4], name))
                out.push_back({w[1], w[3], w[4]});
        }
        return out;
    }
};

TEST_F(HostileServerTest, EveryScenarioEndsAsASoundClientEnds)
{
    std::vector<Scenario> table;
    for (const std::string &line : LoopbackServer_Ask(&server, "table"))
        table.push_back(ParseLine(line));
    ASSERT_FALSE(table.empty());
    std::string tool = TestPaths_Tools() + "/qvfetch";
    std::string out = TestHost_TempDir() + "/out", err = TestHost_TempDir() + "/err";
    for (const Scenario &s : table) {
        SCOPED_TRACE(s.name);
        ASSERT_FALSE(s.name.empty());
        std::string command = tool + " -s --timeout 60 " + s.args;
        for (std::string path : s.fetch) {
            size_t port = path.find("{port}");
            if (port != std::string::npos)
                path.replace(port, 6, std::to_string(server.port));
            command += " " + (path[0] == '/' ? Url(path) : path);
        }
        int status = system((command + " > " + out + " 2> " + err).c_str());
        ASSERT_TRUE(WIFEXITED(status));
        std::string errors = ReadFile(err);
        EXPECT_EQ(std::string::npos, errors.find("Sanitizer")) << errors;
        EXPECT_EQ(std::string::npos, errors.find("runtime error")) << errors;
        if (s.error != 0) {
            EXPECT_EQ(1, WEXITSTATUS(status)) << errors;
            // The code and the status table's text for it.
            EXPECT_NE(std::string::npos,
                      errors.find("error " + std::to_string(s.error) + " (" + Status_Text(s.error) + ")\n"))
                << errors;
        } else {
            EXPECT_EQ(0, WEXITSTATUS(status)) << errors;
            EXPECT_EQ(s.body, ReadFile(out));
        }
        std::vector<std::vector<std::string>> requests = Requests(s.name);
        if (s.connections >= 0) {
            std::set<std::string> connections;
            for (const auto &r : requests)
                connections.insert(r[0]);
            EXPECT_EQ((size_t)s.connections, connections.size());
        }
        if (!s.requests.empty()) {
            std::vector<std::string> seen;
            for (const auto &r : requests)
                seen.push_back(r[1] + " " + r[2]);
            EXPECT_EQ(s.requests, seen);
        }
    }
}

// qvfetch prints every byte of the response header, escaped where it is
// not text (a NUL once cut the line there), and says why it refuses an
// extra request header instead of only that the URL cannot be fetched.
TEST_F(HostileServerTest, QvfetchPrintsWholeHeadersAndWhyAHeaderIsRefused)
{
    std::string tool = TestPaths_Tools() + "/qvfetch";
    std::string out = TestHost_TempDir() + "/out", err = TestHost_TempDir() + "/err";
    int status = system((tool + " " + Url("/header-nul") + " > " + out + " 2> " + err).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ("nul header\n", ReadFile(out));
    std::string headers = ReadFile(err);
    EXPECT_NE(std::string::npos, headers.find("\r\nX-Nul: a\\x00b\r\nX-Control: \\x01\\\\\r\nX-After: c\r\n"))
        << headers;

    struct Case {
        const char *header, *reason;
    } cases[] = {
        {"Content-Length: 5", "frame the request or steer its connection"},
        {"Transfer-Encoding: chunked", "frame the request or steer its connection"},
        {"Connection: close", "frame the request or steer its connection"},
        {"Bad Name: x", "HTTP token"},
        {"NoColon", "not \"Name: value\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        std::string command = tool + " -H '" + c.header + "' " + Url("/header-nul") + " > " + out + " 2> " + err;
        status = system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(2, WEXITSTATUS(status));
        std::string errors = ReadFile(err);
        EXPECT_NE(std::string::npos, errors.find(std::string("-H '") + c.header + "' is refused")) << errors;
        EXPECT_NE(std::string::npos, errors.find(c.reason)) << errors;
        EXPECT_EQ("", ReadFile(out));
    }
    EXPECT_EQ(1u, Requests("/header-nul").size());   // a refused header sends nothing
}

// A body past 2 GiB, read by a stream alone: its counts go on in 64 bits
// and the body ends at its Content-Length.
TEST_F(HostileServerTest, BodyPastTwoGigabytesIsCountedWhole)
{
    NetHostOptions net;
    net.notify_window = false;
    NetHost_Start(net);
    HttpLibrary *library = (HttpLibrary *)Heap_Alloc((int64_t)sizeof(HttpLibrary));
    ASSERT_NE(nullptr, library);
    ASSERT_EQ(1, Http_InitLibrary(library));
    std::string text = Url("/body-past-2g");
    Atom url = Atom_Intern(text.data(), (int32_t)text.size(), 0);
    HeapHandle stream = HttpStream_Create(library);
    ASSERT_NE(nullptr, stream);
    ASSERT_EQ(0, Http_BuildRequestHeaders(stream, METHOD_GET, url, 0, HS_HTTP_11, 0, 0, 0));
    int32_t left, count;
    int r;
    while ((r = HttpStream_SendStep(stream, &left)) == HTTP_IN_PROGRESS || r == HTTP_WAITING)
        NetHost_WaitNotify(10);
    ASSERT_EQ(HTTP_OK, r);
    const int64_t expected = 2049LL << 20;
    std::vector<char> buffer(1 << 20);
    int64_t total = 0;
    bool pattern = true;
    while ((r = HttpStream_ReceiveStep(stream, buffer.data(), (int32_t)buffer.size(), &count,
                                       &left)) == HTTP_IN_PROGRESS || r == HTTP_WAITING) {
        // The body repeats the bytes 0..255: each piece continues it.
        pattern = pattern && (count == 0 || (uint8_t)buffer[0] == (uint8_t)(total & 0xff));
        total += count;
    }
    total += count;
    EXPECT_EQ(HTTP_OK, r);
    EXPECT_EQ(expected, total);
    EXPECT_TRUE(pattern);
    HttpStream *s = (HttpStream *)Heap_Lock(stream);
    EXPECT_EQ(HS_CLOSED, s->state);
    EXPECT_EQ(expected, s->delivered);
    EXPECT_EQ(expected, s->content_length);
    Heap_Unlock(stream);
    HttpStream_Destroy(stream);
    Atom_AddRef(url, -1);
    Http_FreeLibrary(library);
    Heap_Free(library);
    NetHost_Stop();
}

}  // namespace
