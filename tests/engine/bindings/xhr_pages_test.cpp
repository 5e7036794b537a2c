// xhr_pages_test.cpp: XMLHttpRequest end to end. qvjs --page loads pages
// from a loopback Python server (support/servers/xhr_server.py: echoes
// method, headers and body, serves fixed files, and answers with a bare
// status line, a body a byte at a time or a reset mid-body) whose scripts
// make requests; a file then prints what they recorded. What the server
// received is read from its log.
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_output.h"
#include "support/net_host.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"
#include "support/headless_chromium.h"

namespace {

void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Plain ASCII, so its byte count equals the length a script reads from responseText: 22 bytes for
// the declaration line and its newline, 40 for the root line and its newline, 62 in all. The state
// test derives its expected length from this array, while the tables spell the text out, so a
// change here must be carried into those rows.
const char kXml[] = "<?xml version=\"1.0\"?>\n<root><a>one</a><b x=\"1\">two</b></root>\n";

// Each test gets a fresh folder and two fresh servers over it, so logs and files do not leak from
// one test to the next. A test usually hands Run a page that makes requests while it loads and a
// second script that prints what the page recorded, then compares the printed lines, the server's
// log, or both.
class XhrPagesTest : public ::testing::Test {
protected:
    // Empty until mkdtemp succeeds; TearDown relies on that to know whether there is a folder to
    // remove.
    std::string root;
    // The first one serves the pages and answers their requests. The second serves the same folder
    // and is there as the target of cross-origin requests, so its log should stay free of
    // requests.
    LoopbackServer server, other;   // two ports: two origins

    // The folder must exist before the servers start, because its path is one of their arguments.
    // The files can follow later, as every test writes its pages while the servers are running. A
    // failed ASSERT here makes gtest skip the test body but still call TearDown.
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/qv-xhr-pages-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root = folder;
        std::string script = NetHost_ServerScript("xhr_server.py");
        ASSERT_TRUE(LoopbackServer_Start(&server, {script, root}));
        ASSERT_TRUE(LoopbackServer_Start(&other, {script, root}));
        WriteFile(root + "/a.xml", kXml);
        WriteFile(root + "/a.txt", kXml);   // XML served as text/plain
        WriteFile(root + "/bad.txt", "<root><open></root>");
    }
    void TearDown() override
    {
        // The servers go first, so neither is still serving from the folder when it is deleted.
        LoopbackServer_Stop(&server);
        LoopbackServer_Stop(&other);
        if (!root.empty())
            (void)std::system(("rm -rf " + ShellQuote(root)).c_str());
    }
    std::string Url(const LoopbackServer &s, const std::string &path)
    {
        return "http://127.0.0.1:" + std::to_string(s.port) + path;
    }
    // Loads NAME (written with the page text) and runs the file after it:
    // the printed lines.
    std::vector<std::string> Run(const std::string &name, const std::string &page, const std::string &file,
                                 const std::string &args = "")
    {
        // Both files must be in place before qvjs starts. The page is fetched through the server
        // under /files/, which gives it an HTTP origin and lets its scripts use addresses such as
        // '/echo/p'; the second script is passed as a plain path and does not go through the
        // server.
        WriteFile(root + "/" + name, page);
        WriteFile(root + "/file.js", file);
        int status = -1;
        // args is pasted into the shell command unquoted so that it can carry several options, or
        // none when empty. A caller that puts a path in it has to quote that path itself, as the
        // permission test does with its answers file.
        std::vector<std::string> lines =
            CommandLines(ShellQuote(TestPaths_Tools() + "/qvjs") + " --timeout 120 " + args + " --page " +
                             ShellQuote(Url(server, "/files/" + name)) + " " + ShellQuote(root + "/file.js"),
                         &status);
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        // The lines are still returned after a failure, so the caller's comparison shows what was
        // printed.
        EXPECT_EQ(status, 0) << name;
        return lines;
    }
    // Runs each expression of the table in the page (after the helpers)
    // and compares what it printed, row by row.
    struct Row {
        // The expression is the body of a JavaScript function and so needs its own return. The
        // pointers are borrowed: some rows pass c_str() of a temporary string, which lives until
        // the end of the full RunTable call, so rows must not be kept beyond it.
        const char *label, *expression, *expected;
    };
    // Builds one page that runs the rows in order and stores each result as a string in r, then
    // prints r one entry per line and matches line i with row i. Since the rows share a page, a
    // lasting change made by one row, such as setting document.domain, is seen by the rows after
    // it.
    void RunTable(const std::vector<Row> &rows, const std::string &page_charset = "utf-8")
    {
        // The helper req is synchronous, so a row can read the response straight away. tryit turns
        // an exception into text: one with a code gives its name alone, as in "throws SYNTAX_ERR",
        // and one without gives name, blank and message. An empty message therefore leaves a
        // trailing blank, which is why rows expect "throws TypeError " with the blank at the end.
        std::string page = "<html><head><meta charset=\"" + page_charset + "\"></head><body><p id=\"p\"></p><script>\n"
                           "function req(m, u, body) { var x = new XMLHttpRequest(); x.open(m, u, false);"
                           " x.send(body); return x; }\n"
                           "function tryit(f) { try { return String(f()); } catch (e) {"
                           " return 'throws ' + (e.code ? e.name : e.name + ' ' + e.message); } }\n"
                           "var r = [];\n";
        // Wrapping each row in its own function keeps its var declarations local and lets the next
        // row run after a throw. A syntax error is different: it stops the whole script from
        // compiling, so no row yields a result.
        for (const Row &row : rows)
            page += "r.push(tryit(function () { " + std::string(row.expression) + " }));\n";
        page += "</script></body></html>\n";
        // Once as it is, once with every heap block moving at each
        // allocation (a pointer kept across one shows).
        for (const char *args : {"", "--move-every"}) {
            // Names the pass in a failure message; an empty trace is the plain run.
            SCOPED_TRACE(args);
            // Run returns one entry per printed line, so a result holding line breaks would shift
            // all rows after it. They are printed as '|' instead, which is how the "text whole"
            // row comes to expect a bar after the XML declaration and another at the end.
            std::vector<std::string> lines = Run(
                "table.html", page, "for (var i = 0; i < r.length; i++) print(r[i].split('\\n').join('|'));\n", args);
            // Stops before lines[i] could run past the end. ASSERT returns from RunTable only, so
            // the second pass is skipped but the calling test goes on with its next statement.
            ASSERT_EQ(lines.size(), rows.size());
            for (size_t i = 0; i < rows.size(); i++)
                EXPECT_EQ(lines[i], rows[i].expected) << rows[i].label;
        }
    }
    // Page loads and requests for files are logged beside the requests under test, so callers pick
    // out entries by prefix and path. A test that counts requests over several runs has to send
    // "clear" in between.
    std::vector<std::string> ServerLog(LoopbackServer *s) { return LoopbackServer_Ask(s, "log"); }
};

