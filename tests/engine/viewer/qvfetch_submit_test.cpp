// qvfetch --submit end to end: fixture forms served by the recording
// server are filled and submitted through the page events (a click on the
// submit button, Enter in a field) and the requests the server received
// are read back by tests/tools/formdata.py. The same fixtures submitted by
// headless Chromium (a script that fills the controls the same way and
// calls form.requestSubmit(button)) give the same (name, value) lists;
// where the engine departs from Chromium on purpose the case says so.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/chromium_shots.h"
#include "support/command_output.h"
#include "support/net_host.h"
#include "support/python_runner.h"
#include "support/recorded_requests.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"

namespace {

// Chromium's page runs this long in virtual time after its load event, as
// with --virtual-time-budget.
const int kChromiumBudgetMs = 10000;

struct Submitted {
    std::string method, target, content_type;
    std::vector<std::string> fields;   // "name=value", bytes as sent; files "name=file:NAME:TYPE:SHA256:SIZE"
};

std::string FromHex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    return out;
}

// formdata.py's reading of one raw request (a file).
Submitted ReadRequest(const std::string &path)
{
    // One line each, its words hex between colons (an empty word stays one).
    const char *to_words =
        "import json,sys\n"
        "d = json.load(sys.stdin)\n"
        "print(\":\" + d[\"method\"].encode().hex() + \":\" + d[\"target\"].encode(\"latin-1\").hex() + \":\" + "
        "d[\"content_type\"].encode().hex())\n"
        "for f in d[\"fields\"]:\n"
        "    v = f[\"value\"] if \"value\" in f else (\"file:\" + bytes.fromhex(f[\"filename\"]).decode(\"latin-1\") + \":\" + "
        "f[\"type\"] + \":\" + f[\"sha256\"] + \":\" + str(f[\"size\"])).encode(\"latin-1\").hex()\n"
        "    print(\":\" + f[\"name\"] + \":\" + v)";
    std::istringstream lines(PythonRunCode(to_words, {}, PythonOutput(PythonTool("formdata.py"), {path})).out);
    Submitted s;
    std::string line;
    auto words = [](const std::string &l) {
        std::vector<std::string> out;
        for (size_t at = 0; at < l.size() && l[at] == ':';) {
            size_t next = l.find(':', at + 1);
            out.push_back(FromHex(l.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1)));
            at = next == std::string::npos ? l.size() : next;
        }
        return out;
    };
    if (!std::getline(lines, line) || words(line).size() != 3)
        return s;
    std::vector<std::string> head = words(line);
    s.method = head[0];
    s.target = head[1];
    s.content_type = head[2];
    while (std::getline(lines, line)) {
        std::vector<std::string> w = words(line);
        if (w.size() == 2)
            s.fields.push_back(w[0] + "=" + w[1]);
    }
    return s;
}

// How many requests for the action (path /submit) the server received.
size_t SubmissionCount(LoopbackServer *server)
{
    size_t n = 0;
    for (const std::string &line : LoopbackServer_Ask(server, "log")) {
        std::istringstream in(line);
        std::string word, connection, number, path;
        if (in >> word >> connection >> number >> path && word == "request" && path.rfind("/submit", 0) == 0)
            n++;
    }
    return n;
}

// The requests for the action from the skip-th on, in order, as formdata.py reads them.
std::vector<Submitted> Submissions(LoopbackServer *server, const std::string &folder, size_t skip)
{
    std::vector<Submitted> out;
    std::vector<std::string> files = RecordedRequests(server, folder + "/requests", {"POST /submit", "GET /submit"});
    for (size_t i = skip; i < files.size(); i++)
        out.push_back(ReadRequest(files[i]));
    return out;
}

// The UTF-8 text in charset, as iconv converts it.
std::string Iconv(const std::string &text, const char *charset)
{
    return CommandOutput("printf %s " + ShellQuote(text) + " | iconv -f UTF-8 -t " + charset);
}

