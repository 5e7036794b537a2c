// Randomized differential test of the handle heap against a shadow model.
//
// Thousands of operations (movable alloc, free, resize, lock, unlock, fixed
// alloc, realloc and free, compaction, migration, trim, purges) run on a
// small main arena with growth and a budget, so that arenas come and go.
// Every block is filled with a pattern derived from its id; the model knows
// each block's size and locks, and checks after every step that contents
// survived every move, locked blocks stayed put, the heap is consistent and
// the budget held. The seed is printed with any failure.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/test_host.h"

namespace {

struct Block {
    uint32_t id;        // pattern seed
    HeapHandle handle;  // movable block, or null for a fixed block
    char *fixed;        // fixed block
    int64_t size;       // bytes that hold the pattern
    int locks;          // locks taken by the test (movable blocks)
    void *locked_at;    // address while locked
    bool purgeable;     // the purge handler may free it
    bool dead;          // freed (by a purge during a step); swept after the step
};

// Block id's byte i is pattern[(start(id) + i) mod 65536]; the table is
// doubled so that any 65536-byte stretch is contiguous.
struct Pattern {
    unsigned char bytes[2 * 65536];
    Pattern()
    {
        std::mt19937 fill(12345);
        for (int i = 0; i < 65536; i++)
            bytes[i] = bytes[i + 65536] = (unsigned char)fill();
    }
    static int64_t Start(uint32_t id) { return (id * 7919u) & 0xffff; }
};
const Pattern pattern;

struct Model {
    std::mt19937 rng;
    std::vector<Block> blocks;
    uint32_t next_id = 1;
    int64_t live_bytes = 0;
    int purge_calls = 0;

    explicit Model(uint32_t seed) : rng(seed) {}
    int64_t Uniform(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); }

    static char *Data(const Block &b) { return b.handle ? (char *)b.handle->block : b.fixed; }

    void FillFrom(Block &b, int64_t from)
    {
        char *p = Data(b);
        for (int64_t i = from; i < b.size;) {
            int64_t at = (Pattern::Start(b.id) + i) & 0xffff, n = std::min<int64_t>(b.size - i, 65536);
            std::memcpy(p + i, pattern.bytes + at, (size_t)n);
            i += n;
        }
    }

    ::testing::AssertionResult Verify(const Block &b)
    {
        const char *p = Data(b);
        for (int64_t i = 0; i < b.size;) {
            int64_t at = (Pattern::Start(b.id) + i) & 0xffff, n = std::min<int64_t>(b.size - i, 65536);
            if (std::memcmp(p + i, pattern.bytes + at, (size_t)n) != 0)
                return ::testing::AssertionFailure() << "block " << b.id << " differs in bytes " << i << " to " << i + n
                                                     << " of " << b.size;
            i += n;
        }
        if (b.handle && b.locks > 0 && b.handle->block != b.locked_at)
            return ::testing::AssertionFailure() << "locked block " << b.id << " moved";
        if (b.handle && Heap_HandleSize(b.handle) < b.size)
            return ::testing::AssertionFailure() << "block " << b.id << " shrank";
        return ::testing::AssertionSuccess();
    }

    int64_t RandomSize()
    {
        int64_t kind = Uniform(0, 99);
        if (kind < 60)
            return Uniform(0, 2044);
        if (kind < 92)
            return Uniform(2045, 5 * 4096);
        return Uniform(5 * 4096, 40 * 4096);
    }

    // Frees the block; the entry stays (dead) until Sweep, so that a purge
    // during a step leaves the step's references valid.
    void Release(Block &b)
    {
        if (b.handle) {
            for (; b.locks > 0; b.locks--)
                Heap_Unlock(b.handle);
            Heap_FreeHandleAndBlock(b.handle);
        } else {
            Heap_Free(b.fixed);
        }
        live_bytes -= b.size;
        b.dead = true;
    }

