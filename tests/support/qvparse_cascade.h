// qvparse_cascade.h: qvparse's cascade mode.
//
//   qvparse [--css FILE]... [--default-css FILE] --cascade FILE
//
// Builds the page, parses its style elements, then each --css sheet at
// the author level and the --default-css sheet at level 0, matches every
// element and prints each one with its declared list (StyledPage_PrintCascade).
#pragma once

#include <string>
#include <vector>

struct QvCascadeOptions {
    std::vector<std::string> css_files;
    std::string default_css_file;   // empty: none
};

// Takes the cascade options at argv[*i] (advancing *i past a value); false
// when argv[*i] is none of them.
bool QvCascade_TakeOption(int argc, char **argv, int *i, QvCascadeOptions *options);
// Prints the cascade of the page body; the exit status (2: a sheet cannot be read).
int QvCascade_Run(const QvCascadeOptions &options, const std::string &body);