// readyState as the handler sees it: a synchronous send runs 1 to 4 before
// it returns; an asynchronous one runs 1 and 2 inside open and send and 3
// and 4 later as jobs, once each, with responseText "" before state 4.
TEST_F(XhrPagesTest, StateSequencesOfSynchronousAndAsynchronousRequests)
{
    // atReturn and afterSend are snapshots taken while the page's script is still running, and
    // aseq is read again by the second script once the jobs have run. Comparing the early and late
    // copies shows which states came inside the call and which came afterwards. Each asynchronous
    // entry is readyState, text length and status, joined by colons.
    std::string page = "<html><body><script>\n"
                       "var seq = [], aseq = [];\n"
                       "var x = new XMLHttpRequest();\n"
                       "x.onreadystatechange = function () { seq.push(x.readyState); };\n"
                       "x.open('GET', '/files/a.xml', false); x.send(null);\n"
                       "var atReturn = seq.join(',');\n"
                       "var y = new XMLHttpRequest();\n"
                       "y.onreadystatechange = function () { aseq.push(y.readyState + ':' + y.responseText.length"
                       " + ':' + y.status); };\n"
                       "y.open('GET', '/files/a.xml'); y.send();\n"
                       "var afterSend = aseq.join(',');\n"
                       "</script></body></html>\n";
    std::vector<std::string> lines =
        Run("states.html", page, "print(atReturn); print(afterSend); print(aseq.join(','));\n");
    // Subtracting 1 drops the array's terminating NUL, giving 62, so the last asynchronous entry
    // is expected to be "4:62:200".
    std::string length = std::to_string(sizeof kXml - 1);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "1,2,3,4");
    // State 1 reports status 0 and state 2 reports -1, because no response has arrived yet. The
    // next expectation begins with these same two entries, which shows that they are not reported
    // again when the later jobs run.
    EXPECT_EQ(lines[1], "1:0:0,2:0:-1");
    EXPECT_EQ(lines[2], "1:0:0,2:0:-1,3:0:200,4:" + length + ":200");
}

// The response properties, the header reads and the method table.
TEST_F(XhrPagesTest, ResponsePropertiesHeadersAndMethods)
{
    // Refused methods fall into three groups. TRACE, TRACK and CONNECT give an error without a
    // code, so its message appears; another well-formed token such as PATCH gives
    // NOT_SUPPORTED_ERR; text that is no token gives SYNTAX_ERR. Accepted methods are sent in
    // upper case whatever the script wrote. Header reads give null before a response exists and an
    // empty string for an absent header afterwards, so "v1///" covers one header with a value, one
    // that is empty and one that is missing.
    RunTable({
        {"status", "return req('GET', '/files/a.xml').status;", "200"},
        {"status text", "return req('GET', '/files/a.xml').statusText;", "OK"},
        {"missing file", "var x = req('GET', '/files/none.xml'); return x.status + ' ' + x.statusText;",
         "404 Not Found"},
        {"text whole", "return req('GET', '/files/a.xml').responseText;",
         "<?xml version=\"1.0\"?>|<root><a>one</a><b x=\"1\">two</b></root>|"},
        {"xml walk", "var d = req('GET', '/files/a.xml').responseXML.documentElement;"
                     " return d.nodeName + ' ' + d.childNodes.length + ' ' + d.lastChild.getAttribute('x');",
         "root 2 1"},
        {"text/plain parsed as XML", "return req('GET', '/files/a.txt').responseXML.documentElement.firstChild"
                                     ".firstChild.nodeValue;",
         "one"},
        {"malformed: no document, whole text", "var x = req('GET', '/files/bad.txt');"
                                               " return x.responseXML + ' ' + x.responseText;",
         "null <root><open></root>"},
        {"header before the response", "var x = new XMLHttpRequest(); x.open('GET', '/header?n=v1', false);"
                                       " return x.getResponseHeader('X-Test') + ' ' + x.getAllResponseHeaders();",
         "null null"},
        {"header values", "var x = req('GET', '/header?n=v1'); return x.getResponseHeader('x-test') + '/' +"
                          " x.getResponseHeader('X-Empty') + '/' + x.getResponseHeader('Missing') + '/';",
         "v1///"},
        {"all headers without the status line", "var t = req('GET', '/header?n=v2').getAllResponseHeaders();"
                                                " return t.indexOf('HTTP/1') + ' ' + (t.indexOf('X-Test: v2\\r\\n') >= 0);",
         "-1 true"},
        {"put", "return req('put', '/echo/p', 'x').responseText.split('\\n')[0];", "PUT /echo/p"},
        {"delete", "return req('Delete', '/echo/d').responseText.split('\\n')[0];", "DELETE /echo/d"},
        {"options", "return req('OPTIONS', '/echo/o').responseText.split('\\n')[0];", "OPTIONS /echo/o"},
        {"head", "var x = req('head', '/files/a.xml'); return x.status + ' [' + x.responseText + ']';", "200 []"},
        {"post mixed case", "return req('Post', '/echo/q', 'b').responseText.split('\\n')[0];", "POST /echo/q"},
        {"trace refused", "return req('TRACE', '/echo/t').status;", "throws Error operation is inhibited"},
        {"connect refused", "return req('connect', '/echo/t').status;", "throws Error operation is inhibited"},
        {"track refused", "return req('TRACK', '/echo/t').status;", "throws Error operation is inhibited"},
        {"other token", "return req('PATCH', '/echo/t').status;", "throws NOT_SUPPORTED_ERR"},
        {"not a token", "return req('GE T', '/echo/t').status;", "throws SYNTAX_ERR"},
        {"empty method", "return req('', '/echo/t').status;", "throws SYNTAX_ERR"},
        {"send before open", "var x = new XMLHttpRequest(); x.send(); return 'sent';", "throws TypeError "},
        {"method on another object", "var x = new XMLHttpRequest(); x.abort.call({}); return 'called';",
         "throws TypeError "},
        {"unresolvable address", "var x = new XMLHttpRequest(); x.open('GET', 'http://[bad'); return x.readyState;",
         "0"},
        {"has own names", "var x = new XMLHttpRequest(); return x.hasOwnProperty('readyState') + ' ' +"
                          " x.hasOwnProperty('onreadystatechange') + ' ' + x.responseText.length + ' ' + x.responseXML;",
         "true false 0 null"},
        {"class", "return Object.prototype.toString.call(new XMLHttpRequest());", "[object XMLHttpRequest]"},
        {"no reason text", "var x = req('GET', '/noreason'); return x.status + ' [' + x.statusText + ']';", "200 [OK]"},
        {"credentials answer the challenge", "var x = new XMLHttpRequest(); x.open('GET', '/auth', false, 'user',"
                                             " 'pass'); x.send(); return x.status + ' ' + x.responseText;",
         "200 Basic dXNlcjpwYXNz"},
    });
}

