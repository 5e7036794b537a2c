// Tests of the property table and the object operations: the table's edge
// cases, a random run of puts, deletes, gets and enumerations against a
// shadow model with a full consistency check after every step (blocks
// moving at every allocation, the hash growing several times), the freeing
// of a plain activation, delayed values and Script_ToObject.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"
#include "script_support.h"
#include "support/memory_sweep.h"

namespace {

// The fixture gives every test a running context and small helpers to make objects, intern names
// and read values. Two helpers, Chain and CheckTable, follow the property lists and hash buckets
// slot by slot instead of asking the property functions, so a wrong answer from those functions
// cannot hide a broken table. The engine and realm are re-exported as public because the edge-case
// functions are free functions that reach the fixture through a pointer. Atoms made by Name stay
// referenced until TearDown, so tests can use them without releasing them.
class ScriptObjectsTest : public ScriptTest {
public:
    using ScriptTest::engine;
    using ScriptTest::realm;
    ScriptContextHandle ctx = nullptr;
    // One reference is owed per element, not per distinct atom: a test that asks for the same name
    // twice has it here twice.
    std::vector<Atom> names;

    void SetUp() override
    {
        ScriptTest::SetUp();
        ctx = NewRunningContext();
    }
    void TearDown() override
    {
        // Each element gives back the one reference its Name call took. This runs before the base
        // teardown, and the list is cleared so that nothing can be released twice.
        for (Atom a : names)
            Atom_AddRef(a, -1);
        names.clear();
        ScriptTest::TearDown();
    }
    Atom Name(const std::string &text)
    {
        Atom a = Atom_Intern(text.data(), (int32_t)text.size(), 0);
        EXPECT_NE(nullptr, a);
        names.push_back(a);
        return a;
    }
    // A prototype of 0 means none is set. The class is given before the object is used, since a
    // new object does not get ScriptObjectClass by itself here.
    int32_t NewPlain(int32_t prototype = 0)
    {
        int32_t obj = Script_NewObject(ctx, SCRIPT_GEN_YOUNG);
        EXPECT_NE(0, obj);
        Script_SetClass(engine, obj, &ScriptObjectClass);
        if (prototype)
            Script_SetPrototype(engine, obj, prototype);
        return obj;
    }
    // Answers -1 for a missing name and for a value that is not an int, so a test that must tell
    // these apart passes found. The value is read and released even when the name is missing, so
    // Script_GetProperty has to leave a valid value in v in that case too.
    int32_t GetInt(int32_t obj, Atom atom, int *found = nullptr)
    {
        ScriptValue v;
        int answer = Script_GetProperty(ctx, obj, atom, &v);
        if (found)
            *found = answer;
        int32_t n = v.type == SCRIPT_INT ? v.integer : -1;
        Script_ReleaseValue(&v);
        return n;
    }
    std::vector<std::string> ForIn(int32_t obj)
    {
        std::vector<std::string> out;
        // The walk starts at the object itself with nothing visited yet; Script_EnumerateChain
        // keeps its place in this iterator between calls.
        ScriptIterator it = {obj, 0, 0};
        Atom atom;
        while (Script_EnumerateChain(ctx, obj, &it, &atom) == SCRIPT_OK) {
            // The text is copied before the reference is dropped, because each atom handed out by
            // the enumeration carries a reference that this loop owns.
            out.push_back(Atom_Text(atom));
            Atom_AddRef(atom, -1);
        }
        return out;
    }
    // Reads one entry straight from its page. A slot starts with its list links, and the packed
    // record lies data_offset bytes further on. The result is a copy without references of its
    // own, so callers must not release the value in it.
    ScriptPropertyEntry EntryData(int32_t id, int32_t *chain_next = nullptr)
    {
        HeapHandle page;
        char *slot = (char *)HandleArray_Lock(&engine->properties.pages, (uint32_t)id, &page);
        // The record is unpacked while the page is still locked; after the unlock the block may
        // move and slot is no longer usable.
        ScriptPropertyEntry e = Script_EntryView(engine, (const ScriptEntryRecord *)(slot + engine->properties.data_offset));
        if (chain_next)
            *chain_next = ((ListLinks *)slot)->next;
        Heap_Unlock(page);
        return e;
    }
    // Gives the ids of the object's entries in list order, deleted ones included, so two calls can
    // show whether an entry was reused or a new one was added.
    std::vector<int32_t> Chain(int32_t obj)
    {
        std::vector<int32_t> ids;
        ScriptObject *record = Script_LockObject(engine, obj);
        // The first id is copied out under the lock, and the object is unlocked before the walk
        // starts. An object that cannot be locked gives an empty list, and then there is nothing
        // to unlock.
        int32_t id = record ? record->first_property : 0;
        if (record)
            Script_UnlockObject(engine, obj);
        while (id) {
            ids.push_back(id);
            int32_t next;
            EntryData(id, &next);
            id = next;
        }
        return ids;
    }
    // The whole table's consistency, independent of the table's own code:
    // every entry of every live object sits exactly once in the bucket its
    // key hashes to and nothing else is in a bucket; no key is held twice;
    // the lookup cache agrees with the entries; no miss-cache key is held.
    // Answers each object's entries in chain order.
    std::vector<std::vector<ScriptPropertyEntry>> CheckTable(const std::vector<int32_t> &objects)
    {
        std::vector<std::vector<ScriptPropertyEntry>> chains;
        std::vector<std::pair<int32_t, ScriptPropertyEntry>> all;  // by id
        for (int32_t obj : objects) {
            chains.emplace_back();
            ScriptObject *record = Script_LockObject(engine, obj);
            int32_t id = record->first_property;
            Script_UnlockObject(engine, obj);
            while (id) {
                int32_t next;
                ScriptPropertyEntry e = EntryData(id, &next);
                // Catches an entry that is linked into one object's list but names another as its
                // owner.
                EXPECT_EQ(obj, e.object);
                chains.back().push_back(e);
                all.push_back({id, e});
                id = next;
            }
        }
        // Compares ids alone, so the searches below can probe with an id and an empty entry.
        auto by_id = [](const auto &x, const auto &y) { return x.first < y.first; };
        std::sort(all.begin(), all.end(), by_id);
        // Deleted entries stay on their object's list and are counted too. The caller must pass
        // every object that has entries: one left out makes the count differ here and its entries
        // look like strays in the buckets.
        EXPECT_EQ((int32_t)all.size(), engine->entry_count);
        int32_t mask = engine->bucket_count - 1;
        // The bucket count must be a power of two for the mask to work: 64 & 63 is 0, while 48 &
        // 47 is 32.
        EXPECT_EQ(0, engine->bucket_count & mask);
        std::vector<int32_t> hashed;
        for (int32_t b = 0; b < engine->bucket_count; b++)
            for (int32_t id = engine->buckets[b]; id;) {
                auto at = std::lower_bound(all.begin(), all.end(), std::make_pair(id, ScriptPropertyEntry{}), by_id);
                if (at == all.end() || at->first != id) {
                    ADD_FAILURE() << "bucket " << b << " holds entry " << id << " of no live object";
                    // The walk cannot go on, because the link to the next entry is known only for
                    // entries found in the list.
                    return chains;
                }
                const ScriptPropertyEntry &e = at->second;
                EXPECT_EQ(Script_PropertyBucket(engine, e.object, e.atom), b);
                hashed.push_back(id);
                id = e.bucket_next;
            }
        std::sort(hashed.begin(), hashed.end());
        // Every hashed id was found among the known entries above, so equal counts and no repeats
        // together mean that the two sets are the same. The count alone would not do: known ids 1,
        // 2, 3 against hashed 1, 2, 2 also agree in size.
        EXPECT_EQ(all.size(), hashed.size());
        EXPECT_TRUE(std::adjacent_find(hashed.begin(), hashed.end()) == hashed.end()) << "an entry hashed twice";
        for (const ScriptLookupEntry &c : engine->lookup_cache) {
            // An index of 0 marks an unused cache slot; entry ids start above it.
            if (!c.index)
                continue;
            auto at = std::lower_bound(all.begin(), all.end(), std::make_pair(c.index, ScriptPropertyEntry{}), by_id);
            if (at == all.end() || at->first != c.index) {
                ADD_FAILURE() << "the lookup cache holds a freed entry";
                continue;
            }
            const ScriptPropertyEntry &e = at->second;
            // The cache holds a copy of the entry, not a pointer to it, so a write that fails to
            // refresh or drop the copy shows up as a difference in these fields.
            EXPECT_EQ(e.object, c.entry.object);
            EXPECT_EQ(e.atom, c.entry.atom);
            EXPECT_EQ(e.attributes, c.entry.attributes);
            EXPECT_EQ(e.value.type, c.entry.value.type);
            EXPECT_EQ(e.value.integer, c.entry.value.integer);
            EXPECT_EQ(e.value.string, c.entry.value.string);
        }
        // Deleted entries take part as well, so putting a deleted name back by adding a second
        // entry would be caught as a double key.
        std::vector<std::pair<int32_t, Atom>> keys;
        for (const auto &[id, e] : all)
            keys.push_back({e.object, e.atom});
        // Both the search for neighbours and the binary searches in the miss cache below need this
        // order.
        std::sort(keys.begin(), keys.end());
        EXPECT_TRUE(std::adjacent_find(keys.begin(), keys.end()) == keys.end()) << "two entries of one key";
        // A slot without an atom is unused. A deleted entry counts as held here, so its key must
        // not be in the miss cache while the entry is still in the table.
        for (const ScriptMissEntry &m : engine->miss_cache)
            if (m.atom)
                EXPECT_FALSE(std::binary_search(keys.begin(), keys.end(), std::make_pair(m.object, m.atom)))
                    << "a held key in the miss cache";
        return chains;
    }
};

// ---------------------------------------------------------------------------
// Edge cases of the table, one row each.

struct EdgeCase {
    const char *name;
    // Takes the fixture as an argument because a free function has no test object of its own. A
    // failed ASSERT inside leaves that function alone, so the later rows still run.
    void (*run)(ScriptObjectsTest *t);
};

void DeletePermanent(ScriptObjectsTest *t);
void DeleteThenPutRevives(ScriptObjectsTest *t);
void MissThenAdd(ScriptObjectsTest *t);
void ReadOnlyOnPrototype(ScriptObjectsTest *t);
void ForInShadowing(ScriptObjectsTest *t);
void HiddenNamesWithCompat(ScriptObjectsTest *t);
void ReadOnlyOwnAndDeletedAttributes(ScriptObjectsTest *t);
void ApplyAnswers(ScriptObjectsTest *t);

const EdgeCase EdgeCases[] = {
    {"deleting a not-deletable property answers 0 and keeps it", DeletePermanent},
    {"delete then put revives the entry in its first place", DeleteThenPutRevives},
    {"a missed name added is found at once", MissThenAdd},
    {"assigning to a prototype's read-only name does nothing, answers 1", ReadOnlyOnPrototype},
    {"for-in lists a prototype's name only when nothing nearer holds it", ForInShadowing},
    {"with the compatibility option for-in lists hidden names", HiddenNamesWithCompat},
    {"attribute query of own, deleted and missing names", ReadOnlyOwnAndDeletedAttributes},
    {"update-own answers: held, deleted, delayed, missing", ApplyAnswers},
};

TEST_F(ScriptObjectsTest, EdgeCases)
{
    // All rows run in one fixture and one engine, so the entries and cached lookups of earlier
    // rows are still there. Each row makes its own objects and must undo any change to the realm.
    for (const EdgeCase &c : EdgeCases) {
        SCOPED_TRACE(c.name);
        c.run(this);
    }
}

void DeletePermanent(ScriptObjectsTest *t)
{
    ScriptObjectsTest *a = t;
    int32_t o = a->NewPlain();
    Atom x = a->Name("x");
    ScriptValue v = Script_Int(7);
    ASSERT_EQ(1, Script_PutProperty(a->ctx, o, x, &v, SCRIPT_ATTR_PERMANENT));
    // A refusal is answered with 0 and raises no error; the read after it shows that the value is
    // untouched.
    EXPECT_EQ(0, Script_DefaultDelete(a->ctx, o, x));
    EXPECT_EQ(7, a->GetInt(o, x));
    Atom y = a->Name("never-held");
    // Deleting a name the object never held counts as success, so 0 means refused and nothing
    // else.
    EXPECT_EQ(1, Script_DefaultDelete(a->ctx, o, y));
}

void DeleteThenPutRevives(ScriptObjectsTest *t)
{
    ScriptObjectsTest *a = t;
    int32_t o = a->NewPlain();
    Atom p = a->Name("p"), q = a->Name("q"), r = a->Name("r");
    ScriptValue v = Script_Int(1);
    for (Atom n : {p, q, r})
        ASSERT_EQ(1, Script_PutProperty(a->ctx, o, n, &v, 0));
    // Taken before the delete, to compare with the list after the name is put back.
    std::vector<int32_t> before = a->Chain(o);
    EXPECT_EQ(1, Script_DefaultDelete(a->ctx, o, p));
    int found = 1;
    a->GetInt(o, p, &found);
    EXPECT_EQ(0, found);
    // The deleted entry is still on the list, but the enumeration passes over it.
    EXPECT_EQ((std::vector<std::string>{"q", "r"}), a->ForIn(o));
    v = Script_Int(2);
    // Reviving an entry takes the attributes of the new put, which is why read-only is expected
    // below although p was first put with none.
    ASSERT_EQ(1, Script_PutProperty(a->ctx, o, p, &v, SCRIPT_ATTR_READ_ONLY));
    EXPECT_EQ(before, a->Chain(o));  // the same entries, no new one
    EXPECT_EQ((std::vector<std::string>{"p", "q", "r"}), a->ForIn(o));
    uint32_t attributes = 0;
    EXPECT_EQ(SCRIPT_OK, Script_GetPropertyFlags(a->ctx, o, p, &attributes));
    EXPECT_EQ(SCRIPT_ATTR_READ_ONLY, attributes);
    // A live entry keeps its attributes when put again.
    ASSERT_EQ(1, Script_PutProperty(a->ctx, o, q, &v, SCRIPT_ATTR_READ_ONLY));
    EXPECT_EQ(SCRIPT_OK, Script_GetPropertyFlags(a->ctx, o, q, &attributes));
    EXPECT_EQ(0u, attributes);
    EXPECT_EQ(2, a->GetInt(o, q));
}

void MissThenAdd(ScriptObjectsTest *t)
{
    ScriptObjectsTest *a = t;
    int32_t o = a->NewPlain();
    Atom m = a->Name("late");
    int found = 1;
    a->GetInt(o, m, &found);
    EXPECT_EQ(0, found);
    a->GetInt(o, m, &found);  // the second miss comes from the miss cache
    EXPECT_EQ(0, found);
    ScriptValue v = Script_Int(5);
    // The put has to drop the key from the miss cache; otherwise the next read would still be told
    // that the name is missing.
    ASSERT_EQ(1, Script_PutProperty(a->ctx, o, m, &v, 0));
    EXPECT_EQ(5, a->GetInt(o, m, &found));
    EXPECT_EQ(1, found);
    EXPECT_EQ(1, Script_HasProperty(a->ctx, o, m));
}

void ReadOnlyOnPrototype(ScriptObjectsTest *t)
{
    ScriptObjectsTest *a = t;
    int32_t proto = a->NewPlain();
    int32_t o = a->NewPlain(proto);
    Atom k = a->Name("k");
    ScriptValue v = Script_Int(1);
    ASSERT_EQ(1, Script_PutProperty(a->ctx, proto, k, &v, SCRIPT_ATTR_READ_ONLY));
    v = Script_Int(9);
    // The assignment finds k on the prototype, sees that it is read-only and writes nowhere, yet
    // answers 1 as a normal assignment does.
    EXPECT_EQ(1, Script_Assign(a->ctx, o, k, &v));
    EXPECT_EQ(1, a->GetInt(o, k));
    // Reading 1 above could also come from an own entry holding the old value; this shows that no
    // own entry was made.
    EXPECT_EQ(0, Script_DefaultHasOwn(a->ctx, o, k, 0));
    // A writable name on the prototype is shadowed by a new own entry.
    Atom w = a->Name("w");
    ASSERT_EQ(1, Script_PutProperty(a->ctx, proto, w, &v, 0));
    ScriptValue v2 = Script_Int(3);
    EXPECT_EQ(1, Script_Assign(a->ctx, o, w, &v2));
    EXPECT_EQ(3, a->GetInt(o, w));
    // v was changed to 9 before this put, so 9 here means that the assignment of 3 went to the
    // object and left the prototype alone.
    EXPECT_EQ(9, a->GetInt(proto, w));
}

void ForInShadowing(ScriptObjectsTest *t)
{
    ScriptObjectsTest *a = t;
    int32_t top = a->NewPlain();
    int32_t mid = a->NewPlain(top);
    int32_t o = a->NewPlain(mid);
    ScriptValue v = Script_Int(0);
    ASSERT_EQ(1, Script_PutProperty(a->ctx, top, a->Name("s"), &v, 0));
    ASSERT_EQ(1, Script_PutProperty(a->ctx, top, a->Name("t"), &v, 0));
    ASSERT_EQ(1, Script_PutProperty(a->ctx, top, a->Name("h"), &v, SCRIPT_ATTR_HIDDEN));
    ASSERT_EQ(1, Script_PutProperty(a->ctx, mid, a->Name("t"), &v, 0));
    ASSERT_EQ(1, Script_PutProperty(a->ctx, o, a->Name("s"), &v, 0));
    ASSERT_EQ(1, Script_PutProperty(a->ctx, o, a->Name("u"), &v, 0));
    // The object's own s and u come first, in the order they were put. The middle object then adds
    // its t. The top object adds nothing: its s and t are already held nearer, and h is hidden.
    EXPECT_EQ((std::vector<std::string>{"s", "u", "t"}), a->ForIn(o));
}

void HiddenNamesWithCompat(ScriptObjectsTest *t)
{
    ScriptObjectsTest *a = t;
    int32_t o = a->NewPlain();
    ScriptValue v = Script_Int(0);
    ASSERT_EQ(1, Script_PutProperty(a->ctx, o, a->Name("shown"), &v, 0));
    ASSERT_EQ(1, Script_PutProperty(a->ctx, o, a->Name("method"), &v, SCRIPT_ATTR_HIDDEN));
    ASSERT_EQ(1, Script_PutProperty(a->ctx, o, a->Name("gone"), &v, 0));
    // Name interns the text again and gets the same atom, so this deletes the entry put just
    // before.
    ASSERT_EQ(1, Script_DefaultDelete(a->ctx, o, a->Name("gone")));
    EXPECT_EQ((std::vector<std::string>{"shown"}), a->ForIn(o));
    ScriptRealm *r = (ScriptRealm *)a->realm->block;
    r->options |= SCRIPT_REALM_COMPAT;
    // The option brings back the hidden name but not the deleted one: gone is still left out.
    EXPECT_EQ((std::vector<std::string>{"shown", "method"}), a->ForIn(o));
    // The rows share the realm, so the option must be cleared or later enumerations would list
    // hidden names as well.
    r->options &= ~SCRIPT_REALM_COMPAT;
}

void ReadOnlyOwnAndDeletedAttributes(ScriptObjectsTest *t)
{
    ScriptObjectsTest *a = t;
    int32_t o = a->NewPlain();
    Atom n = a->Name("ro");
    ScriptValue v = Script_Int(0);
    ASSERT_EQ(1, Script_PutProperty(a->ctx, o, n, &v, SCRIPT_ATTR_READ_ONLY | SCRIPT_ATTR_HIDDEN));
    // Starts at a value no answer would give, so a call that succeeds without writing its result
    // is noticed.
    uint32_t attributes = 99;
    EXPECT_EQ(SCRIPT_OK, Script_DefaultIsReadOnly(a->ctx, o, n, &attributes));
    // The entry is also hidden, but this query reports the read-only bit alone.
    EXPECT_EQ(SCRIPT_ATTR_READ_ONLY, attributes);
    Atom d = a->Name("del");
    ASSERT_EQ(1, Script_PutProperty(a->ctx, o, d, &v, 0));
    ASSERT_EQ(1, Script_DefaultDelete(a->ctx, o, d));
    EXPECT_EQ(SCRIPT_OK, Script_DefaultIsReadOnly(a->ctx, o, d, &attributes));  // still held
    EXPECT_EQ(SCRIPT_NOT_HELD, Script_DefaultIsReadOnly(a->ctx, o, a->Name("none"), &attributes));
    // The two queries differ for a missing name: the read-only query says it is not held, while
    // the flags query succeeds and gives 0.
    EXPECT_EQ(SCRIPT_OK, Script_GetPropertyFlags(a->ctx, o, a->Name("none"), &attributes));
    EXPECT_EQ(0u, attributes);
}

// Changes the value in place and answers 42, a number that can be recognised when
// Script_DefaultApply passes the callback's answer through.
int AddTen(ScriptValue *value, uint32_t, void *, void *)
{
    value->integer += 10;
    return 42;
}

// Reports failure and leaves the value as it was, so the entry stays delayed.
int FailingInstaller(ScriptContextHandle, int32_t, Atom, void *, ScriptValue *) { return 0; }

void ApplyAnswers(ScriptObjectsTest *t)
{
    ScriptObjectsTest *a = t;
    int32_t o = a->NewPlain();
    Atom n = a->Name("n"), d = a->Name("d"), z = a->Name("z");
    ScriptValue v = Script_Int(1);
    ASSERT_EQ(1, Script_PutProperty(a->ctx, o, n, &v, 0));
    EXPECT_EQ(1, a->GetInt(o, n));  // now in the lookup cache
    EXPECT_EQ(42, Script_DefaultApply(a->ctx, o, n, AddTen, nullptr, nullptr));
    EXPECT_EQ(11, a->GetInt(o, n));  // the cached copy was refreshed
    ASSERT_EQ(1, Script_DefaultDelete(a->ctx, o, n));
    // A deleted entry is still in the table, but the update path treats it like a name that was
    // never held.
    EXPECT_EQ(SCRIPT_NOT_HELD, Script_DefaultApply(a->ctx, o, n, AddTen, nullptr, nullptr));
    EXPECT_EQ(SCRIPT_NOT_HELD, Script_DefaultApply(a->ctx, o, z, AddTen, nullptr, nullptr));
    // Static because the stored value keeps a pointer to this record, and the entry outlives the
    // function.
    static ScriptInstaller record[1] = {FailingInstaller};
    ScriptValue delayed = Script_Undefined();
    delayed.type = SCRIPT_DELAYED;
    delayed.engine = a->engine;
    delayed.extra = record;
    ASSERT_EQ(1, Script_PutProperty(a->ctx, o, d, &delayed, 0));
    // The answer is the delayed code, not AddTen's 42: an update does not run the installer to
    // make the value first.
    EXPECT_EQ(SCRIPT_DELAYED_VALUE, Script_DefaultApply(a->ctx, o, d, AddTen, nullptr, nullptr));
}

// ---------------------------------------------------------------------------
// Delayed values

int32_t InstalledCount = 0;

// Puts the real value over the delayed entry and then hands the same value to the reader that
// asked. Without the put, the entry would stay delayed and every read would run the installer
// again. The put passes no attributes, but a live entry keeps its own, so a hidden name stays
// hidden.
int IntInstaller(ScriptContextHandle ctx, int32_t obj, Atom atom, void *, ScriptValue *value)
{
    InstalledCount++;
    EXPECT_EQ(SCRIPT_DELAYED, value->type);
    ScriptValue real = Script_Int(77);
    if (!Script_PutProperty(ctx, obj, atom, &real, 0))
        return 0;
    *value = real;
    return 1;
}

TEST_F(ScriptObjectsTest, DelayedValueIsMadeOnFirstReadAndAFailingOneStaysDelayed)
{
    static ScriptInstaller good[1] = {IntInstaller};
    static ScriptInstaller bad[1] = {FailingInstaller};
    int32_t o = NewPlain();
    Atom g = Name("g"), b = Name("b");
    ScriptValue delayed = Script_Undefined();
    delayed.type = SCRIPT_DELAYED;
    delayed.engine = engine;
    delayed.extra = good;
    ASSERT_EQ(1, Script_PutProperty(ctx, o, g, &delayed, SCRIPT_ATTR_HIDDEN));
    delayed.extra = bad;
    ASSERT_EQ(1, Script_PutProperty(ctx, o, b, &delayed, 0));
    // The counter is shared by the whole program, so it is reset just before the reads that are
    // counted.
    InstalledCount = 0;
    EXPECT_EQ(77, GetInt(o, g));
    EXPECT_EQ(77, GetInt(o, g));
    // Two reads but one call: the second read found the int that the installer had put in the
    // table.
    EXPECT_EQ(1, InstalledCount);
    EXPECT_EQ(std::vector<std::string>{"b"}, ForIn(o));  // the hidden attribute kept
    int found = 0;
    // GetInt gives -1 because the value is not an int, while found is 1: a failed installer leaves
    // the name held, and the reader sees undefined.
    EXPECT_EQ(-1, GetInt(o, b, &found));
    EXPECT_EQ(1, found);
    ScriptValue raw;
    ASSERT_EQ(1, Script_GetProperty(ctx, o, b, &raw));
    EXPECT_EQ(SCRIPT_UNDEFINED, raw.type);
    // Two failed reads have gone by and the entry is still delayed; undefined was given to the
    // readers but not stored.
    EXPECT_EQ(SCRIPT_DELAYED_VALUE, Script_DefaultApply(ctx, o, b, AddTen, nullptr, nullptr));
}

// The table keeps each entry packed: every kind of value a property holds
// comes back whole, read straight from the table and after a write through
// the update path, and two objects' entries on one page do not mix.
TEST_F(ScriptObjectsTest, EveryKindOfPropertyValueComesBackWhole)
{
    static ScriptInstaller record[1] = {IntInstaller};
    int32_t target = NewPlain(), holder = NewPlain();
    ScriptString text = Script_NewString("packed", 6);
    ASSERT_NE(nullptr, text);
    // Builds a number with an explicit type, since NaN, the infinities and negative zero have
    // types of their own beside the plain double.
    auto number = [](int32_t type, double d) {
        ScriptValue v = Script_Undefined();
        v.type = type;
        v.number = d;
        return v;
    };
    ScriptValue delayed = Script_Undefined();
    delayed.type = SCRIPT_DELAYED;
    delayed.engine = engine;
    // The index is filled as well as the record pointer, so that the packing must carry both for a
    // delayed value.
    delayed.index = holder;
    delayed.extra = record;
    // The values are picked to strain the packing: the smallest int, written as a subtraction
    // because its positive part does not fit an int; a double that needs its full precision; and
    // one row with all three attributes set.
    const struct {
        const char *name;
        ScriptValue value;
        uint32_t attributes;
    } cases[] = {
        {"int", Script_Int(-2147483647 - 1), 0},
        {"double", number(SCRIPT_DOUBLE, 0.1 + 0.2), SCRIPT_ATTR_READ_ONLY},
        {"nan", number(SCRIPT_NAN, 0.0), 0},
        {"infinity", number(SCRIPT_NEG_INFINITY, -1.0 / 0.0), SCRIPT_ATTR_HIDDEN},
        {"negative zero", number(SCRIPT_NEG_ZERO, -0.0), 0},
        {"undefined", Script_Undefined(), SCRIPT_ATTR_PERMANENT},
        {"null", Script_Null(), 0},
        {"boolean", Script_Bool(1), SCRIPT_ATTR_READ_ONLY | SCRIPT_ATTR_HIDDEN | SCRIPT_ATTR_PERMANENT},
        {"string", Script_StringValue(text), 0},
        {"object", Script_ObjectValue(engine, holder), 0},
        {"delayed", delayed, SCRIPT_ATTR_HIDDEN},
    };
    struct Read {
        ScriptValue value;
        uint32_t attributes;
    };
    // Copies the entry out through a callback on the table itself. Script_GetProperty would not do
    // here, because reading a delayed value that way runs its installer. The lambda captures
    // nothing so that it can be passed as a plain function pointer, and the result travels through
    // the void pointer.
    auto read = [&](Atom name) {
        Read r = {Script_Undefined(), 0};
        EXPECT_NE(0, Script_LookupEntry(engine, target, name,
                                        [](ScriptPropertyEntry *e, void *a) {
                                            *(Read *)a = Read{e->value, e->attributes};
                                        },
                                        &r));
        return r;
    };
    // Compares just the fields that mean something for the type; for undefined and null that is
    // the type and the attributes alone.
    auto expect_whole = [&](const ScriptValue &want, uint32_t attributes, const Read &got) {
        EXPECT_EQ(want.type, got.value.type);
        EXPECT_EQ(attributes, got.attributes);
        if (want.type == SCRIPT_OBJECT || want.type == SCRIPT_DELAYED) {
            EXPECT_EQ(want.index, got.value.index);
            EXPECT_EQ(engine, got.value.engine);
            EXPECT_EQ(want.extra, got.value.extra);
        } else if (want.type == SCRIPT_INT || want.type == SCRIPT_BOOLEAN) {
            EXPECT_EQ(want.integer, got.value.integer);
        } else if (want.type == SCRIPT_STRING) {
            EXPECT_EQ(want.string, got.value.string);
        } else if (Script_IsNumber(want)) {
            // The bytes are compared because == would accept 0.0 in place of -0.0.
            EXPECT_EQ(0, std::memcmp(&want.number, &got.value.number, sizeof want.number));
        }
    };
    for (const auto &c : cases)
        ASSERT_EQ(1, Script_PutProperty(ctx, target, Name(c.name), &c.value, c.attributes)) << c.name;
    // A second object's entries between: the pages hold both.
    for (const auto &c : cases)
        ASSERT_EQ(1, Script_PutProperty(ctx, holder, Name(c.name), &cases[0].value, 0)) << c.name;
    // The reads start after both objects are filled, so damage done to target by writing the
    // holder's entries would show.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expect_whole(c.value, c.attributes, read(Name(c.name)));
    }
    // The update path writes the view back: each value moves one name on.
    size_t n = sizeof cases / sizeof cases[0];
    for (size_t i = 0; i < n; i++) {
        // The index wraps round: with 11 cases, the last name, at index 10, takes the value of
        // case 0.
        const auto &next = cases[(i + 1) % n];
        struct Swap {
            ScriptValue value;
            ScriptValue old;
        } swap = {next.value, Script_Undefined()};
        ASSERT_NE(0, Script_UpdateEntry(engine, target, Name(cases[i].name),
                                        [](ScriptPropertyEntry *e, void *a) {
                                            Swap *s = (Swap *)a;
                                            // The values are moved as they are, without taking or
                                            // dropping references. Partway through the loop a
                                            // value may sit under two names, but after the full
                                            // round each is again under exactly one, so the counts
                                            // come out right.
                                            s->old = e->value;
                                            e->value = s->value;
                                        },
                                        &swap));
    }
    for (size_t i = 0; i < n; i++) {
        SCOPED_TRACE(cases[i].name);
        // Only the value was replaced, so each name must still show the attributes it was first
        // put with.
        expect_whole(cases[(i + 1) % n].value, cases[i].attributes, read(Name(cases[i].name)));
    }
    // Each value now sits under one more name than it did; the string's
    // references are the table's: the put took one, the swap moved it.
    Script_ReleaseString(text, -1);
    int32_t where = 0;
    // The heap check answers null when it finds nothing wrong. It runs after the raw swaps because
    // a miscounted or badly packed value would leave the heap inconsistent.
    EXPECT_EQ(nullptr, ScriptHeap_Check(engine, SCRIPT_HEAP_BEFORE_PASS, &where));
}

