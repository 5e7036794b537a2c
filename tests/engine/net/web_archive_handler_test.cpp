// Archive stores over multipart/related loads: archives made by Python's
// email package (tests/data/web_archive/archive_oracle.py) served in pieces
// by a loopback server or read from file:, their parts opened by
// Content-Location, "cid:", position and type while the data arrive, and
// the bodies compared with what Python decodes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/tls/pki/cert_list.h"
#include "support/chain_image.h"
#include "engine/net/load_request.h"
#include "engine/net/media_type.h"
#include "engine/net/resource_object.h"
#include "engine/net/web_archive_handler.h"
#include "support/command_output.h"
#include "support/hex.h"
#include "support/http_fetch.h"
#include "support/net_host.h"
#include "support/python_runner.h"
#include "support/test_paths.h"

namespace {

const std::string ORACLE = TestPaths_Data() + "/web_archive/archive_oracle.py";

// Python's reading of an archive: key -> decoded body.
std::map<std::string, std::string> OracleBodies(const std::string &path)
{
    std::map<std::string, std::string> bodies;
    for (const std::string &line : PythonLines(ORACLE, {"list", path})) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        if (fields.size() == 5)
            bodies[fields[0]] = BytesOfHex(fields[4]);
    }
    return bodies;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Body(LoadHandle *handle) { return FetchEngine_Result(handle).body; }

Atom Intern(const std::string &text) { return Atom_Intern(text.data(), (int32_t)text.size(), 0); }

class ArchiveHandlerTest : public EngineTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions options;
        options.main_block = 16 << 20;
        return options;
    }
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_TRUE(FetchEngine_Start(&engine));
        folder = TestHost_TempDir();
        int status = -1;
        PythonOutput(ORACLE, {"make", folder}, "", &status);
        ASSERT_EQ(0, status);
    }
    void TearDown() override
    {
        for (LoadHandle *handle : handles)
            LoadHandle_Release(handle);
        for (ResourceObject store : stores)
            Resource_Release(store);
        if (server.pid > 0)
            LoopbackServer_Stop(&server);
        FetchEngine_Stop(&engine);
        EngineTest::TearDown();
    }

    void StartServer() { ASSERT_TRUE(LoopbackServer_Start(&server, {NetHost_ServerScript("archive_server.py"), folder})); }
    std::string ServerUrl(const std::string &target) { return "http://127.0.0.1:" + std::to_string(server.port) + target; }

    LoadHandle *Keep(LoadHandle *handle)
    {
        if (handle)
            handles.push_back(handle);
        return handle;
    }
    ResourceObject KeepStore(ResourceObject store)
    {
        if (store)
            stores.push_back(store);
        return store;
    }
    MultipartHandler *Handler() { return &engine.ctx.archive_handler; }
    int32_t MediaType(const char *name)
    {
        return MediaTypes_Lookup(&engine.ctx.media_types, name, (int32_t)strlen(name), MEDIA_BY_NAME);
    }

    // A part by URL text through Multipart_OpenPart (null requester).
    LoadHandle *OpenUrl(ResourceObject store, const std::string &url, LoadHandle *requester = nullptr)
    {
        Atom atom = Intern(url);
        LoadHandle *handle = nullptr;
        int code = Multipart_OpenPart(store, requester, -1, -1, atom, &handle);
        Atom_AddRef(atom, -1);
        EXPECT_EQ(0, code) << url;
        return Keep(handle);
    }
    // A request the way a document of the archive makes one: its parent is
    // the document's handle, so the loader offers it to the archive first.
    int Submit(LoadHandle *parent, const std::string &url, uint32_t flags, LoadHandle **out,
               std::string *asked = nullptr)
    {
        LoadRequest request;
        Atom atom = Intern(url);
        int code = Loader_CreateRequest(&request, &engine.ctx.loader, flags, METHOD_GET, nullptr, atom,
                                        CHARSET_UTF8, parent);
        Atom_AddRef(atom, -1);
        if (code == 0)
            code = Loader_Submit(&engine.ctx.loader, &request, out);
        if (asked && request.url)
            *asked = Atom_Text(request.url);
        Loader_ReleaseRequest(&request);
        Keep(*out);
        return code;
    }
    // A memory load of the bytes under the URL, complete.
    LoadHandle *MemoryArchive(const std::string &url, const std::string &bytes)
    {
        Atom atom = Intern(url);
        LoadHandle *handle = nullptr;
        EXPECT_EQ(0, Loader_CreateMemoryResource(&engine.ctx.loader, atom, MediaType("multipart/related"), -2, 0,
                                                 &handle));
        Atom_AddRef(atom, -1);
        if (!bytes.empty()) {
            EXPECT_EQ(1, LoadHandle_WriteData(handle, bytes.data(), (int32_t)bytes.size()));
        }
        LoadHandle_EndData(handle);
        return Keep(handle);
    }
    bool RunUntil(const std::function<bool()> &done) { return FetchEngine_Run(&engine, done, 30000); }
    bool Complete(LoadHandle *handle) { return RunUntil([&] { return LoadHandle_IsComplete(handle) != 0; }); }

    FetchEngine engine;
    LoopbackServer server;
    std::string folder;
    std::vector<LoadHandle *> handles;
    std::vector<ResourceObject> stores;
};

