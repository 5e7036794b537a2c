// dom_attr_map.cpp: the element attribute maps (the NamedNodeMap behind
// element.attributes) as the reflection and node operations reach them.
//
// The maps themselves are installed as a hook record. Without one, no
// element has Attr nodes: a look-up finds none, a removal removes nothing,
// and an Attr put in is accepted and kept nowhere (replacing none), so
// the reflection paths never take the attribute-node branch and a
// document's own attributes are all there is.
#include "engine/bindings/bindings.h"

namespace {

DomAttrMapHooks installed_hooks{};

}  // namespace

void DomAttrMap_SetHooks(const DomAttrMapHooks *hooks)
{
    installed_hooks = hooks ? *hooks : DomAttrMapHooks{};
}

int32_t DomAttrMap_AttributeNode(ScriptContextHandle ctx, int32_t element, const char *name, int32_t length)
{
    if (!installed_hooks.attribute_node || !element || !name || length < 0)
        return 0;
    return installed_hooks.attribute_node(ctx, element, name, length);
}

int DomAttrMap_SetNamedItem(ScriptContextHandle ctx, int32_t element, int32_t attr, int32_t *replaced)
{
    *replaced = 0;
    if (!element || !attr)
        return 0;
    if (!installed_hooks.set_named_item)
        return 1;
    return installed_hooks.set_named_item(ctx, element, attr, replaced);
}

int DomAttrMap_RemoveNamedItem(ScriptContextHandle ctx, int32_t element, const char *name, int32_t length)
{
    if (!installed_hooks.remove_named_item || !element || !name || length < 0)
        return 0;
    return installed_hooks.remove_named_item(ctx, element, name, length);
}
