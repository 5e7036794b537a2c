// qvfetch_submit.h: the engine side of qvfetch --submit. A page is loaded
// as qvfetch --forms loads it, its controls are filled as a user would
// leave them on the test display (the display answers the widget
// queries: a text typed, a box checked, options picked, a file chosen),
// then the named submit button gets a user's click, or the first text
// field a user's Enter, as page events; the form's own default submits
// it. The run waits for the navigation to end and gives its URL, or the
// error the submission posted instead.
#pragma once

#include <string>
#include <vector>

// One control filled before the submission.
struct FormFill {
    enum Kind { SET, CHECK, SELECT, CHOOSE } kind;
    std::string name;    // the control's name (bytes as in the page)
    std::string value;   // SET: the text; CHECK: the box's value (empty: any);
                         // SELECT: an option's value (its text without one),
                         // or "#N" for the option of index N; CHOOSE: a path
};

struct FormSubmitOptions {
    std::vector<FormFill> fills;
    bool has_button = false;   // false: Enter in the first text field
    std::string button;        // the submit or image control's name (else its value)
    int timeout_ms = 120000;
    std::string cache_directory;   // non-empty: the engine's disk cache lives there
};

struct FormSubmitResult {
    int status = 0;                   // 0 navigated, 1 failed (error says why), 3 timed out
    std::string error;
    std::vector<std::string> lines;   // "navigated URL", "new window URL", "error kind K code C",
                                      // "format error MASK VALUE"
};

FormSubmitResult FormSubmit_Run(const std::string &url, const FormSubmitOptions &options);