// An archive sent slowly over HTTP in 37-byte pieces (splitting base64
// lines) whose boundary is in the response's Content-Type: parts open by
// Content-Location, "cid:" in any letter case, position and type while the
// data arrive; a base64 part holds only whole decoded groups of complete
// lines until its part is complete; every body ends equal to Python's.
TEST_F(ArchiveHandlerTest, PartsOpenWhileTheArchiveArrives)
{
    StartServer();
    std::map<std::string, std::string> oracle = OracleBodies(folder + "/base64.mht");
    ASSERT_EQ(3u, oracle.size());
    LoadHandle *archive = Keep(FetchEngine_Submit(&engine, ServerUrl("/base64.mht?split=1&piece=37&hold=1")));
    ASSERT_NE(nullptr, archive);
    ASSERT_TRUE(RunUntil([&] { return LoadHandle_GetReceivedLength(archive) > 0; }));
    ResourceObject store = KeepStore(Multipart_CreateStore(Handler(), archive));
    ASSERT_NE(nullptr, store);

    LoadHandle *root = nullptr;
    ASSERT_EQ(0, Multipart_OpenRoot(store, archive, &root));
    Keep(root);
    ResourceObject again = Multipart_CreateStore(Handler(), root);
    EXPECT_EQ(store, again) << "a part's handle gives its own store";
    Resource_Release(again);
    LoadHandle *image = nullptr;
    ASSERT_EQ(0, Submit(root, "http://example.com/i.png", 0, &image));
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(store, image->resource_object);
    LoadHandle *by_cid = OpenUrl(store, "CID:image1@example.com");
    LoadHandle *by_position = nullptr;
    ASSERT_EQ(0, Multipart_OpenPart(store, nullptr, 2, -1, nullptr, &by_position));
    Keep(by_position);
    LoadHandle *by_type = nullptr;
    ASSERT_EQ(0, Multipart_OpenPart(store, root, -1, MediaType("image/png"), nullptr, &by_type));
    Keep(by_type);
    LoadHandle *after_root = nullptr;
    ASSERT_EQ(0, Multipart_OpenPart(store, root, 0, -1, nullptr, &after_root));
    Keep(after_root);

    const std::string &png = oracle.at("http://example.com/i.png");
    bool saw_partial_image = false;
    for (int piece = 0; !LoadHandle_IsComplete(archive); piece++) {
        int32_t before = LoadHandle_GetReceivedLength(archive);
        LoopbackServer_Ask(&server, "next");
        ASSERT_TRUE(RunUntil([&] {
            return LoadHandle_GetReceivedLength(archive) > before || LoadHandle_IsComplete(archive);
        }));
        FetchEngine_Run(&engine, [] { return false; }, 0);
        std::string so_far = Body(image);
        if (so_far.size() < png.size())
            ASSERT_EQ(0u, so_far.size() % 3) << "piece " << piece << ": whole groups only";
        ASSERT_EQ(png.substr(0, so_far.size()), so_far) << "piece " << piece;
        if (!so_far.empty() && so_far.size() < png.size())
            saw_partial_image = true;
    }
    EXPECT_TRUE(saw_partial_image);
    for (LoadHandle *handle : {root, image, by_cid, by_position, by_type, after_root})
        ASSERT_TRUE(Complete(handle));
    EXPECT_EQ(oracle.at("http://example.com/index.html"), Body(root));
    EXPECT_EQ(png, Body(image));
    EXPECT_EQ(png, Body(by_cid));
    EXPECT_EQ(png, Body(by_type));
    EXPECT_EQ(png, Body(after_root));
    EXPECT_EQ(oracle.at("cid:<data@example.com>"), Body(by_position));
    EXPECT_EQ(MediaType("image/png"), LoadHandle_GetContentType(image));
    EXPECT_EQ(MediaType("text/html"), LoadHandle_GetContentType(root));
    EXPECT_EQ(std::vector<std::string>({"GET /base64.mht?split=1&piece=37&hold=1"}),
              LoopbackServer_Ask(&server, "log"));
}

