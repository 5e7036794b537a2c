// display_menus_xvfb_test.cpp: the display menus of the browser program on
// Xvfb, driven with the arrow keys through its real menu.
//
// The encodings menu shows an unlabelled Shift_JIS page again in the
// charset chosen: the page area then equals qvcanvas's rendering of the
// same text labelled with that charset (the UTF-8 text iconv gives for
// Shift_JIS), and the page's title in the window's name is that text.
//
// On the handheld screen (240 x 320) the frame menu, the style menu with
// three presets, the encodings menu, the style manager and the style edit
// dialog look as their stored pictures; a preset made through the manager
// and its edit dialog is stored in the first free slot and, chosen from the
// style menu, makes the page's text larger.
#include "e2e/browser_fixture.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The frame menu's items as the arrow keys reach them (the bars first,
// the bookmark and history sheets, then the sub-menus).
const int kViewItem = 8;
// The view menu's sub-menu of encodings: the automatic item, then a
// sub-menu per script; Shift_JIS leads the Japanese, ISO-8859-1 the Western.
const int kEncodingItem = 8;
const std::vector<int> kShiftJis = {kViewItem, kEncodingItem, 1, 0}, kLatin1 = {kViewItem, kEncodingItem, 4, 0};
// The view menu's style sub-menu: the presets, the reset, the manager.
const int kStyleItem = 9;
// Pixels a picture may differ in beyond the fuzz (a caret, a blink).
const long kPictureTolerance = 40;

// Japanese text with half-width kana, as UTF-8.
const char kJapanese[] = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x96\x87\xe7\xab\xa0\xe3\x81\xa7"
                         "\xe3\x81\x99\xe3\x80\x82\xef\xbd\xb1\xef\xbd\xb2";

// `text` through iconv; empty when iconv fails.
std::string Iconv(const std::string &from, const std::string &to, const std::string &text, const std::string &folder)
{
    const std::string in = folder + "/iconv-in";
    std::ofstream(in, std::ios::binary) << text;
    int status = -1;
    std::string out = CommandOutput("iconv -f " + from + " -t " + to + " " + ShellQuote(in), &status);
    return status == 0 ? out : std::string();
}

// The marked page with the title and a charset label in its head (none
// when empty).
std::string LabelledPage(const std::string &title, const std::string &body, const std::string &charset)
{
    std::string page = Xvfb_MarkedPage(body);
    const std::string marked = "<title>marked page</title>";
    page.replace(page.find(marked), marked.size(), "<title>" + title + "</title>");
    if (!charset.empty())
        page.insert(page.find("<head>") + 6, "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" +
                                                 charset + "\">");
    return page;
}

class DisplayMenusOnXvfb : public BrowserOnXvfb {
protected:
    std::string menu_window_;   // the frame menu's window, as OpenMenus opened it