// A body in one-byte pieces reads as the whole one; a connection reset
// mid-body ends a request in state 4 with status 0: the handler sees it,
// a synchronous send throws NETWORK_ERR.
TEST_F(XhrPagesTest, TrickledBodyAndResetConnection)
{
    // Whether the handler sees state 3 before the reset depends on how much of the response has
    // been read by then. The synchronous row cuts a "3/200," entry out of its result, so
    // "1/0,2/-1,3/200,4/0" and "1/0,2/-1,4/0" compare alike. Its last entry is the exception's
    // code and name run together, added after the handler has already seen state 4.
    RunTable({
        {"trickled text", "return req('GET', '/trickle/a.xml').responseText === req('GET', '/files/a.xml')"
                          ".responseText;",
         "true"},
        {"trickled tree", "var d = req('GET', '/trickle/a.xml').responseXML.documentElement;"
                          " return d.firstChild.firstChild.nodeValue + d.lastChild.firstChild.nodeValue;",
         "onetwo"},
        {"reset, synchronous", "var seq = []; var x = new XMLHttpRequest();"
                               " x.onreadystatechange = function () { seq.push(x.readyState + '/' + x.status); };"
                               " x.open('GET', '/reset', false); try { x.send(); } catch (e) { seq.push(e.code + e.name); }"
                               " return seq.join(',').replace('3/200,', '');",
         "1/0,2/-1,4/0,19NETWORK_ERR"},
    });
    // An asynchronous send has returned before the connection breaks, so there is no call left to
    // throw from and the handler is the only witness.
    std::string page = "<html><body><script>\n"
                       "var seq = []; var x = new XMLHttpRequest();\n"
                       "x.onreadystatechange = function () { seq.push(x.readyState + '/' + x.status); };\n"
                       "x.open('GET', '/reset'); x.send();\n"
                       "</script></body></html>\n";
    // Only the last entry and a minimum length are checked, since state 3 may or may not be
    // reported: both 1, 2, 4 and 1, 2, 3, 4 have more than two entries.
    std::vector<std::string> lines = Run("reset.html", page, "print(seq[seq.length - 1], seq.length > 2);\n");
    EXPECT_EQ(lines, std::vector<std::string>({"4/0 true"}));
}

// abort after send calls no handler; open again after send starts afresh.
TEST_F(XhrPagesTest, AbortCallsNoHandler)
{
    // state is taken right after abort, while calls is printed by the second script. A job for
    // state 3 or 4 that outlived the abort would thus have had the chance to add itself to calls.
    // The reset to state 0 is not reported to the handler either.
    std::string page = "<html><body><script>\n"
                       "var calls = []; var x = new XMLHttpRequest();\n"
                       "x.onreadystatechange = function () { calls.push(x.readyState); };\n"
                       "x.open('GET', '/files/a.xml'); x.send(); x.abort();\n"
                       "var state = x.readyState;\n"
                       "</script></body></html>\n";
    std::vector<std::string> lines = Run("abort.html", page, "print(calls.join(','), state);\n");
    EXPECT_EQ(lines, std::vector<std::string>({"1,2 0"}));
}

