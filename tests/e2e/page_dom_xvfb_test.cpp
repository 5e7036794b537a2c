// page_dom_xvfb_test.cpp: page scripts that read and change the document,
// in the browser program on Xvfb, as a person sees them.
//
// - Text written through innerText and textContent replaces what the
//   window draws, markup characters shown as they are.
// - A table a script builds row by row and cell by cell is drawn as the
//   same table written as markup.
// - A cookie the server sets is shown by the page; one the script writes
//   goes out in the next request's Cookie header (the recording server
//   reads it), an HttpOnly one is neither shown nor replaced but still sent.
// - focus() opens the field's editor, so typed keys land in that field;
//   blur() right after focus() leaves no editor, so typed keys land nowhere;
//   a focus handler cannot pass the focus on; activeElement names the
//   focused field, and the body once it is blurred;
//   select() opens the editor with the field's text selected, so typing
//   replaces it.
// - A script's reset() puts the form's default values back on the screen,
//   and its submit() posts them to the server.
//
// What the window shows is compared with qvcanvas's drawing of the markup
// the page should now amount to, or read from the colours of the boxes
// each state paints.
#include "e2e/browser_fixture.h"

#include <strings.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/net_host.h"
#include "support/recorded_requests.h"

namespace {

// Each state of a clickable box has a colour of its own; none is near the
// markers', the fields' or the text's.
const char kIdle[] = "#3060c0";
const char kHit[] = "#e0a020";
const char kArmed[] = "#c0c040";
const char kLate[] = "#208080";
const char kWrong[] = "#e02020";
const char kNo[] = "#c06080";
// The bands the controls stand in, 10 pixels in from their edges.
const char kFirstBand[] = "#c0e0ff";
const char kSecondBand[] = "#ffe0c0";
// The frame of the native editor over a field while it is being edited
// (the page's field has a grey one).
const char kEditorFrame[] = "#26709e";
// Pixels of that frame at least, when an editor shows: a third of a
// 240 x 32 field's outline.
const long kEditorFramePixels = 180;

// The page as served: the marked page with the state classes in its head.
std::string StatePage(const std::string &body)
{
    std::string page = Xvfb_MarkedPage(body);
    std::string rules = "<style>\n";
    const std::pair<const char *, const char *> states[] = {
        {"idle", kIdle}, {"hit", kHit}, {"armed", kArmed}, {"late", kLate}, {"wrong", kWrong}, {"no", kNo},
    };
    for (const auto &[name, colour] : states)
        rules += std::string(".") + name + " { background:" + colour + " }\n";
    rules += "</style>\n";
    size_t head = page.find("</head>");
    if (head != std::string::npos)
        page.insert(head, rules);
    return page;
}

// Every "%s" of a template replaced by text, in turn.
std::string Fill(std::string text, const std::vector<std::string> &values)
{
    size_t at = 0;
    for (const std::string &v : values) {
        at = text.find("%s", at);
        if (at == std::string::npos)
            break;
        text.replace(at, 2, v);
        at += v.size();
    }
    return text;
}

// The "; "-separated pieces of a Cookie header, sorted: cookies of one
// path go out in the jar's use order.
std::vector<std::string> CookiePieces(const std::string &header)
{
    std::vector<std::string> pieces;
    std::string piece;
    std::istringstream in(header);
    while (std::getline(in, piece, ';')) {
        size_t start = piece.find_first_not_of(' ');
        if (start != std::string::npos)
            pieces.push_back(piece.substr(start));
    }
    std::sort(pieces.begin(), pieces.end());
    return pieces;
}

class PageDomOnXvfb : public BrowserOnXvfb {
protected:
    void SetUp() override
    {
        BrowserOnXvfb::SetUp();
        shot_ = x_.folder + "/screen.png";
    }
    void TearDown() override
    {
        LoopbackServer_Stop(&server_);
        BrowserOnXvfb::TearDown();
    }