// ---------------------------------------------------------------------------
// The random run

struct ShadowProperty {
    std::string name;
    // False means deleted but still in the table. The row is kept in the list because the table
    // keeps the entry in its place.
    bool live;
    int32_t value;     // ints; odd values are stored as strings of their digits
    uint32_t attributes;
};

TEST_F(ScriptObjectsTest, RandomRunAgreesWithAShadowModelAcrossGrowths)
{
    constexpr int kObjects = 16;
    constexpr int kNames = 200;
    constexpr int kSteps = 4600;
    // A fixed seed and plain remainders, not library distributions, give the same steps on every
    // run, so a failing step can be reached again.
    std::mt19937 random(79);
    std::vector<Atom> pool;
    for (int i = 0; i < kNames; i++)
        pool.push_back(Name("n" + std::to_string(i)));
    std::vector<int32_t> objects;
    std::vector<std::vector<ShadowProperty>> shadow;
    // Both lists grow together: the object at one index is described by the shadow at the same
    // index.
    auto add_object = [&] {
        objects.push_back(NewPlain());
        shadow.emplace_back();
    };
    for (int i = 0; i < kObjects; i++)
        add_object();
    // From here on a raw pointer kept across an allocation goes stale, so table code that holds
    // one too long is caught by the checks after the step.
    HeapDebugMoveAll = 1;
    int32_t growths = 0, last_count = engine->bucket_count;
    for (int step = 0; step < kSteps; step++) {
        int which = (int)(random() % objects.size());
        int32_t obj = objects[(size_t)which];
        // A reference into shadow, valid until that vector changes. The branch that frees an
        // object erases from it and adds to it, and so does not use props or the iterator
        // afterwards.
        auto &props = shadow[(size_t)which];
        // Most steps work on a name the object has not held yet, so
        // the table fills and the hash doubles during the run.
        bool fresh = random() % 4 != 0 && props.size() < (size_t)kNames;
        // The index is the number of names held so far. A random step may have put that name
        // already; then the search below finds its row and the step is a put over an existing
        // entry.
        int name_index = fresh ? (int)props.size() : (int)(random() % kNames);
        Atom atom = pool[(size_t)name_index];
        std::string name = Atom_Text(atom);
        auto it = std::find_if(props.begin(), props.end(),
                               [&](const ShadowProperty &p) { return p.name == name; });
        // A fresh name is always put. Otherwise, of 100 draws, 55 put, 15 delete, 26 read, 3
        // enumerate and 1 frees the object. After the first quarter of the steps that last one
        // enumerates too, so the table can go on filling.
        int op = fresh ? 0 : (int)(random() % 100);
        SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));
        if (op < 55) {
            int32_t n = (int32_t)(random() % 1000);
            uint32_t attributes = (random() % 5 == 0) ? SCRIPT_ATTR_PERMANENT : 0;
            ScriptValue v = Script_Int(n);
            // Odd numbers go in as strings, so the run also exercises values that are reference
            // counted.
            if (n & 1) {
                std::string text = std::to_string(n);
                v = Script_StringValue(Script_NewString(text.data(), (int32_t)text.size()));
            }
            ASSERT_EQ(1, Script_PutProperty(ctx, obj, atom, &v, attributes));
            // The table took its own reference in the put; this gives back the local one.
            Script_ReleaseValue(&v);
            if (it == props.end())
                props.push_back({name, true, n, attributes});
            else {
                // Matches the table's rule: a revived entry takes the new attributes, a live one
                // keeps the old.
                if (!it->live)
                    it->attributes = attributes;
                it->live = true;
                it->value = n;
            }
        } else if (op < 70) {
            int answer = Script_DefaultDelete(ctx, obj, atom);
            // A permanent property is refused only while it is live. A missing or already deleted
            // name answers 1.
            bool refused = it != props.end() && it->live && (it->attributes & SCRIPT_ATTR_PERMANENT);
            ASSERT_EQ(refused ? 0 : 1, answer);
            if (it != props.end() && !refused) {
                it->live = false;
                // Replaces the attributes instead of adding to them: a deleted entry is expected
                // to carry the deleted bit and nothing else.
                it->attributes = SCRIPT_ATTR_DELETED;
            }
        } else if (op < 96) {
            ScriptValue v;
            int found = Script_GetProperty(ctx, obj, atom, &v);
            bool live = it != props.end() && it->live;
            ASSERT_EQ(live ? 1 : 0, found);
            if (live) {
                // Stored numbers run from 0 to 999, so -1 matches none of them if the value has an
                // unexpected type.
                int32_t got = -1;
                if (v.type == SCRIPT_INT)
                    got = v.integer;
                else if (v.type == SCRIPT_STRING)
                    got = std::stoi(std::string(Script_StringBytes(v.string), (size_t)Script_StringLength(v.string)));
                EXPECT_EQ(it->value, got);
            }
            Script_ReleaseValue(&v);
        } else if (op < 99 || step > kSteps / 4) {
            // These objects have no prototype and no hidden names, so the enumeration must give
            // exactly the live names in the order they were first put.
            std::vector<std::string> expected;
            for (const ShadowProperty &p : props)
                if (p.live)
                    expected.push_back(p.name);
            ASSERT_EQ(expected, ForIn(obj));
        } else {
            // Free the object with its entries and start a new one.
            Script_FreeObjectSlot(engine, obj);
            // The same index is erased from both lists so that they stay paired; the replacement
            // object goes to the end of both.
            objects.erase(objects.begin() + which);
            shadow.erase(shadow.begin() + which);
            add_object();
        }
        if (engine->bucket_count != last_count) {
            growths++;
            last_count = engine->bucket_count;
        }
        {
            // Checking after every step ties a fault to the step that caused it, whose number and
            // operation are in the trace.
            auto chains = CheckTable(objects);
            // CheckTable reports with EXPECT and returns normally, so this is what stops the run
            // at the first broken step.
            ASSERT_FALSE(HasFailure());
            // Insertion order, deleted entries in their first place.
            for (size_t i = 0; i < objects.size(); i++) {
                // Equal lengths are asserted first, because the loop below indexes both lists with
                // one counter.
                ASSERT_EQ(shadow[i].size(), chains[i].size());
                for (size_t k = 0; k < chains[i].size(); k++) {
                    ASSERT_EQ(shadow[i][k].name, Atom_Text(chains[i][k].atom));
                    ASSERT_EQ(shadow[i][k].attributes, chains[i][k].attributes);
                }
            }
        }
    }
    HeapDebugMoveAll = 0;
    // Fewer than two growths would mean that the run hardly tested moving entries to a larger
    // bucket array.
    EXPECT_GE(growths, 2);
    EXPECT_GT(engine->entry_count, 2 * SCRIPT_HASH_BUCKETS);
}

