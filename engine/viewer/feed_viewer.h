// feed_viewer.h: the feed viewer, which lays a feed view (feed_view.h) out
// as a page.
//
// A feed view is no HTML tree: its elements are feed-view nodes styled by
// kind, in one walk that follows the conversion's insertion point. The page
// is a silver canvas; each ITEM is a bordered white panel (the feed's own
// item centred, image items hidden); an item's HEADER holds its title,
// as a bold ANCHOR when the item has a link; its BODY lies between rules
// and shows the summary as text or the item's markup in an embedded frame
// (IFRAME). Nodes of kinds TEXT to INTEGER are the conversion's data and
// get no boxes.
//
// The markup a feed carries is shown only in that frame, as a memory
// document of its own: scripts, http-equiv directives and plug-ins are off
// there, and its address is not the feed's (relative links still resolve
// against the feed through a base element).
//
//   DocumentViewer v = {};
//   v.run.layout = &layout_view;  v.style = {parser, store, feed_url};
//   FeedViewer_CreateForFrame(&v, view_document, frame);
//   ... after each conversion step: PageMaker_Step(&v.run);   // 1 done, 3 failed
#pragma once

#include <cstdint>

#include "engine/viewer/viewer.h"

struct FrameExtension;

// The walk's state, kept in the viewer's second walk-state record (which
// the feed viewer does not use otherwise).
struct FeedViewerWalk {
    ViewerCursor cursor;
    RecordNode *parent_box;          // receives the next boxes; null: nothing is shown here
    RecordNode *body;                // the page's body block
};
static_assert(sizeof(FeedViewerWalk) <= sizeof(ViewerState), "the feed walk does not fit its room");
inline FeedViewerWalk *FeedViewer_Walk(DocumentViewer *v) { return (FeedViewerWalk *)(void *)&v->secondary_state; }

// Flags of a panel (an ITEM's first word): bit 0 centres it; bits 1-3 all
// set hide it.
enum : intptr_t { FEED_PANEL_CENTRE = 1, FEED_PANEL_HIDDEN = 14 };
// Colours of the page.
enum : uint32_t { FEED_PAGE_COLOUR = 0xc0c0c0, FEED_PANEL_COLOUR = 0xffffff, FEED_LINK_COLOUR = 0x0000ff };
// The address of the memory documents an item's markup is shown as.
constexpr char FEED_CONTENT_URL[] = "about:feed-content";

// The feed viewer's handler record (kind VIEWER_KIND_FEED).
const ViewerHandlers *FeedViewer_Handlers();
// Binds the viewer to a feed view document: 1, or 0.
int FeedViewer_CreateForFrame(DocumentViewer *viewer, PageDocument *document, DocumentFrame *frame);

// The record's slots.
int FeedViewer_Start(PageMakerRun *run, const ViewerHandlers *handlers, PageDocument *document,
                     DocumentFrame *frame);
// 0 more to do, 1 finished, 3 failed (what was laid out stays).
int32_t FeedViewer_Step(PageMakerRun *run);
ViewerState *FeedViewer_Stop(PageMakerRun *run);
void FeedViewer_Rewind(PageMakerRun *run, int32_t reason);
// The declarations of a feed-view element by kind: 1, or 0 out of memory.
int FeedViewer_ElementStyle(DocumentViewer *viewer, void *node, StyleBuilder *builder);
// A heading link's declarations (display inline, weight 800, link colour).
int FeedViewer_LinkStyle(DocumentViewer *viewer, void *node, StyleBuilder *builder);
// The canvas's and the body's styles (new references): 1, or 0.
int FeedViewer_RootStyles(DocumentViewer *viewer, StylePropertyList **root, StylePropertyList **body);

// Entering the document and an element: 1, or 0 out of memory.
int FeedViewer_OpenRoot(DocumentViewer *viewer);
int FeedViewer_OpenElement(DocumentViewer *viewer, void *node);
int FeedViewer_OpenLink(DocumentViewer *viewer, RecordNode *parent, void *node);
int FeedViewer_OpenContent(DocumentViewer *viewer, RecordNode *parent, void *node);
// Shows the text as a memory document of the media type in the frame,
// with scripts, http-equiv and plug-ins off; HTML gets a base element
// naming base first. load_flags: the memory load's (LOAD_* of frame_load.h).
// 1, or 0.
int FeedViewer_LoadContent(DocumentFrame *frame, Atom base, int32_t media_type, const char *text, int32_t length,
                           CharsetId charset, uint32_t load_flags);
// What a content frame's documents are shown with (its settings hooks).
extern FrameExtension FeedViewer_ContentExtension;
