// wml_fields_xvfb_test.cpp: a WML card's fields in the browser program on
// Xvfb (WML on): a click on an input lays the native edit control over it,
// typed text goes into it within the input's limits, and a link's task
// stores it in the input's variable: the next card's title, written with
// the variable, shows it in the window's title.
#include "e2e/wml_fixture.h"

#include <string>

namespace {

// The fill the engine gives a WML input, and the link blue.
const char kFieldFill[] = "#dee7ef";
const char kLinkBlue[] = "#0000ff";
const char kControlWhite[] = "#ffffff";

// A card with one input (its markup from the case) above a link to a
// second card whose title shows the variable between brackets.
std::string Deck(const std::string &input)
{
    return "<?xml version=\"1.0\"?>\n<wml><card id=\"f\" title=\"Fields\"><p>" + input +
           "<br/><a href=\"#n\">send</a></p></card><card id=\"n\" title=\"[$(v)]\"><p>next</p></card></wml>\n";
}

class WmlFieldsOnXvfb : public WmlOnXvfb {
protected:
    void SetUp() override
    {
        WmlOnXvfb::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        shot_ = x_.folder + "/screen.png";
        // The page, between the address bar and the menu bar.
        page_.y = 52;
        page_.width = 480;
        page_.height = 520;
    }
    // Waits for pixels of `colour` on the page; where they are on the
    // screen in *box.
    bool Shown(const char *colour, ColourBox *box)
    {
        if (!Xvfb_Poll(kPageMs, [&] {
                return Xvfb_Screenshot(&x_, shot_) && FindColour(shot_, page_, colour, box) && box->pixels > 0;
            }))
            return false;
        box->x += page_.x;
        box->y += page_.y;
        return true;
    }
    int Click(const ColourBox &box)
    {
        return Xvfb_Run(&x_, "xdotool mousemove " + std::to_string(box.x + box.width / 2) + " " +
                                 std::to_string(box.y + box.height / 2) + " click 1");
    }
    std::string shot_;
    PageArea page_;
};

struct FieldCase {
    const char *input;   // the input's markup; its variable is v
    const char *typed;   // xdotool type's text
    const char *stored;  // the variable's value the next card shows
};

const FieldCase kCases[] = {
    {"<input name=\"v\" size=\"12\"/>", "abc def", "abc def"},
    // maxlength bounds what the control takes.
    {"<input name=\"v\" maxlength=\"4\"/>", "123456", "1234"},
    // A password field takes the typed text (shown masked) as it stands.
    {"<input name=\"v\" type=\"password\"/>", "s3cret", "s3cret"},
    // A fixed format raises a smaller maxlength to its own length.
    {"<input name=\"v\" maxlength=\"2\" format=\"NNNN\"/>", "987654", "9876"},
    // A starting value is replaced by what is typed (the control selects it).
    {"<input name=\"v\" value=\"old\"/>", "new", "new"},
    // A typed reference or markup stays text in the next card.
    {"<input name=\"v\"/>", "$(v)<b>", "$(v)<b>"},
};

TEST_F(WmlFieldsOnXvfb, TypedTextBecomesTheVariable)
{
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; i++) {
        const FieldCase &c = kCases[i];
        SCOPED_TRACE(c.input);
        std::string path = "/wml/f" + std::to_string(i) + ".wml";
        ASSERT_TRUE(Nginx_WriteFile(&nginx_, path, Deck(c.input)));
        if (i == 0) {
            SetPreference("StartPageURL", Nginx_Url(&nginx_, path));
            StartBrowser();
        } else {
            TypeAddress(Nginx_Url(&nginx_, path));
        }
        std::string seen;
        ASSERT_TRUE(TitleBecomes("Fields", &seen)) << seen;
        ColourBox field, control, link;
        ASSERT_TRUE(Shown(kFieldFill, &field)) << "no input drawn (screenshots in " << failed_folder() << ")";
        ASSERT_EQ(0, Click(field));
        // The control covers the field: white where the field's fill was.
        PageArea inside;
        inside.x = field.x + 3;
        inside.y = field.y + 3;
        inside.width = field.width - 6;
        inside.height = field.height - 6;
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
            return Xvfb_Screenshot(&x_, shot_) && FindColour(shot_, inside, kControlWhite, &control) &&
                   control.pixels > (long)inside.width * inside.height / 2;
        })) << "no edit control over the input (screenshots in " << failed_folder() << ")";
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool type --delay 20 " + ShellQuote(c.typed)));
        ASSERT_TRUE(Shown(kLinkBlue, &link));
        ASSERT_EQ(0, Click(link));
        EXPECT_TRUE(TitleBecomes(std::string("[") + c.stored + "]", &seen))
            << seen << " (screenshots in " << failed_folder() << ")";
    }
}

}  // namespace