// What the server receives: the methods as given, POST and PUT bodies in
// UTF-8 with "Content-Type: text/xml" unless the script set one, no body
// for the others, and of the script's headers only the well-formed ones
// the browser does not keep for itself.
TEST_F(XhrPagesTest, ServerSeesMethodsBodiesAndTheHeaderSafeForm)
{
    // The page is served as Shift_JIS: U+3042 is 0x82 0xA0 in it, and must
    // arrive as UTF-8.
    std::string page = "<html><head><meta charset=\"Shift_JIS\"></head><body><script>\n"
                       "function req(m, u, body) { var x = new XMLHttpRequest(); x.open(m, u, false); x.send(body); }\n"
                       "req('POST', '/echo/post', 'a\x82\xa0z');\n"
                       "req('PUT', '/echo/put', 'p');\n"
                       "req('DELETE', '/echo/delete', 'dropped');\n"
                       "req('GET', '/echo/get', 'dropped');\n"
                       "var d = new XMLHttpRequest(); d.open('GET', '/files/a.xml', false); d.send();\n"
                       "req('POST', '/echo/document', d.responseXML);\n"
                       "var x = new XMLHttpRequest(); x.open('POST', '/echo/typed', false);\n"
                       "x.setRequestHeader('Content-Type', 'application/xml');\n"
                       "x.setRequestHeader('X-Mine', 'ok value');\n"
                       "var refused = [];\n"
                       "var names = ['Host', 'Cookie', 'Content-Length', 'Connection', 'Transfer-Encoding', 'Referer',"
                       " 'Accept-Encoding', 'Proxy-Thing', 'Sec-Thing', 'Origin', 'TE', 'Upgrade', 'Via', 'Keep-Alive'];\n"
                       "for (var i = 0; i < names.length; i++) x.setRequestHeader(names[i], 'evil');\n"
                       "var bad = [['X-A', 'v\\r\\nInjected: 1'], ['X-B', 'v\\nInjected: 2'], ['X-C', 'v\\u0000z'],"
                       " ['Bad Name', 'v'], ['Bad:Name', 'v'], ['', 'v']];\n"
                       "for (var i = 0; i < bad.length; i++) { try { x.setRequestHeader(bad[i][0], bad[i][1]);"
                       " refused.push('no'); } catch (e) { refused.push(e.name); } }\n"
                       "x.send('<t/>');\n"
                       "</script></body></html>\n";
    // The loop over the reserved names has no try around it, so those calls must be ignored
    // silently: a throw there would end the script with refused still empty and the last request
    // unsent. The six malformed pairs are tried one at a time and each has to throw, for a CR LF,
    // a lone LF or a NUL in the value, or for a blank, a colon or nothing at all in the name.
    std::vector<std::string> lines = Run("sent.sjis", page, "print(refused.join(','));\n");
    EXPECT_EQ(lines, std::vector<std::string>({"SYNTAX_ERR,SYNTAX_ERR,SYNTAX_ERR,SYNTAX_ERR,SYNTAX_ERR,SYNTAX_ERR"}));
    // The log: each request's line, header lines and body.
    std::vector<std::string> log = ServerLog(&server);
    // The body is kept in the hexadecimal form the log uses, so bytes outside ASCII can be
    // compared exactly.
    struct Request {
        std::string line, body;
        std::vector<std::string> headers;
    };
    std::vector<Request> requests;
    // A "request" entry for an /echo/ path opens a record, and the "header" and "body" entries
    // after it fill the latest one. Entries ahead of the first such request, like those of the
    // page load, are dropped. The offsets 8, 7 and 5 are the lengths of the prefixes with their
    // blank.
    for (const std::string &entry : log) {
        if (entry.rfind("request ", 0) == 0 && entry.find("/echo/") != std::string::npos)
            requests.push_back({entry.substr(8), "", {}});
        else if (!requests.empty() && entry.rfind("header ", 0) == 0)
            requests.back().headers.push_back(entry.substr(7));
        else if (!requests.empty() && entry.rfind("body ", 0) == 0)
            requests.back().body = entry.substr(5);
    }
    // The checks below index up to requests[5], so a wrong count must end the test here.
    ASSERT_EQ(requests.size(), 6u);
    // Gives the value of a header, or "-" when the request has none; if a name is repeated the
    // last one counts. Comparing with the colon included keeps TE from matching a longer name that
    // starts with the same letters. For "X-Mine: ok value" the name has 6 characters, so the value
    // is read from index 8, past the colon and the blank.
    auto header = [](const Request &r, const std::string &name) {
        std::string found = "-";
        for (const std::string &h : r.headers)
            if (h.size() > name.size() && strncasecmp(h.c_str(), (name + ":").c_str(), name.size() + 1) == 0)
                found = h.substr(name.size() + 2);
        return found;
    };
    // A content type of "-" means that the header must be absent. The DELETE and GET rows expect
    // that along with an empty body, although the script passed 'dropped' to both.
    struct Expected {
        const char *line, *body_hex, *content_type;
    } expected[] = {
        {"POST /echo/post", "61e381827a", "text/xml"},   // "a", U+3042 in UTF-8, "z"
        {"PUT /echo/put", "70", "text/xml"},
        {"DELETE /echo/delete", "", "-"},
        {"GET /echo/get", "", "-"},
        // A document goes as its XML text.
        {"POST /echo/document", "3c726f6f743e3c613e6f6e653c2f613e3c6220783d2231223e74776f3c2f623e3c2f726f6f743e",
         "text/xml"},
        {"POST /echo/typed", "3c742f3e", "application/xml"},
    };
    // The sends are synchronous and each ends before the next begins, so the log holds them in
    // script order and they can be matched by index.
    for (size_t i = 0; i < std::size(expected); i++) {
        SCOPED_TRACE(expected[i].line);
        EXPECT_EQ(requests[i].line, expected[i].line);
        EXPECT_EQ(requests[i].body, expected[i].body_hex);
        EXPECT_EQ(header(requests[i], "Content-Type"), expected[i].content_type);
    }
    // The headed request: its own header went byte for byte, the refused
    // names kept the browser's values or stayed out, nothing was injected.
    const Request &typed = requests[5];
    EXPECT_EQ(header(typed, "X-Mine"), "ok value");
    EXPECT_EQ(header(typed, "Host"), "127.0.0.1:" + std::to_string(server.port));
    // Four is the byte count of '<t/>', the body actually sent, and not the value the script tried
    // to set.
    EXPECT_EQ(header(typed, "Content-Length"), "4");
    // The browser may send these three by itself, so only the script's value is ruled out.
    EXPECT_NE(header(typed, "Referer"), "evil");
    EXPECT_NE(header(typed, "Connection"), "evil");
    EXPECT_NE(header(typed, "Accept-Encoding"), "evil");
    // These must not appear at all. "Injected" would show up as a header of its own if a line
    // break inside a value had reached the wire.
    for (const char *absent : {"Cookie", "Transfer-Encoding", "Proxy-Thing", "Sec-Thing", "Origin", "TE", "Upgrade",
                               "Via", "Injected", "X-A", "X-B", "X-C", "Bad Name"})
        EXPECT_EQ(header(typed, absent), "-") << absent;
    // Searches whole header lines, which also covers Keep-Alive, absent from both lists above, and
    // a script's value that was appended to one of the browser's own.
    for (const std::string &h : typed.headers)
        EXPECT_EQ(h.find("evil"), std::string::npos) << h;
}