// A fill as qvfetch takes it and as Chromium's script does it.
struct Fill {
    const char *option;   // "--set", "--check", "--select", "--choose"
    std::string name, value;
};

// A JavaScript string of the UTF-8 text: every character outside printable
// ASCII as \u{...}.
std::string JsString(const std::string &s)
{
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        auto c = (unsigned char)s[i];
        int n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        uint32_t code = n == 1 ? c : c & (0x3f >> (n - 1));
        for (int k = 1; k < n && i + k < s.size(); k++)
            code = code << 6 | ((unsigned char)s[i + k] & 0x3f);
        i += n;
        char hex[16];
        snprintf(hex, sizeof hex, "\\u{%x}", code);
        out += (code >= 0x20 && code < 0x7f && code != '"' && code != '\\') ? std::string(1, (char)code)
                                                                            : std::string(hex);
    }
    return out + "\"";
}

std::string ChromiumStatement(const Fill &f)
{
    std::string name = JsString(f.name), value = JsString(f.value);
    std::string all = "[...document.querySelectorAll('[name]')].filter(e => e.name == " + name + ")";
    if (std::string(f.option) == "--set")
        return all + "[0].value = " + value + ";";
    if (std::string(f.option) == "--check")
        return all + ".filter(e => " + value + " == '' || e.value == " + value + ")[0].checked = true;";
    if (std::string(f.option) == "--select")
        return "{ const s = " + all + "[0]; if (!s.multiple) s.selectedIndex = -1; "
               "[...s.options].filter(o => o.value == " + value + ")[0].selected = true; }";
    // --choose: the file the page folder serves under the chosen file's name.
    std::string base = f.value.substr(f.value.rfind('/') + 1);
    return "{ const b = await (await fetch('/pages/" + base + "')).arrayBuffer(); const t = new DataTransfer(); "
           "t.items.add(new File([b], " + JsString(base) + ")); " + all + "[0].files = t.files; }";
}

struct Case {
    const char *name;
    std::string form;                    // the page's body
    std::vector<Fill> fills;
    const char *button;                  // null: Enter in the first text field
    // What qvfetch says: a path, the navigation's URL after the host;
    // "new window PATH", the new window asked for; else the error line it
    // prints instead (nothing is sent then).
    const char *navigated;
    const char *method, *content_type;
    std::vector<std::string> fields;     // as the server received them from the engine
    // Chromium's list where it departs (why says which rule the engine
    // follows; an empty list: Chromium sends nothing), else it must equal
    // the engine's.
    const char *why = nullptr;
    std::vector<std::string> chromium = {};
    // requestSubmit's submitter for Chromium (default: the button).
    const char *chromium_button = nullptr;
};

class QvfetchSubmitTest : public ::testing::Test {
protected:
    std::string folder;
    LoopbackServer server;

    void SetUp() override
    {
        char path[] = "/tmp/qvfetch_submitXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(path));
        folder = path;
        // A 1 MB file of every byte value, chosen in the file cases.
        std::string bytes;
        for (int i = 0; i < (1 << 20); i++)
            bytes += (char)((i * 7 + (i >> 8)) & 0xff);
        std::ofstream(folder + "/upload.bin", std::ios::binary) << bytes;
        ASSERT_TRUE(LoopbackServer_Start(&server, {NetHost_ServerScript("recording_server.py"), folder}));
    }
    void TearDown() override
    {
        LoopbackServer_Stop(&server);
        (void)CommandOutput("rm -rf " + ShellQuote(folder));
    }
    std::string Host() { return "http://127.0.0.1:" + std::to_string(server.port); }

    std::string Page(const std::string &body, const std::string &script = "")
    {
        return "<!DOCTYPE html><html><head><meta charset=utf-8></head><body>" + body + script + "</body></html>";
    }

