// page_edits.h: tree edits of a loaded page through the document's own
// requests, which the frame's viewer queues and presents, and the steps
// that bring the page to rest afterwards.
//
//   PageEdits_Remove(frame, element);            // PageDoc_RemoveChild
//   PageEdits_Append(frame, parent, "<b>x</b>"); // a fragment at the parent's end
//   PageEdits_Settle(frame, 10000);              // drained, presented, laid out
#pragma once

#include <cstdint>
#include <string>

struct DocumentFrame;

// Each request first lets the viewer drain what is queued (as a script
// told to wait would retry later).
// Removes the element (with its subtree) from its parent: the request's
// answer (0 queued and stepped once, negative refused).
int32_t PageEdits_Remove(DocumentFrame *frame, void *element);
// Parses html as a fragment in the parent's context and places it as the
// parent's last children: the request's answer.
int32_t PageEdits_Append(DocumentFrame *frame, void *parent, const std::string &html);
// Steps the frame's viewer until no edit is queued, no insert walk runs
// and its walks have finished the document, then lays the frame out until
// its reflow finishes; at most `rounds` steps of each. True when both ended.
bool PageEdits_Settle(DocumentFrame *frame, int rounds);
// Steps the frame's viewer until it takes edits again (nothing queued, no
// teardown or insert walk running): true when it does.
bool PageEdits_Drain(DocumentFrame *frame);
// 1 when the frame's viewer is at rest (nothing queued, walks finished,
// no restyle due).
bool PageEdits_AtRest(DocumentFrame *frame);
