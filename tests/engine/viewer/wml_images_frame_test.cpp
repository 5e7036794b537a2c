// wml_images_frame_test.cpp: the images of a deck's card in a window's top
// frame, decks and images from nginx on loopback with the WML layer's own
// entry points installed: the card's img elements are asked for in the
// frame's page view ahead of the card's boxes (by localsrc when it names
// one of the program's pictures, else by src against the deck's base),
// those of the other cards never.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/frame_load.h"
#include "engine/core/wap_registration.h"
#include "engine/layout/page_view_ops.h"
#include "engine/viewer/wml_boxes.h"
#include "engine/viewer/wml_process.h"
#include "engine/viewer/wml_process_frame.h"
#include "support/engine_nginx.h"
#include "support/test_paths.h"

namespace {

const char kPictures[] =
    "<wml><card id=\"c\"><p>"
    "<img localsrc=\"pict:///core/action/back\" src=\"pic/held.png\" alt=\"a\"/>"
    "<img localsrc=\"pict:///core/action/none\" src=\"pic/lacked.png\" alt=\"b\"/>"
    "<b><img src=\"pic/nested.png\" alt=\"c\"/></b>"
    "<img alt=\"no address\"/></p></card>"
    "<card id=\"other\"><p><img src=\"pic/other.png\" alt=\"d\"/></p></card></wml>";
const char kPlain[] = "<wml><card><p>no images</p></card></wml>";

std::string Png()
{
    std::ifstream in(TestPaths_Data() + "/render/chromium/img/opaque.png", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class WmlImagesFrameTest : public NginxWindowTest {
protected:
    static void SetUpTestSuite()
    {
        const std::string png = Png();
        StartServer({{"wml/pictures.wml", kPictures}, {"wml/plain.wml", kPlain}, {"wml/pic/held.png", png},
                     {"wml/pic/lacked.png", png}, {"wml/pic/nested.png", png}, {"wml/pic/other.png", png}},
                    "location /wml/ { types { text/vnd.wap.wml wml; image/png png; } }\n");
    }
    void SetUp() override
    {
        Wml_InstallHooks();
        NginxWindowTest::SetUp();
        ASSERT_EQ(1, Engine_RegisterWap(&ctx));
    }
    void TearDown() override
    {
        NginxWindowTest::TearDown();
        EngineWmlHooks = EngineWmlHooksRecord{};
    }
    void Load(const std::string &path)
    {
        const std::string url = Nginx_Url(&server, path);
        LoadRequest request;
        ASSERT_EQ(0, Loader_CreateRequestFromText(&request, &ctx.loader, 0, METHOD_GET, nullptr, nullptr,
                                                  url.data(), (int32_t)url.size(), CHARSET_UTF8, nullptr));
        ASSERT_EQ(1, Frame_RequestLoad(window->top_frame, nullptr, &request, 0, nullptr));
        const std::string file = path.substr(0, path.find('#'));
        before_boxes.clear();
        ASSERT_TRUE(run([&] {
            WmlDeck *deck = Wml_FrameDeck(window->top_frame);
            PageDocument *pd = deck ? deck->document : nullptr;
            // What the page view holds between the images' step and the boxes'.
            if (pd && deck->page.state == 6 && !(deck->page.flags & WML_DECK_BOXES) && before_boxes.empty()) {
                PageView *view = &window->top_frame->page_view;
                for (void *r = PageList_First(view, view->resources); r; r = PageList_Next(view, r))
                    if (Atom a = ((ViewResource *)r)->url)
                        before_boxes.push_back(std::string(Atom_Text(a), (size_t)Atom_Length(a)));
                before_boxes.push_back("");
            }
            return pd && deck->page.state == 9 && pd->url &&
                   std::string(Atom_Text(pd->url)).find(file) != std::string::npos;
        }));
    }
    std::vector<std::string> before_boxes;   // resources before the boxes ("" last)
    // Whether the frame's page view holds a resource of the URL.
    bool Resource(const std::string &url)
    {
        PageView *view = &window->top_frame->page_view;
        for (void *r = PageList_First(view, view->resources); r; r = PageList_Next(view, r)) {
            Atom a = ((ViewResource *)r)->url;
            if (a && std::string(Atom_Text(a), (size_t)Atom_Length(a)) == url)
                return true;
        }
        return false;
    }
};

TEST_F(WmlImagesFrameTest, TheCardsImagesAreAskedFor)
{
    Load("/wml/pictures.wml#c");
    struct Case {
        std::string url;
        bool asked;
    } cases[] = {{"pict:///core/action/back", true},
                 {Nginx_Url(&server, "/wml/pic/held.png"), false},   // its picture is held
                 {Nginx_Url(&server, "/wml/pic/lacked.png"), true},
                 {Nginx_Url(&server, "/wml/pic/nested.png"), true},
                 {Nginx_Url(&server, "/wml/pic/other.png"), false}};   // another card's
    for (const Case &c : cases)
        EXPECT_EQ(c.asked, Resource(c.url)) << c.url;
    for (const Case &c : cases)
        EXPECT_EQ(c.asked, std::count(before_boxes.begin(), before_boxes.end(), c.url) == 1) << c.url;
    // Asking again finds loads to wait for; a card without images has none.
    WmlDeck *deck = Wml_FrameDeck(window->top_frame);
    ASSERT_NE(nullptr, deck);
    EXPECT_EQ(WML_STEP_WAIT, Wml_LoadCardImages(deck));
    Load("/wml/plain.wml");
    deck = Wml_FrameDeck(window->top_frame);
    ASSERT_NE(nullptr, deck);
    EXPECT_EQ(WML_STEP_DONE, Wml_LoadCardImages(deck));
}

}  // namespace
