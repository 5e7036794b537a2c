// attr_map_standin.cpp: the list map behind attr_map_standin.h.
#include "support/attr_map_standin.h"

#include <cstring>

#include "engine/bindings/bindings.h"

namespace {

// Keeps one list of Attr objects per element in a fixed array and answers the bindings' attribute
// hooks from it. AttrMapStandin_Install sets the engine and the hooks; from then on lookups,
// insertions and removals go through list_of for the element's slot and find for the entry. Names
// are not stored: attr_name reads them from the Attr objects at each comparison. The lists own one
// host reference per listed Attr and one per element with a slot, which AttrMapStandin_Remove
// gives back.
struct ElementList {
    int32_t element;                        // 0: free slot
    int32_t count;
    int32_t attrs[ATTR_MAP_STANDIN_ATTRS];
};

// Null outside an installation, which makes attr_name answer -1.
ScriptEngine *map_engine = nullptr;
ElementList lists[ATTR_MAP_STANDIN_ELEMENTS];

// The Attr's name text ("prefix:local" or "local") into buffer; its length,
// or -1 when it is no Attr or the name does not fit.
int32_t attr_name(int32_t attr, char *buffer, int32_t capacity)
{
    int32_t owner = 0;
    Atom ns = nullptr, prefix = nullptr, local = nullptr;
    ScriptString value = nullptr;
    if (!map_engine || !DomBind_AttrKey(map_engine, attr, &owner, &ns, &prefix, &local, &value) || !local)
        return -1;
    int32_t n = 0;
    if (prefix) {
        int32_t p = Atom_Length(prefix);
        // The extra byte is for the colon: "xlink:href" needs 5 + 1 bytes before the 4 of its
        // local name and gives 10. No terminator is written, so callers must go by the length.
        if (p + 1 > capacity)
            return -1;
        std::memcpy(buffer, Atom_Text(prefix), (size_t)p);
        buffer[p] = ':';
        n = p + 1;
    }
    int32_t l = Atom_Length(local);
    if (n + l > capacity)
        return -1;
    std::memcpy(buffer + n, Atom_Text(local), (size_t)l);
    return n + l;
}

int same_name(const char *a, int32_t la, const char *b, int32_t lb)
{
    if (la != lb)
        return 0;
    for (int32_t i = 0; i < la; i++) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        // Only A to Z are folded; bytes from 0x80 up have to match exactly.
        if (x >= 'A' && x <= 'Z')
            x = (unsigned char)(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = (unsigned char)(y + 32);
        if (x != y)
            return 0;
    }
    return 1;
}

enum : int32_t { NAME_TEXT_MAX = 256 };

ElementList *list_of(int32_t element, int make)
{
    ElementList *free_slot = nullptr;
    for (ElementList &l : lists) {
        if (l.element == element)
            return &l;
        // The free slot is only remembered here and taken once the whole array has shown no list
        // for the element, so that no element gets two.
        if (!l.element && !free_slot)
            free_slot = &l;
    }
    if (!make || !free_slot)
        return nullptr;
    free_slot->element = element;
    free_slot->count = 0;
    // This reference stays with the slot even when its list becomes empty again.
    Script_RefObject(map_engine, element, 1);
    return free_slot;
}

// The index in the list of the Attr of that name, or -1.
int32_t find(const ElementList *l, const char *name, int32_t length)
{
    char text[NAME_TEXT_MAX];
    for (int32_t i = 0; i < l->count; i++) {
        int32_t n = attr_name(l->attrs[i], text, NAME_TEXT_MAX);
        // An entry whose name cannot be read is passed over, not taken as a match.
        if (n >= 0 && same_name(text, n, name, length))
            return i;
    }
    return -1;
}

int32_t attribute_node(ScriptContextHandle, int32_t element, const char *name, int32_t length)
{
    const ElementList *l = list_of(element, 0);
    int32_t i = l ? find(l, name, length) : -1;
    return i >= 0 ? l->attrs[i] : 0;
}

int set_named_item(ScriptContextHandle, int32_t element, int32_t attr, int32_t *replaced)
{
    *replaced = 0;
    char text[NAME_TEXT_MAX];
    int32_t n = attr_name(attr, text, NAME_TEXT_MAX);
    if (n < 0)
        return 0;
    ElementList *l = list_of(element, 1);
    if (!l)
        return 0;
    int32_t i = find(l, text, n);
    if (i >= 0) {
        // Setting an Attr that is already listed succeeds without a second reference and reports
        // nothing replaced.
        if (l->attrs[i] == attr)
            return 1;
        *replaced = l->attrs[i];
        Script_RefObject(map_engine, l->attrs[i], -1);
    } else {
        // The limit applies to new names only; a full list can still have an entry replaced.
        if (l->count >= ATTR_MAP_STANDIN_ATTRS)
            return 0;
        i = l->count++;
    }
    l->attrs[i] = attr;
    Script_RefObject(map_engine, attr, 1);
    return 1;
}

int remove_named_item(ScriptContextHandle, int32_t element, const char *name, int32_t length)
{
    ElementList *l = list_of(element, 0);
    int32_t i = l ? find(l, name, length) : -1;
    if (i < 0)
        return 0;
    Script_RefObject(map_engine, l->attrs[i], -1);
    // Closes the gap so that the entries stay contiguous and in order: removing index 1 of 4 moves
    // two entries down, removing the last moves none.
    std::memmove(&l->attrs[i], &l->attrs[i + 1], (size_t)(l->count - i - 1) * sizeof l->attrs[0]);
    l->count--;
    return 1;
}

}  // namespace

void AttrMapStandin_Install(ScriptEngine *engine)
{
    map_engine = engine;
    // Clears the slots without releasing anything, so an earlier installation must have been ended
    // with AttrMapStandin_Remove.
    std::memset(lists, 0, sizeof lists);
    DomAttrMapHooks hooks{attribute_node, set_named_item, remove_named_item};
    DomAttrMap_SetHooks(&hooks);
}

void AttrMapStandin_Remove()
{
    // The hooks go first, so that no lookup reaches the lists while they are emptied; the engine
    // is cleared last because the releases need it.
    DomAttrMap_SetHooks(nullptr);
    for (ElementList &l : lists) {
        if (!l.element)
            continue;
        for (int32_t i = 0; i < l.count; i++)
            Script_RefObject(map_engine, l.attrs[i], -1);
        Script_RefObject(map_engine, l.element, -1);
        l = ElementList{};
    }
    map_engine = nullptr;
}

int32_t AttrMapStandin_Count(int32_t element)
{
    // Asks without making a list, so counting never uses up a slot.
    const ElementList *l = list_of(element, 0);
    return l ? l->count : 0;
}

int AttrMapStandin_Check()
{
    char a[NAME_TEXT_MAX], b[NAME_TEXT_MAX];
    for (const ElementList &l : lists) {
        if (!l.element)
            continue;
        // Checked before the loops, which index attrs by this count.
        if (l.count < 0 || l.count > ATTR_MAP_STANDIN_ATTRS)
            return 0;
        for (int32_t i = 0; i < l.count; i++) {
            int32_t na = attr_name(l.attrs[i], a, NAME_TEXT_MAX);
            if (na < 0)
                return 0;
            // Each pair is compared once: with three entries 0-1, 0-2 and 1-2.
            for (int32_t k = i + 1; k < l.count; k++) {
                int32_t nb = attr_name(l.attrs[k], b, NAME_TEXT_MAX);
                if (nb < 0 || same_name(a, na, b, nb))
                    return 0;
            }
        }
    }
    return 1;
}