// The root part is the one the start parameter names (angle brackets or
// none), else the first part of the type parameter's type, whether the
// parameters come in the response's Content-Type or in the archive's own
// header block, even when that part comes after the images: while the
// archive arrives in pieces the root's body is only ever the page's
// beginning. A start that names no part gives the first part once the
// parse is over. Archives by Python's email package, bodies as Python
// decodes them.
TEST_F(ArchiveHandlerTest, TheRootIsThePartTheParametersName)
{
    StartServer();
    const std::string make = TestPaths_Data() + "/part_viewer/make_archive.py";
    struct Case {
        const char *kind;
        bool split;   // the parameters in the response's Content-Type
    } cases[] = {{"start", true},         {"start", false},        {"start-bare", true}, {"start-bare", false},
                 {"start-unknown", true}, {"start-unknown", false}, {"type", true},       {"type", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.split ? " in the response" : " in the archive"));
        std::string name = std::string("root_") + c.kind + ".mht";
        int status = -1;
        PythonOutput(make, {"page", c.kind, folder + "/" + name}, "", &status);
        ASSERT_EQ(0, status);
        std::map<std::string, std::string> oracle = OracleBodies(folder + "/" + name);
        ASSERT_EQ(1u, oracle.count("http://saved.test/page.html"));
        const std::string page = oracle.at("http://saved.test/page.html");
        LoadHandle *archive = Keep(
            FetchEngine_Submit(&engine, ServerUrl("/" + name + "?piece=200&hold=1" + (c.split ? "&split=1" : ""))));
        ASSERT_NE(nullptr, archive);
        ASSERT_TRUE(RunUntil([&] { return LoadHandle_GetReceivedLength(archive) > 0; }));
        ResourceObject store = KeepStore(Multipart_CreateStore(Handler(), archive));
        ASSERT_NE(nullptr, store);
        LoadHandle *root = nullptr;
        ASSERT_EQ(0, Multipart_OpenRoot(store, archive, &root));
        Keep(root);
        for (int piece = 0; !LoadHandle_IsComplete(archive); piece++) {
            int32_t before = LoadHandle_GetReceivedLength(archive);
            LoopbackServer_Ask(&server, "next");
            ASSERT_TRUE(RunUntil([&] {
                return LoadHandle_GetReceivedLength(archive) > before || LoadHandle_IsComplete(archive);
            }));
            FetchEngine_Run(&engine, [] { return false; }, 0);
            std::string so_far = Body(root);
            ASSERT_EQ(page.substr(0, so_far.size()), so_far) << "piece " << piece;
        }
        ASSERT_TRUE(Complete(root));
        EXPECT_EQ(page, Body(root));
        EXPECT_EQ(MediaType("text/html"), LoadHandle_GetContentType(root));
    }
}

