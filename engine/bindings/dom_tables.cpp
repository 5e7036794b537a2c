// dom_tables.cpp: the DOM name and class tables and their lookups.
//
// Every host object's vocabulary is static data generated from the lists in
// tools/gen/dom_names/ (generated/dom_names.inc): per group of interfaces
// (browser objects, DOM, style) the interface records with their parents
// and descendant sets, the class names, a property name table and a method
// name table (KeywordTables with exact hashes, buckets by remainder, rows
// in ASCII order so that a row's id is its index), and beside each name
// table its accessors or host method rows, indexed by id. A name is a
// member of an object only when its row's owner set holds the object's
// member number; the callers (the binding's property and method lookups)
// apply that test. Lookups hash the caller's bytes in place and allocate
// nothing.
#include <cstring>

#include "engine/base/css_names.h"
#include "engine/bindings/bindings.h"
#include "engine/script/script_objects.h"

static int InterfaceAccessor(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t iface,
                             const KeywordRow *row, ScriptValue *value, int get);
static int ConstructorAccessor(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t iface,
                               const KeywordRow *row, ScriptValue *value, int get);

#include "generated/dom_names.inc"

static_assert(sizeof(DomClassRow) == 24 && sizeof(WindowMethodRow) == 20 && sizeof(DomPropertyRow) == 32 &&
                  sizeof(DomMethodRow) == 28 && sizeof(CssScriptPropertyRow) == 24 && sizeof(StyleMethodRow) == 20,
              "name table rows keep their byte sizes");
static_assert(sizeof dom_class_accessors / sizeof *dom_class_accessors == DOM_CLASS_ROWS);
static_assert(sizeof window_method_functions / sizeof *window_method_functions == WINDOW_METHOD_ROWS);
static_assert(sizeof dom_property_accessors / sizeof *dom_property_accessors == DOM_PROPERTY_ROWS);
static_assert(sizeof dom_method_functions / sizeof *dom_method_functions == DOM_METHOD_ROWS);
static_assert(sizeof css_script_property_accessors / sizeof *css_script_property_accessors ==
              CSS_SCRIPT_PROPERTY_ROWS);
static_assert(sizeof style_method_functions / sizeof *style_method_functions == STYLE_METHOD_ROWS);
static_assert(sizeof dom_interfaces_browser / sizeof *dom_interfaces_browser == IFACE_BROWSER_MEMBERS);
static_assert(sizeof dom_interfaces_dom / sizeof *dom_interfaces_dom == IFACE_DOM_MEMBERS);
static_assert(sizeof dom_interfaces_style / sizeof *dom_interfaces_style == IFACE_STYLE_MEMBERS);

// The constructor records of the binding that DOMParser and XMLSerializer read as.
enum : int32_t { CONSTRUCTOR_DOM_PARSER = 0, CONSTRUCTOR_XML_SERIALIZER = 1 };

// One name table with what stands beside its rows.
struct NameTable {
    const KeywordTable *table;
    const char *pool;
    const void *rows;
    const uint16_t *buckets;
    int32_t row_count;
};

#define NAME_TABLE(prefix, count) {&prefix##_table, prefix##_pool, prefix##_rows, prefix##_buckets, count}
static const NameTable class_names = NAME_TABLE(dom_class, DOM_CLASS_ROWS);
static const NameTable window_methods = NAME_TABLE(window_method, WINDOW_METHOD_ROWS);
static const NameTable dom_properties = NAME_TABLE(dom_property, DOM_PROPERTY_ROWS);
static const NameTable dom_methods = NAME_TABLE(dom_method, DOM_METHOD_ROWS);
static const NameTable css_properties = NAME_TABLE(css_script_property, CSS_SCRIPT_PROPERTY_ROWS);
static const NameTable style_methods = NAME_TABLE(style_method, STYLE_METHOD_ROWS);
#undef NAME_TABLE

// The row of a name (exact match), or without a name the row whose id is
// length; its name when asked.
static const KeywordRow *find_row(const NameTable *t, const char *name, int32_t length, DomName *name_out)
{
    const KeywordRow *row;
    if (name) {
        if (length < 0)
            return nullptr;
        row = KeywordTable_Find(t->table, t->pool, t->rows, t->buckets, name, length);
    } else {
        if (length < 0 || length >= t->row_count)
            return nullptr;
        row = (const KeywordRow *)((const char *)t->rows + (size_t)length * t->table->row_size);
    }
    if (row && name_out) {
        name_out->bytes = KeywordTable_Name(t->pool, row);
        name_out->length = row->length;
    }
    return row;
}