    // Starts the browser on `url` and waits until its page area, with
    // `colour` in it, shows.
    void StartOn(const std::string &url, const char *colour)
    {
        SetPreference("StartPageURL", url);
        StartBrowser();
        ASSERT_FALSE(HasFailure());
        ColourBox box;
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
            return Xvfb_Screenshot(&x_, shot_) && Xvfb_PageArea(shot_, &area_) &&
                   FindColour(shot_, area_, colour, &box) && box.pixels > 0;
        })) << "the page does not show (screenshots in " << failed_folder() << ")";
    }
    // Serves `body` as a state page at `path` on nginx and starts on it.
    void StartOnBody(const std::string &path, const std::string &body, const char *colour)
    {
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, path, StatePage(body)));
        StartOn(Nginx_Url(&nginx_, path), colour);
    }
    // Where a colour shows in the page area of the last screenshot.
    ColourBox Find(const char *colour)
    {
        ColourBox box;
        EXPECT_TRUE(FindColour(shot_, area_, colour, &box)) << colour;
        return box;
    }
    // A pointer click at a screen point.
    void Click(int x, int y)
    {
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1"));
    }
    // A click at the middle of the part of the page area showing `colour`.
    void ClickOn(const char *colour)
    {
        ASSERT_TRUE(Xvfb_Screenshot(&x_, shot_));
        ColourBox box = Find(colour);
        ASSERT_GT(box.pixels, 0) << colour << " does not show";
        Click(area_.x + box.x + box.width / 2, area_.y + box.y + box.height / 2);
    }
    // A click near the page area's bottom right corner, on blank page:
    // ends any editing.
    // A click on blank page; `other` clicks 60 pixels away, so that two
    // clicks in a row make no double click.
    void ClickBlank(bool other = false)
    {
        int shift = other ? 60 : 0;
        Click(area_.x + area_.width - 20 - shift, area_.y + area_.height - 20 - shift);
    }
    // Ends the editing with a click on blank page, waits until no editor
    // shows, and clicks there once more: on a busy machine the click that
    // closes the editor may leave the field focused, with its ring drawn.
    void EndEditing()
    {
        ClickBlank();
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Xvfb_Screenshot(&x_, shot_) && EditorFrame(area_) == 0; }))
            << "the editor stays (screenshots in " << failed_folder() << ")";
        ClickBlank(true);
    }
    // Waits until every colour of `shown` shows and none of `gone`.
    ::testing::AssertionResult WaitColours(const std::vector<const char *> &shown, const std::vector<const char *> &gone)
    {
        std::string last;
        bool seen = Xvfb_Poll(kPageMs, [&] {
            if (!Xvfb_Screenshot(&x_, shot_))
                return false;
            last.clear();
            bool all = true;
            for (const char *c : shown) {
                ColourBox box;
                bool ok = FindColour(shot_, area_, c, &box) && box.pixels > 0;
                last += std::string(c) + (ok ? " shows, " : " missing, ");
                all = all && ok;
            }
            for (const char *c : gone) {
                ColourBox box;
                bool ok = FindColour(shot_, area_, c, &box) && box.pixels == 0;
                last += std::string(c) + (ok ? " gone, " : " still shows, ");
                all = all && ok;
            }
            return all;
        });
        if (seen)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << last << "(screenshots in " << failed_folder() << ")";
    }
    // The field standing in the band of `colour` with its frame (8 of the
    // band's 10 pixels of padding left out), in screen coordinates.
    PageArea FieldIn(const char *band_colour)
    {
        const int kInset = 8;
        ColourBox band;
        EXPECT_TRUE(Xvfb_Screenshot(&x_, shot_) && FindColour(shot_, area_, band_colour, &band) && band.pixels > 0)
            << band_colour << " does not show";
        PageArea field;
        field.x = area_.x + band.x + kInset;
        field.y = area_.y + band.y + kInset;
        field.width = std::max(band.width - 2 * kInset, 1);
        field.height = std::max(band.height - 2 * kInset, 1);
        return field;
    }
    // Pixels of the editor's frame about a field in the last screenshot.
    long EditorFrame(const PageArea &field)
    {
        ColourBox box;
        return FindColour(shot_, field, kEditorFrame, &box) ? box.pixels : -1;
    }
    // Waits until the field's editor shows.
    ::testing::AssertionResult WaitEditor(const PageArea &field)
    {
        if (Xvfb_Poll(kPageMs, [&] { return Xvfb_Screenshot(&x_, shot_) && EditorFrame(field) >= kEditorFramePixels; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no editor over the field at " << field.x << "," << field.y
                                             << " (screenshots in " << failed_folder() << ")";
    }
    // Types text, one key after another.
    void Type(const std::string &text) { ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool type --delay 20 " + ShellQuote(text))); }
    // Waits until the page area equals qvcanvas's drawing of `body` as a
    // state page, served from nginx at `path`.
    void ExpectShownAs(const std::string &path, const std::string &body)
    {
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, path, StatePage(body)));
        ExpectPageShown(Nginx_Url(&nginx_, path));
    }

    LoopbackServer server_;
    std::string shot_;
    PageArea area_;
};

// A click writes text into the page four ways: innerText over a paragraph
// with markup inside, textContent of text holding markup characters,
// innerText of "" emptying a box, and textContent of a text node; the
// window shows what the same text written as markup shows.
TEST_F(PageDomOnXvfb, TextWritesChangeWhatIsDrawn)
{
    const std::string page =
        "<div class=%s style='margin:10px 30px; height:40px' onclick=\"%s\"></div>\n"
        "<p id=a style='margin:10px 30px; font-size:18px'>%s</p>\n"
        "<p id=b style='margin:10px 30px; font-size:18px'>%s</p>\n"
        "<div id=c style='margin:10px 30px; font-size:18px'>%s</div>\n"
        "<p id=d style='margin:10px 30px; font-size:18px'>%s</p>\n";
    const std::string script =
        "var d = this.ownerDocument; this.className = 'hit';"
        " d.getElementById('a').innerText = 'Written as inner text';"
        " d.getElementById('b').textContent = '<i>Tags</i> & text';"
        " d.getElementById('c').innerText = '';"
        " var t = d.getElementById('d').firstChild; t.textContent = t.textContent + ' grown';";
    StartOnBody("/text.html",
                Fill(page, {"idle", script, "Old <b>bold</b> words", "Old plain words",
                            "<div class=no style='height:40px'></div>", "A text node"}),
                kIdle);
    ASSERT_FALSE(HasFailure());
    ClickOn(kIdle);
    ASSERT_TRUE(WaitColours({kHit}, {kIdle, kNo}));
    ExpectShownAs("/text-seen.html", Fill(page, {"hit", "", "Written as inner text",
                                                 "&lt;i&gt;Tags&lt;/i&gt; &amp; text", "", "A text node grown"}));
}

// A click builds a table into an empty one: rows appended and put first,
// cells appended, put first and put between; the window shows it as the
// same table written as markup.
TEST_F(PageDomOnXvfb, TableBuiltRowByRowIsDrawn)
{
    const std::string table_style = "style='margin:10px 30px; border-collapse:collapse; font-size:16px'";
    const std::string script =
        "var d = this.ownerDocument; this.className = 'hit'; var t = d.getElementById('t');"
        " for (var r = 1; r <= 3; r++) { var row = t.insertRow(-1);"
        "  row.insertCell(-1).textContent = 'r' + r + ' right';"
        "  var left = row.insertCell(0); left.textContent = 'r' + r + ' left'; left.className = 'late';"
        "  row.insertCell(1).textContent = 'r' + r + ' mid'; }"
        " var top = t.insertRow(0); top.insertCell(0).textContent = 'First row';"
        " top.insertCell(-1).className = 'no';";
    StartOnBody("/table.html",
                "<div class=idle style='margin:10px 30px; height:40px' onclick=\"" + script + "\"></div>\n"
                "<table id=t border=1 cellpadding=4 " + table_style + "></table>\n",
                kIdle);
    ASSERT_FALSE(HasFailure());
    ClickOn(kIdle);
    ASSERT_TRUE(WaitColours({kHit, kLate, kNo}, {kIdle}));
    std::string rows = "<tr><td>First row</td><td class=no></td></tr>";
    for (int r = 1; r <= 3; r++) {
        std::string n = std::to_string(r);
        rows += "<tr><td class=late>r" + n + " left</td><td>r" + n + " mid</td><td>r" + n + " right</td></tr>";
    }
    ExpectShownAs("/table-seen.html", "<div class=hit style='margin:10px 30px; height:40px'></div>\n"
                                      "<table id=t border=1 cellpadding=4 " + table_style + "><tbody>" + rows +
                                          "</tbody></table>\n");
}

// The page comes from the recording server with two cookies, one of them
// HttpOnly. A click shows document.cookie, writes a cookie, tries to
// replace the HttpOnly one and to write one holding a line break, and shows
// document.cookie again; a click on the link then asks for the next page,
// whose request carries the script's cookie and both of the server's.
TEST_F(PageDomOnXvfb, CookiesShownByThePageAndSentWithTheNextRequest)
{
    const std::string pages = x_.folder + "/pages";
    (void)CommandOutput("mkdir -p " + ShellQuote(pages));
    ASSERT_TRUE(LoopbackServer_Start(&server_, {NetHost_ServerScript("recording_server.py"), pages}));
    const std::string page =
        "<div class=%s style='margin:10px 30px; height:40px' onclick=\"%s\"></div>\n"
        "<p id=before style='margin:10px 30px; font-size:18px'>%s</p>\n"
        "<p id=after style='margin:10px 30px; font-size:18px'>%s</p>\n"
        "<a href='/pages/next.html' style='display:block; margin:10px 30px; height:40px' class=armed></a>\n";
    const std::string script =
        "var d = this.ownerDocument; d.getElementById('before').textContent = 'Read: ' + d.cookie;"
        " d.cookie = 'a=1; path=/'; d.cookie = 'hid=evil; path=/'; d.cookie = 'cr=1; path=/\\r\\nx=2';"
        " d.cookie = 'lf=1\\n; path=/';"
        " d.getElementById('after').textContent = 'Then: ' + d.cookie; this.className = 'hit';";
    std::ofstream(pages + "/cookie.html") << StatePage(Fill(page, {"idle", script, "", ""}));
    std::ofstream(pages + "/next.html") << StatePage("<div class=late style='margin:10px 30px; height:40px'></div>\n");
    // srv=1; Path=/ and hid=2; Path=/; HttpOnly
    StartOn("http://127.0.0.1:" + std::to_string(server_.port) +
                "/pages/cookie.html?setcookie=srv%3D1%3B%20Path%3D%2F&setcookie=hid%3D2%3B%20Path%3D%2F%3B%20HttpOnly",
            kIdle);
    ASSERT_FALSE(HasFailure());
    ClickOn(kIdle);
    ASSERT_TRUE(WaitColours({kHit}, {kIdle}));
    ExpectShownAs("/cookie-seen.html", Fill(page, {"hit", "", "Read: srv=1", "Then: srv=1; a=1"}));
    ASSERT_FALSE(HasFailure());

    ClickOn(kArmed);
    ASSERT_TRUE(WaitColours({kLate}, {kHit, kArmed}));
    // The request of /pages/next.html and its Cookie header, by connection
    // and number.
    std::string key;
    for (const std::string &line : LoopbackServer_Ask(&server_, "log", 30000)) {
        std::istringstream in(line);
        std::string word, c, k, path;
        if (in >> word >> c >> k >> path && word == "request" && path == "/pages/next.html")
            key = c + " " + k + " ";
    }
    ASSERT_FALSE(key.empty()) << "the next page was not asked for";
    std::string cookie;
    int headers = 0;
    for (const std::string &line : LoopbackServer_Ask(&server_, "headers", 30000)) {
        const std::string start = "header " + key;
        if (line.rfind(start, 0) != 0)
            continue;
        headers++;
        std::string field = line.substr(start.size());
        if (field.size() > 8 && strncasecmp(field.c_str(), "cookie: ", 8) == 0)
            cookie = field.substr(8);
    }
    EXPECT_GT(headers, 0);
    EXPECT_EQ((std::vector<std::string>{"a=1", "hid=2", "srv=1"}), CookiePieces(cookie)) << cookie;
}

// A text field in a band of its own colour, 10 pixels in from its edges.
std::string FieldBand(const char *band, const std::string &field_attributes)
{
    return std::string("<div style='margin:10px 30px; padding:10px; width:260px; background:") + band + "'>"
           "<input " + field_attributes + " style='width:240px; height:32px; font-size:20px; margin:0; display:block'>"
           "</div>\n";
}

// focus() from a click handler opens the second field's editor: typed keys
// land there. focus() and blur() of the first field in one handler leave no
// editor: keys typed then land nowhere. Once the edits end, the window shows
// the fields with what landed in each.
TEST_F(PageDomOnXvfb, FocusAndBlurFromThePageDecideWhereTypingGoes)
{
    const std::string page =
        "<div class=%s style='margin:10px 30px; height:30px' onclick=\"%s\"></div>\n"
        "<div class=%s style='margin:10px 30px; height:30px' onclick=\"%s\"></div>\n" +
        FieldBand(kFirstBand, "id=f1 name=f1 value='%s'") + FieldBand(kSecondBand, "id=f2 name=f2 value='%s'") +
        "<p id=out style='margin:10px 30px; font-size:18px'>%s</p>\n";
    // Each handler also shows which element the document says is active.
    StartOnBody("/focus.html",
                Fill(page, {"idle",
                            "var d = this.ownerDocument; d.getElementById('f2').focus(); this.className = 'hit';"
                            " d.getElementById('out').textContent = 'Active: ' + d.activeElement.id",
                            "armed",
                            "var d = this.ownerDocument, f = d.getElementById('f1'); f.focus(); f.blur();"
                            " this.className = 'late';"
                            " d.getElementById('out').textContent += ', then ' + d.activeElement.tagName",
                            "", "", ""}),
                kIdle);
    ASSERT_FALSE(HasFailure());
    const PageArea first = FieldIn(kFirstBand), second = FieldIn(kSecondBand);
    ClickOn(kIdle);
    ASSERT_TRUE(WaitColours({kHit}, {kIdle}));
    ASSERT_TRUE(WaitEditor(second));
    EXPECT_EQ(0, EditorFrame(first)) << "an editor over the first field";
    Type("second");

    ClickOn(kArmed);
    ASSERT_TRUE(WaitColours({kLate}, {kArmed}));
    WaitSettled();
    ASSERT_TRUE(Xvfb_Screenshot(&x_, shot_));
    EXPECT_EQ(0, EditorFrame(first)) << "an editor over the blurred field";
    Type("lost");
    EndEditing();
    ExpectShownAs("/focus-seen.html", Fill(page, {"hit", "", "late", "", "", "second", "Active: f2, then BODY"}));
}

// The first field's focus handler tries to pass the focus on to the
// second field and to blur itself; neither acts while the focus event is
// delivered, so the editor opens over the first field and the typed text
// lands there.
TEST_F(PageDomOnXvfb, FocusHandlerCannotMoveTheFocusOn)
{
    const std::string page =
        "<div class=%s style='margin:10px 30px; height:30px' onclick=\"%s\"></div>\n" +
        FieldBand(kFirstBand, "id=f1 name=f1 value='%s' onfocus=\"%s\"") +
        FieldBand(kSecondBand, "id=f2 name=f2 value='%s'");
    const std::string pass_on = "this.ownerDocument.getElementById('f2').focus(); this.blur()";
    StartOnBody("/onfocus.html",
                Fill(page, {"idle", "this.ownerDocument.getElementById('f1').focus(); this.className = 'hit'", "",
                            pass_on, ""}),
                kIdle);
    ASSERT_FALSE(HasFailure());
    ClickOn(kIdle);
    ASSERT_TRUE(WaitColours({kHit}, {kIdle}));
    ASSERT_TRUE(WaitEditor(FieldIn(kFirstBand)));
    WaitSettled();
    ASSERT_TRUE(Xvfb_Screenshot(&x_, shot_));
    EXPECT_EQ(0, EditorFrame(FieldIn(kSecondBand))) << "an editor over the second field";
    Type("Kept here");
    EndEditing();
    ExpectShownAs("/onfocus-seen.html", Fill(page, {"hit", "", "Kept here", pass_on, ""}));
}

// select() alone, and focus() then select(), open the field's editor with
// its text selected: typed text replaces it.
TEST_F(PageDomOnXvfb, SelectThenTypingReplacesTheText)
{
    const std::string page =
        "<div class=%s style='margin:10px 30px; height:30px' onclick=\"%s\"></div>\n"
        "<div class=%s style='margin:10px 30px; height:30px' onclick=\"%s\"></div>\n" +
        FieldBand(kFirstBand, "id=f1 name=f1 value='%s'") + FieldBand(kSecondBand, "id=f2 name=f2 value='%s'");
    StartOnBody("/select.html",
                Fill(page, {"idle", "this.ownerDocument.getElementById('f1').select(); this.className = 'hit'", "armed",
                            "var f = this.ownerDocument.getElementById('f2'); f.focus(); f.select();"
                            " this.className = 'late'",
                            "Old words", "Old words"}),
                kIdle);
    ASSERT_FALSE(HasFailure());
    ClickOn(kIdle);
    ASSERT_TRUE(WaitColours({kHit}, {kIdle}));
    ASSERT_TRUE(WaitEditor(FieldIn(kFirstBand)));
    Type("New");
    ClickOn(kArmed);
    ASSERT_TRUE(WaitColours({kLate}, {kArmed}));
    ASSERT_TRUE(WaitEditor(FieldIn(kSecondBand)));
    Type("More");
    EndEditing();
    ExpectShownAs("/select-seen.html", Fill(page, {"hit", "", "late", "", "New", "More"}));
}

// A person types into the form's field and clears its check box; a click
// on one box then resets the form by script, and the window shows the
// default text and the mark again; a click on another submits it by
// script, and the recording server receives the default values, with the
// hidden field, in document order.
TEST_F(PageDomOnXvfb, FormResetAndSubmittedByAScript)
{
    ASSERT_TRUE(LoopbackServer_Start(&server_, {NetHost_ServerScript("recording_server.py")}));
    const std::string page =
        "<div class=%s style='margin:10px 30px; height:30px' onclick=\"%s\"></div>\n"
        "<div class=%s style='margin:10px 30px; height:30px' onclick=\"%s\"></div>\n"
        "<form id=f method=post action='http://127.0.0.1:" + std::to_string(server_.port) + "/submit'>\n" +
        FieldBand(kFirstBand, "name=t value='%s'") +
        "<div style='margin:10px 30px; padding:10px; width:260px; background:" + kSecondBand + "'>"
        "<input type=checkbox name=c value=yes%s></div>\n"
        "<input type=hidden name=h value=kept></form>\n";
    const std::string reset = "this.ownerDocument.getElementById('f').reset(); this.className = 'hit'";
    const std::string submit = "this.className = 'late'; this.ownerDocument.getElementById('f').submit()";
    StartOnBody("/form.html", Fill(page, {"idle", reset, "armed", submit, "Default text", " checked"}), kIdle);
    ASSERT_FALSE(HasFailure());
    const PageArea field = FieldIn(kFirstBand);
    Click(field.x + field.width / 2, field.y + field.height / 2);
    ASSERT_TRUE(WaitEditor(field));
    Type("Typed text");
    EndEditing();
    // The check box stands at the second band's padding.
    ASSERT_TRUE(Xvfb_Screenshot(&x_, shot_));
    const ColourBox box_band = Find(kSecondBand);
    ASSERT_GT(box_band.pixels, 0);
    Click(area_.x + box_band.x + 10 + 6, area_.y + box_band.y + 10 + 6);
    ClickBlank();   // takes the focus ring off the check box
    ExpectShownAs("/form-typed.html", Fill(page, {"idle", reset, "armed", submit, "Typed text", ""}));
    ASSERT_FALSE(HasFailure());

    ClickOn(kIdle);
    ExpectShownAs("/form-reset.html", Fill(page, {"hit", reset, "armed", submit, "Default text", " checked"}));
    ASSERT_FALSE(HasFailure());

    ClickOn(kArmed);
    std::vector<std::string> posted;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        return !(posted = RecordedRequests(&server_, x_.folder + "/requests", {"POST /submit"})).empty();
    })) << "nothing was posted (screenshots in " << failed_folder() << ")";
    ASSERT_EQ(1u, posted.size());
    std::vector<std::string> fields = CommandLines(
        "python3 " + ShellQuote(TestPaths_Source() + "/tests/tools/formdata.py") + " " + ShellQuote(posted[0]) +
        " | python3 -c 'import json,sys\n"
        "for f in json.load(sys.stdin)[\"fields\"]: print(bytes.fromhex(f[\"name\"]).decode(\"latin-1\") + "
        "\"=\" + bytes.fromhex(f.get(\"value\", \"\")).decode(\"latin-1\"))'");
    EXPECT_EQ((std::vector<std::string>{"t=Default text", "c=yes", "h=kept"}), fields);
}

}  // namespace
