// Tests of the engine instance: set-up and release, object allocation with
// its collection trigger, references, the write barrier, detaching, and the
// millisecond clock over a fake platform clock.
#include <random>
#include <string>
#include <vector>

#include "script_support.h"
#include "support/memory_sweep.h"

namespace {

using ScriptEngineTest = ScriptTest;

TEST(ScriptEngineSetUp, InitInternAndFreeLeaveTheHeapAsBefore)
{
    ASSERT_EQ(1, TestHost_Start());
    // Taken after the host has started, so that the comparison at the end covers the engine's own
    // memory and not the host's.
    int32_t free_pages = HeapMainArena.free_pages;
    auto engine = std::make_unique<ScriptEngine>();
    ASSERT_EQ(1, Script_InternAtoms(engine.get()));
    ASSERT_EQ(1, Script_InitEngine(engine.get()));
    EXPECT_EQ(SCRIPT_INITIAL_COLLECTED, engine->collected_count);
    EXPECT_STREQ("prototype", Atom_Text(engine->atoms[SCRIPT_ATOM_PROTOTYPE]));
    int32_t obj = Script_AllocObject(engine.get(), SCRIPT_GEN_YOUNG);
    ASSERT_NE(0, obj);
    Script_FreeObjectSlot(engine.get(), obj);
    // The engine goes before its atoms, the reverse of the order in which they were set up.
    Script_FreeEngine(engine.get());
    Script_ReleaseAtoms(engine.get());
    EXPECT_EQ(free_pages, HeapMainArena.free_pages);
    EXPECT_TRUE(TestHost_Stop());  // fails the test on any block left
}

TEST(ScriptEngineSetUp, InitWithoutTheTickOrClockServiceAnswersZero)
{
    for (int missing = 0; missing < 2; missing++) {
        SCOPED_TRACE(missing ? "no clock" : "no ticks");
        ASSERT_EQ(1, TestHost_Start());
        // The service table is global. The whole of it is saved here and put back before the host
        // stops, so the second round and later tests find both services.
        HostClock saved = HostClockServices;
        if (missing)
            HostClockServices.utc_now = nullptr;
        else
            HostClockServices.tick_count = nullptr;
        auto engine = std::make_unique<ScriptEngine>();
        // No Script_FreeEngine follows: an initialisation that answers 0 must have given back
        // whatever it took, which the check at the stop confirms.
        EXPECT_EQ(0, Script_InitEngine(engine.get()));
        HostClockServices = saved;
        EXPECT_TRUE(TestHost_Stop());
    }
}

TEST(ScriptEngineSetUp, EngineContextAndStackSurviveEveryAllocationFailure)
{
    ASSERT_EQ(1, TestHost_Start());
    auto engine = std::make_unique<ScriptEngine>();
    // The body reports whether every stage succeeded, and must clean up after itself on each path,
    // whichever allocation was refused.
    MemorySweep([&] {
        *engine = ScriptEngine{};
        if (!Script_InitEngine(engine.get()))
            return false;
        ScriptRealmHandle realm = Script_NewRealm(engine.get(), 0, 0);
        ScriptContextHandle ctx = realm ? Script_NewContext(realm) : nullptr;
        bool stack = ctx && Script_AllocStack(ctx);
        // Released in the reverse order of creation, context, then realm, then engine, and each
        // one just if it was made.
        if (ctx)
            Script_FreeContext(ctx);
        if (realm)
            Script_DropRealm(engine.get(), realm);
        Script_FreeEngine(engine.get());
        return stack;
    });
    EXPECT_TRUE(TestHost_Stop());
}

// Index names come from the engine's table below its bound and are
// interned past it; either way they are the atoms of their decimal text.
// Under every allocation failure a name is either made right or refused,
// and freeing the engine gives back the table and the names it kept.
TEST(ScriptEngineSetUp, IndexNamesAreTheAtomsOfTheirTextUnderEveryAllocationFailure)
{
    ASSERT_EQ(1, TestHost_Start());
    // Covers both sides of the table's bound. 4294967294 is 2^32 - 2, the largest array index, and
    // the second 7 asks again for a name the engine has already made.
    const uint32_t indexes[] = {0, 7, SCRIPT_INDEX_ATOMS_FIRST, SCRIPT_INDEX_ATOMS_MAX - 1, SCRIPT_INDEX_ATOMS_MAX,
                                4294967294u, 7};
    auto engine = std::make_unique<ScriptEngine>();
    MemorySweep([&] {
        *engine = ScriptEngine{};
        if (!Script_InitEngine(engine.get()))
            return false;
        bool all = true;
        for (uint32_t index : indexes) {
            Atom name = Script_IndexAtom(engine.get(), index);
            // One refused name does not end the round: the later ones must still come out right or
            // be refused, and the false result reports that something failed.
            if (!name) {
                all = false;
                continue;
            }
            std::string text = std::to_string(index);
            Atom interned = Atom_Intern(text.data(), (int32_t)text.size(), 0);
            // Equal text means the same atom, so comparing pointers is enough to show that the
            // table holds no private copy.
            EXPECT_EQ(interned, name) << text;
            EXPECT_EQ(text, Atom_Text(name));
            // Two references are given back, one from the interning above and one from
            // Script_IndexAtom. What the table itself keeps is released with the engine.
            Atom_AddRef(interned, -1);
            Atom_AddRef(name, -1);
        }
        Script_FreeEngine(engine.get());
        return all;
    });
    EXPECT_TRUE(TestHost_Stop());
}

// The young collection runs before the allocation once the live count
// exceeds 2 x (count after the last collection + 128).
TEST_F(ScriptEngineTest, AllocationCollectsPastTwiceTheLastCountPlusSlack)
{
    // The limit is 768 = 2 x (256 + 128), so 256 is the count assumed at the start. At 768 live
    // objects the next allocation does not collect yet; at 769 it does.
    struct Case {
        int32_t live;
        int32_t collections;
    } cases[] = {{767, 0}, {768, 0}, {769, 1}, {900, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.live);
        std::vector<int32_t> objects;
        for (int32_t i = 0; i < c.live; i++)
            objects.push_back(Script_AllocObject(engine, SCRIPT_GEN_YOUNG));
        ASSERT_EQ(c.live, engine->live_count);
        // Filling up to 900 passes the limit on the way and may already have collected and moved
        // the count. Resetting both makes the next allocation the one that is measured.
        engine->collected_count = SCRIPT_INITIAL_COLLECTED;
        engine->collections[0] = engine->collections[1] = 0;
        objects.push_back(Script_AllocObject(engine, SCRIPT_GEN_YOUNG));
        EXPECT_NE(0, objects.back());
        EXPECT_EQ(c.collections, engine->collections[0]);
        // Frees the slots by hand so that the next case starts from a live count of 0.
        for (int32_t obj : objects)
            Script_FreeObjectSlot(engine, obj);
        EXPECT_EQ(0, engine->live_count);
    }
}

TEST_F(ScriptEngineTest, NewObjectsHoldTheInitialRecord)
{
    struct Case {
        // The generation and the temporary-wrapper bit share one word on the way in. The record
        // keeps them apart: the bit moves to the flags and the generation is stored without it.
        int32_t word;
        int16_t generation;
        uint8_t flags;
    } cases[] = {
        {SCRIPT_GEN_YOUNG, SCRIPT_GEN_YOUNG, 0},
        {SCRIPT_GEN_OLD, SCRIPT_GEN_OLD, 0},
        {SCRIPT_GEN_YOUNG | SCRIPT_GEN_TEMP_WRAPPER, SCRIPT_GEN_YOUNG, SCRIPT_OBJ_TEMP_WRAPPER},
    };
    for (const Case &c : cases) {
        int32_t obj = Script_AllocObject(engine, c.word);
        ASSERT_NE(0, obj);
        ScriptObject *record = Script_LockObject(engine, obj);
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(SCRIPT_UNDEFINED, record->internal.type);
        // A new object starts with one host reference, which belongs to the caller.
        EXPECT_EQ(1, record->host_refs);
        EXPECT_EQ(c.generation, record->generation);
        EXPECT_EQ(SCRIPT_GEN_NONE, record->youngest_ref);
        EXPECT_EQ(c.flags, record->flags);
        EXPECT_EQ(0, record->prototype);
        EXPECT_EQ(nullptr, record->cls);
        Script_UnlockObject(engine, obj);
    }
}

TEST_F(ScriptEngineTest, ReferenceCountsAndIndexZero)
{
    EXPECT_EQ(-1, Script_RefObject(engine, 0, 1));
    EXPECT_EQ(-1, Script_RefObject(engine, 0, -1));
    int32_t obj = Script_AllocObject(engine, SCRIPT_GEN_YOUNG);
    // From the initial 1 the count goes to 2, and the -2 below brings it to 0. The answer is the
    // count after the change, while index 0 gives -1 because there is no object to count for.
    EXPECT_EQ(2, Script_RefObject(engine, obj, 1));
    EXPECT_EQ(0, Script_RefObject(engine, obj, -2));
}

TEST_F(ScriptEngineTest, WriteBarrierLowersTheHolderAndMarksTheTarget)
{
    int32_t old_holder = Script_AllocObject(engine, SCRIPT_GEN_OLD);
    int32_t young = Script_AllocObject(engine, SCRIPT_GEN_YOUNG);
    int32_t old_target = Script_AllocObject(engine, SCRIPT_GEN_OLD);
    Script_SetPrototype(engine, young, old_target);  // an old target: generation 254
    ScriptValue v = Script_ObjectValue(engine, young);
    // An old object now refers to a young one. A young collection that skips old objects would
    // miss this link, so the holder has to record the youngest generation it refers to.
    Script_SetInternalValue(engine, old_holder, &v);
    // Copies the record while it is locked and unlocks it at once, so the checks below hold no
    // lock.
    auto read = [&](int32_t obj) {
        ScriptObject copy = *Script_LockObject(engine, obj);
        Script_UnlockObject(engine, obj);
        return copy;
    };
    EXPECT_EQ(SCRIPT_GEN_YOUNG, read(old_holder).youngest_ref);
    EXPECT_EQ(SCRIPT_GEN_OLD, read(young).youngest_ref);
    EXPECT_TRUE(read(young).flags & SCRIPT_OBJ_REFERENCED);
    EXPECT_TRUE(read(old_target).flags & SCRIPT_OBJ_REFERENCED);
    // Nothing refers to the old holder. The mark goes to the target of a store, not to the object
    // written to.
    EXPECT_FALSE(read(old_holder).flags & SCRIPT_OBJ_REFERENCED);
}

// A global, because class operations are plain functions and cannot carry state of their own.
int FinalizeCalls;
// Answers 42 for any name, so an undefined read after the detach shows that this function is no
// longer reached.
int ValueGet(ScriptContextHandle, int32_t, Atom, ScriptValue *out)
{
    *out = Script_Int(42);
    return 1;
}
void CountFinalize(ScriptEngine *, int32_t) { FinalizeCalls++; }
int Falsy(ScriptEngine *, int32_t) { return 1; }

TEST_F(ScriptEngineTest, DetachedObjectReadsNothingDropsPutsAndKeepsItsIndex)
{
    ScriptClass host = {};
    host.get = ValueGet;
    host.finalize = CountFinalize;
    host.falsy = Falsy;
    for (int finalize_first = 0; finalize_first < 2; finalize_first++) {
        FinalizeCalls = 0;
        int32_t proto = Script_AllocObject(engine, SCRIPT_GEN_YOUNG);
        int32_t obj = Script_AllocObject(engine, SCRIPT_GEN_YOUNG);
        Script_SetClass(engine, obj, &host);
        Script_SetPrototype(engine, obj, proto);
        EXPECT_EQ(1, Script_IsFalsyObject(engine, obj));
        // finalize_first decides whether the old class's finalize runs before the inert class
        // takes its place. Both ways are tried, and the flag doubles as the expected number of
        // calls.
        Script_DetachObject(engine, obj, finalize_first);
        EXPECT_EQ(finalize_first, FinalizeCalls);
        const ScriptClass *cls = Script_ObjectClass(engine, obj);
        ASSERT_EQ(&ScriptInertClass, cls);
        // Starts as a 7 so that the check below proves the read stored undefined and did not
        // merely leave the value alone.
        ScriptValue out = Script_Int(7);
        EXPECT_EQ(0, cls->get(nullptr, obj, engine->atoms[SCRIPT_ATOM_LENGTH], &out));
        EXPECT_EQ(SCRIPT_UNDEFINED, out.type);
        ScriptValue put = Script_Int(1);
        // A put reports success although nothing is kept, so a script writing to a detached object
        // goes on without an error; the read after it still finds nothing.
        EXPECT_EQ(1, cls->put(nullptr, obj, engine->atoms[SCRIPT_ATOM_LENGTH], &put, 0));
        EXPECT_EQ(0, cls->get(nullptr, obj, engine->atoms[SCRIPT_ATOM_LENGTH], &out));
        EXPECT_EQ(0, cls->has_own(nullptr, obj, engine->atoms[SCRIPT_ATOM_LENGTH], 0));
        EXPECT_EQ(1, cls->remove(nullptr, obj, engine->atoms[SCRIPT_ATOM_LENGTH]));
        uint32_t attributes = 0;
        EXPECT_EQ(SCRIPT_NOT_HELD, cls->attributes(nullptr, obj, engine->atoms[SCRIPT_ATOM_LENGTH], &attributes));
        EXPECT_EQ(SCRIPT_NOT_HELD, cls->default_value(nullptr, obj, SCRIPT_HINT_STRING, 0));
        EXPECT_EQ(0, Script_IsFalsyObject(engine, obj));
        ScriptObject *record = Script_LockObject(engine, obj);
        ASSERT_NE(nullptr, record);  // the index still names the object
        EXPECT_EQ(0, record->prototype);
        Script_UnlockObject(engine, obj);
        // The 2 shows that the detach left the first host reference in place.
        EXPECT_EQ(2, Script_RefObject(engine, obj, 1));
        Script_DestroyObject(engine, obj);  // the inert class's finalize does nothing
        EXPECT_EQ(finalize_first, FinalizeCalls);
    }
}

// ---------------------------------------------------------------------------
// The millisecond clock over a fake platform clock

struct FakePlatform {
    int64_t ms = 0;        // the host's UTC reading, in milliseconds
    int64_t step = 0;      // added after each read
    int64_t reads = 0;
};
FakePlatform Platform;

// Answers the present reading and then moves on by `step`, so the first read after a test sets
// `ms` gets exactly that value. 0 reports success.
int FakeUtcNow(void *, int64_t *out)
{
    *out = Platform.ms;
    Platform.ms += Platform.step;
    Platform.reads++;
    return 0;
}

// Fixture for the clock alone: the platform time comes from FakePlatform and the ticks from the
// test host, so each reading can be worked out in advance.
class ScriptClockTest : public EngineTest {
protected:
    HostClock saved{};
    ScriptClock clock{};
    void SetUp() override
    {
        EngineTest::SetUp();
        // Saved after the base fixture has set up and restored before it tears down, so the base
        // finds the table as it left it.
        saved = HostClockServices;
        HostClockServices.utc_now = FakeUtcNow;
        Platform = FakePlatform();
        clock = ScriptClock{};
        clock.flags = SCRIPT_CLOCK_MS;
    }
    void TearDown() override
    {
        HostClockServices = saved;
        EngineTest::TearDown();
    }
    // Days and milliseconds joined into one number. The cast comes before the multiplication
    // because the product, around 1.7 x 10^12 for these dates, does not fit in 32 bits.
    static int64_t Ms(const DateTime &t) { return (int64_t)t.days * DATE_MS_PER_DAY + t.ms; }
    // Seeds at the second boundary after `start` with the ticks at `ticks`.
    void Seed(int64_t start, uint32_t ticks)
    {
        Platform.ms = start;
        // The seed waits for the second to change, so the platform must move while it reads.
        // Afterwards the step goes back to 0 and the test alone sets the time.
        Platform.step = 100;
        TestHost_SetTickCount(ticks);
        ASSERT_EQ(1, Script_SeedClock(&clock));
        Platform.step = 0;
    }
};

constexpr int64_t T0 = 1700000000000;  // a whole second

TEST_F(ScriptClockTest, OffGivesThePlatformTimeExactly)
{
    clock.flags = 0;
    Platform.ms = T0 + 456;
    DateTime now;
    ASSERT_EQ(1, Script_CurrentTime(&clock, &now));
    EXPECT_EQ(T0 + 456, Ms(now));
}

TEST_F(ScriptClockTest, SeedWaitsForTheSecondToChange)
{
    Platform.ms = T0 + 450;
    Platform.step = 100;  // each read moves the platform on by 100 ms
    // The ticks stand still during the wait, so the offset recorded with the seed can be checked
    // exactly.
    TestHost_SetTickCount(5000);
    ASSERT_EQ(1, Script_SeedClock(&clock));
    EXPECT_EQ(T0 + 1000, Ms(clock.seed));  // the new second, truncated
    EXPECT_TRUE(clock.flags & SCRIPT_CLOCK_SEEDED);
    EXPECT_EQ(5000u, clock.tick_offset);
    EXPECT_GE(Platform.reads, 6);  // 450, 550, ... 1050
    // A clock that never moves ends the wait with 0.
    ScriptClock still{};
    Platform.step = 0;
    // The platform is frozen, so the ticks have to advance with each read; they are what lets the
    // wait run out.
    TestHost_SetTickStep(50);
    EXPECT_EQ(0, Script_SeedClock(&still));
    TestHost_SetTickStep(0);
}

TEST_F(ScriptClockTest, FirstReadingSeedsAndAnswersTheSeed)
{
    Platform.ms = T0 + 300;
    Platform.step = 400;
    DateTime now;
    ASSERT_EQ(1, Script_CurrentTime(&clock, &now));
    // The platform reads 300, 700 and then 1100, where the second has changed. The answer is the
    // seed cut to the whole second, not the reading of 1100.
    EXPECT_EQ(T0 + 1000, Ms(now));
}

TEST_F(ScriptClockTest, TheThreeBranches)
{
    // The clock adds the elapsed ticks to the seed and compares seconds with the platform. In the
    // first case 1000 + 250 = 1250 lies in the same second as 1700, so 1250 is the answer; in the
    // second 1000 + 2999 = 3999 agrees with 3010.
    struct Case {
        const char *name;
        int64_t platform;   // platform reading after the seed at T0 + 1000
        uint32_t elapsed;   // ticks since the seed
        int64_t expected;   // the reading answered
        // In the third case the ticks give 1000 + 1300 = 2300 while the platform is still at 1900,
        // one second behind. The answer is held at 1999 and the offset moves by 2300 - 1999 = 301,
        // so later readings go on from there.
        uint32_t offset_moved;
    } cases[] = {
        {"difference 0", T0 + 1000 + 700, 250, T0 + 1000 + 250, 0},
        {"difference 0, a later second", T0 + 3000 + 10, 2999, T0 + 3000 + 999, 0},
        {"difference -1", T0 + 1000 + 900, 1300, T0 + 1000 + 999, 301},
        {"other: reseeded", T0 + 6000 + 100, 1200, T0 + 7000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clock = ScriptClock{};
        clock.flags = SCRIPT_CLOCK_MS;
        Seed(T0 + 950, 10000);
        ASSERT_EQ(T0 + 1000, Ms(clock.seed));
        Platform.ms = c.platform;
        // In the last case the ticks give 2200 against a platform at 6100, too far apart to mend.
        // The new seed follows the platform through 6500 and 6900 to 7300 and is cut to 7000.
        Platform.step = 400;  // a reseed finds the next second
        TestHost_SetTickCount(10000 + c.elapsed);
        DateTime now;
        ASSERT_EQ(1, Script_CurrentTime(&clock, &now));
        EXPECT_EQ(c.expected, Ms(now));
        // A reseed takes its offset from the ticks of that moment, so the sum checked here does
        // not apply to it.
        if (std::string(c.name) != "other: reseeded")
            EXPECT_EQ(10000u + c.offset_moved, clock.tick_offset);
    }
}

TEST_F(ScriptClockTest, TicksAcrossTheWrap)
{
    Seed(T0 + 950, 0xFFFFFF00u);
    // The platform stays in the seed's second, so the answer rests on the tick difference alone.
    // It has to be taken in unsigned 32-bit arithmetic: 0x100 - 0xFFFFFF00 gives 0x200, that is
    // 512.
    Platform.ms = T0 + 1000 + 600;
    TestHost_SetTickCount(0x00000100u);  // 512 ticks later, across 2^32
    DateTime now;
    ASSERT_EQ(1, Script_CurrentTime(&clock, &now));
    EXPECT_EQ(T0 + 1000 + 512, Ms(now));
}

// The platform clock and the ticks follow one true time (each platform
// read moves it on by 1 ms, each tick read sees it), the platform reading
// trailing by a few milliseconds; no reading may run backwards, also where
// the platform's second turns and when the clock reseeds.
int64_t TrueMs;
uint32_t TickBase;
int JitterMs;
int TrueUtcNow(void *, int64_t *out)
{
    // Moving the true time on with each read also lets the seed's wait for a new second come to an
    // end.
    TrueMs++;
    *out = TrueMs - JitterMs;
    return 0;
}
// The sum is cut to 32 bits, as a real tick counter would be.
uint32_t TrueTicks(void *) { return (uint32_t)(TrueMs + TickBase); }

TEST_F(ScriptClockTest, NoReadingRunsBackwardsAcrossASecond)
{
    // A fixed seed makes each run the same, so a failing step number can be reproduced.
    std::mt19937 random(78);
    HostClockServices.utc_now = TrueUtcNow;
    HostClockServices.tick_count = TrueTicks;
    TrueMs = T0 + 123;
    TickBase = 0xFFFF0000u;  // the ticks wrap on the way
    JitterMs = 0;
    int64_t last = 0;
    // A step adds 0 to 36 ms, 18 on average, so the loop covers about six minutes of fake time and
    // crosses several hundred second boundaries.
    for (int i = 0; i < 20000; i++) {
        TrueMs += random() % 37;
        // A lag of 0 to 3 ms that changes with each step can make the platform reading itself go
        // back by up to 2 ms, which the clock has to absorb.
        JitterMs = (int)(random() % 4);
        DateTime now;
        ASSERT_EQ(1, Script_CurrentTime(&clock, &now));
        ASSERT_GE(Ms(now), last) << "at step " << i;
        // Not running backwards is not enough, since a clock that races ahead would pass too. This
        // keeps the reading within a second of the true time.
        ASSERT_LE(Ms(now), TrueMs + 1000) << "at step " << i;
        last = Ms(now);
    }
}

}  // namespace
