// kv_store.cpp: the key-value store, its file image and its default file operations.
//
// Invariants (every change keeps them, so that saving is one pass):
//   text record(t) = 4 + pad4(length(t) + 1), 8 for an empty or missing text
//   item size      = text record(name) + value record (integer 8, text its
//                    record, bytes 4 + count, array 12 + its element records)
//   section size   = text record(name) + sum(4 + size) of items and children
//   root size      = sum(4 + size) of the top-level sections
// Sections and items are fixed heap blocks; names, texts and byte strings
// are movable blocks. Walks over the tree are iterative (parent links), so
// that a deeply nested image costs no stack.
//
// Divisions: sizes and tree; lookups and changes; saving; loading; files.
#include "engine/core/kv_store.h"

#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/net/host_net.h"

namespace {

constexpr int32_t kMaxLength = 0xFFFFFF;       // a record's 24-bit payload length
// An empty or missing element still takes an 8-byte text record, so no image can hold more than
// 0xFFFFFF / 8 = 2097151 of them.
constexpr int32_t kMaxElements = kMaxLength / 8;
constexpr char kTempSuffix[] = ".new";

// Rounds up to a multiple of four: 4 stays 4, 5 becomes 8. The sum is made in 64 bits, so adding 3
// cannot overflow before the result is narrowed.
int32_t pad4(int64_t n) { return (int32_t)((n + 3) & ~(int64_t)3); }


// The +1 is the closing NUL, so a text whose length is already a multiple of four gains a whole
// extra word: "abc" takes 4 + 4 = 8 bytes, "abcd" takes 4 + 8 = 12.
int32_t text_record(HandleString text) { return 4 + pad4(HStr_Length(text) + 1); }

int text_equals(HandleString text, const char *bytes, int32_t length)
{
    int equal = Str_Equal((const char *)Heap_Lock(text), HStr_Length(text), bytes, length);
    Heap_Unlock(text);
    return equal;
}

void free_text(HandleString text)
{
    if (text)
        Heap_FreeHandleAndBlock(text);
}

// Frees the item's value; the item keeps its name and becomes KV_NONE.
void free_value(KvItem *item)
{
    // Works for every type without a switch, because the fields a type does not use are null. The
    // caller must correct item->size afterwards, normally through resize_item.
    free_text(item->text);
    if (item->bytes)
        Heap_FreeHandleAndBlock(item->bytes);
    if (item->elements) {
        // For an array, value holds the element count, so it may be reset only after this loop.
        for (int32_t i = 0; i < item->value; i++)
            free_text(item->elements[i]);
        Heap_Free(item->elements);
    }
    item->text = item->bytes = nullptr;
    item->elements = nullptr;
    item->value = 0;
    item->type = KV_NONE;
}

void free_items(KvSection *section)
{
    while (KvItem *item = section->items) {
        section->items = item->next;
        free_value(item);
        free_text(item->name);
        Heap_Free(item);
    }
}

// The next section of a pre-order walk under `top` (top itself excluded), or null.
KvSection *next_preorder(KvSection *section, KvSection *top)
{
    if (section->child)
        return section->child;
    // No child: climb until some ancestor-or-self has a next sibling. With top -> A(B), C the walk
    // gives A, B, C, since B has no sibling and A's next is C. Reaching top ends it.
    while (section != top) {
        if (section->next)
            return section->next;
        section = section->parent;
    }
    return nullptr;
}

// A new section named by the bytes at the front of parent's children; its
// size counts in parent and the ancestors.
KvSection *new_section(KeyValueStore *store, KvSection *parent, const char *name, int32_t length)
{
    // A failure at either allocation leaves the tree untouched, because the section is linked in
    // only after its name exists.
    KvSection *section = (KvSection *)Heap_Alloc(sizeof(KvSection));
    if (!section)
        return nullptr;
    std::memset(section, 0, sizeof *section);
    section->name = HStr_Create(name, length);
    if (!section->name) {
        Heap_Free(section);
        return nullptr;
    }
    section->parent = parent;
    // Insertion at the front makes a newer section hide an older one of the same name from
    // find_child. It also means that a load turns round the order the sections had in the image.
    section->next = parent->child;
    parent->child = section;
    section->size = text_record(section->name);
    // The extra 4 is the section's own record header, which counts in the parent but not in
    // section->size. An unnamed section has size 8 and adds 12 to each ancestor, root included.
    KvStore_AddSize(parent, section->size + 4);
    store->dirty = 1;
    return section;
}

// The section named by one path component among parent's children.
KvSection *find_child(KvSection *parent, const char *name, int32_t length)
{
    for (KvSection *s = parent->child; s; s = s->next)
        if (text_equals(s->name, name, length))
            return s;
    return nullptr;
}

// Trims in place without copying: "//a/b/" of length 6 becomes "a/b" of length 3. A null path or a
// negative length becomes the empty path, which names the unnamed section and not the root.
void strip_slashes(const char **path, int32_t *length)
{
    if (!*path || *length < 0)
        *length = 0;
    while (*length > 0 && **path == '/')
        ++*path, --*length;
    while (*length > 0 && (*path)[*length - 1] == '/')
        --*length;
}

// The history section is the top-level section with the empty name. Callers that only read pass
// create as 0, so that a query neither changes the tree nor marks the store dirty.
KvSection *history_section(KeyValueStore *store, int create)
{
    KvSection *section = KvStore_FindSection(store, "", 0);
    return section || !create ? section : KvStore_CreateSection(store, "", 0);
}

}  // namespace

