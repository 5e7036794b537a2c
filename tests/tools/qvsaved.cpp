// qvsaved: reads and writes saved pages with the engine, on the test host,
// in either stored form: a web archive or the saved-page stream.
//
//   qvsaved list [--stream] [--fields] [--chunk N] FILE
//       reads FILE (a web archive, or with --stream a saved-page stream)
//       through the chunk operations in pieces of N bytes (default 4096)
//       and prints one line per entry: key, type name, charset, body
//       length, body sha256, separated by tabs ("-" for what is missing);
//       then one line per alias: "alias", key, alias, kind. With --fields,
//       every field of every entry instead, as tests/tools/saved_read.py
//       prints a stream.
//   qvsaved make [--stream] OUT TYPE URL FILE [TYPE URL FILE ...]
//       writes a web archive (with --stream a saved-page stream) of one
//       entry per triple to OUT: TYPE a media type name ("text/html";
//       "text/html;charset=utf-8" adds a charset), URL its key, FILE its body.
//   qvsaved convert [--chunk N] IN OUT
//       reads IN in the form its first bytes show ("QV32PS00" or
//       "QV30PS00": a stream, else a web archive) and writes it to OUT in
//       the other form.
// Exit status: 0 done, 1 the engine refused the input, 2 usage or file errors.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/markup/html_vocabulary.h"
#include "engine/net/media_type.h"
#include "support/saved_streams.h"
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

uint32_t FormatOf(const std::string &bytes)
{
    return bytes.compare(0, 8, PAGE_STREAM_SIGNATURE) == 0 || bytes.compare(0, 8, PAGE_STREAM_OLD_SIGNATURE) == 0
               ? PAGE_STORE_STREAM
               : PAGE_STORE_ARCHIVE;
}

bool WriteFile(const char *path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), (std::streamsize)bytes.size());
    if (!out)
        fprintf(stderr, "qvsaved: cannot write %s\n", path);
    return (bool)out;
}

// Reads a file into the set in its format: 0 done, 1 refused, 2 unreadable.
int ReadSet(SavedPageSet *set, const char *path, uint32_t format, size_t chunk)
{
    std::string bytes;
    if (!ReadFile(path, &bytes)) {
        fprintf(stderr, "qvsaved: cannot read %s\n", path);
        return 2;
    }
    int64_t result = SavedSet_Read(set, format, bytes, chunk);
    if (result != 0) {
        fprintf(stderr, "qvsaved: %s could not be read (%lld)\n", path, (long long)result);
        return 1;
    }
    return 0;
}

// Writes the set to a file in the format: 0 done, 1 refused, 2 unwritable.
int WriteSet(SavedPageSet *set, const char *path, uint32_t format)
{
    int64_t result = -1;
    std::string bytes = SavedSet_Write(set, format, 4096, &result);
    if (result != 0) {
        fprintf(stderr, "qvsaved: the page could not be written (%lld)\n", (long long)result);
        return 1;
    }
    return WriteFile(path, bytes) ? 0 : 2;
}

int List(const char *path, uint32_t format, bool fields, size_t chunk, ArchiveContext *context)
{
    SavedPageSet set;
    PageStore_Init(&set, &context->callbacks);
    int status = ReadSet(&set, path, format, chunk);
    if (status == 0)
        fputs((fields ? SavedSet_Describe(&set) : ArchiveSet_List(&set)).c_str(), stdout);
    PageStore_Free(&set);
    return status;
}

int Convert(const char *in_path, const char *out_path, size_t chunk, ArchiveContext *context)
{
    std::string bytes;
    if (!ReadFile(in_path, &bytes)) {
        fprintf(stderr, "qvsaved: cannot read %s\n", in_path);
        return 2;
    }
    uint32_t format = FormatOf(bytes);
    SavedPageSet set;
    PageStore_Init(&set, &context->callbacks);
    int status = ReadSet(&set, in_path, format, chunk);
    if (status == 0)
        status = WriteSet(&set, out_path, format == PAGE_STORE_STREAM ? PAGE_STORE_ARCHIVE : PAGE_STORE_STREAM);
    PageStore_Free(&set);
    return status;
}

int Make(const char *out_path, uint32_t format, int count, char **triples, ArchiveContext *context)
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
    int status = 1;
    if (ArchiveSet_Fill(&set, specs))
        status = WriteSet(&set, out_path, format);
    else
        fprintf(stderr, "qvsaved: out of memory\n");
    PageStore_Free(&set);
    return status;
}

int Usage()
{
    fprintf(stderr, "usage: qvsaved list [--stream] [--fields] [--chunk N] FILE\n"
                    "       qvsaved make [--stream] OUT TYPE URL FILE [TYPE URL FILE ...]\n"
                    "       qvsaved convert [--chunk N] IN OUT\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return Usage();
    std::string command = argv[1];
    bool stream = false, fields = false;
    size_t chunk = 4096;
    int arg = 2;
    for (; arg < argc && strncmp(argv[arg], "--", 2) == 0; arg++) {
        if (strcmp(argv[arg], "--stream") == 0 && command != "convert") {
            stream = true;
        } else if (strcmp(argv[arg], "--fields") == 0 && command == "list") {
            fields = true;
        } else if (strcmp(argv[arg], "--chunk") == 0 && command != "make" && arg + 1 < argc) {
            long n = strtol(argv[++arg], nullptr, 10);
            if (n < 1)
                return Usage();
            chunk = (size_t)n;
        } else {
            return Usage();
        }
    }
    int left = argc - arg;
    if (!(command == "list" && left == 1) && !(command == "convert" && left == 2) &&
        !(command == "make" && left >= 4 && (left - 1) % 3 == 0))
        return Usage();
    TestHostOptions options;
    options.main_block = 16 << 20;
    if (!TestHost_Start(options)) {
        fprintf(stderr, "qvsaved: the engine's heap did not start\n");
        return 2;
    }
    uint32_t format = stream ? PAGE_STORE_STREAM : PAGE_STORE_ARCHIVE;
    ArchiveContext context;
    int status = 2;
    if (ArchiveContext_Init(&context)) {
        if (command == "list")
            status = List(argv[arg], format, fields, chunk, &context);
        else if (command == "convert")
            status = Convert(argv[arg], argv[arg + 1], chunk, &context);
        else
            status = Make(argv[arg], format, left - 1, argv + arg + 1, &context);
        ArchiveContext_Free(&context);
    }
    TestHost_Stop();
    return status;
}
