// frameset_stand_ins.h: frameset and frame records of real pages, until
// element handling makes them.
//
// FramesetStandIns_Install replaces the viewer's element-action rows of
// FRAMESET and FRAME (call it once the rows to restore were saved: the
// interaction stand-in's install does, and its remove puts them back):
//   - FRAMESET gets a frameset record on the page view, under the record of
//     the frameset around it (the top one names the document's frame): its
//     rows and cols ("*" when missing), its border colour, frame border and
//     width (border and frameborder; nested ones take their parent's; 6
//     without any, 2 with frameborder "no" or 0); the top one becomes the
//     root's frameset holder, and the frames wait for the document's end
//     (LAYOUT_FRAMES_PENDING);
//   - FRAME gets a frame record under its frameset's record: name, src
//     resolved against the base (dropped when it names the page itself or
//     a page of a frame around it), scrolling, marginwidth and
//     marginheight, noresize, frameborder and bordercolor (else its
//     frameset's colour).
// With FramesetStandIns_ShowInPage(true) framesets are shown inside the
// page instead: each becomes a table (display: table added to its style)
// whose cells come from its grid (Box_CreateFrameset), a nested one in its
// parent's cell, and each frame an inline child frame in its cell, made
// and loaded (PageView_SetupChildFrame).
#pragma once

void FramesetStandIns_Install();
// Shows framesets inside the page (true) or as child frames (false, the
// default); Install resets it.
void FramesetStandIns_ShowInPage(bool on);