// ---------------------------------------------------------------------------
// Freeing objects

TEST_F(ScriptObjectsTest, FreeingAPlainActivationUnhashesItsVariables)
{
    // This object gets the same 40 names as the activation, so freeing one must take out entries
    // by object and name, not by name alone.
    int32_t keep = NewPlain();
    int32_t activation = Script_NewObject(ctx, SCRIPT_GEN_YOUNG);
    ASSERT_NE(0, activation);
    Script_SetClass(engine, activation, &ScriptPlainActivationClass);
    ScriptValue v = Script_Int(3);
    for (int i = 0; i < 40; i++) {
        Atom n = Name("v" + std::to_string(i));
        ASSERT_EQ(1, Script_PutProperty(ctx, activation, n, &v, SCRIPT_ATTR_PERMANENT));
        ASSERT_EQ(1, Script_PutProperty(ctx, keep, n, &v, 0));
        EXPECT_EQ(3, GetInt(activation, n));  // the lookup cache holds some
    }
    Script_FreeObjectSlot(engine, activation);
    // The activation is no longer listed, so of 80 entries exactly the 40 of keep may be left, in
    // the count, the buckets and the lookup cache alike.
    CheckTable({keep});
    ASSERT_FALSE(HasFailure());
    // Entries made after the free reuse the freed slots; the buckets stay sound.
    int32_t other = NewPlain();
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(1, Script_PutProperty(ctx, other, Name("w" + std::to_string(i)), &v, 0));
    CheckTable({keep, other});
}