// Runs up to and including the root, whose parent is null. Every change of a size must pass
// through here, because saving writes the stored sizes into the headers without recounting them.
void KvStore_AddSize(KvSection *section, int32_t delta)
{
    for (; section; section = section->parent)
        section->size += delta;
}

int KvStore_Init(KeyValueStore *store)
{
    if (!store)
        return 0;
    // Overwrites the whole structure, so a store that already holds sections must go through
    // KvStore_Clear first or its blocks are lost. Other file operations can be put into
    // store->files after this call.
    std::memset(store, 0, sizeof *store);
    store->files = KvFileOps{KvFile_Open, KvFile_Close, KvFile_Write, KvFile_Read, KvFile_Replace, KvFile_Remove};
    return 1;
}

int KvStore_Clear(KeyValueStore *store)
{
    if (!store)
        return 0;
    KvSection *root = &store->root;
    // Post-order: free a section once its children are gone.
    KvSection *section = root->child;
    while (section) {
        // Descends through first children only, so the section freed below is at the head of its
        // parent's list and can be unlinked by moving parent->child to its next.
        if (section->child) {
            section = section->child;
            continue;
        }
        KvSection *parent = section->parent;
        parent->child = section->next;
        free_items(section);
        free_text(section->name);
        Heap_Free(section);
        // Going back to the parent makes the loop look at its child again: either the next sibling
        // is there, or the parent has become a leaf and is freed in its turn.
        section = parent == root ? root->child : parent;
    }
    free_items(root);
    root->size = 0;
    root->remaining = 0;
    return 1;
}

// ---------------------------------------------------------------- lookups and changes

KvSection *KvStore_FindSection(KeyValueStore *store, const char *path, int32_t length)
{
    if (!store)
        return nullptr;
    strip_slashes(&path, &length);
    KvSection *parent = &store->root;
    for (;;) {
        // For "a/b" the first round looks for "a" under the root, the second for "b" under that
        // section. An empty path has no slash and a part of length 0, so it matches a child with
        // an empty name.
        const char *slash = (const char *)Mem_FindByte(path, '/', length);
        int32_t part = slash ? (int32_t)(slash - path) : length;
        KvSection *section = find_child(parent, path, part);
        if (!section || !slash)
            return section;
        parent = section;
        path += part + 1;
        length -= part + 1;
    }
}

KvItem *KvStore_FindItem(KvSection *section, const char *name)
{
    if (!section || !name)
        return nullptr;
    int32_t length = Str_Length(name);
    for (KvItem *item = section->items; item; item = item->next)
        if (text_equals(item->name, name, length))
            return item;
    return nullptr;
}

KvSection *KvStore_CreateSection(KeyValueStore *store, const char *path, int32_t length)
{
    if (!store)
        return nullptr;
    strip_slashes(&path, &length);
    KvSection *parent = &store->root;
    int32_t last = length;
    // Finds where the last component begins: for "a/b/c" last ends as 4, the parent path is the
    // first 3 bytes, "a/b", and the new name is "c".
    while (last > 0 && path[last - 1] != '/')
        last--;
    if (last > 0) {
        parent = KvStore_FindSection(store, path, last - 1);
        // Missing parents are made by recursion, one level for each component. Parents made before
        // a failure further down stay in the tree.
        if (!parent && !(parent = KvStore_CreateSection(store, path, last - 1)))
            return nullptr;
    }
    // The last component is not looked up first, so a caller who wants at most one section of that
    // name must call KvStore_FindSection before, as history_section does.
    return new_section(store, parent, path + last, length - last);
}

KvItem *KvStore_CreateItem(KeyValueStore *store, KvSection *section, const char *name, int32_t length)
{
    // The name's length is bounded so that its padded record cannot exceed the 24-bit length
    // field.
    if (!store || !section || length < 0 || length > kMaxLength - 8)
        return nullptr;
    KvItem *item = (KvItem *)Heap_Alloc(sizeof(KvItem));
    if (!item)
        return nullptr;
    std::memset(item, 0, sizeof *item);
    item->name = HStr_Create(name, length);
    if (!item->name) {
        Heap_Free(item);
        return nullptr;
    }
    item->type = KV_NONE;
    // Only the item's own size is set here. The section does not count the item until the caller
    // adds its final size plus 4, through resize_item with created set or, when loading, through
    // KvStore_AddSize.
    item->size = text_record(item->name);
    item->next = section->items;
    section->items = item;
    store->dirty = 1;
    return item;
}

