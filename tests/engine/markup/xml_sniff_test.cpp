// xml_sniff_test.cpp: the classifier's markup hooks: the kind of document
// the first markup says, fed whole and in every shorter prefix; the charset
// the markup declares; and a text/xml load from nginx whose root is rss,
// classified by the loader with the hooks the engine installs at start.
#include <cstring>
#include <string>

#include "engine/markup/xml_sniff.h"
#include "engine/net/content_classifier.h"
#include "engine/net/media_type.h"
#include "support/core_host.h"
#include "support/http_fetch.h"

namespace {

// Each test gets a newly initialised classifier, so a charset or final type written by one test
// cannot reach the next. The classifier is built from the loader parameters in the inherited ctx,
// the same ones HooksInstalledAtStart inspects.
class XmlSniffTest : public CoreTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the next line hands ctx.loader_params to the
        // classifier.
        CoreTest::SetUp();
        Classifier_Init(&classifier, &ctx.loader_params, nullptr);
    }
    ContentClassifier classifier;
};

struct SniffCase {
    const char *name;
    const char *text;
    // Expected answer for the whole text. Two negative values differ: -1 is a definite answer for
    // a root whose namespace is outside the list, while -2 means the markup decided nothing.
    int32_t kind;
};

// The rows pin down precedence. A namespace on the root beats the DOCTYPE: a WML DOCTYPE over an
// XHTML root gives 11, and a DOCTYPE of rss over a root in urn:other gives -1, not 31. With no
// usable namespace the DOCTYPE comes next, so an undeclared a:feed under an rss DOCTYPE gives 31,
// not 32. The root name comes last, and after an unknown root such as div a later body tag still
// gives 10.
const SniffCase kSniffCases[] = {
    {"XHTML namespace under a WML DOCTYPE",
     "<?xml version='1.0'?><!DOCTYPE wml PUBLIC '-//WAPFORUM//DTD WML 1.1//EN' 'x'>"
     "<html xmlns='http://www.w3.org/1999/xhtml'><body/></html>",
     11},
    {"rss root without a namespace", "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel/></rss>", 31},
    {"feed root without a namespace", "<feed version='0.3'><title>t</title></feed>", 32},
    {"Atom 0.3 namespace", "<feed xmlns=\"http://purl.org/atom/ns#\"/>", 32},
    {"XHTML DOCTYPE, root without a namespace",
     "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"x.dtd\"><html><head/></html>", 11},
    {"WML 2.0 DOCTYPE", "<!DOCTYPE html PUBLIC \"-//WAPFORUM//DTD WML 2.0//EN\" \"x\"><html/>", 11},
    {"HTML DOCTYPE", "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><html><p>x</html>", 10},
    {"HTML DOCTYPE in capitals", "<!DOCTYPE HTML><x/>", 10},
    {"undeclared prefix: the DOCTYPE first", "<!DOCTYPE rss><a:feed/>", 31},
    {"undeclared prefix: then the root name", "<rdf:RDF><item/></rdf:RDF>", 30},
    {"declared RDF prefix",
     "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' xmlns='http://purl.org/rss/1.0/'>", 30},
    {"RSS 0.91 module namespace", "<rss xmlns='http://purl.org/rss/1.0/modules/rss091#'/>", 31},
    {"RSS 1.0 namespace on the root is outside the list", "<channel xmlns='http://purl.org/rss/1.0/'/>", -1},
    {"namespace outside the list", "<!DOCTYPE rss><rss xmlns='urn:other'/>", -1},
    {"SMIL 2.0 language namespace", "<smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\"><body/></smil>", 24},
    {"SMIL 1.0 namespace", "<x xmlns=\"http://www.w3.org/TR/REC-smil\"/>", 24},
    {"svg root name", "<svg width='1'/>", 45},
    {"wml root name after comments", "<!-- c --><?pi x?><wml><card/></wml>", 37},
    {"html root in any case", "<HTML><BODY>x", 10},
    {"a later body", "<div><p>text</p><Body>", 10},
    {"no markup at all", "just some text", -2},
    {"an unknown root and nothing after", "<note><to>x</to></note>", -2},
};