// A part the archive lacks keeps its load waiting while the archive
// arrives and fails it with -5 once the parse ends; a request with the
// top-level flag is not served from the archive at all.
TEST_F(ArchiveHandlerTest, MissingPartsFailOnceTheParseEnds)
{
    StartServer();
    LoadHandle *archive = Keep(FetchEngine_Submit(&engine, ServerUrl("/base64.mht?split=1&piece=500&hold=1")));
    ASSERT_TRUE(RunUntil([&] { return LoadHandle_GetReceivedLength(archive) > 0; }));
    ResourceObject store = KeepStore(Multipart_CreateStore(Handler(), archive));
    LoadHandle *root = nullptr;
    ASSERT_EQ(0, Multipart_OpenRoot(store, archive, &root));
    Keep(root);
    LoadHandle *missing = nullptr;
    ASSERT_EQ(0, Submit(root, "http://example.com/missing.png", 0, &missing));
    LoadHandle *top = nullptr;
    LoadRequest request;
    Atom url = Intern("http://example.com/i.png");
    ASSERT_EQ(0, Loader_CreateRequest(&request, &engine.ctx.loader, REQUEST_TOP_LEVEL, METHOD_GET, nullptr, url,
                                      CHARSET_UTF8, nullptr));
    Atom_AddRef(url, -1);
    EXPECT_EQ(-5, Resource_OpenPart(store, &request, 0, &top));
    Loader_ReleaseRequest(&request);
    EXPECT_EQ(nullptr, top);

    FetchEngine_Run(&engine, [] { return false; }, 50);
    EXPECT_FALSE(LoadHandle_IsComplete(missing));
    EXPECT_EQ(1, Multipart_WaitingCount(store));
    while (!LoadHandle_IsComplete(archive)) {
        int32_t before = LoadHandle_GetReceivedLength(archive);
        LoopbackServer_Ask(&server, "next");
        ASSERT_TRUE(RunUntil([&] {
            return LoadHandle_GetReceivedLength(archive) > before || LoadHandle_IsComplete(archive);
        }));
    }
    ASSERT_TRUE(Complete(missing));
    FetchResult result = FetchEngine_Result(missing);
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(-5, result.error);
    // Once the parse has ended, a missing part is refused at once.
    LoadHandle *late = nullptr;
    Atom missing_url = Intern("http://example.com/none");
    ASSERT_EQ(0, Loader_CreateRequest(&request, &engine.ctx.loader, 0, METHOD_GET, nullptr, missing_url,
                                      CHARSET_UTF8, nullptr));
    Atom_AddRef(missing_url, -1);
    EXPECT_EQ(-5, Resource_OpenPart(store, &request, 0, &late));
    Loader_ReleaseRequest(&request);
}

// Every archive of the oracle read from file: (the archive's own header
// block gives the boundary) and over HTTP in 1-, 7- and 4096-byte pieces:
// each part's body equals Python's decoding, quoted-printable parts whose
// lines end in LF alone included, their last lines too.
TEST_F(ArchiveHandlerTest, BodiesEqualPythonsDecoding)
{
    StartServer();
    struct Case {
        const char *name;
    } cases[] = {{"base64"}, {"qp_crlf"}, {"qp_lf"}, {"8bit"}, {"binary"}, {"nested"}};
    for (const Case &c : cases) {
        std::string path = folder + "/" + c.name + ".mht";
        std::map<std::string, std::string> oracle = OracleBodies(path);
        ASSERT_FALSE(oracle.empty()) << c.name;
        std::vector<std::string> sources = {"file://" + path};
        for (int piece : {1, 7, 4096})
            sources.push_back(ServerUrl(std::string("/") + c.name + ".mht?piece=" + std::to_string(piece)));
        for (const std::string &source : sources) {
            SCOPED_TRACE(source);
            LoadHandle *archive = Keep(FetchEngine_Submit(&engine, source));
            ASSERT_NE(nullptr, archive);
            ASSERT_TRUE(RunUntil([&] { return LoadHandle_GetReceivedLength(archive) > 0 || LoadHandle_IsComplete(archive); }));
            ResourceObject store = KeepStore(Multipart_CreateStore(Handler(), archive));
            std::map<std::string, LoadHandle *> parts;
            for (const auto &entry : oracle) {
                // Python's key "cid:<id>" is the URL "cid:id".
                std::string url = entry.first;
                if (url.compare(0, 5, "cid:<") == 0 && url.back() == '>')
                    url = "cid:" + url.substr(5, url.size() - 6);
                parts[entry.first] = OpenUrl(store, url);
            }
            for (const auto &entry : oracle) {
                LoadHandle *part = parts[entry.first];
                ASSERT_NE(nullptr, part);
                ASSERT_TRUE(Complete(part)) << entry.first;
                EXPECT_FALSE(FetchEngine_Result(part).failed) << entry.first;
                EXPECT_EQ(HexOf(entry.second), HexOf(Body(part))) << entry.first;
            }
        }
    }
}

