// qvparse_cascade.cpp: qvparse's cascade mode.
#include "support/qvparse_cascade.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "engine/core/engine_context.h"
#include "support/styled_page.h"

namespace {

// Binary mode keeps the file's bytes as they are. An empty file gives an empty string and true; a
// file of 0x40000000 bytes or more gives false, though *out is filled by then.
bool read_file(const std::string &name, std::string *out)
{
    std::ifstream in(name, std::ios::binary);
    if (!in)
        return false;
    std::stringstream buffer;
    buffer << in.rdbuf();
    *out = buffer.str();
    return out->size() < 0x40000000u;
}

}  // namespace

bool QvCascade_TakeOption(int argc, char **argv, int *i, QvCascadeOptions *options)
{
    std::string a = argv[*i];
    // Both options need a value, so one standing last in argv counts as not taken and *i stays
    // where it was.
    if (*i + 1 >= argc)
        return false;
    if (a == "--css")
        options->css_files.push_back(argv[++*i]);
    else if (a == "--default-css")
        options->default_css_file = argv[++*i];
    else
        return false;
    return true;
}

int QvCascade_Run(const QvCascadeOptions &options, const std::string &body)
{
    StyledPageOptions style;
    // Sheets go in by command-line order, and the first unreadable one ends the run before an
    // engine is started.
    for (const std::string &name : options.css_files) {
        std::string css;
        if (!read_file(name, &css)) {
            fprintf(stderr, "qvparse: cannot read %s\n", name.c_str());
            return 2;
        }
        style.author_sheets.push_back(css);
    }
    if (!options.default_css_file.empty() && !read_file(options.default_css_file, &style.default_sheet)) {
        fprintf(stderr, "qvparse: cannot read %s\n", options.default_css_file.c_str());
        return 2;
    }
    EngineContext ctx;
    if (!EngineContext_Init(&ctx)) {
        fprintf(stderr, "qvparse: the engine did not start\n");
        return 2;
    }
    int status = 1;
    {
        // The inner block ends the page's lifetime before its context is terminated.
        // StyledPage_Close runs after a failed open too, and status then stays 1.
        StyledPage page;
        if (StyledPage_Open(&page, &ctx, body, style)) {
            fputs(StyledPage_PrintCascade(&page).c_str(), stdout);
            status = 0;
        }
        StyledPage_Close(&page);
    }
    EngineContext_Term(&ctx);
    return status;
}