    // Serves the folder with python's http.server on loopback (no charset
    // in its text/html label): its address, empty when it did not start.
    std::string ServeFolder(const std::string &folder)
    {
        pid_t server = Xvfb_Spawn(&x_, {"/usr/bin/python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                        "--directory", folder});
        if (server <= 0)
            return std::string();
        std::string port;
        const std::regex banner("port ([0-9]+)");
        Xvfb_Poll(kStartMs, [&] {
            std::ifstream log(x_.folder + "/python3.log");
            std::stringstream text;
            text << log.rdbuf();
            std::smatch match;
            std::string all = text.str();
            if (!std::regex_search(all, match, banner))
                return false;
            port = match[1];
            return true;
        });
        return port.empty() ? std::string() : "http://127.0.0.1:" + port;
    }
    // Opens the frame menu by its button and walks it with the keys: Down
    // `down[0]` times, then for each further count Right into the sub-menu
    // and Down that many times; Return chooses. Waits until the menus are gone.
    void ChooseFromMenus(const std::vector<int> &down)
    {
        OpenMenus(down);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Return"));
        ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] { return BrowserWindows().size() == 1; })) << "the menu stays";
    }
    // As ChooseFromMenus without the Return: the item stays active.
    void OpenMenus(const std::vector<int> &down)
    {
        int width = 0, height = 0;
        ASSERT_TRUE(WindowSize(window_, &width, &height));
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove --window " + window_ + " 25 " + std::to_string(height - 16) +
                                       " click 1"));
        menu_window_ = NewWindow({window_});
        ASSERT_FALSE(menu_window_.empty()) << "no menu";
        // Nothing is active in a menu opened by the mouse: the first Down
        // reaches the first item; a sub-menu opened by Right starts on its first.
        std::string keys;
        for (size_t level = 0; level < down.size(); level++) {
            if (level > 0) {
                keys += " Right";
            }
            for (int i = 0; i < down[level] + (level == 0 ? 1 : 0); i++)
                keys += " Down";
        }
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key --delay 80" + keys));
    }
    // Presses the keys and waits for a window of the browser that was not
    // there before: its id, or "" when none came.
    std::string KeysOpenWindow(const std::string &keys)
    {
        std::vector<std::string> before = BrowserWindows();
        if (Xvfb_Run(&x_, "xdotool key --delay 80 " + keys) != 0)
            return std::string();
        return NewWindow(before);
    }
    std::string NewWindow(const std::vector<std::string> &before)
    {
        std::string found;
        Xvfb_Poll(kStartMs, [&] {
            for (const std::string &w : BrowserWindows())
                if (std::find(before.begin(), before.end(), w) == before.end())
                    found = w;
            return !found.empty();
        });
        return found;
    }
    // Clicks at a point of a window (its own coordinates).
    void ClickIn(const std::string &window, int x, int y)
    {
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
                                       std::to_string(y) + " click 1"));
    }
    // Waits until the window looks as the stored picture of that name
    // (tests/data/dialogs/); QV_STORE_PICTURES=1 stores it instead.
    void ExpectWindowLooksAsStored(const std::string &window, const std::string &name)
    {
        const std::string shot = x_.folder + "/" + name;
        const std::string stored = TestPaths_Source() + "/tests/data/dialogs/" + name;
        if (std::getenv("QV_STORE_PICTURES")) {
            // The window settles first: two pictures alike.
            const std::string again = x_.folder + "/again-" + name;
            ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
                return Xvfb_Run(&x_, "import -window " + window + " " + ShellQuote(shot)) == 0 &&
                       Xvfb_Run(&x_, "import -window " + window + " " + ShellQuote(again)) == 0 &&
                       Xvfb_CompareAE(shot, again, 0) == 0;
            }));
            ASSERT_EQ(0, Xvfb_Run(&x_, "cp " + ShellQuote(shot) + " " + ShellQuote(stored)));
            return;
        }
        long differing = -1;
        bool same = Xvfb_Poll(kPageMs, [&] {
            if (Xvfb_Run(&x_, "import -window " + window + " " + ShellQuote(shot)) != 0)
                return false;
            differing = Xvfb_CompareAE(shot, stored, kTextFuzzPercent);
            return differing >= 0 && differing <= kPictureTolerance;
        });
        EXPECT_TRUE(same) << name << ": " << differing << " pixels differ (screenshots in " << failed_folder() << ")";
    }
};

