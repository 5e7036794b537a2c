// focus_state_test.cpp: the focus state of a page's focused item reaching
// the page canvas. A real engine host shows a page with a link in a CPane
// (offscreen); Tab focuses the link's item and its ring appears on the
// canvas; the engine's focus-state notices (request kind 27) then clear the
// focus, or keep it, as the host's focus test says.
#include <QImage>

#include "engine_pane_fixture.h"
#include "engine/core/focus.h"
#include "engine/core/viewport.h"
#include "engine/layout/interaction.h"

namespace {

// A link on a white page, well inside the canvas.
const char kPage[] =
    "<html><body style='margin:0;background:white'>"
    "<p style='margin:40px'><a href='other.html'>a link to follow</a></p>"
    "<p style='margin:40px'>text after it</p></body></html>";

class FocusState : public EnginePaneFixture {
protected:
    void Observe(EngineRequest *r) override
    {
        if (r->kind == REQUEST_FOCUS_STATE)
            focus_notices++;
    }
    // The canvas once nothing waits to be painted.
    QImage Canvas()
    {
        EXPECT_TRUE(RunUntil([this] { return pane->Scroller().DirtyList().empty(); }));
        pane->Scroller().Update();
        return pane->grab().toImage().convertToFormat(QImage::Format_RGB888);
    }
    // Tab to the link: the top frame's focused item, with its ring drawn.
    FocusItem *FocusLink()
    {
        pane->setFocus();
        QTest::keyClick(pane, Qt::Key_Tab);
        DocumentFrame *top = window->top_frame;
        // The item's focused bit follows once the focus events ran.
        RunUntil([&] {
            auto *item = (FocusItem *)top->focus_element;
            return item && item->record && (item->record->state & RECORD_FOCUSED);
        });
        return (FocusItem *)top->focus_element;
    }
    // Posts a focus notice for a frame and waits until the host took it.
    void Notice(DocumentFrame *about, int32_t state, const OriginRecord &origin)
    {
        int before = focus_notices;
        ASSERT_EQ(1, Request_PostFocusState(ctx, window, about, state, &origin));
        host->WakeEngine();
        ASSERT_TRUE(RunUntil([&] { return focus_notices > before; }));
    }
    static int Differing(const QImage &a, const QImage &b)
    {
        int count = 0;
        for (int y = 0; y < a.height() && y < b.height(); y++)
            for (int x = 0; x < a.width() && x < b.width(); x++)
                count += a.pixel(x, y) != b.pixel(x, y);
        return count;
    }

    int focus_notices = 0;
};

// An origin record of an element kind and flag word.
OriginRecord Origin(int16_t kind, int32_t word)
{
    OriginRecord origin{};
    origin.field[0] = kind;
    origin.word[0] = word;
    return origin;
}

TEST_F(FocusState, ALinksFocusReachesTheCanvasAndANoticeAboutAnotherFrameTakesItAway)
{
    ASSERT_TRUE(LoadPage(kPage));
    DocumentFrame *top = window->top_frame;
    // An inline frame of the page (as an IFRAME element makes one): the
    // notices below are about it.
    DocumentFrame *inner = nullptr;
    ASSERT_EQ(0, Frame_CreateChild(top, 1, &inner));
    ASSERT_NE(nullptr, inner);
    QImage plain = Canvas();

    FocusItem *link = FocusLink();
    ASSERT_NE(nullptr, link);
    EXPECT_TRUE(link->flags & FI_LINK);
    EXPECT_EQ(top, window->focus_frame);
    EXPECT_TRUE(link->record->state & RECORD_FOCUSED);
    EXPECT_TRUE(link->flags & FI_LINK_FOCUSED);
    QImage focused = Canvas();
    EXPECT_GT(Differing(plain, focused), 0) << "the focus ring is drawn";

    // Notices that keep the focus where it is: the ring stays.
    struct Keep {
        DocumentFrame *about;
        int32_t state;
        OriginRecord origin;
    } keep[] = {
        {inner, FOCUS_STATE_SHOWN_AGAIN, Origin(0, 0)},
        {inner, FOCUS_STATE_UPDATED, Origin(0, 0)},
        {inner, FOCUS_STATE_DROPPED, Origin(0, 0)},          // dropped only counts for the focused frame
        {inner, FOCUS_STATE_COMMITTED, Origin(3, 0x1000)},   // an element without the user's mark
        {inner, FOCUS_STATE_COMMITTED, Origin(4, 5)},
        {inner, FOCUS_STATE_COMMITTED, Origin(7, 0)},
    };
    for (const Keep &k : keep) {
        SCOPED_TRACE(testing::Message() << "state " << k.state << " origin " << k.origin.field[0]);
        Notice(k.about, k.state, k.origin);
        EXPECT_EQ(top, window->focus_frame);
        EXPECT_EQ(link, top->focus_element);
        EXPECT_EQ(0, Differing(focused, Canvas()));
    }

    // A new document committed in the inline frame for an element that
    // the user worked: the window's focused element goes, and with it the
    // ring.
    Notice(inner, FOCUS_STATE_COMMITTED, Origin(3, 0x2000));
    EXPECT_EQ(nullptr, top->focus_element);
    EXPECT_FALSE(link->record->state & RECORD_FOCUSED);
    EXPECT_FALSE(link->flags & FI_LINK_FOCUSED);
    EXPECT_EQ(0, Differing(plain, Canvas()));
}
}  // namespace
