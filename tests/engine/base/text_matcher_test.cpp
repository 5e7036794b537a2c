// Tests of the text matcher: overlaps settled by priority, text in pieces,
// time budgets, detector errors, waiting for text, and out of memory. The
// detectors are small word finders; the run loop below drives the matcher
// through its token-table slots as the markup scanner's run loop does.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/base/handle_heap.h"
#include "engine/base/text_matcher.h"
#include "support/test_host.h"

namespace {

// ---- A word detector

// Its table names the word; a test may make each step advance the fake
// clock or give a fixed result.
struct WordTable {
    ScannerTokenTable base;
    const char *word;
    uint32_t ticks_per_step;   // added to the fake clock by every step
    int32_t forced_result;     // returned by every step when not 0
};

struct WordInstance {
    const WordTable *table;    // the instance's first word: its table
    ScannerToken token;
};

int g_frees = 0;               // free slots called
uint32_t g_ticks = 0;          // the fake clock

ScannerToken *WordCurrent(void *instance) { return &((WordInstance *)instance)->token; }

void WordNewData(void *instance, int32_t charset, int32_t) {
    ((WordInstance *)instance)->token = ScannerToken{0, charset, nullptr, 0};
}

void WordFree(void *) { g_frees++; }

// Finds the word from the window position on; without it, skips what
// cannot hold its start (all of it when the text is final).
int32_t WordStep(void *instance, MarkupScannerDriver *driver) {
    WordInstance *wi = (WordInstance *)instance;
    TextWindow *w = Scanner_Window(driver);
    if (wi->table->ticks_per_step) {
        g_ticks += wi->table->ticks_per_step;
        TestHost_SetTickCount(g_ticks);
    }
    if (wi->table->forced_result) return wi->table->forced_result;
    int32_t n = (int32_t)strlen(wi->table->word);
    for (int32_t i = w->position; i + n <= w->end; i++) {
        if (memcmp(w->text + i, wi->table->word, (size_t)n) == 0) {
            wi->token.text = w->text + i;
            wi->token.length = n;
            return SCANNER_TOKEN;
        }
    }
    int32_t to = driver->final ? w->end : w->end - (n - 1);
    if (to <= w->position) return SCANNER_NEED_TEXT;
    wi->token.text = w->text + w->position;
    wi->token.length = to - w->position;
    return SCANNER_SKIP;
}

WordTable Word(const char *word, uint32_t ticks = 0, int32_t forced = 0) {
    return WordTable{{(int32_t)sizeof(WordInstance), WordCurrent, WordStep, WordNewData, nullptr, WordFree},
                     word, ticks, forced};
}

// ---- The matcher's class and a run loop

struct Token {
    int32_t kind;
    std::string text;
};

struct Detector {
    int32_t id;
    const WordTable *table;
    int32_t priority;
};

class TextMatcherTest : public MovingHeapTest {
protected:
    void SetUp() override {
        MovingHeapTest::SetUp();
        g_frees = 0;
        g_ticks = 0;
        TestHost_SetTickCount(0);
    }
    // Tests stop their matchers themselves (the detector tables are theirs).
    void TearDown() override {
        EXPECT_EQ(nullptr, matcher_);
        MatcherList_Free(&cls_);
        for (TextMatcherClass &cls : earlier_)
            MatcherList_Free(&cls);
        MovingHeapTest::TearDown();
    }

    // Fills the class and starts a matcher of it through Scanner_AttachTable.
    int Start(const std::vector<Detector> &detectors, int32_t per_pass = 5, int32_t growth = 500) {
        earlier_.push_back(cls_);   // the list of an earlier start, freed at the end
        cls_ = TextMatcherClass{};
        cls_.table = ScannerTokenTable{(int32_t)sizeof(TextMatcher), TextMatcher_OutputRecord,
                                       TextMatcher_Step, TextMatcher_ResetOutput, TextMatcher_Start,
                                       TextMatcher_Stop};
        cls_.plain_kind = 0;
        cls_.matches_per_pass = per_pass;
        cls_.window_growth = growth;
        EXPECT_EQ(1, ListPool_Init(&cls_.registrations, 8, (int32_t)sizeof(MatcherRegistration)));
        for (const Detector &d : detectors) {
            MatcherRegistration r = {d.id, &d.table->base, d.priority, 0};
            EXPECT_NE(0, ListPool_AddBefore(&cls_.registrations, 0, &r));
        }
        matcher_ = Heap_Alloc(cls_.table.instance_size);
        memset(matcher_, 0, (size_t)cls_.table.instance_size);
        if (Scanner_AttachTable(matcher_, &cls_.table)) return 1;
        Heap_Free(matcher_);
        matcher_ = nullptr;
        return 0;
    }