TEST_F(XmlSniffTest, KindsWholeAndInEveryPrefix)
{
    for (const SniffCase &c : kSniffCases) {
        SCOPED_TRACE(c.name);
        const int32_t n = (int32_t)strlen(c.text);
        // The last argument tells the sniffer whether the input is complete: 1 means nothing
        // follows, 0 means more may come.
        EXPECT_EQ(c.kind, Xml_SniffMediaType(&classifier, c.text, n, 1));
        // Shorter prefixes with more to come: not decided yet, or decided alike.
        for (int32_t k = 0; k < n; k++) {
            // Starts at the empty prefix and stops one byte short of the whole text. A prefix may
            // not answer from the DOCTYPE while the root could still overrule it: answering 31
            // after the rss DOCTYPE of the urn:other row would fail, since that row expects -1.
            // Rows expecting -2 must stay undecided throughout.
            int32_t r = Xml_SniffMediaType(&classifier, c.text, k, 0);
            if (r != -2)
                EXPECT_EQ(c.kind, r) << "prefix of " << k << " bytes";
        }
    }
}

TEST_F(XmlSniffTest, PrologCutShortAsksForMore)
{
    // The text breaks off inside the root name. While more may come, the sniffer has to wait; once
    // the input is final, the DOCTYPE settles it as 31.
    const char text[] = "<?xml version=\"1.0\"?><!DOCTYPE rss><!-- comment --><r";
    EXPECT_EQ(-2, Xml_SniffMediaType(&classifier, text, (int32_t)sizeof text - 1, 0));
    EXPECT_EQ(31, Xml_SniffMediaType(&classifier, text, (int32_t)sizeof text - 1, 1));
}

TEST_F(XmlSniffTest, DeclarationFillsTheMarkupCharsetOnce)
{
    const char text[] = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><rss/>";
    EXPECT_EQ(31, Xml_SniffMediaType(&classifier, text, (int32_t)sizeof text - 1, 1));
    // Sniffing the kind also records the encoding from the XML declaration in the classifier, as a
    // side effect beside the return value.
    EXPECT_EQ(CHARSET_SHIFT_JIS, classifier.markup_charset);
    classifier.markup_charset = CHARSET_EUC_JP;   // already known: kept
    EXPECT_EQ(31, Xml_SniffMediaType(&classifier, text, (int32_t)sizeof text - 1, 1));
    EXPECT_EQ(CHARSET_EUC_JP, classifier.markup_charset);
    const char unknown[] = "<?xml version=\"1.0\" encoding=\"x-unheard-of\"?><rss/>";
    // Back to -1, the unset value, because a charset already present would be kept and hide what
    // the unknown name does. An unrecognised encoding leaves the field unset and does not disturb
    // the kind, still 31.
    classifier.markup_charset = -1;
    EXPECT_EQ(31, Xml_SniffMediaType(&classifier, unknown, (int32_t)sizeof unknown - 1, 1));
    EXPECT_EQ(-1, classifier.markup_charset);
}