// The history section's item `name`, made when missing (*created says so).
static KvItem *history_item(KeyValueStore *store, const char *name, int *created)
{
    // A null store gives no section, so the setters built on this fail without a check of their
    // own.
    KvSection *section = history_section(store, 1);
    if (!section)
        return nullptr;
    KvItem *item = KvStore_FindItem(section, name);
    *created = !item;
    return item ? item : KvStore_CreateItem(store, section, name, Str_Length(name));
}

// Sets the item's size and passes the change on to its section and the
// ancestors (a new item also adds its header).
static void resize_item(KeyValueStore *store, KvItem *item, int created, int32_t size)
{
    // Works only for items of the history section, since it looks that section up instead of being
    // given the item's owner.
    KvSection *section = KvStore_FindSection(store, "", 0);
    // A new item was never counted, so its whole size plus the 4-byte header is added; otherwise
    // only the difference is. A new "NumOfItems" has size 16 + 8 = 24 and adds 28, and a later
    // change of its number adds 0.
    KvStore_AddSize(section, size - (created ? 0 : item->size) + (created ? 4 : 0));
    item->size = size;
    store->dirty = 1;
}

int KvStore_GetItemCount(KeyValueStore *store, int32_t *count)
{
    *count = 0;
    // A missing section, item or store all end here as a null item, and the count stays 0. An item
    // of that name with another type is treated as missing.
    KvItem *item = KvStore_FindItem(history_section(store, 0), "NumOfItems");
    if (!item || item->type != KV_INTEGER)
        return 0;
    *count = item->value;
    return 1;
}

int KvStore_SetItemCount(KeyValueStore *store, int32_t count)
{
    int created = 0;
    KvItem *item = history_item(store, "NumOfItems", &created);
    if (!item)
        return 0;
    // An unchanged count returns before anything is marked dirty. A newly made item has type
    // KV_NONE and so cannot match here.
    if (item->type == KV_INTEGER && item->value == count)
        return 1;
    free_value(item);
    item->type = KV_INTEGER;
    item->value = count;
    resize_item(store, item, created, text_record(item->name) + 8);
    return 1;
}

int KvStore_SetArray(KeyValueStore *store, const char *name, int32_t n)
{
    if (!store || !name || n < 0 || n > kMaxElements)
        return 0;
    int created = 0;
    KvItem *item = history_item(store, name, &created);
    if (!item || (item->type == KV_ARRAY && item->value == n))
        return 0;
    free_value(item);
    item->type = KV_ARRAY;
    int ok = 1;
    if (n > 0) {
        item->elements = (HandleString *)Heap_Alloc((int64_t)n * (int64_t)sizeof(HandleString));
        // Null elements are valid empty texts. They let the slots be filled later and let
        // free_value run over the whole array at any time.
        if (item->elements)
            std::memset(item->elements, 0, (size_t)n * sizeof(HandleString));
        ok = item->elements != nullptr;
    }
    // When the allocation fails the item becomes an array of 0 elements, with a size to match, so
    // the tree can still be saved although the call reports failure.
    item->value = ok ? n : 0;
    // The 12 is the array's header (4) plus its count record (8), and each empty element adds 8.
    // Three elements give a value record of 12 + 24 = 36 bytes.
    resize_item(store, item, created, text_record(item->name) + 12 + 8 * item->value);
    return ok;
}

// Sets element 0 of an existing array in the history section. On success the store owns text, or
// has freed it when it equals the old one. On 0 it still belongs to the caller.
int KvStore_SetArrayString(KeyValueStore *store, const char *name, HandleString text)
{
    KvItem *item = KvStore_FindItem(history_section(store, 0), name);
    if (!item || item->type != KV_ARRAY || item->value < 1)
        return 0;
    HandleString *slot = &item->elements[0];
    int32_t old_length = HStr_Length(*slot);
    int32_t new_length = HStr_Length(text);
    int equal = old_length == new_length;
    if (equal && new_length > 0) {
        equal = Mem_Compare(Heap_Lock(*slot), Heap_Lock(text), new_length) == 0;
        Heap_Unlock(text);
        Heap_Unlock(*slot);
    }
    if (equal) {
        free_text(text);
        return 1;
    }
    // The old record's size has to be taken before the old text is freed. Replacing an empty slot
    // (8) by "abcd" (12) makes the item and its ancestors 4 bytes larger.
    int32_t old_record = text_record(*slot);
    free_text(*slot);
    *slot = text;
    resize_item(store, item, 0, item->size + text_record(text) - old_record);
    return 1;
}