// Only the page's own origin: another port, and about:blank, throw the
// inhibited error and leave the request reset.
TEST_F(XhrPagesTest, OtherOriginsAreRefused)
{
    // The same file exists behind the second port, so a request let through by mistake would
    // answer 200 and could not pass for a refusal.
    std::string second = Url(other, "/files/a.xml");
    // The row that sets document.domain stands last because the change would stay in force for
    // later rows of the same page. It shows that a request is still measured against the origin
    // the page was loaded from.
    RunTable({
        {"own origin, absolute", ("return req('GET', '" + Url(server, "/files/a.xml") + "').status;").c_str(), "200"},
        {"second port", ("return req('GET', '" + second + "').status;").c_str(),
         "throws Error operation is inhibited"},
        {"reset after refusal", ("var x = new XMLHttpRequest(); try { x.open('GET', '" + second +
                                 "'); } catch (e) {} return x.readyState;").c_str(),
         "0"},
        {"about:blank", "return req('GET', 'about:blank').status;", "throws Error operation is inhibited"},
        {"another scheme", "return req('GET', 'file:///etc/hostname').status;", "throws Error operation is inhibited"},
        {"domain set, first origin kept", "$id('p').ownerDocument.domain = '127.0.0.1'; return req('GET', '/files/a.xml').status;",
         "200"},
    });
    // Any request entry fails, whatever its path: a refusal has to come before anything is sent,
    // in both passes of the table.
    for (const std::string &entry : ServerLog(&other))
        EXPECT_EQ(entry.rfind("request ", 0), std::string::npos) << entry;
}

}  // namespace

