// charset_fuzz.cpp: conversion from and to each of the 39 charsets.
//
// Input: source and target charset bytes, then the text. The measuring
// call (null destination) must bound what the converting call writes, the
// consumed length must lie inside the text, and counting, stepping and
// detection must stay inside it too.
#include <vector>

#include "fuzz_host.h"

namespace {

void convert(const std::string &text, CharsetId target, CharsetId source)
{
    CharsetRange range = {text.data(), (int32_t)text.size()};
    int32_t bound = Charset_Convert(nullptr, &range, target, source);
    if (bound < 0)
        return;
    std::vector<char> out((size_t)bound + 16, '\x5a');
    range = {text.data(), (int32_t)text.size()};
    int32_t written = Charset_Convert(out.data(), &range, target, source);
    if (written < 0)
        return;
    if (written > bound)
        FuzzHost_Fail("a conversion wrote more than its measurement");
    for (size_t i = (size_t)bound; i < out.size(); i++)
        FUZZ_CHECK(out[i] == '\x5a');
    FUZZ_CHECK(range.length >= 0 && range.length <= (int32_t)text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        CharsetId source = (CharsetId)in.Below(CHARSET_COUNT);
        CharsetId target = (CharsetId)in.Below(CHARSET_COUNT);
        std::string text = in.Rest();
        convert(text, target, source);
        convert(text, CHARSET_UTF8, source);
        convert(text, source, CHARSET_UTF8);
        const char *bytes = text.data();
        int32_t n = (int32_t)text.size();
        int32_t chars = Charset_CountChars(bytes, n, source);
        FUZZ_CHECK(chars >= 0 && chars <= n);
        int32_t got_chars = 0;
        int32_t used = Charset_BytesForChars(bytes, n, &got_chars, source);
        FUZZ_CHECK(used >= 0 && used <= n);
        for (int32_t at = 0, steps = 0; at < n && steps < 64; steps++) {
            DecodedChar c;
            int32_t length = Charset_DecodeChar(&c, bytes + at, n - at, source);
            if (length <= 0)
                break;
            FUZZ_CHECK(length <= n - at);
            at += length;
        }
        CharsetText whole = CharsetText_Make(bytes, n, source);
        (void)CharsetText_IsPrintableAscii(&whole);
        (void)Charset_DetectInFamily((int32_t)(source % CHARSET_FAMILY_COUNT), bytes, n, 1, nullptr);
    });
    return 0;
}