    void Sweep()
    {
        blocks.erase(std::remove_if(blocks.begin(), blocks.end(), [](const Block &b) { return b.dead; }), blocks.end());
    }
};

Model *active_model;

// Frees one purgeable block; reports success only when it freed one. Like
// a real cache it uses the heap meanwhile (a scratch block).
int PurgeOne(void *, size_t)
{
    Model *m = active_model;
    m->purge_calls++;
    Heap_FreeHandleAndBlock(Heap_AllocHandle((int64_t)m->Uniform(0, 3000), 1));
    for (Block &b : m->blocks)
        if (b.purgeable && !b.dead && b.locks == 0) {
            m->Release(b);
            return 1;
        }
    return 0;
}

struct RandomCase {
    uint32_t seed;
    int debug_move;  // HeapDebugMoveAll
};
void PrintTo(const RandomCase &c, std::ostream *os) { *os << "seed " << c.seed << (c.debug_move ? " move-all" : ""); }

class HeapRandomTest : public EngineTest, public ::testing::WithParamInterface<RandomCase> {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.main_block = 1 << 20;
        o.budget = 4 << 20;
        o.min_growth = 96 * 1024;
        o.growth_enabled = 1;
        return o;
    }
};

TEST_P(HeapRandomTest, MatchesTheShadowModel)
{
    const RandomCase param = GetParam();
    Model model(param.seed);
    active_model = &model;
    HeapDebugMoveAll = param.debug_move;
    Heap_AddPurgeHandler(PurgeOne, nullptr);
    const int steps = 5000;
    const int64_t live_limit = 3 << 20;  // keeps the model near the budget
    int arenas_seen = 1, failures = 0;

    for (int step = 0; step < steps; step++) {
        SCOPED_TRACE(::testing::Message() << "seed " << param.seed << " debug " << param.debug_move << " step " << step);
        int64_t op = model.Uniform(0, 99);
        size_t n = model.blocks.size();
        size_t pick = n ? (size_t)model.Uniform(0, (int64_t)n - 1) : 0;
        Block *touched = nullptr;
        model.blocks.reserve(model.blocks.size() + 1);  // no reallocation inside a step

        if (op < 30 && model.live_bytes < live_limit) {  // movable alloc
            int64_t size = model.RandomSize();
            int zero = (int)model.Uniform(0, 1);
            HeapHandle h = Heap_AllocHandle(size, zero);
            if (!h) {
                failures++;
            } else {
                Block b{model.next_id++, h, nullptr, size, 0, nullptr, model.Uniform(0, 3) == 0, false};
                for (int64_t i = 0; zero && i < Heap_HandleSize(h); i++) {
                    ASSERT_EQ(0, ((unsigned char *)h->block)[i]) << "zero fill";
                }
                model.FillFrom(b, 0);
                model.blocks.push_back(b);
                model.live_bytes += size;
                touched = &model.blocks.back();
            }
        } else if (op < 38 && model.live_bytes < live_limit) {  // fixed alloc
            int64_t size = model.RandomSize() / 2;
            char *p = (char *)Heap_Alloc(size);
            if (!p) {
                failures++;
            } else {
                model.blocks.push_back(Block{model.next_id++, nullptr, p, size, 0, nullptr, false, false});
                model.FillFrom(model.blocks.back(), 0);
                model.live_bytes += size;
                touched = &model.blocks.back();
            }
        } else if (op < 58 && n) {  // free
            model.Release(model.blocks[pick]);
        } else if (op < 72 && n) {  // resize / realloc
            Block &b = model.blocks[pick];
            int64_t size = model.Uniform(0, 3) == 0 ? model.RandomSize() : std::max<int64_t>(0, b.size + model.Uniform(-3000, 3000));
            if (size > b.size && model.live_bytes + size - b.size > live_limit)
                size = b.size / 2;
            bool purgeable = b.purgeable;
            b.purgeable = false;  // not purged under its own resize
            if (b.handle) {
                void *before = b.handle->block;
                HeapArena *arena_before = b.handle->arena;
                if (Heap_ResizeHandle(b.handle, size)) {
                    int64_t keep = std::min(b.size, size);
                    model.live_bytes += size - b.size;
                    b.size = size;
                    ASSERT_TRUE(model.Verify(Block{b.id, b.handle, nullptr, keep, b.locks, b.locked_at, false, false}));
                    model.FillFrom(b, keep);
                } else {
                    failures++;
                    ASSERT_EQ(before, b.handle->block) << "failed resize moved the block";
                    ASSERT_EQ(arena_before, b.handle->arena);
                }
            } else {
                char *p = (char *)Heap_Realloc(b.fixed, size);
                if (p) {
                    int64_t keep = std::min(b.size, size);
                    b.fixed = p;
                    model.live_bytes += size - b.size;
                    b.size = size;
                    ASSERT_TRUE(model.Verify(Block{b.id, nullptr, p, keep, 0, nullptr, false, false}));
                    model.FillFrom(b, keep);
                } else {
                    failures++;
                }
            }
            b.purgeable = purgeable;
            touched = &b;
        } else if (op < 82 && n) {  // lock
            Block &b = model.blocks[pick];
            if (b.handle && b.locks < 3) {
                b.locked_at = Heap_Lock(b.handle);
                b.locks++;
            }
        } else if (op < 92 && n) {  // unlock
            Block &b = model.blocks[pick];
            if (b.handle && b.locks > 0) {
                Heap_Unlock(b.handle);
                b.locks--;
            }
        } else if (op < 95) {  // idle compaction as the host does it
            HeapCompactionHold = 0;
            Heap_Compact();
            Heap_Trim();
            HeapCompactionHold = (int)model.Uniform(0, 1);
        } else if (op < 97) {
            Heap_MigrateToMain();
            Heap_Trim();
        } else if (op < 98) {
            (void)Heap_CallPurgeHandlers(0);
        } else {
            Heap_Trim();
        }

        if (touched && !touched->dead) {
            ASSERT_TRUE(model.Verify(*touched));
        }
        model.Sweep();
        const char *why = "";
        ASSERT_TRUE(Heap_Check(&why)) << why;
        ASSERT_LE(HeapBytesInUse, Options().budget);
        int arenas = 1;
        for (HeapArena *a = HeapMainArena.next; a != &HeapMainArena; a = a->next)
            arenas++;
        arenas_seen = std::max(arenas_seen, arenas);
        for (size_t i = 0; step % 5 == 0 && i < model.blocks.size(); i++) {
            ASSERT_TRUE(model.Verify(model.blocks[i]));
        }
    }
    for (const Block &b : model.blocks)
        ASSERT_TRUE(model.Verify(b));
    EXPECT_GT(arenas_seen, 1) << "growth never happened";
    EXPECT_GT(failures, 0) << "the budget was never reached";
    EXPECT_GT(model.purge_calls, 0);
    for (Block &b : model.blocks)
        model.Release(b);
    model.Sweep();
    HeapCompactionHold = 0;
    Heap_Compact();
    Heap_Trim();
    EXPECT_EQ(0, TestHost_HostBlocksHeld());
    EXPECT_EQ(HeapMainArena.total_pages - 10, HeapMainArena.free_pages);
    Heap_RemovePurgeHandler(PurgeOne, nullptr);
    active_model = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Seeds, HeapRandomTest,
                         ::testing::Values(RandomCase{1, 1}, RandomCase{2, 1}, RandomCase{3, 0}, RandomCase{4, 0},
                                           RandomCase{20240601, 1}),
                         [](const ::testing::TestParamInfo<RandomCase> &info) {
                             return "seed" + std::to_string(info.param.seed) + (info.param.debug_move ? "_move_all" : "");
                         });

}  // namespace
