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
//     resolved against the base, scrolling, marginwidth and marginheight,
//     noresize, frameborder and bordercolor (else its frameset's colour).
#pragma once

void FramesetStandIns_Install();
