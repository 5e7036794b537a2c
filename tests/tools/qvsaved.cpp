// qvsaved: reads and writes saved pages with the engine, on the test host.
//
//   qvsaved list [--chunk N] FILE
//       reads the web archive FILE in pieces of N bytes (default 4096) and
//       prints one line per entry: key, type name, charset, body length,
//       body sha256, separated by tabs ("-" for what is missing); then one
//       line per alias: "alias", key, alias, kind.
//   qvsaved make OUT TYPE URL FILE [TYPE URL FILE ...]
//       writes a web archive of one entry per triple to OUT: TYPE a media
//       type name ("text/html"; "text/html;charset=utf-8" adds a charset),
//       URL its key, FILE its body.
// Exit status: 0 done, 1 the engine refused the input, 2 usage or file errors.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/markup/web_archive.h"
#include "engine/net/media_type.h"
#include "support/test_host.h"
#include "support/web_archive_sets.h"

namespace {

bool ReadFile(const char *path, std::string *out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    *out = text.str();
    return true;
}

int List(const char *path, size_t chunk, ArchiveContext *context)
{
    std::string bytes;
    if (!ReadFile(path, &bytes)) {
        fprintf(stderr, "qvsaved: cannot read %s\n", path);
        return 2;
    }
    SavedPageSet set;
    PageStore_Init(&set, &context->callbacks);
    int64_t result = ArchiveSet_Read(&set, bytes, chunk);
    int status = 0;
    if (result != 0) {
        fprintf(stderr, "qvsaved: the archive could not be read (%lld)\n", (long long)result);
        status = 1;
    } else {
        fputs(ArchiveSet_List(&set).c_str(), stdout);
    }
    PageStore_Free(&set);
    return status;
}

int Make(const char *out_path, int count, char **triples, ArchiveContext *context)
{
    std::vector<ArchiveEntrySpec> specs;
    for (int i = 0; i + 2 < count; i += 3) {
        ArchiveEntrySpec spec;
        std::string type = triples[i];
        size_t semicolon = type.find(';');
        if (semicolon != std::string::npos) {
            size_t equals = type.find('=', semicolon);
            if (equals != std::string::npos)
                spec.charset = type.substr(equals + 1);
            type.resize(semicolon);
        }
        const MediaTypeRow *row = MediaTypes_FindBuiltin(type.data(), (int32_t)type.size());
        if (!row) {
            fprintf(stderr, "qvsaved: unknown type %s\n", type.c_str());
            return 2;
        }
        spec.type = row->key.id;
        spec.url = triples[i + 1];
        spec.headers = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(triples[i]) + "\r\n\r\n";
        if (!ReadFile(triples[i + 2], &spec.body)) {
            fprintf(stderr, "qvsaved: cannot read %s\n", triples[i + 2]);
            return 2;
        }
        specs.push_back(spec);
    }
    SavedPageSet set;
    PageStore_Init(&set, &context->callbacks);
    int status = 0;
    int64_t result = -1;
    std::string archive;
    if (ArchiveSet_Fill(&set, specs))
        archive = ArchiveSet_Write(&set, 4096, &result);
    if (result != 0) {
        fprintf(stderr, "qvsaved: the archive could not be written\n");
        status = 1;
    } else {
        std::ofstream out(out_path, std::ios::binary);
        out.write(archive.data(), (std::streamsize)archive.size());
        if (!out) {
            fprintf(stderr, "qvsaved: cannot write %s\n", out_path);
            status = 2;
        }
    }
    PageStore_Free(&set);
    return status;
}

int Usage()
{
    fprintf(stderr, "usage: qvsaved list [--chunk N] FILE\n"
                    "       qvsaved make OUT TYPE URL FILE [TYPE URL FILE ...]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return Usage();
    bool list = strcmp(argv[1], "list") == 0;
    bool make = strcmp(argv[1], "make") == 0;
    size_t chunk = 4096;
    int arg = 2;
    if (list && argc == 5 && strcmp(argv[2], "--chunk") == 0) {
        long n = strtol(argv[3], nullptr, 10);
        if (n < 1)
            return Usage();
        chunk = (size_t)n;
        arg = 4;
    }
    if (!(list && arg == argc - 1) && !(make && argc >= 6 && (argc - 3) % 3 == 0))
        return Usage();
    TestHostOptions options;
    options.main_block = 16 << 20;
    if (!TestHost_Start(options)) {
        fprintf(stderr, "qvsaved: the engine's heap did not start\n");
        return 2;
    }
    ArchiveContext context;
    int status = 2;
    if (ArchiveContext_Init(&context)) {
        status = list ? List(argv[arg], chunk, &context) : Make(argv[2], argc - 3, argv + 3, &context);
        ArchiveContext_Free(&context);
    }
    TestHost_Stop();
    return status;
}
