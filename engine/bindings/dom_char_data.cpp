// Properties of character data and of names: length and data of text,
// comment and CDATA nodes, name of attributes and document types. Other
// interfaces that carry a property of the same name (the data attribute of
// an object element, the name attribute of a form control) keep their
// reflection.
#include <cstring>
#include "engine/base/charset.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/page_document.h"
#include "engine/markup/tree_edits.h"
#include "engine/script/script_objects.h"
#include "engine/bindings/bindings.h"

namespace {

ScriptEngine *engine_of(ScriptContextHandle ctx) { return ((ScriptContext *)ctx->block)->engine; }

bool is_a(ScriptContextHandle ctx, int32_t ancestor, int32_t iface)
{
    return iface != IFACE_NONE && DomBind_IsA(DomBind_Of(engine_of(ctx)), ancestor, iface);
}

// Serves the property through the accessor of another property of the same
// object (data reads as nodeValue, name as nodeName).
int via_property(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t iface, const char *name,
                 ScriptValue *value, int get)
{
    DomAccessor accessor = nullptr;
    const KeywordRow *row = DomBind_LookupProperty(DomBind_Of(engine_of(ctx)), iface, name,
                                                   (int32_t)std::strlen(name), DOM_LOOKUP_READ, &accessor);
    if (!row || !accessor || accessor == DomBind_PlaceholderAccessor)
        return 0;
    return accessor(ctx, db, obj, iface, row, value, get);
}

int32_t document_type_iface()
{
    static const char name[] = "DocumentType";
    const KeywordRow *row = DomBind_FindClassName(nullptr, name, (int32_t)sizeof name - 1, nullptr, nullptr);
    if (!row || row->id >= DOM_CLASS_INTERFACE_ROWS)
        return IFACE_NONE;
    return ((const DomClassRow *)row)->value_interface;
}

}  // namespace

int DomChar_LengthAccessor(ScriptContextHandle ctx, DocumentBinding *, int32_t obj, int32_t,
                           const KeywordRow *, ScriptValue *value, int get)
{
    if (!value)
        return 0;
    if (!get)
        return 1;   // read only: an assignment is dropped
    PageDocument *pd = nullptr;
    void *node = nullptr;
    if (!DomBind_ObjectNode(engine_of(ctx), obj, &pd, &node) || !node || !pd)
        return 0;
    uint32_t type = Node_Type(node);
    if (type != NODE_TEXT && type != NODE_CDATA && type != NODE_COMMENT)
        return 0;
    if (PageDoc_NodePending(pd, node)) {
        ((ScriptContext *)ctx->block)->flags |= SCRIPT_CTX_PAUSE;
        return 0;
    }
    // Characters, not bytes, in the charset the document's text is held in.
    const TextNode *t = (const TextNode *)node;
    const char *text = Document_LockText(&pd->tree);
    int32_t count = text && t->length > 0 ? Charset_CountChars(text + t->offset, t->length, pd->tree.charset) : 0;
    Document_UnlockText(&pd->tree);
    *value = Script_Int(count < 0 ? 0 : count);
    return 1;
}

int DomChar_IsCharacterData(ScriptContextHandle ctx, int32_t iface)
{
    return is_a(ctx, IFACE_CHARACTER_DATA, iface) ? 1 : 0;
}

int DomChar_DataAccessor(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t iface,
                         const KeywordRow *row, ScriptValue *value, int get)
{
    if (is_a(ctx, IFACE_CHARACTER_DATA, iface))
        return via_property(ctx, db, obj, iface, "nodeValue", value, get);
    return DomBind_ReflectAccessor(ctx, db, obj, iface, row, value, get);
}

int DomChar_NameAccessor(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t iface,
                         const KeywordRow *row, ScriptValue *value, int get)
{
    if (iface == IFACE_ATTR) {
        if (value && !get)
            return 1;   // read only: an assignment is dropped
        return via_property(ctx, db, obj, iface, "nodeName", value, get);
    }
    if (iface != IFACE_NONE && iface == document_type_iface())
        return 0;   // a document type's name is not served
    return DomBind_ReflectAccessor(ctx, db, obj, iface, row, value, get);
}
