// skin_xvfb_test.cpp: the browser program on Xvfb draws a page's form
// controls in the built-in skin, and a style file chosen through the
// preferences takes effect at the next start. Each screen's page area
// must equal qvcanvas's rendering with the same skin, and differ from
// the plain rendering.
#include "e2e/browser_fixture.h"

namespace {

const char kControls[] =
    "<div style=\"margin:20px\"><input type=submit value=\"  \"> <input type=text size=6> "
    "<input type=checkbox checked> <input type=radio checked><br>"
    "<select><option>one<option>two</select> "
    "<select size=3 multiple><option>a<option>b<option>c<option>d<option>e</select></div>\n";

class SkinOnXvfb : public BrowserOnXvfb {
protected:
    std::string url_;

    void SetUp() override
    {
        BrowserOnXvfb::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/controls.html", Xvfb_MarkedPage(kControls)));
        url_ = Nginx_Url(&nginx_, "/controls.html");
        SetPreference("StartPageURL", url_);
    }
    // The page area of the last screenshot differs from qvcanvas's plain
    // rendering at its size.
    void ExpectNotPlain()
    {
        const std::string area = x_.folder + "/area.png", plain = x_.folder + "/plain.png";
        std::string size = CommandOutput("identify -format '%wx%h' " + ShellQuote(area));
        int status = -1;
        CommandOutput(ShellQuote(TestPaths_Tools() + "/qvcanvas") + " --size " + size + " " + ShellQuote(url_) + " " +
                          ShellQuote(plain) + " 2>/dev/null",
                      &status);
        ASSERT_EQ(0, status);
        EXPECT_GT(Xvfb_CompareAE(area, plain, 0), 100);
    }
    // A value of the preference section the form controls' look is read from.
    void SetPlatePreference(const char *name, const std::string &value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Brenholt\\QVB35\\PlatePref", &key));
        ASSERT_EQ(ERROR_SUCCESS, RegSetString(key, name, QString::fromStdString(value)));
        RegCloseKey(key);
        Registry_Close();
    }
    void Exit()
    {
        ASSERT_TRUE(Xvfb_CloseWindow(&x_, window_));
        ASSERT_EQ(0, Xvfb_WaitExit(&x_, browser_, kStartMs));
    }
};

TEST_F(SkinOnXvfb, ControlsWearTheBuiltInSkin)
{
    StartBrowser();
    ExpectPageShown(url_);
    ExpectNotPlain();
}

TEST_F(SkinOnXvfb, StyleFileTakesEffectAtTheNextStart)
{
    // The generator's skin with the push button's style word set to plain.
    const std::string style = x_.folder + "/mine.pwss";
    int status = -1;
    CommandOutput("/usr/bin/python3 " + ShellQuote(TestPaths_Source() + "/tools/gen/skin/builtin_skin.py") + " " +
                      ShellQuote(style) + " && /usr/bin/python3 -c " +
                      ShellQuote("import sys\nb = bytearray(open(sys.argv[1], 'rb').read())\n"
                                 "b[16 + 108:16 + 112] = (1).to_bytes(4, 'little')\nopen(sys.argv[1], 'wb').write(b)\n") +
                      " " + ShellQuote(style),
                  &status);
    ASSERT_EQ(0, status);
    StartBrowser();
    ExpectPageShown(url_);
    Exit();

    SetPlatePreference("DOVStyleFilePath", style);
    StartBrowser();
    ExpectPageShown(url_, 0, style);
    ExpectNotPlain();
}

} // namespace
