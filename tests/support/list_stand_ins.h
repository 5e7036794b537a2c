// list_stand_ins.h: the numbers of list items on real pages, until element
// handling numbers them.
//
// ListStandIns_Install wraps the viewer's element-action rows of OL, UL,
// DIR, MENU and LI. A list's open starts its counter: 1, or for OL the
// "start" attribute read as an unsigned decimal number (no digits: 1),
// limited to 2147483647. An LI whose parent or an ancestor of it is such a
// list gets the number of its "value" attribute read the same way, else
// the list's counter; its boxes are made with that number for the marker,
// and the list's counter becomes the number plus 1 (0 past 2147483647).
// An LI outside every list is built by the row it had.
//
// The interaction stand-in installs and removes it with its own rows;
// Install after the viewer's table is set up, Remove before the rows are
// put back. One install at a time.
#pragma once

void ListStandIns_Install();
void ListStandIns_Remove();
