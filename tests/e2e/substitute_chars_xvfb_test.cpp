// substitute_chars_xvfb_test.cpp: the browser program sends the host's
// stand-ins for characters that a form's charset lacks. A form in
// Shift_JIS is submitted as its page loads; the copyright sign, which
// Shift_JIS does not have, reaches nginx as "(c)" and the bullet as the
// katakana middle dot, beside a character Shift_JIS has (U+65E5) in its
// own bytes.
#include "browser_fixture.h"

#include <string>
#include <vector>

namespace {

// A UTF-8 page whose form asks for Shift_JIS: a hidden field's value from
// the page, a text field's from its script.
const char kFormPage[] =
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"></head>"
    "<body onload=\"var f = document.forms[0]; f.t.value = '\\u00A9x'; f.submit()\">"
    "<form action=\"/got.html\" method=get accept-charset=Shift_JIS>"
    "<input type=hidden name=h value=\"a\xC2\xA9" "b\xE2\x80\xA2" "c\xE6\x97\xA5\">"
    "<input name=t></form></body></html>";

class SubstituteCharsOnXvfb : public BrowserOnXvfb {};

TEST_F(SubstituteCharsOnXvfb, AFormInShiftJisSendsTheHostsStandIns)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/form.html", kFormPage));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/got.html", Xvfb_MarkedPage(kPageBody)));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/form.html"));
    StartBrowser();
    std::string uri;
    ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
        for (const NginxRequest &r : Nginx_Log(&nginx_))
            if (r.uri.rfind("/got.html", 0) == 0) {
                uri = r.uri;
                return true;
            }
        return false;
    })) << "the form was not submitted (screenshots in " << failed_folder() << ")";
    // U+00A9 -> "(c)", U+2022 -> 0x81 0x45, U+65E5 -> 0x93 0xFA (Shift_JIS's own).
    EXPECT_EQ((std::vector<std::string>{"h=a(c)b\x81\x45" "c\x93\xFA", "t=(c)x"}), QueryFields(uri)) << uri;
}

}  // namespace