    void Stop() {
        cls_.table.free(matcher_);
        Heap_Free(matcher_);
        matcher_ = nullptr;
    }

    TextMatcher *matcher() { return (TextMatcher *)matcher_; }

    // Delivers text in pieces that end at the cuts (the last one final),
    // stepping as the run loop does: new data, scan step, current token;
    // the window position moves to the end of each token. Returns the
    // tokens; *budgets counts results of 5, *waits results of 1.
    std::vector<Token> Run(const std::string &text, const std::vector<size_t> &cuts = {},
                           int *budgets = nullptr, int *waits = nullptr) {
        std::vector<Token> tokens;
        std::string buffer;
        MarkupScannerDriver driver;
        Scanner_Init(&driver, "", 0, CHARSET_UTF8, 0);
        TextWindow *w = Scanner_Window(&driver);
        size_t start = 0;
        for (size_t i = 0; i <= cuts.size(); i++) {
            size_t end = i < cuts.size() ? cuts[i] : text.size();
            buffer += text.substr(start, end - start);
            start = end;
            *w = TextWindow{buffer.data(), (int32_t)buffer.size(), w->position, (int32_t)buffer.size()};
            driver.final = i == cuts.size();
            for (int guard = 0; w->position < w->end; guard++) {
                if (guard > 100000) {
                    ADD_FAILURE() << "the matcher does not finish";
                    return tokens;
                }
                cls_.table.new_data(matcher_, driver.charset, w->end);
                int32_t r = cls_.table.scan_step(matcher_, &driver);
                ScannerToken *t = cls_.table.current_token(matcher_);
                if (r == SCANNER_TOKEN) {
                    EXPECT_EQ(w->text + w->position, t->text) << "tokens follow each other";
                    tokens.push_back(Token{t->kind, std::string(t->text, (size_t)t->length)});
                    w->position = (int32_t)(t->text + t->length - w->text);
                } else if (r == SCANNER_BUDGET) {
                    if (budgets) (*budgets)++;
                } else if (r == SCANNER_NEED_TEXT) {
                    if (waits) (*waits)++;
                    break;
                } else {
                    ADD_FAILURE() << "step result " << r;
                    return tokens;
                }
            }
        }
        EXPECT_EQ(w->end, w->position) << "final text left over";
        return tokens;
    }