// The parts' records: depths, the archive's own header entry first for a
// file, a nested multipart spanning its parts, parts without
// Content-Location under the archive's URL.
TEST_F(ArchiveHandlerTest, EntriesRecordTheArchivesStructure)
{
    std::string bytes = ReadFile(folder + "/nested.mht");
    LoadHandle *archive = MemoryArchive("http://archive.example/n.mht", bytes);
    ResourceObject store = KeepStore(Multipart_CreateStore(Handler(), archive));
    EXPECT_EQ((uint32_t)ARCHIVE_PARSED, Multipart_Step(store));
    std::vector<int32_t> depths;
    ArchivePart part;
    for (int32_t n = 0; Multipart_GetPart(store, n, &part); n++) {
        depths.push_back(part.depth);
        EXPECT_TRUE(part.flags & ARCHIVE_PART_COMPLETE);
        ASSERT_NE(nullptr, part.url);
        EXPECT_LE((int64_t)part.body_start + part.body_length, (int64_t)bytes.size());
    }
    // mixed: note, related (alternative (plain, html), image), after
    EXPECT_EQ(std::vector<int32_t>({0, 1, 1, 2, 3, 3, 2, 1}), depths);
    ASSERT_TRUE(Multipart_GetPart(store, 2, &part));
    // The nested multipart's body runs from its first delimiter to its close delimiter.
    std::string related = bytes.substr(part.body_start, part.body_length);
    EXPECT_EQ(0u, related.find("--=_inner\r\n"));
    EXPECT_NE(std::string::npos, related.find("nested-image@example.com"));
    EXPECT_EQ(std::string::npos, related.find("--=_inner--"));
    EXPECT_EQ(0u, bytes.find("\r\n--=_inner--", part.body_start + part.body_length) -
                      (part.body_start + part.body_length));
    ASSERT_TRUE(Multipart_GetPart(store, 6, &part));
    EXPECT_EQ(std::string("http://archive.example/n.mht"), Atom_Text(part.url)) << "the image has no location";
    EXPECT_FALSE(part.flags & ARCHIVE_PART_LOCATION);
    // By the archive's URL: the first part without a location (the nested
    // multipart), not the archive's own header block.
    LoadHandle *unnamed = OpenUrl(store, "http://archive.example/n.mht");
    ASSERT_TRUE(Complete(unnamed));
    EXPECT_EQ(related, Body(unnamed));
    LoadHandle *first = nullptr;
    ASSERT_EQ(0, Multipart_OpenPart(store, nullptr, 0, -1, nullptr, &first));
    Keep(first);
    ASSERT_TRUE(Complete(first));
    Atom x = Intern("http://example.com/x");
    LoadHandle *refused = nullptr;
    EXPECT_EQ(-8, Multipart_OpenPart(store, nullptr, 1, MediaType("text/plain"), x, &refused));
    EXPECT_EQ(-8, Multipart_OpenPart(store, nullptr, -1, -1, nullptr, &refused));
    EXPECT_EQ(nullptr, refused);
    Atom_AddRef(x, -1);
}

// A part's Content-Location is only a name inside the archive: a page
// served from an https archive reports the archive's certificates only
// when its name has the archive's scheme, host and port, both name the
// archive as their source, and a part naming a file: URL keeps the
// archive's URL, so that no document of the archive counts as a local file.
TEST_F(ArchiveHandlerTest, ContentLocationDoesNotGiveAnOrigin)
{
    std::string archive_text =
        "Content-Type: multipart/related; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/html\r\nContent-Location: https://archive.example/page.html\r\n\r\n<p>own</p>\r\n"
        "--b\r\nContent-Type: text/html\r\nContent-Location: https://bank.example/login.html\r\n\r\n<p>claims</p>\r\n"
        "--b\r\nContent-Type: text/html\r\nContent-Location: file:///etc/passwd\r\n\r\nroot:x\r\n"
        "--b--\r\n";
    LoadHandle *archive = MemoryArchive("https://archive.example/saved.mht", archive_text);
    CertList *chain = TestChain({"chain"});
    ASSERT_NE(nullptr, chain);
    archive->job->stream->certificates = chain;
    ResourceObject store = KeepStore(Multipart_CreateStore(Handler(), archive));
    LoadHandle *own = OpenUrl(store, "https://archive.example/page.html");
    LoadHandle *claims = OpenUrl(store, "https://bank.example/login.html");
    ASSERT_TRUE(Complete(own));
    ASSERT_TRUE(Complete(claims));
    EXPECT_EQ("<p>claims</p>", Body(claims));
    EXPECT_EQ(chain, LoadHandle_GetSecurityInfo(own));
    EXPECT_EQ(nullptr, LoadHandle_GetSecurityInfo(claims));
    for (LoadHandle *handle : {own, claims}) {
        Atom source = nullptr;
        EXPECT_EQ(1, LoadHandle_ArchiveSource(handle, &source));
        ASSERT_NE(nullptr, source);
        EXPECT_STREQ("https://archive.example/saved.mht", Atom_Text(source));
    }
    Atom none = nullptr;
    EXPECT_EQ(0, LoadHandle_ArchiveSource(archive, &none));

    ArchivePart part;
    ASSERT_TRUE(Multipart_GetPart(store, 3, &part));
    EXPECT_STREQ("https://archive.example/saved.mht", Atom_Text(part.url));
    LoadHandle *file = nullptr;
    LoadRequest request;
    Atom url = Intern("file:///etc/passwd");
    ASSERT_EQ(0, Loader_CreateRequest(&request, &engine.ctx.loader, 0, METHOD_GET, nullptr, url, CHARSET_UTF8,
                                      nullptr));
    Atom_AddRef(url, -1);
    EXPECT_EQ(-5, Resource_OpenPart(store, &request, 0, &file));
    Loader_ReleaseRequest(&request);
}