static const KeywordRow *find_method(const NameTable *t, const HostMethodRow *own, const InterfaceGroup *g,
                                     const char *name, int32_t length, const HostMethodRow **method_out,
                                     DomName *name_out)
{
    const KeywordRow *row = find_row(t, name, length, name_out);
    if (row && method_out)
        *method_out = (g && g->method_rows ? g->method_rows : own) + row->id;
    return row;
}

static const KeywordRow *find_property(const NameTable *t, const DomAccessor *own, const InterfaceGroup *g,
                                       const char *name, int32_t length, DomAccessor *accessor_out,
                                       DomName *name_out)
{
    const KeywordRow *row = find_row(t, name, length, name_out);
    if (row && accessor_out)
        *accessor_out = (g && g->accessors ? g->accessors : own)[row->id];
    return row;
}

const KeywordRow *DomBind_FindWindowMethod(const InterfaceGroup *g, const char *name, int32_t length,
                                           const HostMethodRow **method_out, DomName *name_out)
{
    return find_method(&window_methods, window_method_functions, g, name, length, method_out, name_out);
}

const KeywordRow *DomBind_FindDomMethod(const InterfaceGroup *g, const char *name, int32_t length,
                                        const HostMethodRow **method_out, DomName *name_out)
{
    return find_method(&dom_methods, dom_method_functions, g, name, length, method_out, name_out);
}

const KeywordRow *DomBind_FindStyleMethod(const InterfaceGroup *g, const char *name, int32_t length,
                                          const HostMethodRow **method_out, DomName *name_out)
{
    return find_method(&style_methods, style_method_functions, g, name, length, method_out, name_out);
}

const KeywordRow *DomBind_FindClassName(const InterfaceGroup *g, const char *name, int32_t length,
                                        DomAccessor *accessor_out, DomName *name_out)
{
    return find_property(&class_names, dom_class_accessors, g, name, length, accessor_out, name_out);
}

const KeywordRow *DomBind_FindDomProperty(const InterfaceGroup *g, const char *name, int32_t length,
                                          DomAccessor *accessor_out, DomName *name_out)
{
    return find_property(&dom_properties, dom_property_accessors, g, name, length, accessor_out, name_out);
}

const KeywordRow *DomBind_FindCssProperty(const InterfaceGroup *g, const char *name, int32_t length,
                                          DomAccessor *accessor_out, DomName *name_out)
{
    return find_property(&css_properties, css_script_property_accessors, g, name, length, accessor_out,
                         name_out);
}

int DomBind_TestOwnerBit(const uint32_t *bitmap, int32_t n)
{
    if (!bitmap || n < 0 || n >= OWNER_SET_WORDS_MAX * 32)
        return 0;
    return (bitmap[n >> 5] >> (n & 31)) & 1;
}

const uint32_t *DomBind_RowOwners(int32_t group, const KeywordRow *row, int method)
{
    if (!row)
        return nullptr;
    switch (group) {
    case IFACE_GROUP_BROWSER:
        return method ? ((const WindowMethodRow *)row)->owners : ((const DomClassRow *)row)->owners;
    case IFACE_GROUP_DOM:
        return method ? ((const DomMethodRow *)row)->owners : ((const DomPropertyRow *)row)->owners;
    case IFACE_GROUP_STYLE:
        return method ? ((const StyleMethodRow *)row)->owners : ((const CssScriptPropertyRow *)row)->owners;
    default:
        return nullptr;
    }
}

// The group records. The interface records are native structs of three
// set words in every group, so each group's stride is
// sizeof(InterfaceRecord) rather than the packed 12 / 20 / 12 bytes.
void DomBind_DescribeGroups(InterfaceGroupSet *out)
{
    std::memset(out, 0, sizeof *out);
    out->count = IFACE_GROUPS;
    out->groups[IFACE_GROUP_BROWSER] = {DomBind_FindWindowMethod, DomBind_CheckBrowserReceiver,
                                        DomBind_FindClassName, DomBind_TestOwnerBit, dom_interfaces_browser,
                                        (int32_t)sizeof(InterfaceRecord), dom_class_names_browser,
                                        window_method_functions, dom_class_accessors, IFACE_BROWSER_MEMBERS};
    out->groups[IFACE_GROUP_DOM] = {DomBind_FindDomMethod, DomBind_CheckDomReceiver, DomBind_FindDomProperty,
                                    DomBind_TestOwnerBit, dom_interfaces_dom, (int32_t)sizeof(InterfaceRecord),
                                    dom_class_names_dom, dom_method_functions, dom_property_accessors,
                                    IFACE_DOM_MEMBERS};
    out->groups[IFACE_GROUP_STYLE] = {DomBind_FindStyleMethod, DomBind_CheckStyleReceiver,
                                      DomBind_FindCssProperty, DomBind_TestOwnerBit, dom_interfaces_style,
                                      (int32_t)sizeof(InterfaceRecord), dom_class_names_style,
                                      style_method_functions, css_script_property_accessors,
                                      IFACE_STYLE_MEMBERS};
}