// ---------------------------------------------------------------- saving

namespace {

// One pass over the store: into the file, or (sum_only) into the checksum.
struct SavePass {
    KeyValueStore *store;
    intptr_t file;
    int sum_only;
    // Keeping the byte position's parity here lets the sum go on correctly across pieces of odd
    // length, such as a byte string that is not padded.
    uint32_t sum;       // running RFC 1071 sum; bit 31: the next byte is a low byte
    int ok;
};

// Adds bytes to a running RFC 1071 sum (16-bit big-endian words, carries folded).
void checksum_add(uint32_t *state, const uint8_t *bytes, int64_t n)
{
    uint32_t low_next = *state & 0x80000000u;
    uint32_t sum = *state & 0xFFFFu;
    for (int64_t i = 0; i < n; i++) {
        // The bytes 0x12, 0x34 add 0x1200 and then 0x0034, giving 0x1234. The next line folds a
        // carry back in, so 0xFFFF + 1 becomes 0x0001, and the sum always fits 16 bits again.
        sum += low_next ? bytes[i] : (uint32_t)bytes[i] << 8;
        sum = (sum & 0xFFFF) + (sum >> 16);
        low_next ^= 0x80000000u;
    }
    *state = low_next | sum;
}

void emit(SavePass *p, const void *bytes, int32_t n)
{
    // The first failed write clears ok and turns the rest of the pass into no-ops, so the emit
    // functions need no return codes and the caller looks at ok once at the end.
    if (!p->ok || n <= 0)
        return;
    if (p->sum_only)
        checksum_add(&p->sum, (const uint8_t *)bytes, n);
    else if (p->store->files.write(p->file, bytes, n) != n)
        p->ok = 0;
}

void emit_header(SavePass *p, char tag, int32_t length)
{
    // The length goes out as 24 bits, high byte first: 300 is written as 00 01 2C. KvStore_Save
    // checks the root size beforehand, so that no length inside it is cut off.
    uint8_t h[4] = {(uint8_t)tag, (uint8_t)(length >> 16), (uint8_t)(length >> 8), (uint8_t)length};
    emit(p, h, 4);
}

void emit_integer(SavePass *p, int32_t value)
{
    uint32_t v = (uint32_t)value;
    uint8_t b[8] = {'i', 0, 0, 4, (uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
    emit(p, b, 8);
}

// An 's' record: the text, its NUL and zero padding (a missing text is empty).
void emit_text(SavePass *p, HandleString text)
{
    static const uint8_t kZeros[16] = {};
    int32_t length = HStr_Length(text);
    // There is always at least one zero byte after the text: "abc" is followed by one, "abcd" by
    // four. The padded length must agree with text_record, or the sizes in the enclosing headers
    // would be wrong.
    int32_t padded = pad4(length + 1);
    emit_header(p, 's', padded);
    if (length > 0) {
        char *bytes = (char *)Heap_Lock(text);
        emit(p, bytes, length);
        Heap_Unlock(text);
    }
    for (int32_t rest = padded - length; rest > 0; rest -= 16)
        emit(p, kZeros, rest < 16 ? rest : 16);
}

void emit_item(SavePass *p, KvItem *item)
{
    emit_header(p, 'K', item->size);
    emit_text(p, item->name);
    // The value's payload is derived from the item's size, which is also where a byte string's
    // count comes from. With name "ab" (record 8) and size 17, the payload is 17 - 8 - 4 = 5
    // bytes, written without padding.
    int32_t value_length = item->size - text_record(item->name) - 4;
    switch (item->type) {
    case KV_INTEGER:
        emit_integer(p, item->value);
        break;
    case KV_TEXT:
        emit_text(p, item->text);
        break;
    case KV_BYTES:
        emit_header(p, 'b', value_length);
        if (value_length > 0) {
            emit(p, Heap_Lock(item->bytes), value_length);
            Heap_Unlock(item->bytes);
        }
        break;
    case KV_ARRAY:
        emit_header(p, 'm', value_length);
        emit_integer(p, item->value);
        for (int32_t i = 0; i < item->value; i++)
            emit_text(p, item->elements[i]);
        break;
    default:
        break;
    }
}

void run_pass(SavePass *p, uint16_t checksum)
{
    KeyValueStore *store = p->store;
    emit_header(p, 'P', store->root.size + (store->checksum ? 4 : 0));
    // The checksum travels in the length field of a 'C' record that has no payload. After the
    // 4-byte 'P' header it fills bytes 6 and 7 of the image, one whole 16-bit word of the sum.
    if (store->checksum)
        emit_header(p, 'C', checksum);
    // A section's header already covers its children, and the pre-order walk writes them straight
    // after its items. Nesting is therefore given by the lengths alone, and no end records are
    // needed.
    for (KvSection *s = store->root.child; s; s = next_preorder(s, &store->root)) {
        emit_header(p, 'S', s->size);
        emit_text(p, s->name);
        for (KvItem *item = s->items; item; item = item->next)
            emit_item(p, item);
    }
}

// The temporary path beside path, or 0.
HandleString temporary_path(const char *path)
{
    HandleString temp = HStr_Create(path, Str_Length(path));
    if (temp && !HStr_Append(temp, kTempSuffix, (int32_t)sizeof kTempSuffix - 1)) {
        free_text(temp);
        return nullptr;
    }
    return temp;
}

}  // namespace

int KvStore_Save(KeyValueStore *store, const char *path)
{
    // The 4 leaves room for the checksum record. Every other size is contained in the root's, so
    // this one test keeps all headers within 24 bits.
    if (!store || !path || store->root.size + 4 > kMaxLength)
        return 0;
    HandleString temp = temporary_path(path);
    if (!temp)
        return 0;
    const KvFileOps &files = store->files;
    const char *temp_path = (const char *)Heap_Lock(temp);
    (void)files.remove(temp_path);   // never write through whatever held the name
    SavePass pass{store, files.open(temp_path, KV_OPEN_WRITE), 0, 0, 1};
    int ok = pass.file != -1;
    if (ok) {
        uint16_t checksum = 0;
        if (store->checksum) {
            // A first pass without a file sums the image with a checksum of 0; the second writes
            // the same bytes with the real one. The tree must not change between the two.
            SavePass sum{store, -1, 1, 0, 1};
            run_pass(&sum, 0);
            // Storing the complement makes the sum of the finished image 0xFFFF: a sum of 0x1234
            // stores 0xEDCB, and the two add up to 0xFFFF. The cast drops the parity bit.
            checksum = (uint16_t)~sum.sum;
        }
        run_pass(&pass, checksum);
        // Close is called first so that it runs even after a failed write, and because it reports
        // bytes that were still waiting in the buffer. Only a file that closed without error
        // replaces the one at path; otherwise the store stays dirty.
        ok = files.close(pass.file) == 0 && pass.ok;
        ok = ok && files.replace(temp_path, path) == 0;
        if (!ok)
            (void)files.remove(temp_path);
    }
    Heap_Unlock(temp);
    free_text(temp);
    if (ok)
        store->dirty = 0;
    return ok;
}

// ---------------------------------------------------------------- loading

namespace {

// State of one load. current is the section whose payload is being read; its remaining field
// counts the payload bytes not yet taken.
struct LoadPass {
    KeyValueStore *store;
    intptr_t file;
    KvSection *current;
};

int read_exact(LoadPass *l, void *bytes, int32_t n)
{
    return n <= 0 || l->store->files.read(l->file, bytes, n) == n;
}

// A record header: its tag and length; 0 on a short read.
int read_header(LoadPass *l, char *tag, int32_t *length)
{
    uint8_t h[4];
    if (!read_exact(l, h, 4))
        return 0;
    *tag = (char)h[0];
    *length = (h[1] << 16) | (h[2] << 8) | h[3];
    return 1;
}

// Takes n bytes of the current section's remaining payload; 0 when the
// record would run past its section.
int consume(LoadPass *l, int64_t n)
{
    // Every parsed record is charged here before its payload is read or memory is allocated for
    // it, so a false length in the image is refused early.
    if (n > l->current->remaining)
        return 0;
    l->current->remaining -= n;
    return 1;
}

// The payload of a text record of `length` bytes (NUL and padding
// included): the text, or 0.
HandleString read_text_payload(LoadPass *l, int32_t length)
{
    if (!consume(l, length))
        return nullptr;
    HandleString text = HStr_Create(nullptr, length);
    if (!text)
        return nullptr;
    int ok = read_exact(l, Heap_Lock(text), length);
    Heap_Unlock(text);
    if (!ok) {
        free_text(text);
        return nullptr;
    }
    return text;
}

// A text record read by position (its tag is not looked at): the text, or 0.
HandleString read_text(LoadPass *l)
{
    char tag;
    int32_t length;
    if (!read_header(l, &tag, &length) || !consume(l, 4))
        return nullptr;
    return read_text_payload(l, length);
}

// Reads a whole integer record, header included, and insists on a payload length of 4. The tag
// byte is not checked.
int read_integer(LoadPass *l, int32_t *value)
{
    uint8_t b[8];
    if (!consume(l, 8) || !read_exact(l, b, 8) || b[1] || b[2] || b[3] != 4)
        return 0;
    *value = (int32_t)(((uint32_t)b[4] << 24) | ((uint32_t)b[5] << 16) | ((uint32_t)b[6] << 8) | b[7]);
    return 1;
}

// The value of a 'K' record; the item's size is counted from what the
// store will write, so that it stays consistent with its next save.
int read_value(LoadPass *l, KvItem *item)
{
    char tag;
    int32_t length;
    if (!read_header(l, &tag, &length) || !consume(l, 4))
        return 0;
    int32_t name = text_record(item->name);
    switch (tag) {
    case 'i': {
        uint8_t b[4];
        if (length != 4 || !consume(l, 4) || !read_exact(l, b, 4))
            return 0;
        item->type = KV_INTEGER;
        item->value = (int32_t)(((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3]);
        item->size = name + 8;
        return 1;
    }
    case 's':
        if (!(item->text = read_text_payload(l, length)))
            return 0;
        item->type = KV_TEXT;
        item->size = name + text_record(item->text);
        return 1;
    case 'b':
        // An empty byte string still gets a 1-byte block, so item->bytes is never null for
        // KV_BYTES.
        if (!consume(l, length) || !(item->bytes = Heap_AllocHandle(length > 0 ? length : 1, 1)))
            return 0;
        item->type = KV_BYTES;
        item->size = name + 4 + length;
        {
            int ok = read_exact(l, Heap_Lock(item->bytes), length);
            Heap_Unlock(item->bytes);
            return ok;
        }
    case 'm': {
        int32_t count;
        // The count comes from the image, so its range is checked before it sizes an allocation.
        if (!read_integer(l, &count) || count < 0 || count > kMaxElements)
            return 0;
        item->type = KV_ARRAY;
        item->size = name + 12;
        if (count > 0) {
            if (!(item->elements = (HandleString *)Heap_Alloc((int64_t)count * (int64_t)sizeof(HandleString))))
                return 0;
            std::memset(item->elements, 0, (size_t)count * sizeof(HandleString));
        }
        // Set before the elements are read, while all slots are null, so that free_value can
        // release a partly read array when a later element fails.
        item->value = count;
        for (int32_t i = 0; i < count; i++) {
            if (!(item->elements[i] = read_text(l)))
                return 0;
            item->size += text_record(item->elements[i]);
        }
        return 1;
    }
    default:
        return 0;
    }
}

}  // namespace

// Reads a section record's name and makes the section the current one.
static int load_section(LoadPass *l, int32_t length)
{
    KvSection *parent = l->current;
    // The whole section is charged to its parent at once; from then on its contents are charged
    // only to the section itself.
    if (!consume(l, length))
        return 0;
    // The section cannot be made before its name is known, yet the name counts in the section's
    // payload. The scratch section takes that charge: of 20 bytes, the name "ab" uses 8, and 12
    // are handed on as remaining.
    KvSection scratch;
    std::memset(&scratch, 0, sizeof scratch);
    scratch.remaining = length;
    l->current = &scratch;
    HandleString name = read_text(l);
    l->current = parent;
    if (!name)
        return 0;
    int32_t name_length = HStr_Length(name);
    char *bytes = (char *)Heap_Lock(name);
    KvSection *section = new_section(l->store, parent, bytes, name_length);
    Heap_Unlock(name);
    free_text(name);
    if (!section)
        return 0;
    section->remaining = scratch.remaining;
    l->current = section;
    return 1;
}

static int load_item(LoadPass *l)
{
    KvSection *section = l->current;
    HandleString name = read_text(l);
    if (!name)
        return 0;
    int32_t name_length = HStr_Length(name);
    char *bytes = (char *)Heap_Lock(name);
    KvItem *item = KvStore_CreateItem(l->store, section, bytes, name_length);
    Heap_Unlock(name);
    free_text(name);
    // On failure the half-read item stays linked in its section, and KvStore_Load clears the whole
    // store.
    if (!item || !read_value(l, item))
        return 0;
    // Added only now because the item's size is final only once its value is read. The 4 is the
    // 'K' header.
    KvStore_AddSize(section, item->size + 4);
    return 1;
}

// Checks the checksum of the whole image, then opens it again and reads
// past the 'P' and 'C' headers. 1, or 0.
static int verify_checksum(LoadPass *l, const uint8_t *headers, const char *path)
{
    uint32_t sum = 0;
    checksum_add(&sum, headers, 8);
    uint8_t block[256];
    // These bytes are read without being consumed, so remaining still describes the full payload
    // when parsing starts over on the reopened file.
    for (int64_t rest = l->current->remaining; rest > 0;) {
        int32_t n = rest < 256 ? (int32_t)rest : 256;
        if (!read_exact(l, block, n))
            return 0;
        checksum_add(&sum, block, n);
        rest -= n;
    }
    sum &= 0xFFFF;
    // In ones' complement arithmetic 0xFFFF and 0 both stand for zero, so either means the sum
    // agrees.
    if (sum != 0xFFFF && sum != 0)
        return 0;
    (void)l->store->files.close(l->file);
    // The file operations have no seek, so reading the payload again takes a second open.
    // Comparing the first 8 bytes catches a file whose headers differ from those just summed.
    l->file = l->store->files.open(path, KV_OPEN_READ);
    uint8_t skip[8];
    return l->file != -1 && read_exact(l, skip, 8) && Mem_Compare(skip, headers, 8) == 0;
}

int KvStore_Load(KeyValueStore *store, const char *path)
{
    if (!store || !path)
        return 0;
    // The old contents go before the file is opened, so after any failure past the argument check
    // the store is empty.
    KvStore_Clear(store);
    store->dirty = 0;
    LoadPass l{store, store->files.open(path, KV_OPEN_READ), &store->root};
    if (l.file == -1)
        return 0;
    uint8_t headers[8];
    int ok = read_exact(&l, headers, 4) && headers[0] == 'P';
    store->root.remaining = (headers[1] << 16) | (headers[2] << 8) | headers[3];
    int first = 1;
    while (ok && l.current->remaining > 0) {
        char tag;
        int32_t length;
        ok = read_header(&l, &tag, &length) && consume(&l, 4);
        if (!ok)
            break;
        // Sections may nest to any depth, items are accepted only inside a section, and a checksum
        // only as the first record. Anything else ends the load with 0.
        if (tag == 'S') {
            ok = load_section(&l, length);
        } else if (tag == 'K' && l.current != &store->root) {
            ok = load_item(&l);
        } else if (tag == 'C' && first) {
            headers[4] = 'C';
            headers[5] = (uint8_t)(length >> 16);
            headers[6] = (uint8_t)(length >> 8);
            headers[7] = (uint8_t)length;
            ok = verify_checksum(&l, headers, path);
        } else {
            ok = 0;
        }
        first = 0;
        // Leaves every section whose payload is used up; one record can end several levels at
        // once. The root has no parent, so the main loop stops when the root's own payload is
        // finished.
        while (ok && l.current->remaining == 0 && l.current->parent)
            l.current = l.current->parent;
    }
    // The file can be -1 here when verify_checksum failed to open it again.
    if (l.file != -1)
        (void)store->files.close(l.file);
    if (!ok)
        KvStore_Clear(store);
    // Building the tree marked the store dirty through new_section and KvStore_CreateItem, but
    // what was just loaded matches the file.
    store->dirty = 0;
    return ok;
}

// ---------------------------------------------------------------- files

namespace {

enum : int32_t { KVFILE_PLAIN = 0, KVFILE_READER = 1, KVFILE_WRITER = 2 };
constexpr int32_t kBufferSize = 1024;

// An open file of the default operations.
struct KvFile {
    int32_t kind;            // KVFILE_*
    int32_t failed;          // a writer: some bytes did not reach the file
    HostFile handle;
    HeapHandle buffer;       // KvFileBuffer for the buffered kinds
};

// The movable buffer of a buffered reader or writer.
struct KvFileBuffer {
    int32_t position;        // reader: the next byte to serve
    int32_t count;           // reader: bytes held; writer: bytes waiting
    uint8_t data[kBufferSize];
};

KvFile *file_of(intptr_t file) { return file == -1 ? nullptr : (KvFile *)file; }

int32_t host_read_full(HostFile handle, void *bytes, int32_t count)
{
    // Repeats short reads until count bytes are there or the file ends, so a result below count
    // means the end of the file. An error gives -1 even if some bytes had arrived.
    const HostFiles &host = HostFileServices;
    int32_t done = 0;
    while (done < count) {
        int32_t n = host.read(host.ctx, handle, (char *)bytes + done, count - done);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

int host_write_all(HostFile handle, const void *bytes, int32_t count)
{
    const HostFiles &host = HostFileServices;
    while (count > 0) {
        int32_t n = host.write(host.ctx, handle, bytes, count);
        // A result of 0 counts as failure, or the loop could run for ever; one above count would
        // make the remainder negative.
        if (n <= 0 || n > count)
            return 0;
        bytes = (const char *)bytes + n;
        count -= n;
    }
    return 1;
}

// Writes the waiting bytes of a writer: 1, or 0 (remembered).
int flush_buffer(KvFile *f)
{
    KvFileBuffer *b = (KvFileBuffer *)Heap_Lock(f->buffer);
    int ok = host_write_all(f->handle, b->data, b->count);
    // The bytes are dropped even when the write failed. The failed flag keeps the loss on record,
    // so that KvFile_Close reports it.
    b->count = 0;
    Heap_Unlock(f->buffer);
    if (!ok)
        f->failed = 1;
    return ok;
}

}  // namespace

intptr_t KvFile_Open(const char *path, uint32_t mode)
{
    const HostFiles &host = HostFileServices;
    if (!path || !HostFiles_Complete(&host))
        return -1;
    uint32_t host_mode = mode == KV_OPEN_WRITE ? mode | FILE_NO_FOLLOW : mode;
    HostFile handle = host.open(host.ctx, path, host_mode);
    if (handle < 0)
        return -1;
    KvFile *f = (KvFile *)Heap_Alloc(sizeof(KvFile));
    if (f) {
        std::memset(f, 0, sizeof *f);
        f->handle = handle;
        // A mode other than plain read or plain write gets no buffer, and its calls go straight to
        // the host.
        f->kind = mode == KV_OPEN_READ ? KVFILE_READER : mode == KV_OPEN_WRITE ? KVFILE_WRITER : KVFILE_PLAIN;
        if (f->kind != KVFILE_PLAIN && !(f->buffer = Heap_AllocHandle(sizeof(KvFileBuffer), 1))) {
            Heap_Free(f);
            f = nullptr;
        }
    }
    if (!f) {
        host.close(host.ctx, handle);
        return -1;
    }
    return (intptr_t)f;
}

int KvFile_Close(intptr_t file)
{
    KvFile *f = file_of(file);
    if (!f)
        return -1;
    const HostFiles &host = HostFileServices;
    int ok = 1;
    if (f->kind == KVFILE_WRITER || f->kind == KVFILE_PLAIN) {
        if (f->kind == KVFILE_WRITER)
            ok = flush_buffer(f);
        // An earlier failed write makes the close fail too, so a caller may rely on the close
        // result alone. The host flush is tried only when all bytes were handed over.
        ok = ok && !f->failed && host.flush(host.ctx, f->handle) == 0;
    }
    // Runs whatever happened before: the handle and the memory are released even when -1 is
    // returned, so the file value must not be used again.
    host.close(host.ctx, f->handle);
    if (f->buffer)
        Heap_FreeHandleAndBlock(f->buffer);
    Heap_Free(f);
    return ok ? 0 : -1;
}

int32_t KvFile_Write(intptr_t file, const void *bytes, int32_t count)
{
    KvFile *f = file_of(file);
    if (!f || count < 0)
        return -1;
    if (f->kind == KVFILE_READER)
        return 0;
    if (f->kind == KVFILE_PLAIN) {
        int ok = host_write_all(f->handle, bytes, count);
        f->failed |= !ok;
        return ok ? count : -1;
    }
    KvFileBuffer *b = (KvFileBuffer *)Heap_Lock(f->buffer);
    int32_t waiting = b->count;
    // Unlocked before flushing, because flush_buffer locks the buffer itself; the pointer is
    // fetched again below since the block is movable.
    Heap_Unlock(f->buffer);
    // Waiting bytes must leave first to keep the order. With 1000 waiting, 100 more flush the 1000
    // and then wait themselves, while 3000 more are written directly after the flush.
    if (waiting + count > kBufferSize && !flush_buffer(f))
        return -1;
    if (count > kBufferSize) {
        int ok = host_write_all(f->handle, bytes, count);
        f->failed |= !ok;
        return ok ? count : -1;
    }
    b = (KvFileBuffer *)Heap_Lock(f->buffer);
    Mem_Copy(b->data + b->count, bytes, count);
    b->count += count;
    Heap_Unlock(f->buffer);
    return count;
}

int32_t KvFile_Read(intptr_t file, void *bytes, int32_t count)
{
    KvFile *f = file_of(file);
    if (!f || count < 0)
        return -1;
    if (f->kind == KVFILE_WRITER)
        return 0;
    if (f->kind == KVFILE_PLAIN)
        return host_read_full(f->handle, bytes, count);
    KvFileBuffer *b = (KvFileBuffer *)Heap_Lock(f->buffer);
    int32_t done = 0;
    int32_t result = 0;
    while (done < count) {
        int32_t held = b->count - b->position;
        if (held > 0) {
            int32_t n = held < count - done ? held : count - done;
            Mem_Copy((char *)bytes + done, b->data + b->position, n);
            b->position += n;
            done += n;
            continue;
        }
        // Reached only with the buffer used up, so reading past it keeps the order. With 10 bytes
        // held, a request for 2000 takes those 10 and reads the other 1990 straight into the
        // caller's memory.
        if (count - done >= kBufferSize) {   // the rest directly
            result = host_read_full(f->handle, (char *)bytes + done, count - done);
            if (result > 0)
                done += result;
            break;
        }
        result = host_read_full(f->handle, b->data, kBufferSize);
        b->position = 0;
        b->count = result > 0 ? result : 0;
        if (result <= 0)
            break;
    }
    Heap_Unlock(f->buffer);
    // A short count means the file ended, which read_exact treats as failure. A host error gives
    // -1 even if some bytes were already copied.
    return result < 0 ? -1 : done;
}

int KvFile_Replace(const char *from, const char *to)
{
    const HostFiles &host = HostFileServices;
    return HostFiles_Complete(&host) ? host.rename(host.ctx, from, to) : -1;
}

int KvFile_Remove(const char *path)
{
    const HostFiles &host = HostFileServices;
    return HostFiles_Complete(&host) ? host.remove(host.ctx, path) : -1;
}
