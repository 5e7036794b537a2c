// edit_stand_ins.h: tree edits of a live page kept in step with its boxes,
// until element handling carries them out.
//
// EditStandIns_Attach gives a frame's document holder a page maker whose
// edit slots link and unlink the nodes (tree_edits.h) and keep the frame's
// layout in step:
//   - a removed subtree: LayoutView_ForgetSubtree and PageView_ForgetNode
//     on each removed node's record, then for every node as the unlinking
//     reports it (children first) its records, the records without nodes
//     under them first: Box_RemoveElementBoxes (Box_RemoveElement for a
//     text record), PageView_DetachNodeFocus, ImageMap_RemoveLink,
//     FocusItem_Remove and LayoutView_ForgetNode; the node forgets its
//     record;
//   - content appended to an element (as its last children, by insert or
//     by a fragment at its end): the element is reopened
//     (Box_DetachGenerated; an inline element with its block too, whose
//     lines take the content), the viewer's builders open, fill and close
//     each new node in document order where the element's end marker stood,
//     and the element (then its block) is closed again;
//   - a node moved from elsewhere in the document loses its boxes first.
// Either way the block around the edit is marked for layout again, with
// the whole layer it is in. An insertion before a sibling, or a fragment
// placed anywhere but at an element's end, is refused (-1): only appending
// is carried.
//
//   EditStandIns_Attach(frame);
//   EditStandIns_Remove(frame, element);          // or PageDoc_RemoveChild
//   EditStandIns_Append(frame, parent, "<b>x</b>");
//   EditStandIns_Relayout(frame, 10000);
//   EditStandIns_Detach(frame);
#pragma once

#include <cstdint>
#include <string>

struct DocumentFrame;

// 1 attached; 0 when the frame shows no document or has a page maker.
int EditStandIns_Attach(DocumentFrame *frame);
void EditStandIns_Detach(DocumentFrame *frame);

// Removes the element (with its subtree) from its parent: the tree edit's
// answer (0 done, negative refused or out of memory).
int32_t EditStandIns_Remove(DocumentFrame *frame, void *element);
// Parses html as a fragment in the parent's context and appends it as
// the parent's last children: the fragment insertion's answer.
int32_t EditStandIns_Append(DocumentFrame *frame, void *parent, const std::string &html);
// Lays the frame out until its reflow finishes, at most `rounds` reflow
// steps: true when it finished.
bool EditStandIns_Relayout(DocumentFrame *frame, int rounds);
