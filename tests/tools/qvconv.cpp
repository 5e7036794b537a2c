// qvconv: converts standard input from one charset to another with the
// engine's converters, on the test host.
//
//   qvconv FROM TO < in > out
//   qvconv --list
//
// FROM and TO are charset names as the engine's table knows them (any
// letter case, the aliases included); --list prints the table's names, one
// a line. The input is read and converted in pieces of 64 KB, each carrying
// the unconsumed tail of the one before and one decoder state for all of
// them, as the page builders stream text: a stateful charset (ISO-2022-JP)
// picks up each piece in the set where the one before ended, so a long
// two-byte run is read once, not again from its escape sequence with
// every piece.
// The engine drops malformed sequences and characters the target lacks;
// qvconv writes everything it could convert and, when the input held a
// malformed sequence or ended inside a character (or, for ISO-2022-JP,
// ended in a two-byte or katakana set), says so on standard error and exits
// with status 1. Unknown charsets and usage errors exit with
// status 2.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/charset.h"
#include "engine/base/charset_jp.h"
#include "support/test_host.h"

namespace {

// Offset of the first malformed sequence (byte order marks do not count)
// among the first `length` bytes, or -1. The walk starts in *state, as the
// conversion of the same bytes did, and leaves it alone.
int32_t FirstMalformed(const char *bytes, int32_t length, CharsetId id, const CharsetDecoderState *state) {
    CharsetDecoderState walk = *state;
    CharsetDecodeFn decode = Charset_Codec(id)->decode;
    int32_t pos = 0;
    while (pos < length) {
        DecodedChar c;
        int32_t n = decode((const uint8_t *)bytes + pos, length - pos, &c, &walk, id);
        bool bom = c.cls == CHARCLASS_UTF8_BOM || c.cls == CHARCLASS_UCS2_BOM || c.cls == CHARCLASS_UCS4_BOM;
        if (n == 0 || (n < 0 && !bom)) return pos;
        pos += n < 0 ? -n : n;
    }
    return -1;
}

// Whether a text in id that left its decoder in *state ends inside a
// designated two-byte or katakana set (never switched back to ASCII).
bool EndsInShiftedSet(CharsetId id, const CharsetDecoderState *state) {
    if (id != CHARSET_ISO_2022_JP) return false;
    int32_t set = state->words[0];
    return set != ISO2022_ASCII && set != ISO2022_JIS_ROMAN;
}

CharsetId Lookup(const char *name) {
    const CharsetDescriptor *d = Charset_FindByName(name, (int32_t)strlen(name));
    if (!d) {
        fprintf(stderr, "qvconv: unknown charset \"%s\"\n", name);
        return -2;
    }
    return CharsetDescriptor_Id(d);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "--list") == 0) {
        for (CharsetId id = 0; id < CHARSET_COUNT; id++)
            printf("%s\n", Charset_Name(id));
        return 0;
    }
    if (argc != 3) {
        fprintf(stderr, "usage: qvconv FROM TO < input > output\n       qvconv --list\n");
        return 2;
    }
    CharsetId from = Lookup(argv[1]), to = Lookup(argv[2]);
    if (from == -2 || to == -2) return 2;
    TestHostOptions options;
    options.main_block = 8 << 20;
    if (!TestHost_Start(options)) {
        fprintf(stderr, "qvconv: the engine's heap did not start\n");
        return 2;
    }
    std::string pending;
    std::vector<char> chunk(64 << 10), out;
    CharsetDecoderState decoder = {};   // carried from piece to piece
    int64_t offset = 0;      // input offset of pending's first byte
    int64_t malformed = -1;  // input offset of the first malformed sequence
    bool eof = false;
    int status = 0;
    while (!eof) {
        size_t got = fread(chunk.data(), 1, chunk.size(), stdin);
        eof = got < chunk.size();
        pending.append(chunk.data(), got);
        CharsetDecoderState before = decoder;
        CharsetRange range = {pending.data(), (int32_t)pending.size(), &decoder};
        int32_t need = Charset_Convert(nullptr, &range, to, from);
        if (need < 0) {
            fprintf(stderr, "qvconv: conversion failed (%d)\n", need);
            status = 2;
            break;
        }
        out.resize((size_t)need + 1);
        range = {pending.data(), (int32_t)pending.size(), &decoder};
        int32_t written = Charset_Convert(out.data(), &range, to, from);
        if (written < 0) {
            fprintf(stderr, "qvconv: conversion failed (%d)\n", written);
            status = 2;
            break;
        }
        fwrite(out.data(), 1, (size_t)written, stdout);
        if (malformed < 0) {
            int32_t at = FirstMalformed(pending.data(), range.length, from, &before);
            if (at >= 0) malformed = offset + at;
        }
        offset += range.length;
        pending.erase(0, (size_t)range.length);
    }
    if (status == 0 && malformed >= 0) {
        fprintf(stderr, "qvconv: malformed %s input at byte %lld\n", argv[1], (long long)malformed);
        status = 1;
    } else if (status == 0 && !pending.empty()) {
        fprintf(stderr, "qvconv: incomplete %s character at the end of the input (byte %lld)\n", argv[1],
                (long long)offset);
        status = 1;
    } else if (status == 0 && EndsInShiftedSet(from, &decoder)) {
        fprintf(stderr, "qvconv: incomplete %s text: the input ends in a two-byte or katakana set (byte %lld)\n",
                argv[1], (long long)offset);
        status = 1;
    }
    TestHost_Stop();
    return status;
}