    TextMatcherClass cls_ = {};
    std::vector<TextMatcherClass> earlier_;
    void *matcher_ = nullptr;
};

std::string Describe(const std::vector<Token> &tokens) {
    std::string s;
    for (auto &t : tokens) s += std::to_string(t.kind) + ":" + t.text + "|";
    return s;
}

// ---- Cases

TEST_F(TextMatcherTest, RangeRelation) {
    struct Case {
        TextRange a, b;
        int32_t relation;
    } cases[] = {
        {{0, 2}, {2, 2}, 0}, {{0, 3}, {2, 2}, 1}, {{0, 5}, {2, 2}, 2}, {{0, 4}, {2, 2}, 2},
        {{2, 2}, {2, 2}, 3}, {{2, 3}, {2, 2}, 2}, {{2, 1}, {2, 2}, 4}, {{3, 1}, {2, 2}, 4},
        {{3, 2}, {2, 2}, 5}, {{4, 2}, {2, 2}, 6},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.relation, Range_Relation(&c.a, &c.b)) << c.a.offset << "+" << c.a.length << " "
                                                          << c.b.offset << "+" << c.b.length;
}

TEST_F(TextMatcherTest, NoDetectorsGiveTheRestOfTheWindowAsOnePlainToken) {
    ASSERT_EQ(1, Start({}));
    MarkupScannerDriver driver;
    Scanner_Init(&driver, "hello world", 11, CHARSET_UTF8, 0);
    driver.inline_window.position = 6;
    EXPECT_EQ(SCANNER_TOKEN, TextMatcher_Step(matcher_, &driver));
    ScannerToken *t = TextMatcher_OutputRecord(matcher_);
    EXPECT_EQ(0, t->kind);
    EXPECT_EQ("world", std::string(t->text, (size_t)t->length));
    Scanner_Init(&driver, nullptr, 0, CHARSET_UTF8, 1);
    EXPECT_EQ(SCANNER_TOKEN, TextMatcher_Step(matcher_, &driver));
    EXPECT_EQ(nullptr, t->text);
    EXPECT_EQ(0, t->length);
    Stop();
}

// Overlapping matches: the higher priority wins; with equal priorities the
// match settled first (the earlier detector's, at the same offset) stays.
TEST_F(TextMatcherTest, PriorityDecidesOverlaps) {
    WordTable foo = Word("foo"), foobar = Word("foobar"), abcd = Word("abcd"), cdef = Word("cdef"),
              bc = Word("bc"), bar = Word("bar"), zzz = Word("zzz");
    struct Case {
        const char *text;
        std::vector<Detector> detectors;
        const char *tokens;
    } cases[] = {
        {"a foobar b", {{1, &foo, 1}, {2, &foobar, 2}}, "0:a |2:foobar|0: b|"},
        {"a foobar b", {{1, &foo, 2}, {2, &foobar, 1}}, "0:a |1:foo|0:bar b|"},
        {"a foobar b", {{1, &foo, 1}, {2, &foobar, 1}}, "0:a |1:foo|0:bar b|"},
        {"a foobar b", {{2, &foobar, 1}, {1, &foo, 1}}, "0:a |2:foobar|0: b|"},
        {"x foo x", {{1, &foo, 1}, {2, &foo, 2}}, "0:x |2:foo|0: x|"},
        {"x foo x", {{1, &foo, 1}, {2, &foo, 1}}, "0:x |1:foo|0: x|"},
        {"xabcdefx", {{1, &abcd, 1}, {2, &cdef, 2}}, "0:x|0:ab|2:cdef|0:x|"},
        {"xabcdefx", {{1, &abcd, 2}, {2, &cdef, 1}}, "0:x|1:abcd|0:efx|"},
        {"xabcdex", {{1, &abcd, 1}, {2, &bc, 2}}, "0:x|0:a|2:bc|0:dex|"},
        {"xabcdex", {{1, &abcd, 2}, {2, &bc, 1}}, "0:x|1:abcd|0:ex|"},
        {"foo bar foo", {{1, &foo, 1}, {2, &bar, 1}}, "1:foo|0: |2:bar|0: |1:foo|"},
        {"hello world", {{1, &zzz, 1}}, "0:hello world|"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(1, Start(c.detectors));
        EXPECT_EQ(c.tokens, Describe(Run(c.text))) << c.text;
        Stop();
        MatcherList_Free(&cls_);
    }
}

TEST_F(TextMatcherTest, RegisteringAnIdTwiceKeepsTheSecond) {
    WordTable foo = Word("foo"), bar = Word("bar");
    ASSERT_EQ(1, Start({{7, &foo, 1}, {7, &bar, 3}}));
    EXPECT_EQ(1, g_frees);                       // the first instance went
    int32_t record = TextMatcher_FindDetector(matcher(), 7);
    ASSERT_NE(0, record);
    EXPECT_EQ(0, TextMatcher_FindDetector(matcher(), 8));
    EXPECT_EQ("0:foo |7:bar|", Describe(Run("foo bar")));
    Stop();
    EXPECT_EQ(2, g_frees);
}

// Text delivered in pieces, cut anywhere, gives the tokens of the whole;
// narrow windows and one match a pass make many passes.
TEST_F(TextMatcherTest, PiecesGiveTheTokensOfTheWhole) {
    WordTable foo = Word("foo"), foobar = Word("foobar"), ob = Word("ob"), barb = Word("barb");
    std::vector<Detector> detectors = {{1, &foo, 1}, {2, &foobar, 3}, {3, &ob, 2}, {4, &barb, 2}};
    std::mt19937 rng(1108);
    const char *parts[] = {"foo", "bar", "foobar", "ob", "b", " ", "x", "barb", "fo"};
    for (int round = 0; round < 30; round++) {
        std::string text;
        while (text.size() < 40) text += parts[rng() % 9];
        int32_t per_pass = 1 + (int32_t)(rng() % 3), growth = 3 + (int32_t)(rng() % 20);
        ASSERT_EQ(1, Start(detectors, per_pass, growth));
        std::vector<Token> whole = Run(text);
        Stop();
        std::string joined;
        for (auto &t : whole) {
            joined += t.text;
            EXPECT_GE(t.text.size(), 1u);
        }
        EXPECT_EQ(text, joined) << "the tokens cover the text";
        std::vector<std::vector<size_t>> cut_sets = {{}, {}};
        for (size_t i = 1; i < text.size(); i++) {
            cut_sets[0].push_back(i);
            if (rng() % 4 == 0) cut_sets[1].push_back(i);
        }
        for (auto &cuts : cut_sets) {
            ASSERT_EQ(1, Start(detectors, per_pass, growth));
            EXPECT_EQ(Describe(whole), Describe(Run(text, cuts))) << text;
            Stop();
        }
        MatcherList_Free(&cls_);
    }
}

// Non-final text that nothing more can be settled in makes the step ask for
// more text instead of running on; the final text then comes back whole.
TEST_F(TextMatcherTest, WaitsForMoreTextAndFinishesWithIt) {
    WordTable zzz = Word("zzz");
    ASSERT_EQ(1, Start({{1, &zzz, 1}}));
    int waits = 0;
    EXPECT_EQ("0:hello |1:zzz|0:world|", Describe(Run("hello zzzworld", {3, 7, 8}, nullptr, &waits)));
    EXPECT_GE(waits, 3);
    Stop();
    // A detector that keeps waiting at the final text does not hold it back.
    WordTable waiting = Word("q", 0, SCANNER_NEED_TEXT);
    ASSERT_EQ(1, Start({{1, &waiting, 1}, {2, &zzz, 1}}));
    EXPECT_EQ("0:a |2:zzz|0: b|", Describe(Run("a zzz b", {2})));
    Stop();
}

TEST_F(TextMatcherTest, TimeBudgetsStopAndResumeTheStep) {
    WordTable foo = Word("foo", 10), bar = Word("bar", 10);
    std::string text = "foo bar foo x bar barfoo";
    ASSERT_EQ(1, Start({{1, &foo, 1}, {2, &bar, 1}}));
    std::string expected = Describe(Run(text));
    Stop();
    for (int32_t budget : {1, 15, 35}) {
        ASSERT_EQ(1, Start({{1, &foo, 1}, {2, &bar, 1}}));
        matcher()->step_budget = budget;
        matcher()->detector_budget = budget / 2;
        int budgets = 0;
        EXPECT_EQ(expected, Describe(Run(text, {5, 11}, &budgets))) << budget;
        EXPECT_GT(budgets, 0);
        Stop();
    }
    // A clock that moves on by more than the budget at every read: each
    // step still makes its first pass, and the text is matched whole.
    TestHost_SetTickStep(7);
    ASSERT_EQ(1, Start({{1, &foo, 1}, {2, &bar, 1}}));
    matcher()->step_budget = 1;
    matcher()->detector_budget = 1;
    EXPECT_EQ(expected, Describe(Run(text, {5, 11})));
    Stop();
    TestHost_SetTickStep(0);
    ASSERT_EQ(1, Start({{1, &foo, 1}}));
    matcher()->step_budget = 0;
    MarkupScannerDriver driver;
    Scanner_Init(&driver, "foo", 3, CHARSET_UTF8, 1);
    EXPECT_EQ(SCANNER_BUDGET, TextMatcher_Step(matcher_, &driver));
    Stop();
}

TEST_F(TextMatcherTest, AnUnknownDetectorResultStopsTheStep) {
    WordTable odd = Word("x", 0, 7), missing = Word("x");
    missing.base.scan_step = nullptr;
    for (const WordTable *t : {&odd, &missing}) {
        ASSERT_EQ(1, Start({{1, t, 1}}));
        MarkupScannerDriver driver;
        Scanner_Init(&driver, "a x b", 5, CHARSET_UTF8, 1);
        EXPECT_EQ(SCANNER_ERROR, TextMatcher_Step(matcher_, &driver));
        EXPECT_EQ(SCANNER_ERROR, TextMatcher_Step(matcher_, &driver));
        Stop();
    }
}

class TextMatcherNoGrowthTest : public TextMatcherTest {
protected:
    TestHostOptions Options() override {
        TestHostOptions o;
        o.main_block = 256 << 10;
        o.growth_enabled = 0;
        return o;
    }
};

// A detector that cannot be made leaves nothing behind; the class's list
// frees its owned tables. (The heap cannot grow, so its free room can be counted.)
TEST_F(TextMatcherNoGrowthTest, StartFailsCleanly) {
    HeapDebugMoveAll = 0;
    WordTable foo = Word("foo"), refuses = Word("x");
    refuses.base.init = [](void *, const ScannerTokenTable *) -> int32_t { return 0; };
    auto heap_free_blocks = [] {
        std::vector<void *> blocks;
        for (void *p; (p = Heap_Alloc(64)) != nullptr;) blocks.push_back(p);
        for (void *p : blocks) Heap_Free(p);
        return blocks.size();
    };
    size_t before = heap_free_blocks();
    EXPECT_EQ(0, Start({{1, &foo, 1}, {2, &refuses, 1}}));
    EXPECT_EQ(1, g_frees);                        // the first detector was released
    MatcherList_Free(&cls_);
    EXPECT_EQ(before, heap_free_blocks());
    // Owned tables go with the list.
    ASSERT_EQ(1, ListPool_Init(&cls_.registrations, 8, (int32_t)sizeof(MatcherRegistration)));
    WordTable *owned = (WordTable *)Heap_Alloc(sizeof(WordTable));
    *owned = Word("foo");
    MatcherRegistration r = {1, &owned->base, 1, 1};
    ASSERT_NE(0, ListPool_AddBefore(&cls_.registrations, 0, &r));
    MatcherList_Free(&cls_);
    EXPECT_EQ(before, heap_free_blocks());
    EXPECT_EQ(1, Heap_Check());
}

// Takes every block the heap can give but a little room (to hand back
// with Heap_Free).
std::vector<void *> TakeAllMemoryButSome() {
    std::vector<void *> blocks, room;
    for (void *p; (p = Heap_Alloc(65536)) != nullptr;) blocks.push_back(p);
    for (void *p; (p = Heap_Alloc(4096)) != nullptr;) room.push_back(p);
    for (void *p; (p = Heap_Alloc(16)) != nullptr;) blocks.push_back(p);
    for (size_t i = 0; i < room.size(); i++) {
        if (i < 2)
            Heap_Free(room[i]);
        else
            blocks.push_back(room[i]);
    }
    return blocks;
}

// Out of memory during a step returns 3 and leaves the state as it was:
// each step has room for little more than one page of the lists, and the
// run still ends with the tokens it gives with memory enough. A wide window
// and many matches a pass keep hundreds of matches pending, so that the
// lists need many pages.
TEST_F(TextMatcherNoGrowthTest, OutOfMemoryLeavesTheStateConsistent) {
    HeapDebugMoveAll = 0;
    WordTable foo = Word("foo"), bar = Word("bar");
    std::string text;
    for (int i = 0; i < 400; i++) text += i % 3 ? "foo bar " : "xx ";
    ASSERT_EQ(1, Start({{1, &foo, 1}, {2, &bar, 2}}, 1000, 100000));
    std::string expected = Describe(Run(text));
    Stop();
    ASSERT_EQ(1, Start({{1, &foo, 1}, {2, &bar, 2}}, 1000, 100000));
    MarkupScannerDriver driver;
    Scanner_Init(&driver, text.data(), (int32_t)text.size(), CHARSET_UTF8, 1);
    TextWindow *w = Scanner_Window(&driver);
    std::vector<Token> tokens;
    int failures = 0;
    for (int guard = 0; w->position < w->end && guard < 100000; guard++) {
        std::vector<void *> blocks = TakeAllMemoryButSome();
        TextMatcher_ResetOutput(matcher_, CHARSET_UTF8, w->end);
        int32_t r = TextMatcher_Step(matcher_, &driver);
        for (void *p : blocks) Heap_Free(p);
        if (r == SCANNER_NO_MEMORY) {
            failures++;
            continue;
        }
        ASSERT_EQ(SCANNER_TOKEN, r);
        ScannerToken *t = TextMatcher_OutputRecord(matcher_);
        tokens.push_back(Token{t->kind, std::string(t->text, (size_t)t->length)});
        w->position = (int32_t)(t->text + t->length - w->text);
    }
    EXPECT_GT(failures, 3);
    EXPECT_EQ(expected, Describe(tokens));
    Stop();
    EXPECT_EQ(1, Heap_Check());
}

}  // namespace