// A "cid:" request of a document inside the archive that asks for the
// lookup is renamed to the Content-Location of the part it names (when the
// part has one), and served from the archive either way; the part's job
// carries the part's URL.
TEST_F(ArchiveHandlerTest, CidRequestsTakeThePartsLocation)
{
    LoadHandle *archive = MemoryArchive("http://archive.example/a.mht", ReadFile(folder + "/base64.mht"));
    ResourceObject store = KeepStore(Multipart_CreateStore(Handler(), archive));
    LoadHandle *root = nullptr;
    ASSERT_EQ(0, Multipart_OpenRoot(store, archive, &root));
    Keep(root);
    struct Case {
        const char *url;
        uint32_t flags;
        const char *asked;    // the request's URL after the submission
        const char *job_url;
    } cases[] = {
        {"cid:image1@example.com", REQUEST_PARENT_LOOKUP, "http://example.com/i.png", "http://example.com/i.png"},
        {"cid:image1@example.com", 0, "cid:image1@example.com", "http://example.com/i.png"},
        {"cid:data@example.com", REQUEST_PARENT_LOOKUP, "cid:data@example.com", "http://archive.example/a.mht"},
        {"cid:data@example.com", REQUEST_PARENT_LOOKUP | REQUEST_NO_PARENT_LOOKUP, "cid:data@example.com",
         "http://archive.example/a.mht"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + std::to_string(c.flags));
        LoadHandle *handle = nullptr;
        std::string asked;
        ASSERT_EQ(0, Submit(root, c.url, c.flags, &handle, &asked));
        ASSERT_TRUE(Complete(handle));
        EXPECT_FALSE(FetchEngine_Result(handle).failed);
        EXPECT_EQ(c.asked, asked);
        EXPECT_STREQ(c.job_url, Atom_Text(handle->job->url));
    }
}

