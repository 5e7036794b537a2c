// engine_services_test.cpp: port/'s files, sockets, local time and pixel
// rows, the sockets against Python's http.server on loopback.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "engine/net/host_net.h"
#include "port/engine_file.h"
#include "port/engine_socket.h"
#include "port/host_time.h"
#include "support/refused_port.h"

namespace {

// A fresh folder for one test, removed with all its content when the object goes out of scope.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp writes the final name over the X's, so this must be a writable array, not a
        // pointer to a literal.
        char pattern[] = "/tmp/qvport-XXXXXX";
        path_ = mkdtemp(pattern) ? pattern : "";
    }
    ~TempFolder()
    {
        // The "!" makes use of the result, since a cast to void alone does not quiet the
        // compiler's unused-result warning.
        if (!path_.empty())
            (void)!std::system(("rm -rf '" + path_ + "'").c_str());
    }
    // An empty name gives the folder's own path with a slash at the end, which some tests use.
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    void write(const std::string &name, const std::string &bytes) const
    {
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the next line runs.
        std::ofstream(file(name), std::ios::binary) << bytes;
    }
    // A missing file reads as an empty string, like an empty one; use exists to tell them apart.
    std::string read(const std::string &name) const
    {
        std::ifstream in(file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool exists(const std::string &name) const { return access(file(name).c_str(), F_OK) == 0; }

private:
    std::string path_;
};

// ---------------------------------------------------------------- files

TEST(EngineFile, CreationRules)
{
    const uint32_t RW = FILE_MODE_READ | FILE_MODE_WRITE;
    // The rules are sums. 4 lets an absent file be created, 8 empties a present one and 16 refuses
    // a present one. So 20 (4 + 16) opens only an absent file, and 16 or 24, lacking the 4, open
    // nothing.
    struct Case {
        uint32_t rule;
        bool opens_present;   // on a file holding "old"
        bool opens_absent;
        bool truncates;
    } cases[] = {
        {0, true, false, false},   {4, true, true, false},   {8, true, false, true},
        {12, true, true, true},    {20, false, true, false}, {28, false, true, false},
        {16, false, false, false}, {24, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        // A new folder for each rule, so a file created by one case cannot be found by the next.
        TempFolder dir;
        dir.write("present", "old");
        intptr_t f = EngineFile_Open(dir.file("present").c_str(), RW | c.rule);
        EXPECT_EQ(c.opens_present, f >= 0);
        if (f >= 0) {
            EXPECT_EQ(c.truncates ? 0 : 3, EngineFile_Size(f));
            EXPECT_EQ(0, EngineFile_Close(f));
        }
        // Also checked when the open was refused: a refusal must leave the old bytes alone.
        EXPECT_EQ(c.truncates ? "" : "old", dir.read("present"));
        f = EngineFile_Open(dir.file("absent").c_str(), RW | c.rule);
        EXPECT_EQ(c.opens_absent, f >= 0);
        // A refused open must not leave an empty file behind.
        EXPECT_EQ(c.opens_absent, dir.exists("absent"));
        if (f >= 0)
            EngineFile_Close(f);
    }
}

TEST(EngineFile, ReadWriteAndTheQueryCut)
{
    TempFolder dir;
    intptr_t f = EngineFile_Open(dir.file("page.html").c_str(), FILE_MODE_WRITE | FILE_CREATE_ALWAYS);
    ASSERT_GE(f, 0);
    EXPECT_EQ(5, EngineFile_Write(f, "hello", 5));
    EXPECT_EQ(0, EngineFile_Flush(f));
    EngineFile_Close(f);
    // A file URL's query is cut off before the file is opened.
    f = EngineFile_Open((dir.file("page.html") + "?a=1?b").c_str(), FILE_MODE_READ);
    // The name had two question marks. Success shows the cut is at the first: cutting at the last
    // would leave "page.html?a=1", which does not exist.
    ASSERT_GE(f, 0);
    char buffer[16];
    EXPECT_EQ(5, EngineFile_Read(f, buffer, sizeof buffer));
    // The end of the file is 0, not an error. The buffer keeps the first read's bytes, which are
    // compared below.
    EXPECT_EQ(0, EngineFile_Read(f, buffer, sizeof buffer));
    EngineFile_Close(f);
    EXPECT_EQ("hello", std::string(buffer, 5));
    // Deleting cuts nothing: the name with its "?" does not exist.
    EXPECT_EQ(-1, EngineFile_Delete((dir.file("page.html") + "?a=1").c_str()));
    EXPECT_EQ(0, EngineFile_Delete(dir.file("page.html").c_str()));
    EXPECT_FALSE(dir.exists("page.html"));
    // A leading "?" is a name, not a query.
    EXPECT_EQ(-1, EngineFile_Open("?", FILE_MODE_READ));
    // Truncation needs write access; folders never open.
    dir.write("x", "x");
    EXPECT_EQ(-1, EngineFile_Open(dir.file("x").c_str(), FILE_MODE_READ | FILE_CREATE_ALWAYS));
    EXPECT_EQ(-1, EngineFile_Open(dir.file("").c_str(), FILE_MODE_READ));
}

TEST(EngineFile, PrivateAndNoFollow)
{
    TempFolder dir;
    intptr_t f = EngineFile_Open(dir.file("secret").c_str(),
                                 FILE_MODE_WRITE | FILE_CREATE_NEW | FILE_PRIVATE);
    ASSERT_GE(f, 0);
    EngineFile_Close(f);
    struct stat st;
    ASSERT_EQ(0, stat(dir.file("secret").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_EQ(0, symlink(dir.file("secret").c_str(), dir.file("link").c_str()));
    EXPECT_EQ(-1, EngineFile_Open(dir.file("link").c_str(), FILE_MODE_READ | FILE_NO_FOLLOW));
    // The same link opens without the flag, so the refusal above came from FILE_NO_FOLLOW and not
    // from a broken link.
    f = EngineFile_Open(dir.file("link").c_str(), FILE_MODE_READ);
    EXPECT_GE(f, 0);
    EngineFile_Close(f);
}

TEST(EngineFile, RenameReplacesWhole)
{
    TempFolder dir;
    dir.write("new", "new bytes");
    dir.write("old", "old");
    EXPECT_EQ(0, EngineFile_Rename(dir.file("new").c_str(), dir.file("old").c_str()));
    EXPECT_EQ("new bytes", dir.read("old"));
    EXPECT_FALSE(dir.exists("new"));
    // A rename whose source is missing must fail without harming the target.
    EXPECT_EQ(-1, EngineFile_Rename(dir.file("gone").c_str(), dir.file("old").c_str()));
    EXPECT_EQ("new bytes", dir.read("old"));
}

// ---------------------------------------------------------------- sockets

// python3 -m http.server on 127.0.0.1 serving one folder.
class HttpServer {
public:
    // Starts the server on port 0, for which the system picks a free port, and reads the number
    // from its output. If the server gives no port line, port() stays 0, which the test checks.
    explicit HttpServer(const std::string &folder)
    {
        int out[2];
        // The close-on-exec flag shuts both pipe ends in the server. The copies dup2 makes as 1
        // and 2 do not inherit it and stay open.
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(out[1], 2);
            const char *python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
            execlp(python, python, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                   "--directory", folder.c_str(), (char *)nullptr);
            // Reached only if the exec failed. _exit skips the exit handlers and stream buffers
            // copied from the test process.
            _exit(127);
        }
        // While the parent held this end too, a dead server would not show as end of file, and the
        // loop below would sit out its timeout.
        close(out[1]);
        // Stays open until the destructor, because the server logs its requests to this pipe and
        // writing without a reader fails.
        from_ = out[0];
        // "Serving HTTP on 127.0.0.1 port N ..."
        std::string text;
        static const std::regex port_line("port ([0-9]+) ");
        std::smatch m;
        // The text grows by one character at a time, so the blank after the digits matters:
        // without it "port 8" would match before the rest of "port 8000 " had arrived.
        while (pid_ > 0 && !std::regex_search(text, m, port_line)) {
            pollfd p = {from_, POLLIN, 0};
            char c;
            if (poll(&p, 1, 20000) <= 0 || read(from_, &c, 1) != 1)
                return;
            text += c;
        }
        port_ = std::stoi(m[1]);
    }
    ~HttpServer()
    {
        if (pid_ > 0) {
            // The wait after the signal collects the child, so no zombie is left and the server is
            // gone before its folder is removed.
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (from_ >= 0)
            close(from_);
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int from_ = -1;
    int port_ = 0;
};

const uint8_t LOOPBACK[4] = {127, 0, 0, 1};

// Waits up to 20 seconds. An error or hang-up on the socket also ends the wait with true, which
// the refused connection relies on.
bool wait_ready(intptr_t socket, short events)
{
    pollfd p = {(int)socket, events, 0};
    return poll(&p, 1, 20000) == 1;
}

intptr_t new_socket()
{
    intptr_t s = EngineSocket_Create();
    if (s >= 0 && EngineSocket_SetNonblocking(s) != 0) {
        EngineSocket_Close(s);
        return -1;
    }
    return s;
}

TEST(EngineSocket, WholeGetRoundTrip)
{
    TempFolder dir;
    std::string body;
    // 200,000 bytes do not fit the 65,536-byte buffer below, so the reply needs at least four
    // reads.
    for (int i = 0; i < 200000; i++)
        body += (char)('a' + i % 26);
    dir.write("file.txt", body);
    HttpServer server(dir.file(""));
    ASSERT_GT(server.port(), 0);

    intptr_t s = new_socket();
    ASSERT_GE(s, 0);
    EXPECT_EQ(0, EngineSocket_SetOption(s, SOCKET_OPTION_NO_DELAY, 1));
    EXPECT_EQ(0, EngineSocket_SetOption(s, SOCKET_OPTION_LINGER_OFF, 0));
    EXPECT_EQ(0, EngineSocket_SetOption(s, SOCKET_OPTION_RECEIVE_BUFFER, 4096));
    EXPECT_EQ(-1, EngineSocket_SetOption(s, 99, 0));
    // The last argument is the value to return when the call would block. The calls pass -2 or -3
    // to show that the caller's own value comes back.
    EXPECT_EQ(-3, EngineSocket_Connect(s, LOOPBACK, server.port(), -3));
    ASSERT_TRUE(wait_ready(s, POLLOUT));
    EXPECT_EQ(SOCKET_WRITABLE, EngineSocket_Select(s, 2));
    // Connected, but no request was sent, so there is nothing to read yet and the answer is 0.
    EXPECT_EQ(0, EngineSocket_Select(s, 1));
    char buffer[65536];
    EXPECT_EQ(-2, EngineSocket_Recv(s, buffer, sizeof buffer, -2));

    std::string request = "GET /file.txt HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ((int32_t)request.size(), EngineSocket_Send(s, request.data(), (int32_t)request.size(), -3));
    ASSERT_TRUE(wait_ready(s, POLLIN));
    // Readable and writable at once.
    EXPECT_EQ(3, EngineSocket_Select(s, 3));
    // Asking with 0 reports both directions, just as 3 does.
    EXPECT_EQ(3, EngineSocket_Select(s, 0));
    std::string reply;
    for (;;) {
        int32_t n = EngineSocket_Recv(s, buffer, sizeof buffer, -3);
        // Not ready is the caller's -3, while 0 means the server has closed, which ends an
        // HTTP/1.0 reply.
        if (n == -3) {
            ASSERT_TRUE(wait_ready(s, POLLIN));
            continue;
        }
        ASSERT_GE(n, 0);
        if (n == 0)
            break;
        reply.append(buffer, (size_t)n);
    }
    EngineSocket_Shutdown(s);
    EngineSocket_Close(s);
    size_t head_end = reply.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, head_end);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(0u, reply.rfind("HTTP/1.0 200", 0));
    EXPECT_EQ(body, reply.substr(head_end + 4));
}

TEST(EngineSocket, RefusedConnectShowsAsAnError)
{
    int port = RefusedPort();
    ASSERT_GT(port, 0);
    intptr_t s = new_socket();
    ASSERT_GE(s, 0);
    int r = EngineSocket_Connect(s, LOOPBACK, port, -2);
    // The refusal may come at once or after the wait; both are accepted.
    if (r == -2) {
        ASSERT_TRUE(wait_ready(s, POLLOUT));
        // The error is read once; the caller's flag keeps it.
        bool failed = false;
        EXPECT_EQ(-1, EngineSocket_Select(s, 3, &failed));
        EXPECT_TRUE(failed);
        EXPECT_EQ(-1, EngineSocket_Select(s, 3, &failed));
    } else {
        EXPECT_EQ(-1, r);
    }
    EngineSocket_Close(s);
    // A closed socket is an error, not "not ready".
    EXPECT_EQ(-1, EngineSocket_Select(s, 1));
}

// ---------------------------------------------------------------- time and pixels

TEST(HostTime, LocalFieldsAreNow)
{
    // ms starts at -1, so the 0 expected below shows that the call wrote it.
    int year, month, day, hour, minute, second, ms = -1;
    for (int attempt = 0; attempt < 3; attempt++) {
        time_t before = time(nullptr);
        ASSERT_EQ(0, LocalTimeFields(&year, &month, &day, &hour, &minute, &second, &ms));
        // If the second is the same before and after, the fields must belong to it and can be
        // compared with before.
        if (time(nullptr) != before)
            continue;   // the second turned over between the readings
        struct tm tm;
        localtime_r(&before, &tm);
        EXPECT_EQ(tm.tm_year + 1900, year);
        EXPECT_EQ(tm.tm_mon, month);
        EXPECT_EQ(tm.tm_mday, day);
        EXPECT_EQ(tm.tm_hour, hour);
        EXPECT_EQ(tm.tm_min, minute);
        EXPECT_EQ(tm.tm_sec, second);
        EXPECT_EQ(0, ms);
        return;
    }
    FAIL() << "the clock never held still for a second";
}

TEST(PixelRows, Modes)
{
    // Mode 1 clears the top byte and reverses the other three: 0x11223344 becomes 0x00443322. Mode
    // 2 does the same and moves the top byte, 0x11, to alpha. Mode 3 changes nothing, nor does a
    // width or height of 0. An alpha of 7 is the starting value, left untouched.
    struct Case {
        int32_t mode, width, height;
        uint32_t out0, out1;
        uint8_t alpha0, alpha1;
    } cases[] = {
        {1, 2, 1, 0x00443322u, 0x00CCBBAAu, 7, 7},
        {2, 1, 2, 0x00443322u, 0x00CCBBAAu, 0x11, 0xDD},
        {3, 2, 1, 0x11223344u, 0xDDAABBCCu, 7, 7},
        {1, 2, 0, 0x11223344u, 0xDDAABBCCu, 7, 7},
        {1, 0, 2, 0x11223344u, 0xDDAABBCCu, 7, 7},
    };
    for (const Case &c : cases) {
        // Packs the case into one number for the failure message: mode 2, width 1, height 2 shows
        // as 212.
        SCOPED_TRACE(c.mode * 100 + c.width * 10 + c.height);
        uint32_t pixels[2] = {0x11223344u, 0xDDAABBCCu};
        uint8_t alpha[2] = {7, 7};
        ConvertPixelRows(c.mode, c.width, c.height, pixels, alpha);
        EXPECT_EQ(c.out0, pixels[0]);
        EXPECT_EQ(c.out1, pixels[1]);
        EXPECT_EQ(c.alpha0, alpha[0]);
        EXPECT_EQ(c.alpha1, alpha[1]);
    }
}

}  // namespace
