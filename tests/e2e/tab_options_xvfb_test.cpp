// A new tab's window takes the display preferences, end to end: the
// browser on its own Xvfb display with pages from nginx.
#include <string>

#include "browser_fixture.h"

class TabOptionsOnXvfb : public BrowserOnXvfb {
protected:
    void SetNumber(const char *name, uint32_t value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Brenholt\\QVB35\\BrowserPref", &key));
        ASSERT_EQ(ERROR_SUCCESS, RegSetDword(key, QString::fromLatin1(name), value));
        RegCloseKey(key);
        Registry_Close();
    }
};

// With a text size of 200 % the start page is drawn as qvcanvas draws the
// same page with its text's font size doubled: the default size of 16
// pixels becomes 32 (a size given in pixels, the boxes of fixed height and
// the margins stay as they are).
TEST_F(TabOptionsOnXvfb, TextSizePreferenceDoublesThePagesText)
{
    const std::string boxes = "<div style=\"margin:20px 30px; height:60px; background:#3060c0\"></div>\n";
    const std::string text = "<p style=\"margin:20px 30px%s\">Typed, loaded, shown.</p>\n";
    auto page = [&](const std::string &size) {
        std::string p = text;
        p.replace(p.find("%s"), 2, size);
        return Xvfb_MarkedPage(boxes + p);
    };
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/default.html", page("")));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/doubled.html", page("; font-size:32px")));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/default.html"));
    SetNumber("FontSize", 200);
    StartBrowser();
    ExpectPageShown(Nginx_Url(&nginx_, "/doubled.html"));
}
