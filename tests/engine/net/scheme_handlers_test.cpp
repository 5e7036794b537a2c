// scheme_handlers_test.cpp: file:, data: and pict: loads run step by step on real jobs.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/net/load_request.h"
#include "engine/net/media_type.h"
#include "engine/net/scheme_handlers.h"
#include "support/net_host.h"
#include "support/test_host.h"
#include "support/command_output.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"

namespace {

// What a load ended with.
struct Outcome {
    // -1 until a step has run.
    int result = -1;          // last step result
    int steps = 0;
    int32_t error = 0;
    uint32_t flags = 0;
    int32_t status = 0;
    // The odd start value shows up in a comparison if no step wrote a delay.
    int32_t delay = -5;       // the wake-up the last step asked for
    int32_t media_type = -2;
    std::string header;       // response header text, "(none)" when absent
    std::string body;
};

// Standard output of a Python snippet given its arguments.
std::string python(const std::string &code, const std::vector<std::string> &args)
{
    // The code and each argument are put between single quotes for the shell, so neither may
    // contain one; the snippets use double quotes instead.
    std::string command = "/usr/bin/python3 -c '" + code + "'";
    for (const std::string &a : args)
        command += " '" + a + "'";
    return CommandLine(command);
}

std::string read_file(const std::string &path)
{
    // A file that cannot be opened reads as "", so callers that need its content check the size or
    // text.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the handlers directly on jobs of a real loader. bind() makes a job and its handler
// instance, step() calls the handler once, and finish() repeats that until the load ends and
// copies the result out of the job's stream; load() does it all for one URL. The loader, media
// types and handler records are shared by the jobs of a test. Jobs point into the handler records,
// so they must be released while those records are still alive.
class SchemeHandlerTest : public EngineTest {
protected:
    void SetUp() override
    {
        // Each part is built on the ones before it: the media types take the tree, and the loader
        // and handlers take the media types.
        EngineTest::SetUp();
        NetHost_Start();
        ASSERT_EQ(1, IdTree_Init(&tree));
        ASSERT_EQ(1, MediaTypes_Init(&types, &tree));
        ASSERT_EQ(1, Loader_Init(&loader, nullptr, nullptr, &types, nullptr));
        FileHandler_InitRecord(&file, &types, nullptr);
        DataHandler_InitRecord(&data, &types, nullptr);
        // The fixture itself is the host pointer that open_picture() gets back.
        PictureCallbacks callbacks = {this, open_picture, read_picture};
        PictureHandler_InitRecord(&pict, &types, nullptr, &callbacks);
    }
    void TearDown() override
    {
        // Releasing the jobs comes first because it closes files of loads that never finished;
        // only then must both open-file counts be zero. The rest is taken down in the reverse
        // order of SetUp().
        release_jobs();
        EXPECT_EQ(0, file.open_files);
        EXPECT_EQ(0, NetHost_OpenFiles());
        EXPECT_EQ(1, Heap_Check());
        Loader_Term(&loader);
        MediaTypes_Term(&types);
        HandleArray_FreeAll(&tree.pages);
        Heap_Free(tree.pages.table);
        NetHost_Stop();
        EngineTest::TearDown();
    }

    void release_jobs()
    {
        for (LoadJob *job : jobs)
            LoadJob_Release(job, 0);
        // Emptying the list lets a test call this itself without tear-down releasing the same jobs
        // again.
        jobs.clear();
    }
    // A job for the URL bound to the handler (released at tear-down, or by
    // release_jobs() while a handler record of the test's own is alive).
    LoadJob *bind(const SchemeHandlerOps *ops, const std::string &url)
    {
        LoadJob *job = LoadJob_Create(&loader, nullptr);
        EXPECT_NE(nullptr, job);
        job->url = Atom_Intern(url.data(), (int32_t)url.size(), 0);
        // The handler is set directly instead of being looked up by scheme, so even a URL such as
        // "dat:,x" reaches the data handler.
        job->handler = ops;
        job->instance = ops->create(ops, job, job->flags);
        EXPECT_NE(nullptr, job->instance);
        jobs.push_back(job);
        return job;
    }
    // One step; the outcome so far.
    int step(LoadJob *job, Outcome *out)
    {
        out->result = job->handler->step(job->instance, job, &out->delay);
        out->steps++;
        return out->result;
    }
    // The outcome so far comes in by value, so a test that has already made some steps by hand can
    // go on from there with the step count intact.
    Outcome finish(LoadJob *job, Outcome out = Outcome())
    {
        // HANDLER_FAILED contains the HANDLER_FINISHED bit, so a failure ends the loop too. The
        // limit of 1000 steps keeps a handler that stays busy from hanging the test.
        while (out.steps < 1000 && !(step(job, &out) & HANDLER_FINISHED)) {
        }
        out.error = job->error;
        out.flags = job->flags;
        out.status = job->status;
        out.media_type = job->stream->media_type;
        out.header = "(none)";
        if (job->stream->header_text)
            out.header = (const char *)Heap_Lock(job->stream->header_text);
        if (job->stream->header_text)
            Heap_Unlock(job->stream->header_text);
        if (job->stream->data) {
            out.body.assign((const char *)Heap_Lock(job->stream->data), (size_t)job->stream->received);
            Heap_Unlock(job->stream->data);
        }
        // Failed loads must have closed their stream as well.
        EXPECT_FALSE(job->flags & JOB_STREAM_OPEN);
        return out;
    }
    Outcome load(const SchemeHandlerOps *ops, const std::string &url) { return finish(bind(ops, url)); }
    std::string file_url(const std::string &path)
    {
        // Python escapes the path, so the handler's unescaping is checked against an independent
        // encoder.
        return python("import pathlib,sys; print(pathlib.Path(sys.argv[1]).as_uri())", {path});
    }

    // The host's pictures for the tests: served in pieces of two bytes.
    struct Picture {
        const char *url;
        std::string bytes;
        int32_t type;
        bool fails;
    };
    // One picture that loads, one with no bytes at all, and one that opens but fails on reading.
    // The GIF's length is given explicitly because its bytes include zeros.
    std::vector<Picture> pictures = {
        {"pict:sun", std::string("GIF89a\x01\x00\x01\x00", 10), MEDIA_GIF, false},
        {"pict:empty", "", MEDIA_PNG, false},
        {"pict:broken", "xyz", MEDIA_GIF, true},
    };
    static int open_picture(void *host, const char *url, int32_t length, PictureInfo *out)
    {
        SchemeHandlerTest *t = (SchemeHandlerTest *)host;
        for (Picture &p : t->pictures) {
            // The URL comes with a length, so the text is cut to it before comparing. The
            // picture's address becomes the context that read_picture() gets, so the list must not
            // be resized during a load.
            if (std::string(url, (size_t)length) == p.url) {
                *out = PictureInfo{&p, (int32_t)p.bytes.size(), p.type};
                return 1;
            }
        }
        return 0;
    }
    static int32_t read_picture(void *, void *context, int32_t offset, void *buffer, int32_t room)
    {
        Picture *p = (Picture *)context;
        if (p->fails)
            return -1;
        // At most two bytes are served, and fewer when the room or the picture runs out: ten bytes
        // take five reads, the last at offset 8.
        int32_t n = std::min<int32_t>(std::min<int32_t>(room, 2), (int32_t)p->bytes.size() - offset);
        std::memcpy(buffer, p->bytes.data() + offset, (size_t)n);
        return n;
    }

    IdTree tree{};
    MediaTypeRegistry types{};
    ResourceLoader loader{};
    FileHandlerRecord file;
    SchemeHandlerOps data;
    PictureHandlerRecord pict;
    // The jobs bind() made, each to be released once.
    std::vector<LoadJob *> jobs;
};

// The header expected when a data: URL names no media type, which is the default of RFC 2397.
const char kPlain[] = "Content-Type:text/plain;charset=US-ASCII\r\n\r\n";

// ---------------------------------------------------------------- data:

TEST_F(SchemeHandlerTest, DataUrls)
{
    // In the second example "%fg" is not a valid escape and stays as three characters, while each
    // "%be" becomes one byte.
    struct Case {
        const char *url;
        int32_t error;        // 0: loads
        const char *header;
        std::string body;
    } cases[] = {
        // The examples of RFC 2397.
        {"data:,A%20brief%20note", 0, kPlain, "A brief note"},
        {"data:text/plain;charset=iso-8859-7,%be%fg%be", 0,
         "Content-Type:text/plain;charset=iso-8859-7\r\n\r\n", "\xbe%fg\xbe"},
        {"data:application/vnd-xxx-query,select_vcount,fcol_from_fieldtable/local", 0,
         "Content-Type:application/vnd-xxx-query\r\n\r\n", "select_vcount,fcol_from_fieldtable/local"},
        // Headers as written, base64 markers in any case.
        {"data:,A%20B", 0, kPlain, "A B"},
        {"data:text/html;charset=utf-8,<p>", 0, "Content-Type:text/html;charset=utf-8\r\n\r\n", "<p>"},
        {"DATA:text/plain;BaSe64,SGVsbG8=", 0, "Content-Type:text/plain\r\n\r\n", "Hello"},
        {"data:;base64,SGVsbG8", 0, kPlain, "Hello"},
        {"data:text/plain;base64=yes,abc", 0, "Content-Type:text/plain;base64=yes\r\n\r\n", "abc"},
        {"data:a/b;x=1;y,z", 0, "Content-Type:a/b;x=1;y\r\n\r\n", "z"},
        {"data:;base64,SGVs%20bG8g%20d29y%20bGQ=", 0, kPlain, "Hello world"},
        {"data:;base64,SGVs bG8=", 0, kPlain, "Hello"},
        {"data:;base64,SGVs\r\nbG8=", 0, kPlain, "Hello"},
        {"data:;base64,SGVsbG8%3D", 0, kPlain, "Hello"},
        // An empty payload is an empty body.
        {"data:,", 0, kPlain, ""},
        {"data:;base64,", 0, kPlain, ""},
        {"data:text/css,", 0, "Content-Type:text/css\r\n\r\n", ""},
        // Malformed, or nothing decoded.
        {"data:;charset=utf-8,x", LOAD_DATA_MALFORMED, "(none)", ""},
        {"data:text/plain;base64 ,SGVsbG8=", LOAD_DATA_MALFORMED, "(none)", ""},
        {"data:text/plain", LOAD_DATA_MALFORMED, "(none)", ""},
        {"data:text/plain;a=b c,x", LOAD_DATA_MALFORMED, "(none)", ""},
        {"data:", LOAD_DATA_MALFORMED, "(none)", ""},
        {"dat:,x", LOAD_DATA_MALFORMED, "(none)", ""},
        {"data:;base64,%20", LOAD_DATA_EMPTY, kPlain, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        Outcome out = load(&data, c.url);
        EXPECT_EQ(c.error, out.error);
        EXPECT_EQ(c.error ? HANDLER_FAILED : HANDLER_FINISHED, out.result);
        EXPECT_EQ(c.error ? JOB_FAILED : 0u, out.flags & JOB_FAILED);
        EXPECT_EQ(c.header, out.header);
        EXPECT_EQ(c.body, out.body);
        EXPECT_EQ(0x7fffffff, out.delay);
        // The whole payload is decoded in a single step, and a malformed URL is refused in that
        // step too.
        EXPECT_EQ(1, out.steps);
        // Later steps keep the verdict.
        Outcome again;
        EXPECT_EQ(c.error ? HANDLER_FAILED : HANDLER_FINISHED, step(jobs.back(), &again));
    }
}

TEST_F(SchemeHandlerTest, Base64PayloadsAgainstPython)
{
    std::string path = TestPaths_Data() + "/images/pngsuite/basn3p08.png";
    std::string bytes = read_file(path);
    // A missing sample would read as "", so this also proves that the file was found.
    ASSERT_GT(bytes.size(), 1000u);
    // Python writes the payload: escaped for a URL, broken by %20 every 64 characters.
    std::string url = python(
        "import base64,sys,urllib.parse\n"
        "t = base64.b64encode(open(sys.argv[1], \"rb\").read()).decode()\n"
        "q = [urllib.parse.quote(t[i:i+64], safe=\"\") for i in range(0, len(t), 64)]\n"
        "print(\"data:image/png;base64,\" + \"%20\".join(q))",
        {path});
    ASSERT_EQ(0u, url.find("data:image/png;base64,"));
    // Makes sure that the sample's base64 text contains a plus sign, so that an escaped one is
    // really decoded.
    ASSERT_NE(std::string::npos, url.find("%2B"));
    Outcome out = load(&data, url);
    EXPECT_EQ(HANDLER_FINISHED, out.result);
    EXPECT_EQ("Content-Type:image/png\r\n\r\n", out.header);
    // Compared as a truth value so that a failure prints the two sizes and not the binary
    // contents.
    EXPECT_TRUE(out.body == bytes) << out.body.size() << " bytes instead of " << bytes.size();
}

// data: addresses as the loader gets them from a user or a page (qvfetch
// resolves the text as an address and loads it): spaces in the media type
// and parameters reach the handler as written, so a base64 marker parted
// from its comma fails and a payload's spaces stay.
TEST_F(SchemeHandlerTest, QvfetchLoadsDataAddressesAsWritten)
{
    struct Case {
        const char *url;
        int exit;              // qvfetch's status: 0 loaded, 1 failed
        const char *said;      // in its standard error: the header, or the error
        const char *body;
    } cases[] = {
        {"data:text/plain;base64 ,QUJD", 1, "error -500", ""},
        {"data:text/plain;a=b c,x", 1, "error -500", ""},
        {"data:text/plain;base64,QUJD", 0, "Content-Type:text/plain\r\n", "ABC"},
        {"data:text/plain;base64,QU JD", 0, "Content-Type:text/plain\r\n", "ABC"},
        {"data:,a b%20c", 0, "Content-Type:text/plain;charset=US-ASCII\r\n", "a b c"},
    };
    // Standard error goes to a file of its own so that standard output holds nothing but the body.
    std::string err = TestHost_TempDir() + "/data_url_err.txt";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        int status = -1;
        std::string body = CommandOutput(
            ShellQuote(TestPaths_Tools() + "/qvfetch") + " --timeout 60 " + ShellQuote(c.url) + " 2>" + ShellQuote(err),
            &status);
        std::string said = read_file(err);
        EXPECT_EQ(c.exit, status) << said;
        EXPECT_NE(std::string::npos, said.find(c.said)) << said;
        EXPECT_EQ(c.body, body);
    }
}

// ---------------------------------------------------------------- file:

TEST_F(SchemeHandlerTest, FilesWithSpacesAndUtf8Names)
{
    // The space in the folder's name puts a %20 into every URL, even for file names without one.
    std::string dir = TestHost_TempDir() + "/dir with space";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    struct Case {
        std::string name;
        std::string type_header;
        size_t size;
    } cases[] = {
        {"plain page.html", "Content-Type:text/html\r\n\r\n", 50},
        {"\xc3\xbcnic\xc3\xb8\x64\xc3\xa9 \xe6\x96\x87\xe4\xbb\xb6.txt", "Content-Type:text/plain\r\n\r\n", 100000},
        {"no extension", "(none)", 0},
        {"odd.qvunknown", "(none)", 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string content(c.size, 0);
        // The bytes run 3, 10, 17 and so on and repeat only every 256. A full read of 32767 bytes
        // is no multiple of that, so a block lost or read twice in the large file would show as a
        // mismatch.
        for (size_t i = 0; i < c.size; i++)
            content[i] = (char)(i * 7 + 3);
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the load opens it.
        std::ofstream(dir + "/" + c.name, std::ios::binary) << content;
        std::string url = file_url(dir + "/" + c.name);
        ASSERT_EQ(0u, url.find("file:///")) << url;
        ASSERT_NE(std::string::npos, url.find("%20")) << url;
        Outcome out = load(&file.ops, url);
        EXPECT_EQ(HANDLER_FINISHED, out.result);
        EXPECT_EQ(0, out.error);
        EXPECT_EQ(FILE_HANDLER_STATUS, out.status);
        EXPECT_EQ(c.type_header, out.header);
        EXPECT_TRUE(out.body == content) << out.body.size();
        EXPECT_EQ(0, out.delay);
        // Open, one read per 32767 bytes, the read that meets the end, close.
        EXPECT_EQ((int)(c.size + 32766) / 32767 + 3, out.steps);
        EXPECT_EQ(0, file.open_files);
    }
}

TEST_F(SchemeHandlerTest, FileFailures)
{
    std::string dir = TestHost_TempDir();
    std::ofstream(dir + "/a.txt") << "abc";
    struct Case {
        std::string url;
        int32_t error;
    } cases[] = {
        {"file://" + dir + "/missing.txt", LOAD_FILE_OPEN_ERROR},
        {"file://" + dir, LOAD_FILE_OPEN_ERROR},                      // a folder
        {"file://" + dir + "/a.txt%00.png", LOAD_FILE_OPEN_ERROR},    // no file name ends at a NUL
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        Outcome out = load(&file.ops, c.url);
        EXPECT_EQ(HANDLER_FAILED, out.result);
        EXPECT_EQ(c.error, out.error);
        EXPECT_TRUE(out.flags & JOB_FAILED);
    }
    // The file opens and the failure comes with the read, which must give an error of its own.
    // Passing -1 afterwards turns the failure off.
    NetHost_FailCall(NETCALL_FILE_READ, 0);
    Outcome out = load(&file.ops, "file://" + dir + "/a.txt");
    EXPECT_EQ(HANDLER_FAILED, out.result);
    EXPECT_EQ(LOAD_FILE_READ_ERROR, out.error);
    NetHost_FailCall(NETCALL_FILE_READ, -1);
    // The same file loads with a localhost host part, and the query and fragment are not taken as
    // part of its name.
    out = load(&file.ops, "file://localhost" + dir + "/a.txt?query#fragment");
    EXPECT_EQ(HANDLER_FINISHED, out.result);
    EXPECT_EQ("abc", out.body);
}

TEST_F(SchemeHandlerTest, SixthFileWaitsForAFreeOne)
{
    std::string dir = TestHost_TempDir();
    std::vector<LoadJob *> loads;
    // Keeps the progress of each load, so that finish() can carry on from the steps made here.
    std::vector<Outcome> outs(6);
    for (int i = 0; i < 6; i++) {
        std::string name = dir + "/f" + std::to_string(i) + ".txt";
        std::ofstream(name) << "file " << i;
        loads.push_back(bind(&file.ops, "file://" + name));
        EXPECT_EQ(HANDLER_BUSY, step(loads[i], &outs[i]));
    }
    // The handler keeps at most five files open at once. The sixth load does not fail: it stays in
    // the open state, reports busy and tries again on its next step.
    EXPECT_EQ(5, file.open_files);
    EXPECT_EQ(5, NetHost_OpenFiles());
    EXPECT_EQ(FILE_STATE_OPEN, ((FileInstance *)loads[5]->instance)->state);
    EXPECT_EQ(HANDLER_BUSY, step(loads[5], &outs[5]));
    EXPECT_EQ(FILE_STATE_OPEN, ((FileInstance *)loads[5]->instance)->state);

    // Finishing closes the file, and the count drops from five to four. That lets load 5 open its
    // own, which it also closes, so loads 1 to 4 are left holding files.
    EXPECT_EQ("file 0", finish(loads[0], outs[0]).body);
    EXPECT_EQ(4, file.open_files);
    EXPECT_EQ("file 5", finish(loads[5], outs[5]).body);

    // A cancelled load closes its file.
    LoadJob_Cancel(loads[1]);
    // Loads 2, 3 and 4 still hold theirs; tear-down releases those jobs and checks that the count
    // reaches zero.
    EXPECT_EQ(3, file.open_files);
    EXPECT_FALSE(loads[1]->flags & JOB_STREAM_OPEN);
}

// ---------------------------------------------------------------- pict:

TEST_F(SchemeHandlerTest, BuiltinPictures)
{
    Outcome out = load(&pict.ops, "pict:sun");
    EXPECT_EQ(HANDLER_FINISHED, out.result);
    EXPECT_EQ(pictures[0].bytes, out.body);
    EXPECT_EQ(MEDIA_GIF, out.media_type);
    // The host names the type when it opens the picture, so it is known without a header.
    EXPECT_TRUE(out.flags & JOB_TYPE_KNOWN);
    // Unlike a file, a picture needs no extra read to meet its end, because its size is known from
    // the opening: the step that brings the last two bytes also finishes.
    EXPECT_EQ(1 + 5, out.steps);   // open, then two bytes a step
    EXPECT_EQ(0, out.delay);
    Outcome again;
    EXPECT_EQ(HANDLER_FINISHED, step(jobs.back(), &again));

    out = load(&pict.ops, "pict:empty");
    EXPECT_EQ(HANDLER_FINISHED, out.result);
    EXPECT_EQ("", out.body);
    // The type is set even though no byte ever arrives.
    EXPECT_EQ(MEDIA_PNG, out.media_type);

    out = load(&pict.ops, "pict:moon");
    EXPECT_EQ(HANDLER_FAILED, out.result);
    EXPECT_EQ(LOAD_PICTURE_NOT_FOUND, out.error);
    // No picture has this name, so the opening fails and the stream's type is left as it was.
    EXPECT_EQ(-2, out.media_type);

    out = load(&pict.ops, "pict:broken");
    EXPECT_EQ(HANDLER_FAILED, out.result);
    EXPECT_EQ(LOAD_PICTURE_READ_ERROR, out.error);
}

// A host that lacks a service fails the load with the handler's error; no
// step calls through a missing callback.
TEST_F(SchemeHandlerTest, MissingHostServicesFailTheLoad)
{
    std::string dir = TestHost_TempDir();
    std::ofstream(dir + "/a.txt") << "abc";
    FileHandlerRecord no_files;
    FileHandler_InitRecord(&no_files, &types, nullptr);
    // The record is set up in full and then loses this one callback.
    no_files.open_file = nullptr;
    PictureHandlerRecord no_pictures, no_read;
    PictureCallbacks none = {};
    PictureHandler_InitRecord(&no_pictures, &types, nullptr, &none);
    // Without a read callback the load fails as not found, although this host could open the
    // picture.
    PictureCallbacks open_only = {this, open_picture, nullptr};
    PictureHandler_InitRecord(&no_read, &types, nullptr, &open_only);
    struct Case {
        const SchemeHandlerOps *ops;
        std::string url;
        int32_t error;
    } cases[] = {
        {&no_files.ops, "file://" + dir + "/a.txt", LOAD_FILE_OPEN_ERROR},
        {&no_pictures.ops, "pict:sun", LOAD_PICTURE_NOT_FOUND},
        {&no_read.ops, "pict:sun", LOAD_PICTURE_NOT_FOUND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        Outcome out = load(c.ops, c.url);
        EXPECT_EQ(HANDLER_FAILED, out.result);
        EXPECT_EQ(c.error, out.error);
        EXPECT_TRUE(out.flags & JOB_FAILED);
    }
    // The records are locals and are gone before TearDown() runs, so jobs that point to them
    // cannot be left for it.
    release_jobs();   // their handlers are the records above
}

// ---------------------------------------------------------------- memory failures

class SchemeHandlerMemoryTest : public SchemeHandlerTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        // A heap that cannot grow is what lets the test below fill it up.
        o.growth_enabled = 0;
        return o;
    }
};

// With the heap full, every load either fails with -6 and leaves nothing
// behind, or loads whole; memory is handed back a block at a time.
TEST_F(SchemeHandlerMemoryTest, LoadsFailCleanlyWhenMemoryRunsOut)
{
    std::string dir = TestHost_TempDir();
    std::ofstream(dir + "/page.html", std::ios::binary) << std::string(3000, 'p');
    struct Case {
        const SchemeHandlerOps *ops;
        std::string url, body;
    } cases[] = {
        {&data, "data:text/html;charset=utf-8," + std::string(3000, 'd'), std::string(3000, 'd')},
        {&data, "data:;base64,SGVs%20bG8=", "Hello"},
        {&file.ops, "file://" + dir + "/page.html", std::string(3000, 'p')},
        {&pict.ops, "pict:sun", pictures[0].bytes},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.substr(0, 40));
        // The URL is interned while there is still memory, so that the failures concern the load
        // and not the making of its name.
        Atom url = Atom_Intern(c.url.data(), (int32_t)c.url.size(), 0);
        ASSERT_NE(nullptr, url);
        std::vector<void *> blocks;
        // Takes blocks until none of 200 bytes is left; smaller requests may still succeed.
        for (void *p; (p = Heap_Alloc(200)) != nullptr;)
            blocks.push_back(p);
        int failures = 0;
        // Each round tries the whole load from the start and, if it fails, frees one more block.
        // The point of failure so moves on through the allocations of the load until one round
        // gets through.
        for (;;) {
            // Fails the test if the load still has not succeeded once every block has been handed
            // back.
            ASSERT_FALSE(blocks.empty());
            LoadJob *job = LoadJob_Create(&loader, nullptr);
            if (job) {
                job->url = url;
                // Each job gets a reference of its own; the test's own is dropped at the end of
                // the case.
                Atom_AddRef(url, 1);
                job->handler = c.ops;
                job->instance = c.ops->create(c.ops, job, 0);
                if (job->instance) {
                    Outcome out = finish(job);
                    // Compared for equality, because a failed result has the finished bit set as
                    // well.
                    if (out.result == HANDLER_FINISHED) {
                        EXPECT_EQ(c.body, out.body);
                        LoadJob_Release(job, 0);
                        break;
                    }
                    EXPECT_EQ(ST_NO_MEMORY, out.error);
                    failures++;
                }
                // Reached both when the instance could not be created and when a step failed.
                // These jobs are not in the fixture's list, so each is released here.
                LoadJob_Release(job, 0);
            }
            // Checked after every failed round, so a file left open or a damaged heap is noticed
            // at the allocation that caused it.
            EXPECT_EQ(0, file.open_files);
            EXPECT_EQ(1, Heap_Check());
            Heap_Free(blocks.back());
            blocks.pop_back();
        }
        // Counts only failures within a running load, so this proves that memory ran out during
        // the steps and not just while the job was being created.
        EXPECT_GT(failures, 0);
        for (void *p : blocks)
            Heap_Free(p);
        Atom_AddRef(url, -1);
    }
}

}  // namespace
