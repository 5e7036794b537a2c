// cookie_fuzz.cpp: Set-Cookie values and the cookie file.
//
// Input: a URL line, Set-Cookie values one per line up to a NUL, then
// cookie-file text. The jar's cookies are written as cookie-file lines and
// read back into a second jar, which must hold the same cookies and write
// the same text again.
#include "engine/net/cookie_file.h"
#include "engine/net/cookie_jar.h"
#include "fuzz_host.h"

namespace {

// The file text of the jar's lasting cookies; false when memory ran out.
bool write_file(CookieJar *jar, const DateTime *now, std::string *text, int *lines)
{
    *lines = 0;
    for (Cookie *c = jar->first; c;) {
        HandleString line = nullptr;
        if (Cookie_FormatLine(now, &c, &line) != 0)
            return false;
        if (line) {
            *text += (const char *)Heap_Lock(line);
            Heap_Unlock(line);
            Heap_FreeHandleAndBlock(line);
            ++*lines;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        std::string url = in.Until('\n'), headers = in.Until(0), file = in.Rest();
        if (url.empty())
            url = "http://www.example.com/dir/page";
        Atom url_atom = Atom_Intern(url.data(), (int32_t)url.size(), 0);
        if (!url_atom)
            return;
        CookieJar jar, back;
        Cookie_InitJar(&jar);
        Cookie_InitJar(&back);
        size_t start = 0;
        while (start <= headers.size()) {
            size_t end = headers.find('\n', start);
            if (end == std::string::npos)
                end = headers.size();
            (void)Cookie_SetFromHeader(&jar, url_atom, headers.data() + start, (int32_t)(end - start));
            start = end + 1;
        }
        (void)Cookie_ReadFileLines(&jar, file.data(), (int32_t)file.size());
        int32_t length = 0;
        for (int secure = 0; secure < 2; secure++) {
            HandleString header = Cookie_BuildHeader(&jar, url.data(), (int32_t)url.size(), secure, &length);
            Heap_FreeHandleAndBlock(header);
        }
        DateTime now;
        FUZZ_CHECK(Date_Now(&now));
        std::string text, again;
        int lines = 0, lines_again = 0;
        if (write_file(&jar, &now, &text, &lines) &&
            Cookie_ReadFileLines(&back, text.data(), (int32_t)text.size()) == 1) {
            if (Cookie_Count(&back) != lines)
                FuzzHost_Fail("a cookie-file line did not read back");
            if (write_file(&back, &now, &again, &lines_again) && again != text)
                FuzzHost_Fail("a cookie read back writes another line");
        }
        Cookie_ClearJar(&jar);
        Cookie_ClearJar(&back);
        Atom_AddRef(url_atom, -1);
    });
    return 0;
}