TEST_F(XmlSniffTest, MetaAndDeclarationCharsets)
{
    struct Case {
        const char *name;
        int32_t type;
        const char *text;
        // Expected return: a charset, -2 when the markup names no usable one, or -1 when the type
        // is not one whose markup is searched.
        int32_t charset;
    };
    // The first usable declaration wins: a content-type meta with euc-jp keeps its answer though a
    // utf-8 meta follows. Inside one tag, a leading charset attribute beats the charset in
    // content, giving KOI8-R. A content attribute counts only with http-equiv, whose value is not
    // checked: "anything" and "x" both work.
    const Case cases[] = {
        {"meta http-equiv with a charset", 10,
         "<html><head><meta http-equiv=\"anything\" content=\"text/html; charset=Shift_JIS\"></head>",
         CHARSET_SHIFT_JIS},
        {"content before http-equiv", 10,
         "<META CONTENT='text/html;charset=euc-jp' HTTP-EQUIV=Content-Type>", CHARSET_EUC_JP},
        {"meta without http-equiv", 10, "<meta content=\"text/html; charset=Shift_JIS\"><p>", -2},
        {"meta naming no known charset", 10, "<meta http-equiv=x content=\"text/html; charset=nope\">", -2},
        {"meta charset", 10, "<!DOCTYPE html><meta charset=\"utf-8\"><title>x</title>", CHARSET_UTF8},
        {"meta charset with blanks, no quotes", 10, "<META CHARSET=' Shift_JIS '>", CHARSET_SHIFT_JIS},
        {"meta charset after a content-type meta", 10,
         "<meta http-equiv=x content='text/html; charset=euc-jp'><meta charset=utf-8>", CHARSET_EUC_JP},
        {"meta charset before http-equiv and content", 10,
         "<meta charset=koi8-r http-equiv=x content='text/html; charset=euc-jp'>", CHARSET_KOI8_R},
        {"meta charset naming no known charset", 10, "<meta charset=nope><p>", -2},
        {"XML declaration", 13, "<?xml version='1.0' encoding='ISO-8859-2'?><a/>", CHARSET_ISO_8859_2},
        {"XHTML with a meta", 11, "<html><meta http-equiv='c' content='text/html; charset=koi8-r'/></html>",
         CHARSET_KOI8_R},
        {"plain text is neither HTML nor XML", 12,
         "<meta http-equiv=x content=\"text/html; charset=Shift_JIS\">", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The charset hook reads the document type from the classifier, not from an argument, so
        // it must be set before each call. The same Shift_JIS meta yields a charset under type 10
        // and -1 under type 12.
        classifier.final_type = c.type;
        EXPECT_EQ(c.charset, Xml_SniffMetaCharset(&classifier, c.text, (int32_t)strlen(c.text), 1));
    }
}

TEST_F(XmlSniffTest, HooksInstalledAtStart)
{
    // The test installs nothing itself; the hooks must already be in the parameters once set-up is
    // done. The functions are cast so that both sides compare as untyped pointers.
    EXPECT_EQ((void *)Xml_SniffMediaType, ctx.loader_params.markup_callbacks[CLASSIFIER_TYPE_HOOK]);
    EXPECT_EQ((void *)Xml_SniffMetaCharset, ctx.loader_params.markup_callbacks[CLASSIFIER_CHARSET_HOOK]);
}

// ---- End to end: the loader classifies a load from nginx

const char kFeed[] = "<?xml version=\"1.0\"?>\n<rss version=\"0.91\"><channel><title>t</title></channel></rss>\n";

class XmlSniffNginxTest : public NginxFetchTest {
protected:
    // One server serves the whole suite, started before its first test and stopped after its last.
    static void SetUpTestSuite()
    {
        // The file names have no extension, so nginx falls back to default_type and sends both as
        // text/xml. Any other resulting type must therefore come from the content.
        StartServer("location = /feed { default_type text/xml; } location = /note { default_type text/xml; }",
                    {{"feed", kFeed}, {"note", "<?xml version=\"1.0\"?><note><to>x</to></note>"}});
    }
    static void TearDownTestSuite() { StopServer(); }
    // The media type the loader gave the load once it completed.
    int32_t classified(const std::string &path)
    {
        LoadHandle *handle = FetchEngine_Submit(&engine, Url(path));
        // -100 stands for a load that was refused or did not complete, keeping such failures apart
        // from the types the tests expect.
        if (!handle)
            return -100;
        bool done = FetchEngine_Run(&engine, [&] { return LoadHandle_IsComplete(handle) != 0; }, 30000);
        int32_t type = done ? LoadHandle_GetContentType(handle) : -100;
        // The type is read before the handle is released, and the release also happens when the
        // load did not finish.
        LoadHandle_Release(handle);
        return type;
    }
};

TEST_F(XmlSniffNginxTest, TextXmlWithAnRssRootBecomesRss)
{
    // The third argument is the length of the name: 8 for text/xml, 19 for application/rss+xml.
    int32_t text_xml = MediaTypes_Lookup(&engine.ctx.media_types, "text/xml", 8, MEDIA_BY_NAME);
    int32_t rss = MediaTypes_Lookup(&engine.ctx.media_types, "application/rss+xml", 19, MEDIA_BY_NAME);
    // Ties the bare 31 used in the tables above to the registered RSS type; if they differ, the
    // test stops before loading anything.
    ASSERT_EQ(31, rss);
    EXPECT_EQ(rss, classified("/feed"));
    // A root the hooks do not know keeps the declared type.
    EXPECT_EQ(text_xml, classified("/note"));
}

}  // namespace
