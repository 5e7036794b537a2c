// attr_map_standin.h: a stand-in for the element attribute maps, for tests
// of the Attr node paths: each element's Attr objects in a list, found by
// their name without regard to ASCII case. Installed as the bindings'
// DomAttrMapHooks; every Attr and element it lists is held by a host
// reference until it is removed.
//
//   AttrMapStandin_Install(engine);
//   ... DomBind_AttrByName(ctx, element, "title", 5, &v, 0, 0) ...
//   AttrMapStandin_Remove();            // before the page goes
#pragma once

#include <cstdint>

#include "engine/script/script.h"

enum : int32_t {
    ATTR_MAP_STANDIN_ELEMENTS = 32,    // elements with a list at most
    ATTR_MAP_STANDIN_ATTRS = 32,       // Attr objects per element at most
};

// Installs the stand-in for the engine's objects (an empty map).
void AttrMapStandin_Install(ScriptEngine *engine);
// Drops every reference and the hooks.
void AttrMapStandin_Remove();
// The number of Attr objects listed for the element.
int32_t AttrMapStandin_Count(int32_t element);
// 1 when the map's lists are sound: every entry a live Attr object, no
// name twice in one list, counts within the bounds.
int AttrMapStandin_Check();
