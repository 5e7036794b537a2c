// map_stand_ins.h: image maps of real pages, until element handling makes
// their records: part of the interaction stand-in (interaction_stand_ins.h),
// which installs and removes it.
//
// It wraps the viewer's element-action rows of MAP, AREA and IMG (after
// what they held, so elements keep their boxes):
//   - MAP gets its map link (ImageMap_SetLink: its name attribute, keyed by
//     the MAP's record);
//   - AREA inside a MAP gets its area (ImageMap_AddArea from shape, coords,
//     href and nohref); with an href it also gets a link item and link
//     record as A does (resolved against the document's base), made before
//     the area so that the area marks it;
//   - IMG with a usemap gets an item (not focusable) holding the map name
//     (NodeData_SetMapName, without the leading "#").
#pragma once

// Wraps the rows (call after the stand-in wrapped its own); Remove forgets
// the saved rows (the stand-in puts every row back itself).
void MapStandIns_Install();
void MapStandIns_Remove();