namespace {

// A DOM walk in the form tools/xml_tree_walk.py prints lxml's trees.
const char kWalk[] =
    "function esc(s) { var o = ''; for (var i = 0; i < s.length; i++) { var c = s.charCodeAt(i);"
    " if (c >= 32 && c < 127 && c != 92) o += s.charAt(i); else { var h = c.toString(16);"
    " while (h.length < 4) h = '0' + h; o += '\\\\u' + h; } } return o; }\n"
    "function kids(n, out) { var text = ''; for (var c = n.firstChild; c; c = c.nextSibling) {"
    " if (c.nodeType == 3 || c.nodeType == 4) { text += c.nodeValue; continue; }"
    " if (text) { out.push('T ' + esc(text)); text = ''; } node(c, out); }"
    " if (text) out.push('T ' + esc(text)); }\n"
    "function node(n, out) { if (n.nodeType == 8) { out.push('C ' + esc(n.nodeValue)); return; }"
    " if (n.nodeType == 7) { out.push('P ' + n.target + ' ' + esc(n.data)); return; }"
    " if (n.nodeType != 1) return; var a = [];"
    " for (var i = 0; i < n.attributes.length; i++) { var at = n.attributes.item(i);"
    " if (at.name == 'xmlns' || at.name.indexOf('xmlns:') == 0) continue; a.push(at.name + '=' + esc(at.value)); }"
    " a.sort(); out.push(['E ' + n.nodeName].concat(a).join(' ')); kids(n, out); out.push('/E'); }\n"
    "function walkDoc(d) { if (!d) return ['null']; var out = []; for (var c = d.firstChild; c; c = c.nextSibling)"
    " node(c, out); return out; }\n";

// Makes a single-quoted JavaScript literal. Backslash and quote get a backslash in front, so
// a='single' becomes a=\'single\', and a newline becomes the two characters \n, as a raw one would
// end the literal. Other characters pass unchanged, so the text must hold no carriage return and
// no closing script tag.
std::string JsQuote(const std::string &text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\\' || c == '\'')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace

// Responses and parseFromString over a fixture set: well-formed exactly
// where xmllint says so, and then the tree python3-lxml makes; a type
// outside the XML class throws TypeError.
TEST_F(XhrPagesTest, ParseFromStringAgreesWithXmllintAndLxml)
{
    // The comma expression runs the import first and then judges its status alone, since a
    // successful import prints nothing. It names /usr/bin/python3 in full because the tree walk
    // below runs under that same interpreter.
    int status = -1;
    if (CommandOutput("xmllint --version 2>&1", &status).empty() || status != 0 ||
        (CommandOutput("/usr/bin/python3 -c 'import lxml.etree' 2>&1", &status), status != 0))
        GTEST_SKIP() << "xmllint or python3-lxml is not installed";
    // The builder's departures from lxml are listed with their reason: it
    // drops processing instructions, trims the blanks around text (and
    // drops text of blanks alone), and normalises a tab written as a
    // character reference in an attribute value to a space.
    struct Fixture {
        // A null departure means the walk must equal lxml's. Otherwise the walk must differ from
        // it, so an entry that no longer applies fails and has to be taken off the list. Whether
        // the text counts as well-formed must agree in both cases.
        const char *text, *departure;
    } fixtures[] = {
        {"<a/>", nullptr},
        {"<?xml version=\"1.0\"?>\n<root><x y=\"1\" z=\"2\">t</x><!-- c --></root>", nullptr},
        {"<r><![CDATA[<b> & ]]>tail &amp; &lt;more&gt; &quot;q&quot;</r>", nullptr},
        {"<n:r xmlns:n=\"urn:x\"><n:c n:at=\"v\">1</n:c><d xmlns=\"urn:y\">2</d></n:r>", nullptr},
        {"<r>caf&#233; &#x263A; &#10;x</r>", nullptr},
        {"<!-- before --><r a='single' b=\"two words\">in the middle</r><!-- after -->", nullptr},
        {"<r><a></r>", nullptr},
        {"<r>", nullptr},
        {"<r></r><s/>", nullptr},
        {"<r a=\"1\" a=\"2\"/>", nullptr},
        {"text only", nullptr},
        {"<1r/>", nullptr},
        {"<r a=1/>", nullptr},
        {"", nullptr},
        {"<r><?pi some data?></r>", "processing instructions are dropped"},
        {"<r>  spaced  </r>", "blanks around text are trimmed"},
        {"<r a=\"tab&#9;x\"/>", "a tab reference in an attribute value becomes a space"},
    };
    // Each fixture parsed twice: fetched as a response (read as XML
    // whatever its type), and given to parseFromString when the window
    // has its DOMParser constructor.
    std::string page = "<html><body><script>\n" + std::string(kWalk) +
                       "var fetched = [], walks = [], types = [], texts = [\n";
    // The index ties everything together: fixture i is written to fixture<i>.xml, fetched by the
    // page under that name, given to the Python walk in the same position and checked by xmllint
    // from the same path.
    std::string files;
    for (size_t i = 0; i < std::size(fixtures); i++) {
        std::string path = root + "/fixture" + std::to_string(i) + ".xml";
        WriteFile(path, fixtures[i].text);
        files += " " + ShellQuote(path);
        // The comma after the last entry adds no element to a JavaScript array, so texts.length
        // equals the number of fixtures.
        page += JsQuote(fixtures[i].text) + ",\n";
    }
    // Each walk is closed by an END line, because walks differ in length and a failed parse is the
    // single line "null". The DOMParser half is guarded so that the fetched half still reports
    // when the constructor is missing. The type names are tried one by one, and each records
    // either the root's name or the exception's.
    page += "];\n"
            "for (var i = 0; i < texts.length; i++) { var x = new XMLHttpRequest();"
            " x.open('GET', '/files/fixture' + i + '.xml', false); x.send();"
            " fetched.push(walkDoc(x.responseXML).join('\\n') + '\\nEND'); }\n"
            "if (typeof DOMParser == 'function') { var p = new DOMParser();\n"
            "for (var i = 0; i < texts.length; i++) walks.push(walkDoc(p.parseFromString(texts[i], 'text/xml'))"
            ".join('\\n') + '\\nEND');\n"
            "var names = ['text/html', 'text/plain', 'image/png', 'nonsense', 'application/xml',"
            " 'application/xhtml+xml', 'TEXT/XML'];\n"
            "for (var i = 0; i < names.length; i++) { try { var d = p.parseFromString('<q/>', names[i]);"
            " types.push(names[i] + '=' + d.documentElement.nodeName); } catch (e) { types.push(names[i] + '=' + e.name); } }\n"
            "}\n</script></body></html>\n";
    // The output is the fetched walks, a "--" line, then the parsed walks and one final line of
    // type results; without DOMParser it ends at the "--". No walk line can be mistaken for the
    // separator, as each starts with a node letter and a blank or is "/E", "null" or "END".
    std::vector<std::string> ours =
        Run("parse.html", page, "print(fetched.join('\\n')); print('--');"
                                " if (typeof DOMParser == 'function') { print(walks.join('\\n')); print(types.join(' ')); }\n");
    std::vector<std::string> oracle =
        CommandLines("/usr/bin/python3 " + ShellQuote(TestPaths_Source() + "/tests/tools/xml_tree_walk.py") + files,
                     &status);
    ASSERT_EQ(status, 0);
    // Walk by walk: equal, but for the listed departures.
    auto walks = [](std::vector<std::string>::const_iterator from, std::vector<std::string>::const_iterator to) {
        // Starts with one open walk, and each END opens another, so the one left open after the
        // last END is removed. The lines "E a", "/E", "END", "null", "END" give the two strings "E
        // a\n/E\n" and "null\n", and an empty range gives no walks.
        std::vector<std::string> out(1);
        for (auto line = from; line != to; ++line) {
            if (*line == "END")
                out.emplace_back();
            else
                out.back() += *line + "\n";
        }
        out.pop_back();
        return out;
    };
    std::vector<std::string> oracle_walks = walks(oracle.begin(), oracle.end());
    ASSERT_EQ(oracle_walks.size(), std::size(fixtures));
    auto separator = std::find(ours.begin(), ours.end(), "--");
    ASSERT_NE(separator, ours.end());
    // Lines after the separator are the sign that the constructor exists. The last of them is the
    // type line, so it is taken off before the rest is split into walks.
    bool parser = separator + 1 != ours.end();
    std::string types = parser ? ours.back() : "";
    std::vector<std::string> fetched_walks = walks(ours.begin(), separator);
    std::vector<std::string> parsed_walks = walks(separator + 1, parser ? ours.end() - 1 : ours.end());
    ASSERT_EQ(fetched_walks.size(), std::size(fixtures));
    ASSERT_EQ(parsed_walks.size(), parser ? std::size(fixtures) : 0u);
    for (size_t i = 0; i < std::size(fixtures); i++) {
        SCOPED_TRACE(fixtures[i].text);
        // xmllint agrees on which are well-formed.
        int lint = -1;
        CommandOutput("xmllint --noout " + ShellQuote(root + "/fixture" + std::to_string(i) + ".xml") + " 2>&1",
                      &lint);
        // The two references are checked against each other first, so that a disagreement between
        // them is not put down to the engine.
        EXPECT_EQ(lint != 0, oracle_walks[i] == "null\n");
        // The parsed set is empty when there is no constructor and is passed over; the fetched set
        // was checked above to be complete.
        for (const std::vector<std::string> *ours_walks : {&fetched_walks, &parsed_walks}) {
            if (ours_walks->empty())
                continue;
            const std::string &walk = (*ours_walks)[i];
            if (fixtures[i].departure)
                EXPECT_NE(walk, oracle_walks[i]) << "listed but agrees: " << fixtures[i].departure;
            else
                EXPECT_EQ(walk, oracle_walks[i]);
            EXPECT_EQ(lint != 0, walk == "null\n");
        }
    }
    // Comes after the loop so that the fetched walks are compared in either case. Failures already
    // recorded still fail the test in spite of the skip.
    if (!parser)
        GTEST_SKIP() << "the responses agree; the window has no DOMParser constructor yet for parseFromString";
    EXPECT_EQ(types, "text/html=TypeError text/plain=TypeError image/png=TypeError nonsense=TypeError "
                     "application/xml=q application/xhtml+xml=q TEXT/XML=q");
}

// With the window asking before a script's HTTP request, send waits for
// the answer: yes sends, no throws TypeError with the request reset and
// nothing sent. Without the setting nothing is asked.
TEST_F(XhrPagesTest, PermissionAskedBeforeTheRequest)
{
    // The synchronous request records its status or the exception's name, then readyState; the
    // asynchronous one records its states and any exception. When refused, the first gives
    // "TypeError,0" and the second "1,TypeError": open has reported state 1, and the reset caused
    // by the refusal calls no handler.
    std::string page = "<html><body><script>\n"
                       "var out = []; var x = new XMLHttpRequest(); x.open('GET', '/echo/asked', false);\n"
                       "try { x.send(); out.push(x.status); } catch (e) { out.push(e.name); } out.push(x.readyState);\n"
                       "var y = new XMLHttpRequest(); var seen = [];\n"
                       "y.onreadystatechange = function () { seen.push(y.readyState); };\n"
                       "y.open('GET', '/echo/asked-async'); try { y.send(); } catch (e) { seen.push(e.name); }\n"
                       "</script></body></html>\n";
    // The answers file has one line for each send, used in order. In the third case "no" goes to
    // the synchronous request and "yes" to the asynchronous one, so the server should see one
    // request.
    struct Case {
        const char *args, *answers, *expected;
        int requests;
    } cases[] = {
        {"--ask-http", "http yes\nhttp yes\n", "200,4 1,2,3,4", 2},
        {"--ask-http", "http no\nhttp no\n", "TypeError,0 1,TypeError", 0},
        {"--ask-http", "http no\nhttp yes\n", "TypeError,0 1,2,3,4", 1},
        {"", "http no\nhttp no\n", "200,4 1,2,3,4", 2},   // not asked: the answers stay unused
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.args) + " " + c.answers);
        WriteFile(root + "/answers.txt", c.answers);
        (void)LoopbackServer_Ask(&server, "clear");
        // The server lives through all the cases, so its log is cleared just before this run;
        // otherwise the counts would add up from case to case.
        std::vector<std::string> lines = Run("asked.html", page, "print(out.join(','), seen.join(','));\n",
                                             std::string(c.args) + " --answers " + ShellQuote(root + "/answers.txt"));
        EXPECT_EQ(lines, std::vector<std::string>({c.expected}));
        int requests = 0;
        // Searching for "/echo/asked" finds "/echo/asked-async" as well, so both requests are
        // counted, while the page load is not.
        for (const std::string &entry : ServerLog(&server))
            if (entry.rfind("request ", 0) == 0 && entry.find("/echo/asked") != std::string::npos)
                requests++;
        EXPECT_EQ(requests, c.requests);
    }
}

