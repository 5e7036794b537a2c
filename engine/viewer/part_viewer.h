// part_viewer.h: the viewer of composed documents (a page made of the parts
// of one multipart resource, content type CONTENT_TYPE_PAGE_MAKER).
//
// The tree's root is a ViewerRoot element holding HEAD, BODY and one
// ViewerSystem or ViewerUser element per part, whose "VwrContentIdx" names
// the part's position in the document's part list. The part viewer is the
// HTML viewer with its own start, step, element style, target query and
// walk slots: each walk keeps a region word (110 inside a ViewerSystem
// element, 111 inside a ViewerUser element, -1 elsewhere) in
// DocumentViewer::part_regions; part elements are blocks with the part's
// font size; META and ViewerRoot get no boxes. Images come from the parts
// only; links and form submissions go to the user interface as requests
// instead of loading; tables take their part's text colour.
//
//   PartViewer_InitHandlers(&record);           // once, at engine start
//   PartViewer_CreateForFrame(&viewer, &record, document, frame);
#pragma once

#include <cstdint>

#include "engine/viewer/viewer.h"

// The canvas colour a part's block is painted with.
enum : uint32_t { PART_CANVAS_COLOUR = 0xffffff };
// Region words and the walks that keep them.
enum : int32_t { PART_REGION_NONE = -1, PART_REGION_SYSTEM = 110, PART_REGION_USER = 111 };
enum : int32_t { PART_WALK_RESOURCES = 0, PART_WALK_STYLES = 1, PART_WALK_BOXES = 2 };
// Part flags of the document's part list (PageDoc_PartResource).
enum : uint32_t {
    PART_FLAG_SYSTEM = 1,
    PART_FLAG_SYSTEM_ONLY = 2,
    PART_FLAG_MARK_IMAGES = 4,
    PART_FLAG_UNUSABLE = 8,
    PART_FLAG_ADJUST_IMAGES = 16,
    PART_FLAG_VIEW_FLAG = 128,
    PART_FONT_SIZE_SHIFT = 8,
    PART_FONT_SIZE_MASK = 7u << PART_FONT_SIZE_SHIFT,
};

// The style origin of the canvas colour the last part gives the page.
enum : uint8_t { PART_CANVAS_ORIGIN = 192 };

// Fills the record: the HTML record with the part viewer's slots.
void PartViewer_InitHandlers(ViewerHandlers *record);
// Binds the frame's viewer to the record (from PartViewer_InitHandlers): 1, or 0.
int PartViewer_CreateForFrame(DocumentViewer *viewer, const ViewerHandlers *record, PageDocument *document,
                              DocumentFrame *frame);

// The slots.
int PartViewer_Start(PageMakerRun *run, const ViewerHandlers *handlers, PageDocument *document, DocumentFrame *frame);
int32_t PartViewer_Step(PageMakerRun *run);
int PartViewer_ElementStyle(DocumentViewer *viewer, void *node, StyleBuilder *builder);
// Composed documents have no named targets: -8, out 0.
int32_t PartViewer_NoTarget(DocumentViewer *viewer, void *node, void *element, intptr_t value, intptr_t *out);
int32_t PartViewer_StartResources(DocumentViewer *viewer, void *node);
int32_t PartViewer_EndResources(DocumentViewer *viewer, void *node);
int32_t PartViewer_StyleEnter(DocumentViewer *viewer, void *node);
int32_t PartViewer_StyleLeave(DocumentViewer *viewer, void *node);
int32_t PartViewer_BoxOpen(DocumentViewer *viewer, void *node);
int32_t PartViewer_BoxClose(DocumentViewer *viewer, void *node);

// Links: an A's ordinary link record is replaced by an action record
// whose activation (a click) posts a synchronous-load request {frame, URL,
// target, node, 0, 1, 1 when the link lies in a system part} to the user
// interface instead of loading the URL. 1, or 0 out of memory.
int PartViewer_CreateLinkAction(DocumentViewer *viewer, void *node);
// Posts that request (it holds a reference to URL and target): 1, or 0.
int PartViewer_PostLinkLoad(EngineContext *ctx, DocumentFrame *frame, Atom url, Atom target, void *node,
                            int system);

// Part images. An IMG's src is looked up among the document's parts: a
// part is opened and its image shown; a URL that is no part (-5), or a
// part that may not be used here (-8: part flag 8, or flag 2 outside a
// system part), gives a broken image that never loads (also refused for
// -8), and the user interface is told of the URL (request kind 35, the
// frame and a copy of the URL's text) unless element images are off.
// Part flag 2 inside a system part opens the image under an empty URL;
// part flag 4 marks the image inactive and its resource not saved.
//
// The part of the URL in the document's store: its position (-1 none)
// with *entry_out (0 none) and *flags_out.
int PartViewer_FindPart(DocumentViewer *viewer, Atom url, int32_t *entry_out, uint32_t *flags_out);
// The part's image resource: 0 with *out, -5 no such part, -8 not to be
// used here, -6 out of memory.
int32_t PartViewer_OpenPartImage(DocumentViewer *viewer, Atom url, ViewResource **out);
// The resource walk's entry into an IMG: its image use in its first data
// word (the box walk shows it). 0, or -6.
int32_t PartViewer_StartImage(DocumentViewer *viewer, void *node);

// Forms: a FORM's record gets an action record in place of the ordinary
// submission. A submit event on the form is prevented; when a submit
// control that is not disabled asked for it, a synchronous-load request
// (kind 34, sub-kind SYNC_SUB_KIND_FORM) carries {frame, action URL,
// target, FORM element, post body of the form's pairs, method, enctype,
// 1 when the form lies in a system part} to the user interface (it holds a
// reference to the URL, the target and the body). Posted: 1, else 0.
int PartViewer_SubmitForm(PageView *view, DocumentFrame *frame, int32_t region, PageEvent *event);
// Attaches the FORM's action record: 1, or 0 out of memory.
int PartViewer_AttachFormAction(DocumentViewer *viewer, void *node);
// At BODY's close: when the computed background of BODY's last child
// differs from the canvas's (white when none), the canvas takes it (a
// style of origin PART_CANVAS_ORIGIN), so the page below the last part
// keeps its colour. 1, or 0 out of memory.
int PartViewer_CloseBody(DocumentViewer *viewer, void *body);

// The part index of an element: its own "VwrContentIdx" when it is a part
// element, else its nearest ViewerUser ancestor's, else its nearest
// ViewerSystem ancestor's; -1 when none.
int32_t PartViewer_PartIndexOf(DocumentViewer *viewer, void *node);
// The flags word of the part at that index of the document's part list, or 0.
uint32_t PartViewer_PartFlags(DocumentViewer *viewer, int32_t index);
// The font-size step of a part's flags: size 1..7 (0 counts as 4) gives -8..-2.
int32_t PartViewer_FontStep(uint32_t part_flags);
// Sets (entering) or clears a walk's region word for a part element.
void PartViewer_SetRegion(DocumentViewer *viewer, void *element, int entering, int32_t walk);
