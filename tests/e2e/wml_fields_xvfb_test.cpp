// wml_fields_xvfb_test.cpp: a WML card's fields in the browser program on
// Xvfb (WML on): a click on an input lays the native edit control over it,
// typed text goes into it within the input's limits, and a link's task
// stores it in the input's variable: the next card's title, written with
// the variable, shows it in the window's title. A password input reached
// again by a prev task starts empty, not with its variable's value.
#include "e2e/wml_fixture.h"

#include <functional>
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
    // Waits for pixels of `colour` on the page whose box `where` accepts
    // (screen coordinates) and clicks the middle of them; the box in *box.
    void ClickWhere(const char *colour, const std::function<bool(const ColourBox &)> &where, ColourBox *box)
    {
        ASSERT_TRUE(Xvfb_Poll(kPageMs, [&] {
            if (!Xvfb_Screenshot(&x_, shot_) || !FindColour(shot_, page_, colour, box) || box->pixels <= 0)
                return false;
            box->x += page_.x;
            box->y += page_.y;
            return where(*box);
        })) << "nothing of " << colour << " where asked (screenshots in " << failed_folder() << ")";
        ASSERT_EQ(0, Click(*box));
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

// The password's variable is set by the first deck's go; the login card
// shows it and its link's go stores it again (the next card's title shows
// it). The next card's prev shows the login card again: the password
// input starts empty, so its link's go now stores the empty text. Each
// card's link stands lower than the one before, and the login card's
// above the next card's, so a click never meets the card before.
TEST_F(WmlFieldsOnXvfb, PasswordReachedByPrevStartsEmpty)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/wml/in.wml",
                                "<?xml version=\"1.0\"?>\n<wml><card title=\"In\"><p><anchor>in<go href=\"login.wml\">"
                                "<setvar name=\"pw\" value=\"secret\"/></go></anchor></p></card></wml>\n"));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/wml/login.wml",
                                "<?xml version=\"1.0\"?>\n<wml><card title=\"Login\"><p>"
                                "<input name=\"pw\" type=\"password\"/><br/><a href=\"sent.wml\">send</a></p>"
                                "</card></wml>\n"));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/wml/sent.wml",
                                "<?xml version=\"1.0\"?>\n<wml><card title=\"[$(pw)]\"><p>sent<br/>as<br/><br/>"
                                "<anchor>back<prev/></anchor></p></card></wml>\n"));
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/wml/in.wml"));
    StartBrowser();
    std::string seen;
    ASSERT_TRUE(TitleBecomes("In", &seen)) << seen;
    ColourBox in, login, sent, again;
    ASSERT_NO_FATAL_FAILURE(ClickWhere(kLinkBlue, [](const ColourBox &) { return true; }, &in));
    ASSERT_TRUE(TitleBecomes("Login", &seen)) << seen;
    ASSERT_NO_FATAL_FAILURE(ClickWhere(kLinkBlue, [&](const ColourBox &b) { return b.y > in.y + in.height; }, &login));
    ASSERT_TRUE(TitleBecomes("[secret]", &seen)) << seen << " (screenshots in " << failed_folder() << ")";
    ASSERT_NO_FATAL_FAILURE(
        ClickWhere(kLinkBlue, [&](const ColourBox &b) { return b.y > login.y + login.height; }, &sent));
    ASSERT_TRUE(TitleBecomes("Login", &seen)) << seen;
    ASSERT_NO_FATAL_FAILURE(ClickWhere(kLinkBlue, [&](const ColourBox &b) { return b.y + b.height < sent.y; }, &again));
    EXPECT_TRUE(TitleBecomes("[]", &seen)) << seen << " (screenshots in " << failed_folder() << ")";
}

}  // namespace