    void Check(const Case &c)
    {
        SCOPED_TRACE(c.name);
        std::string page = std::string(c.name) + ".html";
        std::ofstream(folder + "/" + page) << Page(c.form);
        std::string command = TestPaths_Tools() + "/qvfetch --timeout 60";
        for (const Fill &f : c.fills)
            command += std::string(" ") + f.option + " " +
                       ShellQuote(f.name + (f.value.empty() && std::string(f.option) == "--check" ? "" : "=" + f.value));
        command += " --submit";
        if (c.button)
            command += std::string(" ") + ShellQuote(c.button);
        command += " " + ShellQuote(Host() + "/pages/" + page) + " 2>&1";
        size_t before = SubmissionCount(&server);
        int status = -1;
        std::string out = CommandOutput(command, &status);
        std::vector<Submitted> engine = Submissions(&server, folder, before);
        std::string said = c.navigated;
        if (said[0] != '/') {
            // The submission asked for a new window, or posted an error, and
            // sent nothing itself.
            if (said.rfind("new window ", 0) == 0)
                said = "new window " + Host() + said.substr(11);
            EXPECT_EQ(1, status) << out;
            EXPECT_NE(std::string::npos, out.find(said + "\n")) << out;
            EXPECT_TRUE(engine.empty()) << out;
        } else {
            EXPECT_EQ(0, status) << out;
            EXPECT_EQ("navigated " + Host() + said + "\n", out);
            ASSERT_EQ(1u, engine.size()) << out;
            EXPECT_EQ(c.method, engine[0].method);
            EXPECT_EQ(c.content_type, engine[0].content_type);
            EXPECT_EQ(c.fields, engine[0].fields);
        }
        CheckChromium(c, before + engine.size());
    }

    // The same page with a script that fills it and calls requestSubmit.
    void CheckChromium(const Case &c, size_t before)
    {
        std::string script = "<script>window.onload = async () => { const f = document.forms[0];\n";
        for (const Fill &f : c.fills)
            script += ChromiumStatement(f) + "\n";
        const char *submitter = c.chromium_button ? c.chromium_button : c.button;
        script += submitter ? "f.requestSubmit([...f.elements].filter(e => e.name == " + JsString(submitter) +
                                  " || (!e.name && e.value == " + JsString(submitter) + "))[0]);"
                            : "f.requestSubmit();";
        script += " };</script>";
        std::string page = std::string(c.name) + ".chromium.html";
        std::ofstream(folder + "/" + page) << Page(c.form, script);
        // One Chromium serves every case (tests/tools/chromium_shots.py); the
        // page runs as with --virtual-time-budget, whose time stands still
        // while the submission is being sent. Chromium's budget can stay
        // unspent after a submission that waited for a fetch: the page is
        // left once the submission has arrived (or once the budget is spent).
        bool sends = c.why ? !c.chromium.empty() : c.navigated[0] == '/';
        std::string why;
        bool dumped = ChromiumDumpDom(Host() + "/pages/" + page, kChromiumBudgetMs, folder + "/chromium-dump.html",
                                      "", &why, [&] { return sends && SubmissionCount(&server) > before; });
        std::vector<Submitted> chromium = Submissions(&server, folder, before);
        if (!sends) {
            EXPECT_TRUE(dumped) << why;
            EXPECT_TRUE(chromium.empty()) << "Chromium submitted";
            return;
        }
        ASSERT_EQ(1u, chromium.size()) << "Chromium did not submit: " << why;
        const std::vector<std::string> &expected = c.why ? c.chromium : c.fields;
        EXPECT_EQ(expected, chromium[0].fields) << (c.why ? c.why : "");
        EXPECT_EQ(c.method, chromium[0].method);
        EXPECT_EQ(c.content_type, chromium[0].content_type);
    }
};