// A put that cannot add its entry runs one young collection, tries again,
// then enters out of memory having released what it took.
TEST_F(ScriptObjectsTest, PutThatCannotAddCollectsOnceThenEntersOutOfMemory)
{
    int32_t o = NewPlain();
    Atom n = Name("n");
    ScriptValue v = Script_StringValue(Script_NewString("abc", 3));
    ASSERT_NE(nullptr, v.string);
    // Cleared so that the count of 1 below belongs to this put alone.
    engine->collections[0] = 0;
    int answer;
    {
        // The inner block sets how long memory is kept full: the filler goes away at its end,
        // before the checks and the second put.
        HeapFiller filler;  // the entry pool has no page yet and gets none
        answer = Script_PutProperty(ctx, o, n, &v, 0);
    }
    EXPECT_EQ(0, answer);
    EXPECT_EQ(1, engine->collections[0]);
    EXPECT_TRUE(Ctx(ctx)->flags & SCRIPT_CTX_FAULT);
    EXPECT_EQ(SCRIPT_STATE_OUT_OF_MEMORY, Ctx(ctx)->error_state);
    // Adding 0 to the count just reads it. One reference is left, the one v holds, so the failed
    // put kept none.
    EXPECT_EQ(1, Script_ReleaseString(v.string, 0));  // the copy was released
    // The one reference left is the one the fixture's name list holds.
    EXPECT_EQ(1, Atom_AddRef(n, 0));                   // and the name's reference
    EXPECT_EQ(0, engine->entry_count);
    // Nothing has cleared the fault from the context, yet the put succeeds: it depends on memory
    // being available, not on the earlier error.
    EXPECT_EQ(1, Script_PutProperty(ctx, o, n, &v, 0));  // memory back: it goes in
    Script_ReleaseValue(&v);
    ScriptValue got;
    ASSERT_EQ(1, Script_GetProperty(ctx, o, n, &got));
    EXPECT_EQ(std::string("abc"), std::string(Script_StringBytes(got.string), 3));
    Script_ReleaseValue(&got);
}

