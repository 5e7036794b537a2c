// Live tree edits per second on a page document of 10,000 elements (each
// with an id and a class, kept in the attribute indexes): inserting an
// element under a random parent, removing it again and setting a random
// element's class; beside the same three edits through python3-lxml in the
// same run (lxml keeps no attribute indexes). Items per second count edits.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "outside_time.h"

#include "engine/markup/node_edits.h"
#include "engine/markup/tree_edits.h"
#include "support/markup_trees.h"
#include "support/page_documents.h"

namespace {

// A random tree of 10,000 elements is built once and shared by every run of the Engine row. Each
// iteration puts a fresh div into the tree, takes it out again and changes the class of an
// existing element, so the tree keeps its size however long the run lasts. The Lxml row does the
// same work in a Python process and reports the time that process prints. Both count three edits
// per iteration.
enum { kElements = 10000 };

struct Page {
    EngineContext ctx;
    TestVocabularies vocab;
    TestPageDocs docs;
    PageDocument *pd = nullptr;
    std::vector<void *> elements;
    bool ready = false;

    Page()
    {
        TestHostOptions options;
        // 256 << 20 is 256 MB, and it has to be set before the host starts with these options.
        options.main_block = 256 << 20;
        TestHost_Start(options);
        // An early return leaves ready false, which the Engine row checks before it touches the
        // document.
        if (!EngineContext_Init(&ctx))
            return;
        docs.Start(&ctx, vocab.unknown());
        if (!(pd = docs.Open("")))
            return;
        DocumentTree *tree = &pd->tree;
        void *body = TestTree_Element(tree, vocab, tree->heap.root, "body");
        elements.push_back(body);
        // The fixed seed gives the same tree shape in every process.
        std::mt19937 random(1);
        char id[32];
        for (int i = 1; i < kElements; i++) {
            snprintf(id, sizeof id, "e%d", i);
            // The parent is drawn from the elements made so far, so it exists before its child: e1
            // can only go under body, e2 under body or e1.
            void *parent = elements[random() % elements.size()];
            elements.push_back(TestTree_Element(tree, vocab, parent, "div", {{"id", id}, {"class", "a b"}}));
        }
        // The document is notified once the whole tree stands, in creation order, so a parent is
        // announced before its children.
        for (void *e : elements)
            (void)PageDoc_NodeNotify(pd, e, MUT_ADDED);
        ready = true;
    }
};

Page &TheTree()
{
    // Built on the first call, so the host starts only when the row runs, and kept until the
    // process exits.
    static Page page;
    return page;
}

void Engine(benchmark::State &state)
{
    Page &page = TheTree();
    if (!page.ready) {
        state.SkipWithError("the page document could not be made");
        return;
    }
    PageDocument *pd = page.pd;
    DocumentTree *tree = &pd->tree;
    std::mt19937 random(2);
    const char *classes[] = {"a", "b c", "d e f", "g"};
    int64_t n = 0;
    for (auto _ : state) {
        // Making the element and giving it an id falls within the timed loop but is not counted as
        // an edit; the Python side does likewise.
        void *made = nullptr;
        (void)PageDoc_CreateElement(pd, "div", 3, 0, &made);
        (void)Element_SetAttribute(pd, made, nullptr, 0, nullptr, 0, "id", 2, "new", 3, nullptr);
        void *parent = page.elements[random() % page.elements.size()];
        // The run is a single node, hence made as both first and last. A nonzero result means
        // failure, and the removal is tried only after a successful insertion.
        if (PageDoc_InsertRun(pd, parent, nullptr, made, made) || PageDoc_RemoveRun(pd, made, made)) {
            state.SkipWithError("an edit failed");
            break;
        }
        const char *value = classes[random() % 4];
        // Yields indexes 1 to 9999, leaving out body at 0, as elements[1:] does in the Python
        // code.
        void *target = page.elements[1 + random() % (page.elements.size() - 1)];
        if (Element_SetAttribute(pd, target, nullptr, 0, nullptr, 0, "class", 5, value, (int32_t)strlen(value),
                                 nullptr)) {
            state.SkipWithError("setting the class failed");
            break;
        }
        // The call comes at iterations 1000, 2000 and so on, inside the timing, so its cost is
        // spread over the edits.
        if (++n % 1000 == 0)
            PageDoc_FreeDetached(pd);
    }
    (void)tree;
    state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(Engine)->Unit(benchmark::kMicrosecond);

void Lxml(benchmark::State &state)
{
    // The shell gets the program in single quotes, so the Python text must use double quotes only.
    // It prints the mean seconds of one edit() call, which is three edits.
    const char *command =
        "/usr/bin/python3 -c '\n"
        "import random, timeit\n"
        "from lxml import etree\n"
        "random.seed(1)\n"
        "body = etree.Element(\"body\"); elements = [body]\n"
        "for i in range(1, 10000):\n"
        "    e = etree.SubElement(random.choice(elements), \"div\", id=\"e%d\" % i)\n"
        "    e.set(\"class\", \"a b\"); elements.append(e)\n"
        "classes = [\"a\", \"b c\", \"d e f\", \"g\"]\n"
        "def edit():\n"
        "    made = etree.Element(\"div\"); made.set(\"id\", \"new\")\n"
        "    parent = random.choice(elements); parent.append(made); parent.remove(made)\n"
        "    random.choice(elements[1:]).set(\"class\", random.choice(classes))\n"
        "n = 20000\n"
        "print(timeit.timeit(edit, number=n) / n)\n'";
    if (!UseOutsideSeconds(state, command, "python3-lxml"))
        return;
    state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(Lxml)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

}  // namespace