TEST_F(DisplayMenusOnXvfb, EncodingChosenFromTheMenuShowsThePageInThatCharset)
{
    const std::string pages = x_.folder + "/pages";
    ASSERT_EQ(0, Xvfb_Run(&x_, "mkdir -p " + ShellQuote(pages)));
    const std::string sjis = Iconv("UTF-8", "SHIFT_JIS", kJapanese, x_.folder);
    ASSERT_FALSE(sjis.empty()) << "iconv gave nothing";
    const std::string as_utf8 = Iconv("SHIFT_JIS", "UTF-8", sjis, x_.folder);
    ASSERT_FALSE(as_utf8.empty());
    auto body = [](const std::string &text) { return "<p style=\"margin:20px; font-size:16px\">" + text + "</p>"; };
    std::ofstream(pages + "/sjis.html", std::ios::binary) << LabelledPage(sjis, body(sjis), "");
    const std::string base = ServeFolder(pages);
    ASSERT_FALSE(base.empty()) << "python's http.server did not start";
    // The references: the same bytes labelled ISO-8859-1, the iconv text labelled UTF-8.
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/latin1.html", LabelledPage(sjis, body(sjis), "ISO-8859-1")));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/utf8.html", LabelledPage(as_utf8, body(as_utf8), "UTF-8")));

    SetPreference("StartPageURL", base + "/sjis.html");
    StartBrowser();
    ASSERT_FALSE(HasFailure());
    PageArea area;
    const std::string shot = x_.folder + "/screen.png";
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] { return Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area); }))
        << "the page does not show";

    // The page's title, decoded as the page is, shows in the window's name.
    auto title_shows = [&](const std::string &text) {
        std::string name;
        bool shown = Xvfb_Poll(kPageMs, [&] {
            name = CommandOutput("DISPLAY=" + x_.display + " xdotool getwindowname " + window_);
            return name.find(text) != std::string::npos;
        });
        EXPECT_TRUE(shown) << "the window's name is " << name;
    };
    ChooseFromMenus(kLatin1);
    ExpectPageShown(Nginx_Url(&nginx_, "/latin1.html"));
    title_shows(Iconv("ISO-8859-1", "UTF-8", sjis, x_.folder));
    ChooseFromMenus(kShiftJis);
    ExpectPageShown(Nginx_Url(&nginx_, "/utf8.html"));
    title_shows(as_utf8);

    ASSERT_TRUE(Xvfb_CloseWindow(&x_, window_));
    EXPECT_EQ(0, Xvfb_WaitExit(&x_, browser_, kStartMs));
}

// The same on the handheld screen, with display style presets.
class StylePresetsOnXvfb : public DisplayMenusOnXvfb {
protected:
    void SetUp() override
    {
        DisplayMenusOnXvfb::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(UseScreen(240, 320));
    }
    // Stores a preset in its slot as the browser keeps it.
    void StorePreset(int slot, const std::string &name, int font_size, bool images)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyEx(HKEY_CURRENT_USER,
                                                "Software\\Brenholt\\QVB35\\VStyle" + QString::number(slot), &key));
        EXPECT_EQ(ERROR_SUCCESS, RegSetString(key, "VStyleName", QString::fromStdString(name)));
        EXPECT_EQ(ERROR_SUCCESS, RegSetDword(key, "FontSize", (uint32_t)font_size));
        EXPECT_EQ(ERROR_SUCCESS, RegSetDword(key, "DisplayImage", images ? 1 : 0));
        RegCloseKey(key);
        Registry_Close();
    }
};

// The page's one paragraph: its text and box in one colour, so that the
// box's height is the height of its line.
const char kLineColour[] = "#20a040";
// Where the dialogs' menu bar buttons, the images box and the text-size
// list stand.
const int kBarY = 253, kBarOkX = 20, kBarMenuX = 66;
const int kImagesX = 14, kImagesY = 186;
const int kTextSizeX = 160, kTextSizeY = 157;

