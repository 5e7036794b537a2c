// Tests of the content classifier over memory resources with response
// headers: the type decision (declared, name, markup, magic and control
// bytes), the charset decision passes (forced, declared, signature, parent,
// markup, Unicode and family detection, defaults), the data windows, the
// hooks and time slicing. Bodies in other charsets come from
// tests/data/classify/ (made with iconv by make_fixtures.sh).
#include <string>
#include <vector>

#include "classify_support.h"
#include "engine/base/charset_unicode.h"
#include "engine/net/content_classifier.h"

namespace {

const std::string NulText = std::string("Plain words\0 and a NUL byte after them.", 40);
const std::string Png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01", 20);
const std::string Gif("GIF89a\x01\0\x01\0\x80\0\0\0\0\0", 16);
const std::string Gzip("\x1f\x8b\x08\0\0\0\0\0\0\x03\x01\0\0\xff\xff\0", 16);
const std::string Asf("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C\0\0\0\0", 20);
const std::string Wbmp("\0\0\x10\x10\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 16);

enum Mode { AT_ONCE, ONE_STATE_PER_CALL, IN_PIECES };

class ClassifierTest : public ClassifyTest {
protected:
    // Classifies the load: every call of Classifier_Step records the state
    // it left. Gives up after 200 calls (the test then fails).
    ContentClassifier Run(LoadHandle *h, int32_t budget = CLASSIFIER_NO_BUDGET,
                          uint32_t preset_flags = 0) {
        ContentClassifier c;
        Classifier_Init(&c, &params, h);
        c.budget = budget;
        c.flags |= preset_flags;
        Finish(&c);
        return c;
    }
    void Finish(ContentClassifier *c) {
        for (int i = 0; i < 200 && !Classifier_Step(c); i++) states.push_back(c->state);
        states.push_back(c->state);
        EXPECT_EQ(CLASSIFIER_STATE_DONE, c->state);
        EXPECT_TRUE(c->flags & CLASSIFIER_DONE);
    }
    // The body written at once, or in 7-byte pieces with a step after each.
    ContentClassifier Classify(const char *url, const char *headers, const std::string &body,
                               Mode mode, uint32_t request_flags = 0) {
        LoadHandle *h = Load(url, headers);
        h->flags |= request_flags;
        ContentClassifier c;
        Classifier_Init(&c, &params, h);
        c.budget = mode == ONE_STATE_PER_CALL ? 0 : CLASSIFIER_NO_BUDGET;
        if (mode == IN_PIECES) {
            for (size_t at = 0; at < body.size(); at += 7) {
                Write(h, body.substr(at, 7));
                (void)Classifier_Step(&c);
            }
        } else {
            Write(h, body);
        }
        End(h);
        Finish(&c);
        EXPECT_EQ(c.final_type, LoadHandle_GetContentType(h));
        EXPECT_TRUE(h->job->flags & JOB_TYPE_KNOWN);
        return c;
    }
    // A load of known type (as a document builder sees it), set up for the
    // charset part only.
    ContentClassifier Charset(LoadHandle *h) {
        ContentClassifier c;
        Classifier_Init(&c, &params, h);
        c.budget = CLASSIFIER_NO_BUDGET;
        Classifier_Setup(&c);
        return c;
    }
    std::vector<int32_t> states;
};

// ---------------------------------------------------------------- type decision

TEST_F(ClassifierTest, TypeDecision) {
    const std::string utf16 = ReadFixture("page.utf-16le");
    const std::string jis = ReadFixture("japanese.iso-2022-jp");   // escape sequences
    struct Case {
        const char *what, *url, *headers;
        std::string body;
        int32_t type;
    } cases[] = {
        {"text/plain, no name, NUL byte", "http://h/doc", "Content-Type: text/plain\r\n", NulText, 64},
        {"text/plain with .txt name, NUL byte", "http://h/doc.txt", "Content-Type: text/plain\r\n", NulText, 12},
        {"text/plain ISO-8859-1, NUL byte", "http://h/doc",
         "Content-Type: text/plain; charset=ISO-8859-1\r\n", NulText, 64},
        {"text/plain UTF-8 is trusted", "http://h/doc", "Content-Type: text/plain; charset=UTF-8\r\n",
         NulText, 12},
        {"no header, no name, NUL byte", "http://h/doc", nullptr, NulText, 64},
        {"no header, no name, clean text", "http://h/doc", nullptr, "Just words, nothing else.", -1},
        {"text/plain, ESC and 0x1F are text", "http://h/doc", "Content-Type: text/plain\r\n",
         jis + "\x1f", 12},
        {"text/plain, 0x1E is binary", "http://h/doc", "Content-Type: text/plain\r\n", "a\x1e", 64},
        {"image/gif with a PNG body", "http://h/a.gif", "Content-Type: image/gif\r\n", Png, 18},
        {"text/html with a GIF body", "http://h/a", "Content-Type: text/html\r\n", Gif, 15},
        {"text/xml with an HTML body", "http://h/a", "Content-Type: text/xml\r\n",
         "<html><body>x</body></html>", 11},
        {"no header, .html name, XHTML body", "http://h/page.html", nullptr,
         "<?xml version=\"1.0\"?>\n<html><body>x</body></html>", 10},
        {"no header, no name, UTF-16LE with BOM", "http://h/page", nullptr, utf16, 10},
        {"svg with a gzip body", "http://h/a.svgz", "Content-Type: image/svg+xml\r\n", Gzip, 45},
        {"wmv with an ASF body", "http://h/v", "Content-Type: video/x-ms-wmv\r\n", Asf, 74},
        {"asf name with an ASF body", "http://h/v.wma", "Content-Type: application/octet-stream\r\n",
         Asf, 79},
        {"octet-stream with a .wbmp name", "http://h/i.wbmp",
         "Content-Type: application/octet-stream\r\n", Wbmp, 38},
        {"multipart keeps its type", "http://h/m", "Content-Type: multipart/mixed\r\n", Gif, 26},
        {"pdf keeps its type", "http://h/m", "Content-Type: application/pdf\r\n", Gif, 46},
        {"disposition name", "http://h/cgi", "Content-Disposition: attachment; filename=\"x.png\"\r\n",
         Png, 18},
    };
    for (const Case &k : cases)
        for (Mode mode : {AT_ONCE, ONE_STATE_PER_CALL, IN_PIECES}) {
            ContentClassifier c = Classify(k.url, k.headers, k.body, mode);
            EXPECT_EQ(k.type, c.final_type) << k.what << ", mode " << mode;
        }
}

// Without a declared type the request's sniffing bits choose the first
// sniffer; this body satisfies both.
TEST_F(ClassifierTest, SniffingOrder) {
    const std::string body = "GIF89a<html><body>hi</body></html>";
    struct Case {
        uint32_t flags;
        int32_t type;
    } cases[] = {
        {0, 10}, {0x1000, 15}, {0x1000 | 0x40, 10}, {0x1000 | 0x60, 15}, {0x80000, 15}, {0x3000, 10},
    };
    for (const Case &k : cases) {
        ContentClassifier c = Classify("http://h/x", nullptr, body, AT_ONCE, k.flags);
        EXPECT_EQ(k.type, c.final_type) << std::hex << k.flags;
    }
}

int32_t TypeHookResult;
int32_t TypeHook(ContentClassifier *, const char *, int32_t, int) { return TypeHookResult; }

TEST_F(ClassifierTest, RegisteredTypesWin) {
    int32_t id = MediaTypes_Register(&types, "application/x-qvtest", nullptr, -1, 0, 1);
    ASSERT_GE(id, 20001);
    EXPECT_EQ(id, Classify("http://h/a.gif", "Content-Type: application/x-qvtest\r\n", Gif, AT_ONCE)
                      .final_type);
    params.markup_callbacks[CLASSIFIER_TYPE_HOOK] = (void *)TypeHook;
    TypeHookResult = id;
    EXPECT_EQ(id, Classify("http://h/a", "Content-Type: text/html\r\n", "<p>", AT_ONCE).final_type);
    TypeHookResult = 37;
    EXPECT_EQ(37, Classify("http://h/a", nullptr, "<wml>", AT_ONCE).final_type);
}

// A user that wants only the type stops after it, with no charset.
TEST_F(ClassifierTest, TypeOnly) {
    LoadHandle *h = Complete("http://h/a", "Content-Type: text/html\r\n", "<html>x</html>");
    ContentClassifier c = Run(h, CLASSIFIER_NO_BUDGET, CLASSIFIER_CHARSET_SETTLED);
    EXPECT_EQ(10, c.final_type);
    EXPECT_EQ(10, LoadHandle_GetContentType(h));
    EXPECT_EQ(-1, c.final_charset);
    EXPECT_EQ(-1, c.signature_charset);
}

// Nothing runs before the load has data; a step that needs more bytes
// waits and leaves the type undecided.
TEST_F(ClassifierTest, WaitsForData) {
    LoadHandle *h = Load("http://h/a", "Content-Type: text/html\r\n");
    ContentClassifier c;
    Classifier_Init(&c, &params, h);
    c.budget = CLASSIFIER_NO_BUDGET;
    EXPECT_EQ(0, Classifier_Step(&c));
    EXPECT_EQ(0, c.state);
    Write(h, "<p>some text");
    EXPECT_EQ(0, Classifier_Step(&c));
    EXPECT_EQ(2, c.state);
    EXPECT_EQ(-2, LoadHandle_GetContentType(h));
    Write(h, "<html>");
    End(h);
    Finish(&c);
    EXPECT_EQ(10, c.final_type);
}

// A window is final once it is full, even while the load goes on; the
// hooks see exactly the window.
struct HookCall {
    std::string bytes;
    int final;
};
std::vector<HookCall> HookCalls;
int32_t RecordingTypeHook(ContentClassifier *, const char *bytes, int32_t length, int final) {
    HookCalls.push_back({std::string(bytes, (size_t)length), final});
    return final ? -1 : -2;
}

TEST_F(ClassifierTest, WindowsAndTypeHook) {
    params.markup_callbacks[CLASSIFIER_TYPE_HOOK] = (void *)RecordingTypeHook;
    params.sizes[1] = 16;   // markup sniffing
    HookCalls.clear();
    LoadHandle *h = Load("http://h/a", "Content-Type: text/html\r\n");
    ContentClassifier c;
    Classifier_Init(&c, &params, h);
    c.budget = CLASSIFIER_NO_BUDGET;
    Write(h, "0123456789");
    EXPECT_EQ(0, Classifier_Step(&c));
    Write(h, "abcdefghij");
    (void)Classifier_Step(&c);
    ASSERT_EQ(2u, HookCalls.size());
    EXPECT_EQ("0123456789", HookCalls[0].bytes);
    EXPECT_EQ(0, HookCalls[0].final);
    EXPECT_EQ("0123456789abcdef", HookCalls[1].bytes);
    EXPECT_EQ(1, HookCalls[1].final);
    EXPECT_GE(c.state, 3);

    // UTF-16 text reaches the hook converted into UTF-8 (the oracle: iconv).
    params.sizes[1] = 4096;
    HookCalls.clear();
    ContentClassifier u = Classify("http://h/p", nullptr, ReadFixture("page.utf-16le"), AT_ONCE);
    ASSERT_FALSE(HookCalls.empty());
    EXPECT_EQ(ReadFixture("page.utf8"), HookCalls.back().bytes);
    EXPECT_EQ(CHARSET_UTF16LE, u.unicode_charset);
    EXPECT_EQ(-1, u.final_type);   // the hook recognised nothing
}

// The control-byte test looks at its own window only.
TEST_F(ClassifierTest, ControlByteWindow) {
    std::string body = "Twenty bytes of text" + std::string(1, '\0') + " and more";
    EXPECT_EQ(64, Classify("http://h/d", "Content-Type: text/plain\r\n", body, AT_ONCE).final_type);
    params.sizes[2] = 8;
    EXPECT_EQ(12, Classify("http://h/d", "Content-Type: text/plain\r\n", body, AT_ONCE).final_type);
}

// ---------------------------------------------------------------- charset decision

TEST_F(ClassifierTest, Utf16ByteOrderMarkDecidesBySignature) {
    LoadHandle *h = Complete("http://h/page", nullptr, ReadFixture("page.utf-16le"));
    ContentClassifier c = Run(h, 0);
    EXPECT_EQ(10, c.final_type);
    EXPECT_EQ(CHARSET_UTF16LE, c.final_charset);
    EXPECT_EQ(CHARSET_UTF16LE, c.signature_charset);
    // One state a call: the type part, then 7 (undecided), 8, and 9 decides.
    std::vector<int32_t> tail(states.end() - 4, states.end());
    EXPECT_EQ((std::vector<int32_t>{7, 8, 9, 17}), tail);
    EXPECT_EQ(-1, c.detected_charset);
}

TEST_F(ClassifierTest, DeclaredCharsetAndForcedCharset) {
    const char *sjis = "Content-Type: text/html; charset=Shift_JIS\r\n";
    std::string body = ReadFixture("japanese.shift_jis");
    // Decided in state 7 on a load still in progress: no byte is looked at.
    LoadHandle *h = Load("http://h/j", sjis, 10);
    Write(h, body.substr(0, 5));
    ContentClassifier c = Charset(h);
    EXPECT_EQ(1, Classifier_Step(&c));
    EXPECT_EQ(CHARSET_SHIFT_JIS, c.final_charset);
    EXPECT_EQ(-1, c.signature_charset);

    c = Charset(h);
    c.forced_charset = CHARSET_WINDOWS_1252;
    EXPECT_EQ(1, Classifier_Step(&c));
    EXPECT_EQ(CHARSET_WINDOWS_1252, c.final_charset);

    params.word2 = CHARSET_WINDOWS_1251;   // the engine's forced charset
    c = Charset(h);
    EXPECT_EQ(1, Classifier_Step(&c));
    EXPECT_EQ(CHARSET_WINDOWS_1251, c.final_charset);
    c = Charset(h);
    c.forced_charset = CHARSET_WINDOWS_1252;   // the user's wins over the engine's
    EXPECT_EQ(1, Classifier_Step(&c));
    EXPECT_EQ(CHARSET_WINDOWS_1252, c.final_charset);
}

// The signature waits for three bytes (or a byte-order mark) before the
// parent charset may decide.
TEST_F(ClassifierTest, SignatureWaitsForBytes) {
    LoadHandle *h = Load("http://h/a", nullptr, 10);
    Write(h, "\xff");
    ContentClassifier c = Charset(h);
    c.parent_charset = CHARSET_KOI8_R;
    EXPECT_EQ(0, Classifier_Step(&c));
    EXPECT_EQ(8, c.state);
    Write(h, std::string("\xfe<\0", 3));
    EXPECT_EQ(1, Classifier_Step(&c));
    EXPECT_EQ(CHARSET_UTF16LE, c.final_charset);
}

// Element, signature and parent charsets in their passes.
TEST_F(ClassifierTest, DecisionPasses) {
    const std::string ascii = "<html><body>plain ASCII text</body></html>";
    const std::string utf16 = ReadFixture("page.utf-16le");
    struct Case {
        const char *what, *headers;
        std::string body;
        int32_t element, parent, charset;
    } cases[] = {
        {"element charset in state 7", nullptr, ascii, CHARSET_KOI8_R, -1, CHARSET_KOI8_R},
        {"header beats element", "Content-Type: text/html; charset=EUC-KR\r\n", ascii, CHARSET_KOI8_R,
         -1, CHARSET_EUC_KR},
        {"element beats the byte-order mark", nullptr, utf16, CHARSET_KOI8_R, -1, CHARSET_KOI8_R},
        {"parent charset from state 9", nullptr, ascii, -1, CHARSET_ISO_8859_2, CHARSET_ISO_8859_2},
        {"signature beats parent", nullptr, utf16, -1, CHARSET_ISO_8859_2, CHARSET_UTF16LE},
        {"nothing: the detection family's default", nullptr, ascii, -1, -1, CHARSET_UTF8},
    };
    params.word3 = FAMILY_UNICODE;
    for (const Case &k : cases) {
        LoadHandle *h = Complete("http://h/a", k.headers, k.body, 10);
        ContentClassifier c = Charset(h);
        c.element_charset = k.element;
        c.parent_charset = k.parent;
        Finish(&c);
        EXPECT_EQ(k.charset, c.final_charset) << k.what;
    }
}

CharsetId DeclaredResult;
int DeclaredCalls;
int32_t DeclaredHook(ContentClassifier *, const char *, int32_t, int) {
    DeclaredCalls++;
    return DeclaredResult;
}

// The markup charset decides in the last pass, unless it is a Unicode form
// other than UTF-8; a preset one keeps the hook from being asked.
TEST_F(ClassifierTest, MarkupCharset) {
    params.markup_callbacks[CLASSIFIER_CHARSET_HOOK] = (void *)DeclaredHook;
    const std::string ascii = "<html><head><meta http-equiv></head></html>";
    struct Case {
        CharsetId declared, charset;
    } cases[] = {
        {CHARSET_WINDOWS_1251, CHARSET_WINDOWS_1251},
        {CHARSET_UTF8, CHARSET_UTF8},
        {CHARSET_UTF16LE, CHARSET_UTF8},   // not by itself: the default
        {-1, CHARSET_UTF8},
    };
    params.word3 = FAMILY_UNICODE;
    for (const Case &k : cases) {
        DeclaredResult = k.declared;
        DeclaredCalls = 0;
        ContentClassifier c = Charset(Complete("http://h/a", nullptr, ascii, 10));
        Finish(&c);
        EXPECT_EQ(k.charset, c.final_charset) << k.declared;
        EXPECT_EQ(1, DeclaredCalls);
    }
    DeclaredCalls = 0;
    ContentClassifier c = Charset(Complete("http://h/a", nullptr, ascii, 10));
    c.markup_charset = CHARSET_ISO_8859_7;
    c.flags |= CLASSIFIER_MARKUP_GIVEN;
    Finish(&c);
    EXPECT_EQ(CHARSET_ISO_8859_7, c.final_charset);
    EXPECT_EQ(0, DeclaredCalls);
}

// The family detector runs in the detection family: the Western family's
// fixed answer, the Japanese detector's (none while it is not built in:
// the default then), none at all for XML.
TEST_F(ClassifierTest, FamilyDetection) {
    const CharsetId ASK_DETECTOR = -99;
    const std::string latin = ReadFixture("western.windows-1252");
    struct Case {
        int32_t detection_family, default_family, type;
        CharsetId detected, charset;
    } cases[] = {
        {FAMILY_WESTERN, 1, 10, CHARSET_ISO_8859_1, CHARSET_ISO_8859_1},
        {FAMILY_JAPANESE, 1, 10, ASK_DETECTOR, ASK_DETECTOR},
        {-1, FAMILY_CYRILLIC, 10, CHARSET_WINDOWS_1251, CHARSET_WINDOWS_1251},
        {FAMILY_WESTERN, 1, 13, -1, CHARSET_UTF8},   // text/xml: no detection
    };
    for (const Case &k : cases) {
        params.word3 = k.detection_family;
        family = k.default_family;
        ContentClassifier c = Charset(Complete("http://h/a", nullptr, latin, k.type));
        Finish(&c);
        CharsetId detected = k.detected, charset = k.charset;
        if (detected == ASK_DETECTOR) {
            detected = Charset_DetectInFamily(k.detection_family, latin.data(),
                                              (int32_t)latin.size(), 1, nullptr);
            if (detected < 0) detected = -1;
            charset = detected >= 0 ? detected : CHARSET_UTF8;
        }
        EXPECT_EQ(detected, c.detected_charset) << k.detection_family;
        EXPECT_EQ(charset, c.final_charset) << k.detection_family;
    }
}

// A load that ends without data takes the default charset.
TEST_F(ClassifierTest, EmptyLoad) {
    ContentClassifier c = Charset(Complete("http://h/a", nullptr, "", 10));
    Finish(&c);
    EXPECT_EQ(CHARSET_UTF8, c.final_charset);
    c = Run(Complete("http://h/a", "Content-Type: text/plain\r\n", ""));
    EXPECT_EQ(12, c.final_type);
    EXPECT_EQ(CHARSET_UTF8, c.final_charset);
    // Straight to the last pass: no detection family is chosen.
    params.word3 = -1;
    family = -1;
    c = Charset(Complete("http://h/a", nullptr, "", 10));
    Finish(&c);
    EXPECT_EQ(-1, c.detection_family);
    EXPECT_EQ(-1, c.final_charset);
}

// State 14 alone, over the fields the earlier states leave.
TEST_F(ClassifierTest, DetectionFamilyChoice) {
    struct Case {
        CharsetId markup, unicode;
        int32_t unicode_confidence;
        const char *headers;
        int32_t params_family, default_family, family;
    } cases[] = {
        {CHARSET_KOI8_R, -1, 0, nullptr, 1, 1, FAMILY_CYRILLIC},
        {CHARSET_UTF16BE, CHARSET_UTF16BE, 95, nullptr, 1, 1, FAMILY_UNICODE},
        {CHARSET_UTF16BE, CHARSET_UTF16BE, 90, nullptr, 1, 1, FAMILY_JAPANESE},
        {CHARSET_UTF16BE, CHARSET_UTF16LE, 100, nullptr, 3, 1, FAMILY_SIMPLIFIED_CHINESE},
        {-1, -1, 0, "Content-Type: text/html; charset=ISO-8859-7\r\n", 1, 1, FAMILY_GREEK},
        {-1, -1, 0, nullptr, -1, FAMILY_TURKISH, FAMILY_TURKISH},
        {-1, -1, 0, nullptr, -1, -1, FAMILY_WESTERN},
    };
    for (const Case &k : cases) {
        params.word3 = k.params_family;
        family = k.default_family;
        ContentClassifier c = Charset(Complete("http://h/a", k.headers, "text", 10));
        c.state = 14;
        c.markup_charset = k.markup;
        c.unicode_charset = k.unicode;
        c.unicode_confidence = k.unicode_confidence;
        c.budget = 0;
        EXPECT_EQ(0, Classifier_Step(&c));
        EXPECT_EQ(15, c.state);
        EXPECT_EQ(k.family, c.detection_family) << k.markup << " " << k.unicode;
    }
}

// State 16 alone: markup charset, Unicode and family detection, defaults.
TEST_F(ClassifierTest, LastDecision) {
    struct Case {
        const char *what;
        CharsetId markup, detected;
        int32_t detected_confidence;
        CharsetId unicode;
        int32_t unicode_confidence;
        uint32_t flags;
        int32_t detection_family, default_family;
        CharsetId charset;
    } cases[] = {
        {"markup", CHARSET_ISO_8859_1, CHARSET_KOI8_R, 99, -1, 0, 0, 0, 1, CHARSET_ISO_8859_1},
        {"sure detection in the same family", CHARSET_ISO_8859_1, CHARSET_WINDOWS_1252, 97, -1, 0, 0,
         0, 1, CHARSET_WINDOWS_1252},
        {"unsure detection", CHARSET_ISO_8859_1, CHARSET_WINDOWS_1252, 96, -1, 0, 0, 0, 1,
         CHARSET_ISO_8859_1},
        {"Unicode at 100", -1, -1, 0, CHARSET_UTF16BE, 100, 0, 0, 1, CHARSET_UTF16BE},
        {"Unicode at 99", -1, -1, 0, CHARSET_UTF16BE, 99, 0, 0, 1, CHARSET_UTF8},
        {"sure detection beats Unicode", -1, CHARSET_KOI8_R, 97, CHARSET_UTF16BE, 100, 0, 0, 1,
         CHARSET_KOI8_R},
        {"detected", -1, CHARSET_BIG5, 10, -1, 0, 0, 0, 1, CHARSET_BIG5},
        {"XML", -1, -1, 0, -1, 0, CLASSIFIER_XML_UTF8, -1, -1, CHARSET_UTF8},
        {"no family anywhere", -1, -1, 0, -1, 0, 0, -1, -1, -1},
        {"default family", -1, -1, 0, -1, 0, 0, -1, 5, CHARSET_UTF8},
    };
    for (const Case &k : cases) {
        family = k.default_family;
        ContentClassifier c = Charset(Complete("http://h/a", nullptr, "text", 10));
        c.state = 16;
        c.markup_charset = k.markup;
        c.detected_charset = k.detected;
        c.detected_confidence = k.detected_confidence;
        c.unicode_charset = k.unicode;
        c.unicode_confidence = k.unicode_confidence;
        c.flags = k.flags;
        c.detection_family = k.detection_family;
        EXPECT_EQ(1, Classifier_Step(&c)) << k.what;
        EXPECT_EQ(k.charset, c.final_charset) << k.what;
    }
}

TEST_F(ClassifierTest, GetCharset) {
    struct Case {
        CharsetId final, detected;
        const char *headers;
        int32_t default_family;
        CharsetId id;
        int32_t family;
    } cases[] = {
        {CHARSET_KOI8_R, CHARSET_BIG5, nullptr, 1, CHARSET_KOI8_R, FAMILY_CYRILLIC},
        {-1, CHARSET_BIG5, nullptr, 1, CHARSET_BIG5, FAMILY_TRADITIONAL_CHINESE},
        {-1, -1, "Content-Type: text/html; charset=EUC-JP\r\n", 1, CHARSET_EUC_JP, FAMILY_JAPANESE},
        {-1, -1, nullptr, 6, CHARSET_UTF8, 6},                 // UTF-8 takes the default family
        {CHARSET_UTF16LE, -1, nullptr, 3, CHARSET_UTF16LE, 3},
        {-1, -1, nullptr, -1, -1, -1},
    };
    for (const Case &k : cases) {
        family = k.default_family;
        ContentClassifier c;
        Classifier_Init(&c, &params, Complete("http://h/a", k.headers, "", 10));
        c.final_charset = k.final;
        c.detected_charset = k.detected;
        CharsetState state = {nullptr, 99, 99};
        Classifier_GetCharset(&c, &state);
        EXPECT_EQ(&family, state.default_family);
        EXPECT_EQ(k.id, state.id) << k.final << " " << k.detected;
        EXPECT_EQ(k.family, state.family) << k.final << " " << k.detected;
    }
}

TEST_F(ClassifierTest, InitAndReset) {
    params.sizes[4] = -1;
    LoadHandle *h = Load("http://h/a", nullptr);
    ContentClassifier c;
    Classifier_Init(&c, &params, h);
    EXPECT_EQ(&params, c.params);
    EXPECT_EQ(h, c.handle);
    EXPECT_EQ(-1, c.window_sizes[4]);
    EXPECT_EQ(0, c.state);
    EXPECT_EQ(0u, c.flags);
    for (int32_t v : {c.forced_charset, c.name_type, c.declared_type, c.sniffed_type,
                      c.control_verdict, c.final_type, c.markup_charset, c.detected_charset,
                      c.unicode_charset, c.final_charset, c.signature_charset, c.parent_charset,
                      c.element_charset})
        EXPECT_EQ(-1, v);
    Classifier_Reset(&c);
    EXPECT_EQ(nullptr, c.params);
    EXPECT_EQ(nullptr, c.handle);
    EXPECT_EQ(4096, c.window_sizes[4]);
    // A type that is not text needs no charset.
    c = Charset(Complete("http://h/a", nullptr, Gif, 15));
    EXPECT_EQ(CLASSIFIER_STATE_DONE, c.state);
    EXPECT_EQ(CLASSIFIER_DONE | CLASSIFIER_CHARSET_SETTLED, c.flags);
    c = Charset(Complete("http://h/a", nullptr, "<a/>", 13));
    EXPECT_EQ(CLASSIFIER_STATE_CHARSET, c.state);
    EXPECT_EQ(CLASSIFIER_NO_DETECT | CLASSIFIER_XML_UTF8, c.flags);
}

}  // namespace

namespace {

// Without memory for converting UTF-16 text, markup sniffing waits as if
// for more data, and goes on once memory is back.
class ClassifierMemoryTest : public ClassifierTest {
protected:
    TestHostOptions Options() override {
        TestHostOptions options;
        options.growth_enabled = 0;
        return options;
    }
};

TEST_F(ClassifierMemoryTest, ConversionWaitsForMemory) {
    LoadHandle *h = Complete("http://h/page", nullptr, ReadFixture("page.utf-16le"));
    ContentClassifier c;
    Classifier_Init(&c, &params, h);
    c.budget = CLASSIFIER_NO_BUDGET;
    HeapDebugMoveAll = 0;
    std::vector<void *> filler;
    for (int64_t size = 1 << 20; size >= 8; size /= 2)
        while (void *block = Heap_Alloc(size)) filler.push_back(block);
    EXPECT_EQ(0, Classifier_Step(&c));
    EXPECT_EQ(2, c.state);
    EXPECT_EQ(CHARSET_UTF16LE, c.unicode_charset);
    for (void *block : filler) Heap_Free(block);
    EXPECT_EQ(1, Classifier_Step(&c));
    EXPECT_EQ(10, c.final_type);
    EXPECT_EQ(CHARSET_UTF16LE, c.final_charset);
}

}  // namespace