const char *kMixedControls =
    "<input name=q value=typed><input name=ro readonly value=r1><input name=dis disabled value=d1>"
    "<input type=checkbox name=cb><input type=checkbox name=cb2 checked value=yes><input type=checkbox name=cb3>"
    "<select name=s><option>One<option value=''>Empty<option value=3>Three</select>"
    "<select name=s2><option>Text only</select><select name=s3><option value='' selected>E</select>"
    "<select name=m multiple><option value=a>A<option value=b>B<option value=c>C</select>"
    "<textarea name=t>line1\nline2</textarea>"
    "<input type=radio name=r value=r1 checked><input type=radio name=r value=r2>"
    "<input type=hidden name='n&quot;x' value=h>"
    "<input type=submit name=go value=Go><input type=submit name=other value=Other>";

// requestSubmit(image) has no pointer position, so Chromium adds no
// coordinates; the engine's click is at the image's top left corner.
const char *kNoPointer = "Chromium's requestSubmit of an image input sends no coordinates";

TEST_F(QvfetchSubmitTest, FilledFormsArriveAsChromiumSendsThem)
{
    std::string mixed = kMixedControls;
    std::vector<Fill> fills = {{"--set", "q", "hello w\xc3\xb6rld"}, {"--check", "cb", ""}, {"--select", "s", "3"},
                               {"--select", "m", "a"}, {"--select", "m", "c"}, {"--check", "r", "r2"}};
    std::vector<std::string> mixed_fields = {"q=hello w\xc3\xb6rld", "ro=r1", "cb=on", "cb2=yes", "s=3",
                                             "s2=Text only", "s3=", "m=a", "m=c", "t=line1\r\nline2", "r=r2",
                                             "n\"x=h", "go=Go"};
    std::string plain = mixed;
    plain.erase(plain.find("<textarea"), plain.find("</textarea>") + 11 - plain.find("<textarea"));
    std::vector<std::string> plain_fields = mixed_fields;
    plain_fields.erase(plain_fields.begin() + 9);
    const Case cases[] = {
        {"urlencoded", "<form action='/submit?old=1#frag' method=post>" + mixed + "</form>", fills, "go",
         "/submit?old=1#frag", "POST", "application/x-www-form-urlencoded", mixed_fields},
        // The action's query goes, its fragment stays.
        {"get", "<form action='/submit?old=1#frag' method=get>" + mixed + "</form>", fills, "other",
         "/submit?q=hello+w%C3%B6rld&ro=r1&cb=on&cb2=yes&s=3&s2=Text+only&s3=&m=a&m=c&t=line1%0D%0Aline2&r=r2"
         "&n%22x=h&other=Other#frag",
         "GET", "", [&] { auto f = mixed_fields; f.back() = "other=Other"; return f; }()},
        // text/plain without the textarea: its lines would read as fields.
        {"plain", "<form action='/submit' method=post enctype=text/plain>" + plain + "</form>", fills, "go",
         "/submit", "POST", "text/plain", plain_fields},
        // A chosen 1 MB file arrives whole, typed application/octet-stream
        // (the chooser gives no type); one the page named sends no bytes.
        {"multipart",
         "<form action='/submit' method=post enctype=multipart/form-data><input name=q value=v>"
         "<input type=file name=f><input type=file name=g value='/etc/passwd'>"
         "<input type=hidden name='a&quot;b&#13;&#10;c' value=1><input type=submit name=go value=Go></form>",
         {{"--choose", "f", ""}}, "go", "/submit", "POST", "multipart/form-data",
         {"q=v", "f=file:upload.bin:application/octet-stream:SHA:1048576",
          "g=file::application/octet-stream:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855:0",
          "a%22b%0D%0Ac=1", "go=Go"}},
        // A textarea's line breaks, given or set, lone LF and lone CR
        // among them, go as CR LF.
        {"textarea",
         "<form action='/submit' method=post enctype=multipart/form-data><textarea name=t>a\nb</textarea>"
         "<textarea name=u></textarea><input type=submit name=go value=Go></form>",
         {{"--set", "u", "x\ny\rz\r\n"}}, "go", "/submit", "POST", "multipart/form-data",
         {"t=a\r\nb", "u=x\r\ny\r\nz\r\n", "go=Go"}},
        // Enter in the field activates the form's first submit button.
        {"enter", "<form action='/submit' method=post><input name=q value=v><input type=submit name=go value=Go>"
                  "<input type=submit name=other value=Other></form>",
         {}, nullptr, "/submit", "POST", "application/x-www-form-urlencoded", {"q=v", "go=Go"}, nullptr, {}, "go"},
        // An image input adds name.x and name.y after every other field;
        // an unnamed one bare x and y.
        {"image", "<form action='/submit' method=post><input name=q value=v><input type=image name=pic src=/no.png>"
                  "<input name=z value=last></form>",
         {}, "pic", "/submit", "POST", "application/x-www-form-urlencoded",
         {"q=v", "z=last", "pic.x=0", "pic.y=0"}, kNoPointer, {"q=v", "z=last"}},
        {"unnamed-image", "<form action='/submit' method=post><input name=q value=v><input type=image src=/no.png "
                          "value=Img></form>",
         {}, "Img", "/submit", "POST", "application/x-www-form-urlencoded", {"q=v", "x=0", "y=0"}, kNoPointer, {"q=v"}},
        // A UTF-8 page submitting in Shift_JIS sends Shift_JIS bytes.
        {"accept-charset", "<form action='/submit' method=post accept-charset=Shift_JIS>"
                           "<input name='\xe5\x90\x8d' value='\xe6\x97\xa5\xe6\x9c\xac'>"
                           "<input type=submit name=go value=Go></form>",
         {}, "go", "/submit", "POST", "application/x-www-form-urlencoded",
         {Iconv("\xe5\x90\x8d", "SHIFT_JIS") + "=" + Iconv("\xe6\x97\xa5\xe6\x9c\xac", "SHIFT_JIS"), "go=Go"}},
        // A form submitting in ISO-8859-7 leaves out a character the charset
        // lacks (é), in a value of the page and in a typed text alike; it
        // never becomes the byte of the same value (0xE9, which is ι there).
        {"iso-8859-7", "<form action='/submit' method=post accept-charset=ISO-8859-7>"
                       "<input name=v value='&#233;&#945;&#953;'><input name=t>"
                       "<input type=submit name=go value=Go></form>",
         {{"--set", "t", "\xc3\xa9\xce\xb1\xce\xb9"}}, "go", "/submit", "POST",
         "application/x-www-form-urlencoded",
         {"v=" + Iconv("\xce\xb1\xce\xb9", "ISO-8859-7"), "t=" + Iconv("\xce\xb1\xce\xb9", "ISO-8859-7"), "go=Go"},
         "Chromium writes a character the charset lacks as a numeric character reference; the browser has no "
         "stand-in for it in ISO-8859-7 and leaves it out",
         {"v=&#233;" + Iconv("\xce\xb1\xce\xb9", "ISO-8859-7"), "t=&#233;" + Iconv("\xce\xb1\xce\xb9", "ISO-8859-7"),
          "go=Go"}},
        // An image's non-ASCII name is converted like every other name.
        {"image-name-charset", "<form action='/submit' method=post accept-charset=Shift_JIS>"
                               "<input name=q value='\xe6\x97\xa5'><input type=image name='\xe5\x90\x8d' "
                               "src=/no.png></form>",
         {}, "\xe5\x90\x8d", "/submit", "POST", "application/x-www-form-urlencoded",
         {"q=" + Iconv("\xe6\x97\xa5", "SHIFT_JIS"), Iconv("\xe5\x90\x8d", "SHIFT_JIS") + ".x=0",
          Iconv("\xe5\x90\x8d", "SHIFT_JIS") + ".y=0"},
         kNoPointer, {"q=" + Iconv("\xe6\x97\xa5", "SHIFT_JIS")}},
        // The action resolves against the base element's URL.
        {"base-href", "<base href='/submit/base/'><form action='x?y#z' method=get><input name=q value=v>"
                      "<input type=submit name=go value=Go></form>",
         {}, "go", "/submit/base/x?q=v&go=Go#z", "GET", "", {"q=v", "go=Go"}},
        // A form without a target takes the base target; naming no frame,
        // it asks for a new window carrying the submission.
        {"base-target", "<base target=elsewhere><form action='/submit' method=post><input name=q value=v>"
                        "<input type=submit name=go value=Go></form>",
         {}, "go", "new window /submit", "POST", "application/x-www-form-urlencoded", {"q=v", "go=Go"},
         "headless Chromium's pop-up blocker keeps a script's submission from opening the new window"},
        // An empty required field stops the submission: nothing is sent.
        {"required", "<form action='/submit' method=post><input name=q required "
                     "style='-wap-input-required: true'><input type=submit name=go value=Go></form>",
         {}, "go", "error kind 32 code 9", "POST", "", {}},
        // A text breaking its input format (three digits) posts the mask
        // and the text, and nothing is sent.
        {"format", "<form action='/submit' method=post><input name=q value=ab style='-wap-input-format: \"NNN\"'>"
                   "<input type=submit name=go value=Go></form>",
         {}, "go", "format error NNN ab", "POST", "application/x-www-form-urlencoded", {},
         "Chromium knows no input format masks", {"q=ab", "go=Go"}},

    };
    // The chosen file's digest, from sha256sum.
    std::string digest = CommandOutput("sha256sum " + ShellQuote(folder + "/upload.bin")).substr(0, 64);
    ASSERT_EQ(64u, digest.size());
    for (Case c : cases) {
        for (Fill &f : c.fills)
            if (std::string(f.option) == "--choose")
                f.value = folder + "/upload.bin";
        for (std::string &f : c.fields)
            if (size_t at = f.find(":SHA:"); at != std::string::npos)
                f.replace(at + 1, 3, digest);
        Check(c);
    }
}

