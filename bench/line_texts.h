// line_texts.h: the 1 MB texts of the line benches: Latin paragraphs in
// windows-1252 and the Japanese sample text (UTF-8), repeated to size, and
// the line width of 40 box-font characters.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "iconv_baseline.h"
#include "support/test_paths.h"

namespace line_texts {

enum : size_t { kBytes = 1 << 20 };
enum : int32_t { kEm = 16, kLine = 40 * kEm };

inline std::string repeat_to_size(const std::string &one)
{
    std::string all;
    while (all.size() + one.size() <= kBytes) all += one;
    return all;
}

inline const std::string &latin()
{
    static const std::string text = repeat_to_size(IconvConvertOnce(
        "WINDOWS-1252", "UTF-8",
        "Die Gr\xc3\xb6\xc3\x9f" "e des Fensters \xe2\x80\x93 \xc2\xab" "caf\xc3\xa9\xc2\xbb, "
        "na\xc3\xafve fa\xc3\xa7" "ade; \xe2\x82\xac" "12,50 \xe2\x80\x9cquoted\xe2\x80\x9d text and a "
        "longer sentence that goes on for a while before it ends.\n"));
    return text;
}

// The Japanese sample text (UTF-8).
inline std::string sample()
{
    std::ifstream in(TestPaths_Source() + "/tests/data/charset_jp/sample.txt", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    if (s.str().empty()) std::abort();
    return s.str();
}

inline const std::string &japanese_utf8()
{
    static const std::string text = repeat_to_size(sample());
    return text;
}

}  // namespace line_texts