// ---------------------------------------------------------------------------
// Conversion

TEST_F(ScriptObjectsTest, ToObjectOfEachType)
{
    int32_t o = NewPlain();
    ScriptValue object = Script_ObjectValue(engine, o);
    EXPECT_EQ(o, Script_ToObject(ctx, 0, SCRIPT_GEN_YOUNG, &object));
    // An object converts to itself with a reference added for the caller: one from its creation
    // and one from the conversion make 2.
    EXPECT_EQ(2, Script_RefObject(engine, o, 0));
    struct Row {
        ScriptValue value;
        // The text starts with the type name a script would see, which is why the row for null
        // expects the word object.
        const char *message;
    } rows[] = {
        {Script_Undefined(), "undefined cannot be converted to an object."},
        {Script_Null(), "object cannot be converted to an object."},
        {Script_Int(3), "number cannot be converted to an object."},
        {Script_Bool(1), "boolean cannot be converted to an object."},
    };
    for (Row &r : rows) {
        SCOPED_TRACE(r.message);
        EXPECT_EQ(0, Script_ToObject(ctx, 0, SCRIPT_GEN_YOUNG, &r.value));
        ScriptContext *c = Ctx(ctx);
        ASSERT_TRUE(c->flags & SCRIPT_CTX_EXCEPTION);
        // The exception's error object is left in the context's completion value, and the recorded
        // code and message are looked up from there.
        const RecordedError *e = ErrorOf(c->completion);
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(SCRIPT_TYPE_ERROR, e->code);
        EXPECT_EQ(r.message, e->message);
        // Resets the context for the next row; a flag left set would let that row pass its
        // exception check without raising anything.
        c->flags &= ~SCRIPT_CTX_EXCEPTION;
        c->error_state = SCRIPT_STATE_NORMAL;
    }
}

}  // namespace