TEST_F(StylePresetsOnXvfb, PresetMadeInItsDialogsIsAppliedFromTheMenu)
{
    StorePreset(0, "Small", 4, true);
    StorePreset(1, "Large", 0, true);
    StorePreset(2, "A&B", 2, true);
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/line.html",
                                Xvfb_MarkedPage("<p style=\"margin:10px; background:" + std::string(kLineColour) +
                                                "; color:" + kLineColour + "\">Quorvel</p>")));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/line.html"));
    StartBrowser();
    ASSERT_FALSE(HasFailure());
    const std::string shot = x_.folder + "/screen.png";
    PageArea area;
    ColourBox box;
    auto line = [&] {
        return Xvfb_Screenshot(&x_, shot) && Xvfb_PageArea(shot, &area) && FindColour(shot, area, kLineColour, &box) &&
               box.pixels > 0;
    };
    ASSERT_TRUE(Xvfb_Poll(kPageMs, line)) << "the page does not show";
    const int medium = box.height;

    // The main menu with the three presets, and the encodings.
    OpenMenus({kViewItem});
    ExpectWindowLooksAsStored(menu_window_, "frame-menu-240x320.png");
    ASSERT_FALSE(KeysOpenWindow("Right").empty()) << "no view menu";
    std::string down;
    for (int i = 0; i < kStyleItem; i++)
        down += " Down";
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key --delay 80" + down));
    std::string style_menu = KeysOpenWindow("Right");
    ASSERT_FALSE(style_menu.empty()) << "no style menu";
    ExpectWindowLooksAsStored(style_menu, "style-menu-240x320.png");
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Escape Up"));
    std::string encodings = KeysOpenWindow("Right");
    ASSERT_FALSE(encodings.empty()) << "no encodings menu";
    ExpectWindowLooksAsStored(encodings, "encodings-menu-240x320.png");
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Escape Escape Escape"));
    ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] { return BrowserWindows().size() == 1; })) << "the menu stays";

    // The manager, then its Add.
    OpenMenus({kViewItem, kStyleItem, 4});
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Return"));
    std::string manager = NewWindow({window_});
    ASSERT_FALSE(manager.empty()) << "no style manager";
    ExpectWindowLooksAsStored(manager, "style-manager-240x320.png");
    ClickIn(manager, kBarMenuX, kBarY);
    ASSERT_FALSE(NewWindow({window_, manager}).empty()) << "no manager menu";
    std::string edit = KeysOpenWindow("Down Return");
    ASSERT_FALSE(edit.empty()) << "no edit dialog";
    ExpectWindowLooksAsStored(edit, "style-edit-240x320.png");
    // A name, the largest text (two above medium), images off; OK stores
    // it and the manager lists it.
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool windowfocus --sync " + edit));
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool type --delay 20 'Bigger'"));
    ClickIn(edit, kTextSizeX, kTextSizeY);
    std::string list = NewWindow({window_, manager, edit});
    ASSERT_FALSE(list.empty()) << "no text-size list";
    ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key --delay 80 Up Up Return"));
    ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] { return BrowserWindows().size() == 3; })) << "the list stays";
    ClickIn(edit, kImagesX, kImagesY);
    ClickIn(edit, kBarOkX, kBarY);
    ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] { return BrowserWindows().size() == 2; })) << "the edit dialog stays";
    ClickIn(manager, kBarOkX, kBarY);
    ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] { return BrowserWindows().size() == 1; })) << "the manager stays";

    // The new preset, fourth in the style menu, makes the text larger.
    ChooseFromMenus({kViewItem, kStyleItem, 3});
    EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] { return line() && box.height > medium; }))
        << "the line stays " << box.height << " pixels high";

    ASSERT_TRUE(Xvfb_CloseWindow(&x_, window_));
    ASSERT_EQ(0, Xvfb_WaitExit(&x_, browser_, kStartMs));
    // Stored in the first free slot.
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Brenholt\\QVB35\\VStyle3", &key));
    QString name;
    uint32_t images = 1, text = 2;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryString(key, "VStyleName", &name));
    EXPECT_EQ(ERROR_SUCCESS, RegQueryDword(key, "DisplayImage", &images));
    EXPECT_EQ(ERROR_SUCCESS, RegQueryDword(key, "FontSize", &text));
    RegCloseKey(key);
    EXPECT_EQ(name, QStringLiteral("Bigger"));
    EXPECT_EQ(images, 0u);
    EXPECT_EQ(text, 0u);
}

}  // namespace