// Headless Chromium as the oracle: a page makes synchronous and
// asynchronous requests to the server and writes what it saw into the
// document; both browsers' dumped documents, read by html5lib, must agree
// but for this system's named departures.
TEST_F(XhrPagesTest, PageResultsAgreeWithChromium)
{
    int status = -1;
    if (CommandOutput("chromium --version 2>/dev/null", &status).empty() || status != 0 ||
        (CommandOutput("/usr/bin/python3 -c 'import html5lib' 2>&1", &status), status != 0))
        GTEST_SKIP() << "chromium or python3-html5lib is not installed";
    // The page has to run in both browsers, so it looks up its output element through whichever
    // function exists and reaches the document from that element. Each put adds one div holding a
    // key, a blank and a value. Bodies of /echo/ requests are left out because they repeat the
    // browser's own headers; other texts go through escape, which keeps them on one line and free
    // of markup.
    std::string page =
        "<html><body><div id=\"out\"></div><script>\n"
        "var out = typeof $id == 'function' ? $id('out') : document.getElementById('out');\n"
        "function put(k, v) { var d = out.ownerDocument.createElement('div');"
        " d.appendChild(out.ownerDocument.createTextNode(k + ' ' + v)); out.appendChild(d); }\n"
        "function walk(d) { if (!d) return 'null'; var s = [];"
        " function w(n) { for (var c = n.firstChild; c; c = c.nextSibling) {"
        " if (c.nodeType == 1) { s.push('<' + c.nodeName + (c.getAttribute('x') ? ' x=' + c.getAttribute('x') : '')"
        " + '>'); w(c); s.push('</' + c.nodeName + '>'); } else if (c.nodeType == 3) s.push(c.nodeValue); } }"
        " w(d); return s.join(''); }\n"
        "function one(k, m, u, body) { var x = new XMLHttpRequest(); var seq = [];"
        " x.onreadystatechange = function () { seq.push(x.readyState); };"
        " x.open(m, u, false); x.send(body);"
        " put(k + '_seq', seq.join(',')); put(k + '_status', x.status + ' ' + x.statusText);"
        " if (u.indexOf('/echo/') < 0) put(k + '_text', escape(x.responseText));"
        " put(k + '_xml', walk(x.responseXML)); return x; }\n"
        "one('sync', 'GET', '/files/a.xml');\n"
        "one('missing', 'GET', '/files/none.xml');\n"
        "one('plain', 'GET', '/files/a.txt');\n"
        "var h = one('header', 'GET', '/header?n=v1'); put('header_value', h.getResponseHeader('X-Test'));"
        " put('header_absent', h.getResponseHeader('X-Absent'));\n"
        "put('post_line', one('post', 'POST', '/echo/post', 'body').responseText.split('\\n')[0]);\n"
        "put('put_line', one('put', 'PUT', '/echo/put', 'b').responseText.split('\\n')[0]);\n"
        "function tryit(k, f) { try { put(k, f()); } catch (e) { put(k, 'throws ' + e.code); } }\n"
        "tryit('bad_method', function () { new XMLHttpRequest().open('GE T', '/echo/x'); return 'no'; });\n"
        "tryit('bad_header', function () { var x = new XMLHttpRequest(); x.open('GET', '/echo/x');"
        " x.setRequestHeader('X-A', 'a\\r\\nB: c'); return 'no'; });\n"
        "var impl = out.ownerDocument.implementation;\n"
        "tryit('create_root', function () { var d = impl.createDocument('urn:x', 'n:root', null);"
        " var e = d.documentElement; return e.nodeName + ' ' + e.namespaceURI + ' ' + e.prefix + ' ' + e.localName"
        " + ' ' + d.childNodes.length + ' ' + e.childNodes.length; });\n"
        "tryit('create_plain', function () { var d = impl.createDocument(null, 'plain', null);"
        " var e = d.documentElement; e.appendChild(d.createElement('kid')); e.setAttribute('a', 'b');"
        " return e.nodeName + ' ' + e.namespaceURI + ' ' + e.firstChild.nodeName + ' ' + e.getAttribute('a'); });\n"
        "tryit('create_bad_name', function () { impl.createDocument(null, '1bad', null); return 'no'; });\n"
        "tryit('create_prefix_without_namespace', function () { impl.createDocument(null, 'a:b', null); return 'no'; });\n"
        "var aseq = [], a = new XMLHttpRequest();\n"
        "a.onreadystatechange = function () { aseq.push(a.readyState); if (a.readyState == 4) {"
        " put('async_seq', aseq.join(',')); put('async_status', a.status + ' ' + a.statusText);"
        " put('async_text', escape(a.responseText)); put('async_xml', walk(a.responseXML)); } };\n"
        "a.open('GET', '/files/a.xml'); a.send(null); put('async_after_send', aseq.join(','));\n"
        "</script></body></html>\n";
    // Written directly and not through Run: both browsers load one address, and the results are
    // read from the dumped document, so there is no second script.
    WriteFile(root + "/oracle.html", page);
    std::string url = Url(server, "/files/oracle.html");
    std::string reader = "/usr/bin/python3 " + ShellQuote(TestPaths_Source() + "/tests/tools/pre_lines.py") + " out";
    // The shell reports the status of the last command in a pipeline, so the check below speaks
    // for the reader; a page that failed in qvjs shows up as missing keys in the comparison.
    std::vector<std::string> ours =
        CommandLines(ShellQuote(TestPaths_Tools() + "/qvjs") + " --timeout 120 --page " + ShellQuote(url) +
                     " --dump-dom | " + reader, &status);
    ASSERT_EQ(status, 0);
    // The virtual time budget lets the asynchronous request finish before the document is dumped.
    // The profile lies inside the test's folder and goes away with it.
    std::vector<std::string> theirs =
        CommandLines(ChromiumFolders(root + "/profile") + "timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run "
                     "--user-data-dir=" + ShellQuote(root + "/profile") + " --virtual-time-budget=5000 --dump-dom " +
                     ShellQuote(url) + " 2>/dev/null | " + reader, &status);
    ASSERT_FALSE(theirs.empty()) << "chromium printed nothing";
    // Splits at the first blank, so "sync_status 200 OK" becomes the key sync_status with the
    // value "200 OK". A line without a blank is a key with an empty value, which lets an empty
    // result compare equal whether or not its trailing blank survived.
    auto by_key = [](const std::vector<std::string> &lines) {
        std::map<std::string, std::string> out;
        for (const std::string &line : lines) {
            size_t space = line.find(' ');
            out[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
        }
        return out;
    };
    std::map<std::string, std::string> a = by_key(ours), b = by_key(theirs);
    // This system's departures, each with what it answers.
    struct Departure {
        // An entry is a two-sided claim: this engine must give exactly this value, and Chromium
        // must give another.
        const char *key, *ours, *reason;
    } departures[] = {
        // A synchronous send calls the handler for 2 and 3 as well.
        {"sync_seq", "1,2,3,4", "synchronous sends report every state"},
        {"missing_seq", "1,2,3,4", "synchronous sends report every state"},
        {"plain_seq", "1,2,3,4", "synchronous sends report every state"},
        {"header_seq", "1,2,3,4", "synchronous sends report every state"},
        {"post_seq", "1,2,3,4", "synchronous sends report every state"},
        {"put_seq", "1,2,3,4", "synchronous sends report every state"},
        // Every response is parsed as XML: a text/plain body that is XML gives a document.
        {"plain_xml", "<root><a>one</a><b x=1>two</b></root>", "every response parsed as XML"},
        // The 404 page is text/plain "missing", which is no XML: null either way.
        // send calls the handler with state 2 before it returns.
        {"async_after_send", "1,2", "send reports state 2 at once"},
        // A header the response lacks reads as the empty string.
        {"header_absent", "", "a missing response header is the empty string"},
    };
    std::map<std::string, const Departure *> listed;
    for (const Departure &d : departures)
        listed[d.key] = &d;
    // Taken from both sides, so a result printed by only one browser is reported and not passed
    // over.
    std::set<std::string> keys;
    for (const auto &kv : a)
        keys.insert(kv.first);
    for (const auto &kv : b)
        keys.insert(kv.first);
    // Guards against a page that broke off early in both browsers and so agreed on very little.
    // The six calls of one() alone give 22 keys: three each, plus a text for the four that are not
    // echoes.
    EXPECT_GE(keys.size(), 20u);
    for (const std::string &key : keys) {
        SCOPED_TRACE(key);
        auto ours_at = a.find(key), theirs_at = b.find(key);
        // Both look-ups must succeed before the iterators are read, so a missing key ends the test
        // here.
        ASSERT_NE(ours_at, a.end()) << "not printed by qvjs";
        ASSERT_NE(theirs_at, b.end()) << "not printed by chromium";
        if (listed.count(key)) {
            EXPECT_EQ(ours_at->second, listed[key]->ours) << listed[key]->reason;
            // Fails once Chromium gives the listed value too, so that the entry is removed and the
            // key goes back to plain comparison.
            EXPECT_NE(ours_at->second, theirs_at->second) << "listed but agrees: " << listed[key]->reason;
        } else {
            EXPECT_EQ(ours_at->second, theirs_at->second);
        }
    }
}
