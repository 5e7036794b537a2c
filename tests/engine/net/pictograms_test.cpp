// pictograms_test.cpp: the built-in pictograms, their "pict:" lookups and
// reads, loads through the host-callback handler, and about:blank.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/atoms.h"
#include "engine/base/id_tree.h"
#include "engine/net/loader.h"
#include "engine/net/media_type.h"
#include "engine/net/pictograms.h"
#include "support/test_host.h"
#include "support/command_output.h"

namespace {

// Takes the length from the row, because image bytes can include zeros. The id must be from 0 to
// PICTOGRAM_COUNT - 1: for others Pict_Row gives null, which is not checked here.
std::string image_of(int32_t id)
{
    const PictogramRow *row = Pict_Row(id);
    return std::string((const char *)Pict_Image(row), row->image_size);
}

using PictogramTest = EngineTest;

TEST_F(PictogramTest, UrlsFindTheirRows)
{
    struct Case {
        const char *url;
        int32_t id;   // -1: not found
    };
    const Case cases[] = {
        {"pict:///core/action/back", 0},
        {"pict:/core/action/back", 0},
        {"pict://pictogram/core/action/back", 0},
        {"pict:///core/state/underConstruction", 61},
        {"pict:/core/button/7", 29},
        {"pict:/core/info/new?size=2#x", 34},        // query and fragment take no part
        {"pict:core/action/back", -1},               // the first byte of the path is dropped
        {"pict:///core/Action/back", -1},            // names match with case
        {"pict://Pictogram/core/action/back", -1},   // the host matches with case
        {"pict://example.com/core/action/back", -1},
        {"pict:///core/action/back/", -1},
        {"pict://pictogram", -1},                    // empty path
        {"pict:", -1},
        {"pict:///", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        PictOpenState state;
        // The state is not initialised before the call, so the null row expected for a miss has to
        // be written by Pict_Open itself.
        int found = Pict_Open(c.url, (int32_t)strlen(c.url), &state);
        // A hit must return exactly 1; any other value counts as not found.
        EXPECT_EQ(c.id >= 0, found == 1);
        if (c.id < 0) {
            EXPECT_EQ(nullptr, state.row);
            continue;
        }
        ASSERT_NE(nullptr, state.row);
        EXPECT_EQ(c.id, state.row->key.id);
        EXPECT_EQ(PICTOGRAM_MEDIA_TYPE, state.media_type);
        EXPECT_EQ((int32_t)state.row->image_size, state.size);
    }
}

TEST_F(PictogramTest, EveryNameIsInTheTableInIdOrder)
{
    // Samples written out by hand, mostly at the first or last id of a group, to pin the numbering
    // itself. The loop below could not notice a renumbering, since it takes both id and name from
    // the table.
    const char *some[][2] = {{"0", "core/action/back"}, {"9", "core/action/userAuthentication"},
                             {"11", "core/arrow/fingerDown"}, {"21", "core/arrow/upperRight"},
                             {"22", "core/button/0"}, {"31", "core/button/9"},
                             {"33", "core/info/freeofcharge"}, {"41", "core/media/book"},
                             {"48", "core/message/attachment"}, {"56", "core/state/beginner"}};
    for (auto &pair : some) {
        std::string url = std::string("pict:/") + pair[1];
        PictOpenState state;
        ASSERT_EQ(1, Pict_Open(url.data(), (int32_t)url.size(), &state)) << url;
        EXPECT_EQ(atoi(pair[0]), state.row->key.id) << url;
    }
    // Every row is found by its own name, and the images lie back to back.
    uint32_t offset = 0;
    // The running offset is the sum of the sizes so far, so a gap or an overlap between two images
    // shows at the first row after it.
    for (int32_t id = 0; id < PICTOGRAM_COUNT; id++) {
        const PictogramRow *row = Pict_Row(id);
        ASSERT_NE(nullptr, row);
        EXPECT_EQ(offset, row->image_offset);
        offset += row->image_size;
        // With one slash the path is "/core/..."; its first byte is dropped and the rest is the
        // row's name.
        std::string url = std::string("pict:/") + Pict_Name(row);
        PictOpenState state;
        ASSERT_EQ(1, Pict_Open(url.data(), (int32_t)url.size(), &state)) << url;
        EXPECT_EQ(row, state.row);
    }
    // The first id past the end and the one before the start, both of which must give null.
    EXPECT_EQ(nullptr, Pict_Row(PICTOGRAM_COUNT));
    EXPECT_EQ(nullptr, Pict_Row(-1));
}

TEST_F(PictogramTest, ReadsCopyInSlices)
{
    PictOpenState state;
    // 22 is the length of the URL in bytes.
    ASSERT_EQ(1, Pict_Open("pict:/core/action/back", 22, &state));
    std::string image = image_of(0);
    // The image must be longer than 100 bytes for the second read to have anything to fetch.
    ASSERT_GT(state.size, 100);
    std::string got(state.size, '\0');
    EXPECT_EQ(100, Pict_Read(&state, 0, &got[0], 100));
    // Asks for 100 bytes and expects only the rest, which also holds the image to at most 200
    // bytes.
    EXPECT_EQ(state.size - 100, Pict_Read(&state, 100, &got[100], 100));
    EXPECT_EQ(image, got);
    // Reading at the very end gives 0 bytes rather than an error, and so does a state that has no
    // row.
    EXPECT_EQ(0, Pict_Read(&state, state.size, &got[0], 100));
    PictOpenState none{nullptr, 0, -1};
    EXPECT_EQ(0, Pict_Read(&none, 0, &got[0], 10));
}

// Every image is a 12 x 12 RGB PNG that PIL decodes whole.
TEST_F(PictogramTest, ImagesAreValidPngsForPil)
{
    // The shell echoes "ok" only when the import succeeded; otherwise the test is skipped, not
    // failed.
    if (CommandOutput("/usr/bin/python3 -c 'import PIL' 2>&1 && echo ok").find("ok") == std::string::npos)
        GTEST_SKIP() << "python3-pil is not installed";
    std::string dir = TestHost_TempDir();
    std::string list;
    for (int32_t id = 0; id < PICTOGRAM_COUNT; id++) {
        std::string path = dir + "/pict" + std::to_string(id) + ".png";
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before Python opens it.
        std::ofstream(path, std::ios::binary) << image_of(id);
        list += " " + path;
    }
    // The script stands in single quotes for the shell and so may hold none itself; the paths
    // after it arrive as sys.argv[1:]. PIL reads only the header in open, and load() is what
    // decodes the pixels. The last value printed tells that an image has more than one colour.
    std::string out = CommandOutput("/usr/bin/python3 -c '\n"
                          "import sys\n"
                          "from PIL import Image\n"
                          "for p in sys.argv[1:]:\n"
                          "    im = Image.open(p)\n"
                          "    im.load()\n"
                          "    print(im.format, im.size[0], im.size[1], im.mode, len(set(im.getdata())) > 1)\n"
                          "'" + list);
    std::string expected;
    for (int32_t id = 0; id < PICTOGRAM_COUNT; id++)
        expected += "PNG 12 12 RGB True\n";
    EXPECT_EQ(expected, out);
}

// A load through the host-callback handler serves the whole image with its type.
TEST_F(PictogramTest, HandlerLoadsAPictogram)
{
    // The parts are built in the order of their dependence, tree, registry, loader, and taken down
    // in reverse at the end.
    IdTree tree;
    MediaTypeRegistry types;
    ResourceLoader loader;
    ASSERT_EQ(1, IdTree_Init(&tree));
    ASSERT_EQ(1, MediaTypes_Init(&types, &tree));
    ASSERT_EQ(1, Loader_Init(&loader, nullptr, nullptr, &types, nullptr));
    PictureCallbacks callbacks;
    Pict_InstallCallbacks(&callbacks);
    PictureHandlerRecord record;
    PictureHandler_InitRecord(&record, &types, nullptr, &callbacks);
    struct Case {
        const char *url;
        int32_t id;
    };
    // The two URLs differ only in the case of the last name, so the second one runs the handler's
    // failure path.
    for (Case c : {Case{"pict:///core/media/tv", 46}, Case{"pict:///core/media/TV", -1}}) {
        LoadJob *job = LoadJob_Create(&loader, nullptr);
        ASSERT_NE(nullptr, job);
        job->url = Atom_Intern(c.url, (int32_t)strlen(c.url), 0);
        job->handler = &record.ops;
        // Done by hand here: the job gets its URL and handler first, then the instance that the
        // steps work on.
        job->instance = record.ops.create(&record.ops, job, job->flags);
        ASSERT_NE(nullptr, job->instance);
        int32_t delay = 0;
        int result = 0, steps = 0;
        // Steps without waiting for the delay asked for. The limit of 100 makes a handler that
        // does not finish fail the checks below instead of hanging the test.
        while (steps++ < 100 && !((result = job->handler->step(job->instance, job, &delay)) & HANDLER_FINISHED)) {
        }
        if (c.id < 0) {
            EXPECT_EQ(HANDLER_FAILED, result);
            EXPECT_EQ(LOAD_PICTURE_NOT_FOUND, job->error);
        } else {
            EXPECT_EQ(HANDLER_FINISHED, result);
            EXPECT_EQ(PICTOGRAM_MEDIA_TYPE, job->stream->media_type);
            // The length is the count of bytes received, not a search for a NUL, and the copy is
            // made before the data is unlocked.
            std::string body((const char *)Heap_Lock(job->stream->data), (size_t)job->stream->received);
            Heap_Unlock(job->stream->data);
            EXPECT_EQ(image_of(c.id), body);
        }
        LoadJob_Release(job, 0);
    }
    Loader_Term(&loader);
    MediaTypes_Term(&types);
    // The tree's pages go last, after the registry that was set up on them.
    HandleArray_FreeAll(&tree.pages);
    Heap_Free(tree.pages.table);
}

TEST_F(PictogramTest, AboutBlank)
{
    struct Case {
        const char *url;
        int expected;
    };
    // The scheme matches in either case, but "blank" must match exactly and with nothing after it,
    // not even an empty query. "abou" is shorter than the scheme itself.
    const Case cases[] = {{"about:blank", 1}, {"ABOUT:blank", 1}, {"About:blank", 1},
                          {"about:Blank", 0}, {"about:blank#top", 0}, {"about:blankx", 0},
                          {"about:blank?", 0}, {"about:", 0}, {"abou", 0}, {"http:blank", 0}};
    for (const Case &c : cases) {
        Atom url = Atom_Intern(c.url, (int32_t)strlen(c.url), 0);
        ASSERT_NE(nullptr, url);
        EXPECT_EQ(c.expected, Url_IsAboutBlank(url)) << c.url;
        // Gives back the reference that Atom_Intern took.
        Atom_AddRef(url, -1);
    }
    EXPECT_EQ(0, Url_IsAboutBlank(nullptr));
}

}  // namespace