// The disk cache keeps the answer to a POST for the body that was sent, and
// its index lists it; a body that names a file on this machine stays out
// of the index, since the file may change before the index is read again.
TEST_F(QvfetchSubmitTest, PostWithAChosenFileStaysOutOfTheCacheIndex)
{
    const std::string form = "<form action='/submit' method=post enctype=multipart/form-data><input name=q value=v>"
                             "<input type=file name=f><input type=submit name=go value=Go></form>";
    std::ofstream(folder + "/upload.html") << Page(form);
    const char *count = "import json, sys; print(sum(1 for r in json.load(sys.stdin)['records'] "
                        "if r['url'].endswith('/submit')))";
    struct Row {
        const char *what;
        std::string choose;   // the --choose option, or empty
        const char *listed;   // records of POST /submit in the index
    } rows[] = {
        {"no file chosen", "", "1\n"},
        {"a file chosen", "--choose f=" + ShellQuote(folder + "/upload.bin"), "0\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::string data = folder + "/data " + row.what;
        std::string command = TestPaths_Tools() + "/qvfetch --timeout 60 --data " + ShellQuote(data) + " " +
                              row.choose + " --submit go " + ShellQuote(Host() + "/pages/upload.html") + " 2>&1";
        int status = -1;
        std::string out = CommandOutput(command, &status);
        ASSERT_EQ(0, status) << out;
        EXPECT_EQ("navigated " + Host() + "/submit\n", out);
        PythonResult listed = PythonRunCode(count, {}, PythonOutput(PythonTool("cache_reader.py"), {"read", data}));
        EXPECT_EQ(row.listed, listed.out);
        EXPECT_EQ(0, listed.status) << listed.err;
    }
}

}  // namespace