// ---------------------------------------------------------------- accessors

int DomBind_PlaceholderAccessor(ScriptContextHandle, DocumentBinding *, int32_t, int32_t, const KeywordRow *,
                                ScriptValue *, int)
{
    return 0;
}

int DomBind_StubAccessor(ScriptContextHandle, DocumentBinding *, int32_t, int32_t, const KeywordRow *,
                         ScriptValue *, int)
{
    return 0;
}

void DomBind_PlaceholderMethod(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *)
{
    DomBind_ThrowException(ctx, DOM_NOT_SUPPORTED_ERR);
}

// window.X for an interface X: its interface object, made once per window;
// assigning defines a plain property of the window that later reads find.
static int InterfaceAccessor(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t,
                             const KeywordRow *row, ScriptValue *value, int get)
{
    if (!value)
        return 1;
    if (!db || !db->engine || !row)
        return 0;
    if (!get)
        return Script_PutPropertyByName(ctx, obj, KeywordTable_Name(dom_class_pool, row), row->length, value, 0);
    if (!db->binding)
        return 0;
    HostWords words = DomBind_HostWords(db->engine, obj);
    int32_t made = DomBind_InterfaceObject(db->binding, ctx, words.record,
                                           ((const DomClassRow *)row)->value_interface);
    if (!made)
        return 0;
    *value = Script_ObjectValue(db->engine, made);
    return 1;
}

// window.DOMParser and window.XMLSerializer: the constructor function made
// from the binding's constructor record with the interface's prototype
// chain; not assignable. Declines while the constructor is a placeholder.
static int ConstructorAccessor(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t,
                               const KeywordRow *row, ScriptValue *value, int get)
{
    if (!value || !get || !db || !db->engine || !db->binding || !row)
        return 0;
    int32_t iface = ((const DomClassRow *)row)->value_interface;
    int32_t which = iface == IFACE_DOM_PARSER ? CONSTRUCTOR_DOM_PARSER : CONSTRUCTOR_XML_SERIALIZER;
    const DomConstructorRecord *record = &db->binding->constructors[which];
    // A constructor whose body is still the placeholder declines: the name
    // reads as absent rather than as a function that always throws.
    if (!record->constructor || record->constructor->native == DomBind_PlaceholderMethod)
        return 0;
    HostWords words = DomBind_HostWords(db->engine, obj);
    if (!DomBind_PrototypeChain(db->binding, ctx, words.record, iface))
        return 0;
    DomName name = {KeywordTable_Name(dom_class_pool, row), row->length};
    int32_t made = DomBind_MethodFunction(ctx, db->binding, words.record, iface, &name, record->constructor, 1);
    if (!made)
        return 0;
    *value = Script_ObjectValue(db->engine, made);
    return 1;
}

// ---------------------------------------------------------------- style names

int32_t DomBind_CssRowToProperty(int32_t row, int32_t *internal_out)
{
    int32_t css = CSS_ROW_NONE, internal = CSS_ROW_NONE;
    if (row >= 0 && row < CSS_SCRIPT_PROPERTY_ROWS && css_script_mapping[row].css_name) {
        const char *name = css_script_mapping[row].css_name;
        const KeywordRow *found = Css_FindName(CSS_TABLE_PROPERTY, name, (int32_t)std::strlen(name));
        if (found) {
            css = found->id;
            internal = css_script_mapping[row].code;
            if (!internal) {
                const CssPropertyRow *property = Css_PropertyRow(css);
                internal = property && property->internal_id != CSS_NOT_STORED ? property->internal_id
                                                                                : CSS_ROW_NO_SINGLE;
            }
        }
    }
    if (internal_out)
        *internal_out = internal;
    return css;
}