// Archives cut at every length, and archives that pass the limits on
// parts and on nesting: the parse ends without harm, the parts recorded
// are complete and within the data.
TEST_F(ArchiveHandlerTest, TruncatedAndHostileArchives)
{
    std::string bytes = ReadFile(folder + "/nested.mht");
    for (size_t cut = 0; cut <= bytes.size(); cut += cut < 400 ? 1 : 97) {
        LoadHandle *archive = MemoryArchive("http://archive.example/cut.mht", bytes.substr(0, cut));
        ResourceObject store = Multipart_CreateStore(Handler(), archive);
        ASSERT_NE(nullptr, store);
        uint32_t result = Multipart_Step(store);
        EXPECT_TRUE(result == ARCHIVE_PARSED || result == ARCHIVE_ENDED) << cut;
        ArchivePart part;
        for (int32_t n = 0; Multipart_GetPart(store, n, &part); n++) {
            EXPECT_TRUE(part.flags & ARCHIVE_PART_COMPLETE) << cut;
            EXPECT_LE((int64_t)part.body_start + part.body_length, (int64_t)cut) << cut;
            EXPECT_GE(part.body_length, 0) << cut;
        }
        Resource_Release(store);
        handles.pop_back();
        LoadHandle_Release(archive);
    }

    std::string many = "Content-Type: multipart/related; boundary=b\r\n\r\n";
    for (int i = 0; i < ARCHIVE_MAX_PARTS + 10; i++)
        many += "--b\r\n\r\nx\r\n";
    many += "--b--\r\n";
    LoadHandle *archive = MemoryArchive("http://archive.example/many.mht", many);
    ResourceObject store = KeepStore(Multipart_CreateStore(Handler(), archive));
    EXPECT_EQ((uint32_t)ARCHIVE_ENDED, Multipart_Step(store));
    EXPECT_EQ(ARCHIVE_MAX_PARTS, Multipart_PartCount(store));

    std::string deep = "Content-Type: multipart/related; boundary=b0\r\n\r\n";
    for (int i = 1; i < 40; i++)
        deep += "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i) +
                "\r\n\r\n";
    LoadHandle *deep_archive = MemoryArchive("http://archive.example/deep.mht", deep);
    ResourceObject deep_store = KeepStore(Multipart_CreateStore(Handler(), deep_archive));
    EXPECT_EQ((uint32_t)ARCHIVE_ENDED, Multipart_Step(deep_store));
    EXPECT_LE(Multipart_PartCount(deep_store), MULTIPART_MAX_DEPTH + 1);

    // An empty archive has no parts; a response whose boundary is empty,
    // or that has no Content-Type, ends the parse.
    LoadHandle *empty = MemoryArchive("http://archive.example/e.mht", "");
    ResourceObject empty_store = KeepStore(Multipart_CreateStore(Handler(), empty));
    EXPECT_EQ((uint32_t)ARCHIVE_PARSED, Multipart_Step(empty_store));
    EXPECT_EQ(0, Multipart_PartCount(empty_store));
    for (const char *header : {"Content-Type: multipart/related; boundary=\"\"\r\n", "Server: x\r\n"}) {
        LoadHandle *response = MemoryArchive("http://archive.example/r.mht", "--\r\n\r\nx\r\n");
        response->job->stream->header_text = HStr_Create(header, (int32_t)strlen(header));
        ResourceObject response_store = KeepStore(Multipart_CreateStore(Handler(), response));
        EXPECT_EQ((uint32_t)ARCHIVE_ENDED, Multipart_Step(response_store)) << header;
        EXPECT_EQ(0, Multipart_PartCount(response_store)) << header;
    }
}

// The remembered request of an archive page: equal for the same archive,
// not for another; opened again it loads the archive once more (the
// server sees a second request) into a new store that serves the page.
TEST_F(ArchiveHandlerTest, RememberedRequestsOpenTheArchiveAgain)
{
    StartServer();
    LoadHandle *archive = Keep(FetchEngine_Submit(&engine, ServerUrl("/base64.mht?split=1")));
    ASSERT_TRUE(Complete(archive));
    ResourceObject store = KeepStore(Multipart_CreateStore(Handler(), archive));
    LoadHandle *other_archive = Keep(FetchEngine_Submit(&engine, ServerUrl("/qp_crlf.mht?split=1")));
    ASSERT_TRUE(Complete(other_archive));
    ResourceObject other = KeepStore(Multipart_CreateStore(Handler(), other_archive));

    ResourceObject first = nullptr, second = nullptr, third = nullptr;
    ASSERT_EQ(0, Resource_Snapshot(store, &first));
    ASSERT_EQ(0, Resource_Snapshot(store, &second));
    ASSERT_EQ(0, Resource_Snapshot(other, &third));
    EXPECT_EQ(1, Resource_Equal(first, second));
    EXPECT_EQ(0, Resource_Equal(first, third));

    ResourceObject reopened = nullptr;
    ASSERT_EQ(0, Resource_Reopen(first, &reopened));
    KeepStore(reopened);
    LoadRequest request;
    Atom url = Intern("http://example.com/index.html");
    ASSERT_EQ(0, Loader_CreateRequest(&request, &engine.ctx.loader, 0, METHOD_GET, nullptr, url, CHARSET_UTF8,
                                      nullptr));
    Atom_AddRef(url, -1);
    LoadHandle *page = nullptr;
    ASSERT_EQ(0, Resource_OpenPart(reopened, &request, 0, &page));
    Loader_ReleaseRequest(&request);
    Keep(page);
    ASSERT_TRUE(Complete(page));
    EXPECT_EQ(OracleBodies(folder + "/base64.mht").at("http://example.com/index.html"), Body(page));
    std::vector<std::string> log = LoopbackServer_Ask(&server, "log");
    EXPECT_EQ(2, std::count(log.begin(), log.end(), std::string("GET /base64.mht?split=1")));
    for (ResourceObject object : {first, second, third})
        Resource_ReleaseFinal(object);
}

}  // namespace
