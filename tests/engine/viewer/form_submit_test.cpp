// form_submit_test.cpp: a form's data set and its reset over real control
// records: charset conversion against iconv, the controls that take part
// and their order, the image's coordinates with a converted name, the
// validation of required and formatted texts, and reset.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "engine/base/charset.h"
#include "engine/base/charset_substitute.h"
#include "engine/base/handle_heap.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/frame_load.h"
#include "engine/core/page_view.h"
#include "engine/core/tree_nodes.h"
#include "engine/core/request_queue.h"
#include "engine/net/load_request.h"
#include "engine/layout/layout.h"
#include "engine/layout/page_view_ops.h"
#include "engine/net/post_body.h"
#include "engine/viewer/form_controls.h"
#include "engine/viewer/form_submit.h"
#include "support/command_output.h"
#include "support/core_host.h"
#include "support/handle_text.h"
#include "support/net_host.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"

namespace {

// The bytes iconv gives for input converted from one charset to another;
// "(failed)" when iconv refuses it.
std::string Iconv(const std::string &input, const char *from, const char *to)
{
    // mkstemp writes the name it picks over the six X's, so the path has to be a writable array
    // and not a pointer to a literal. Passing the input through a file leaves only the path to
    // quote for the shell, whatever bytes the input holds.
    char path[] = "/tmp/form_submit_iconvXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "(failed)";
    FILE *f = fdopen(fd, "wb");
    fwrite(input.data(), 1, input.size(), f);
    // Closing flushes the buffered bytes and closes fd as well. It has to come before the command
    // runs, or iconv could read a file that is still empty.
    fclose(f);
    // Starting from -1 makes a status that was not filled in count as a refusal, since only 0 is
    // taken as success.
    int status = -1;
    std::string out = CommandOutput(std::string("iconv -f ") + from + " -t " + to + " " + ShellQuote(path), &status);
    remove(path);
    return status == 0 ? out : "(failed)";
}

std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned so that bytes from 0x80 up index the table correctly: 0xC3
    // gives 12 and 3, hence "c3". As a signed char it would be negative and the shift would give
    // an index before the table.
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The fields tests/tools/formdata.py reads from a request carrying body
// (serialised) with the content type of its kind, one "NAMEHEX=VALUEHEX"
// line each.
std::string FieldsSeenByFormdata(const std::string &body, const std::string &content_type)
{
    char path[] = "/tmp/form_submit_requestXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "(no file)";
    // A complete request, because the parser needs the headers to choose how to read the body.
    // Content-Length counts the bytes of the serialised body, and the empty line ends the headers.
    std::string raw = "POST /f HTTP/1.1\r\nHost: x\r\nContent-Type: " + content_type +
                      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    FILE *f = fdopen(fd, "wb");
    fwrite(raw.data(), 1, raw.size(), f);
    fclose(f);
    // The first python process prints JSON and the second flattens it to lines. A field with a
    // value prints it as given, and a file field prints "file:", its name, type and SHA-256. The
    // pipeline's status is that of its last command, so when formdata.py dies without output it
    // shows up as json.load failing on empty input.
    std::string command = "python3 " + ShellQuote(TestPaths_Source() + "/tests/tools/formdata.py") + " " +
                          ShellQuote(path) +
                          " | python3 -c 'import json,sys\n"
                          "for f in json.load(sys.stdin)[\"fields\"]: print(f[\"name\"] + \"=\" + (f[\"value\"] if \"value\" in f "
                          "else \"file:\" + f[\"filename\"] + \":\" + f[\"type\"] + \":\" + f[\"sha256\"]))'";
    int status = -1;
    std::string out = CommandOutput(command, &status);
    remove(path);
    return status == 0 ? out : "(formdata failed)";
}

// A widget of the scripted display: what the user left in it.
struct FakeWidget {
    std::string text;
    int checked = 0;
    std::vector<int32_t> selected;   // option indexes
    // path answers the file name message and type the content type message. For a file input, text
    // is the name that goes into the data set, so a test can give it a name that differs from the
    // file's real path.
    std::string path, type;
};

// Stands in for the display's get_control_property. words[0] says what is asked, the answer goes
// into words[1], and 1 means it was answered. The widget pointer is cast without a check, so a
// control used with this display must have a FakeWidget in common.widget.
int AnswerProperty(DisplayView widget, void *property)
{
    auto *w = (FakeWidget *)widget;
    auto *m = (ControlMessage *)property;
    switch (m->words[0]) {
    case CONTROL_MESSAGE_TEXT:
        // A new string is made for each question, so the engine never gets a handle to the
        // widget's own text.
        m->words[1] = (intptr_t)HStr_Create(w->text.data(), (int32_t)w->text.size());
        return 1;
    case CONTROL_MESSAGE_CHECKED:
        m->words[1] = w->checked;
        return 1;
    case CONTROL_MESSAGE_OPTION_SELECTED: {
        // words[2] carries the index of the option asked about. With selected = {0, 1, 2}, index 2
        // answers 1 and index 3 answers 0, which keeps the fourth option out of the data set.
        bool on = false;
        for (int32_t i : w->selected)
            on = on || i == (int32_t)m->words[2];
        m->words[1] = on;
        return 1;
    }
    case CONTROL_MESSAGE_FILE_NAME:
        m->words[1] = (intptr_t)HStr_Create(w->path.data(), (int32_t)w->path.size());
        return 1;
    case CONTROL_MESSAGE_CONTENT_TYPE:
        m->words[1] = (intptr_t)HStr_Create(w->type.data(), (int32_t)w->type.size());
        return 1;
    default:
        return 0;
    }
}

std::string Sha256(const std::string &path)
{
    // sha256sum prints the digest, then spaces and the path. Cutting at the first space leaves the
    // digest alone, in the form formdata.py reports.
    return CommandLine("sha256sum " + ShellQuote(path) + " | cut -d' ' -f1");
}

// Builds forms and controls straight on a page view, without markup or layout of a page. The view
// starts with no frame, which is enough for collecting hidden fields and for reset. Tests that use
// widgets, build requests or look at posted errors must call AttachFrame (or PostForm, which does)
// before they go on.
class FormSubmitTest : public CoreTest {
protected:
    void SetUp() override
    {
        // The base set-up goes first because the view is attached to the page modules of the
        // context it prepares. The view is attached before it is initialised.
        CoreTest::SetUp();
        Layout_Install();
        FormControl_InstallLayoutSlots();
        PageView_Attach(&view_, nullptr, &ctx.page_modules);
        ASSERT_EQ(1, PageView_Init(&view_, 0));
    }
    void TearDown() override
    {
        // Queued requests name the frame until the context ends.
        view_.frame = nullptr;
        PageView_Unload(&view_, VIEW_UNLOAD_ALL);
        CoreTest::TearDown();
        // The frame's records are freed last, after the context has ended and with it the requests
        // that point to them. A test that never attached a frame comes through here too, where
        // free on the null members does nothing.
        DetachFrame();
    }
    FormRecord *MakeForm(int32_t charset, uint16_t enctype = FORM_ENCTYPE_TEXT_PLAIN)
    {
        // Zeroed, so that fields not set below, such as the action and the target, start out
        // empty. The method is POST unless a test changes it on the returned form.
        FormRecord prepared = {};
        prepared.method = FORM_METHOD_POST;
        prepared.enctype = enctype;
        prepared.charset = charset;
        return Form_Create(&view_, &prepared);
    }
    // Creates one control and inserts it. A null name or value leaves the init record's default,
    // while "" sets a pointer with length 0; the tests rely on the difference for options, where a
    // missing value submits the option's text and an empty value submits nothing after the equals
    // sign.
    FormControlRecord *Make(FormRecord *form, int32_t type, const char *name, const char *value,
                            int32_t charset = CHARSET_UTF8, FormControlRecord *select = nullptr, int selected = 0)
    {
        FormControlInit init;
        FormControl_InitRecord(&init, nullptr, charset);
        init.type = type;
        // An option is tied to its select through parent_control and carries no form of its own;
        // other controls name the form and have no parent.
        init.form = select ? nullptr : form;
        init.parent_control = select;
        init.selected = selected;
        if (name) {
            init.name = name;
            init.name_length = (int32_t)strlen(name);
        }
        if (value) {
            init.value = value;
            init.value_length = (int32_t)strlen(value);
        }
        if (type == CONTROL_OPTION) {
            // Each option made here has the same text, so "text" in an expected data set marks an
            // option that was submitted without a value.
            init.option_text = "text";
            init.option_text_length = 4;
        }
        FormControlRecord *c = type == CONTROL_OPTION ? FormControl_NewOption(&view_, &init)
                                                      : FormControl_Create(&view_, &init);
        // An ASSERT macro returns without a value and so cannot be used in a function that returns
        // one. The check therefore records the failure and the insertion below is skipped for
        // null.
        EXPECT_NE(nullptr, c);
        if (c)
            FormControl_Insert(&view_, c, &init, 1);
        return c;
    }
    // The data set serialised in the enctype's encoding.
    std::string Serialised(FormRecord *form, int32_t enctype)
    {
        // No control is given as the activated one, so no submit button or image takes part. A
        // null body, reported as "(none)", is how a set that validation has stopped shows itself.
        HeapHandle body = Form_CollectPairs(&view_, form, nullptr, enctype, 0, 0, 0);
        if (!body)
            return "(none)";
        HeapHandle out = nullptr;
        int32_t length = 0;
        std::string text = "(unserialisable)";
        if (PostBody_Serialize(body, &out, &length) == 0) {
            // The length is passed on because the bytes may hold zeros, as an uploaded file's do.
            // They are copied while the handle is locked, then it is unlocked and freed; the body
            // is a separate handle and is released on its own.
            text.assign((const char *)Heap_Lock(out), (size_t)length);
            Heap_Unlock(out);
            Heap_FreeHandleAndBlock(out);
        }
        PostBody_Release(body);
        return text;
    }
    // The data set as text/plain: name=value CR LF for each field.
    std::string Collect(FormRecord *form, FormControlRecord *control, int is_image, int32_t x, int32_t y)
    {
        // control is the one that was activated, or null. For an image, is_image is 1 and x and y
        // are the point clicked, which come out as two extra fields after the others.
        HeapHandle body = Form_CollectPairs(&view_, form, control, FORM_ENCTYPE_TEXT_PLAIN, is_image, x, y);
        if (!body)
            return "(none)";
        HeapHandle out = nullptr;
        int32_t length = 0;
        std::string text = "(unserialisable)";
        if (PostBody_Serialize(body, &out, &length) == 0) {
            text.assign((const char *)Heap_Lock(out), (size_t)length);
            Heap_Unlock(out);
            Heap_FreeHandleAndBlock(out);
        }
        PostBody_Release(body);
        return text;
    }
    // Gives the view a frame in a window of the test's context, so that
    // requests are built on its loader and errors posted to its queue.
    void AttachFrame()
    {
        // All the records are zeroed, so a pointer not wired below is null. The context is
        // reachable both from the frame's class and from the window, and the display hangs on the
        // window. They come from calloc because DetachFrame gives them back with free.
        window_ = (BrowserWindow *)calloc(1, sizeof(BrowserWindow));
        frame_ = (DocumentFrame *)calloc(1, sizeof(DocumentFrame));
        frames_ = (FrameClass *)calloc(1, sizeof(FrameClass));
        frames_->context = &ctx;
        windows_ = (BrowserWindowClass *)calloc(1, sizeof(BrowserWindowClass));
        windows_->progress_hook = [](BrowserWindow *, int32_t *) {};
        window_->window_class = windows_;
        display_ = (DisplayRecord *)calloc(1, sizeof(DisplayRecord));
        display_->get_control_property = AnswerProperty;
        // Accepts whatever is set on a widget and drops it, so a FakeWidget keeps what the test
        // put in it.
        display_->set_control_property = [](DisplayView, void *) { return 1; };
        window_->display_record = display_;
        frame_->frame_class = frames_;
        window_->context = &ctx;
        window_->top_frame = frame_;
        frame_->window = window_;
        view_.frame = frame_;
    }
    void DetachFrame()
    {
        // The view lets go of the frame before it is freed. The members are set back to null, so a
        // second call frees nothing twice.
        view_.frame = nullptr;
        free(frame_);
        free(frames_);
        free(windows_);
        free(display_);
        display_ = nullptr;
        windows_ = nullptr;
        frames_ = nullptr;
        free(window_);
        frame_ = nullptr;
        window_ = nullptr;
    }
    // A form in the test's frame posting q=1 to an address of its own.
    FormRecord *PostForm()
    {
        // Attaches the frame itself. AttachFrame overwrites the members without freeing what they
        // held, so a test calls either this or AttachFrame, once.
        AttachFrame();
        FormRecord *form = MakeForm(CHARSET_UTF8);
        const char action[] = "http://example.test/post";
        form->action = Atom_Intern(action, (int32_t)strlen(action), 0);
        Make(form, CONTROL_HIDDEN, "q", "1");
        return form;
    }
    std::vector<EngineRequest> Pending(int32_t kind)
    {
        // Copies the matching requests in queue order and leaves the queue as it was. Counts
        // therefore add up over a test: a second look also sees what was pending at the first. The
        // copies are plain bytes, so pointers in them still refer to the queued request's data.
        std::vector<EngineRequest> out;
        IdTree *tree = ctx.requests.tree;
        for (int32_t id = Node_FirstChild(tree, ctx.requests.pending); id; id = Node_NextSibling(tree, id)) {
            EngineRequest r;
            Node_Read(tree, id, &r, sizeof r);
            if (r.kind == kind)
                out.push_back(r);
        }
        return out;
    }
    PageView view_{};
    BrowserWindow *window_ = nullptr;
    DocumentFrame *frame_ = nullptr;
    FrameClass *frames_ = nullptr;
    BrowserWindowClass *windows_ = nullptr;
    DisplayRecord *display_ = nullptr;
};

// ---- Charset conversion

TEST_F(FormSubmitTest, ConversionGivesWhatIconvGivesAndTreatsTheNoBreakSpaceAlone)
{
    const std::string nihongo_utf8 = "a \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E z";
    const std::string nihongo_sjis = Iconv(nihongo_utf8, "UTF-8", "SHIFT_JIS");
    // Without this check an iconv that lacks Shift_JIS would put the text "(failed)" in place of
    // the Japanese input in the cases below.
    ASSERT_NE("(failed)", nihongo_sjis);
    struct Case {
        const char *what;
        std::string input;
        int32_t source, target;
        uint32_t options;
        // Some byte strings in the table are split after \xA0 because a hex escape takes in the
        // hex digits that follow it, and the letter b is one. The adjacent literals are joined
        // again afterwards.
        std::string expected;
    } cases[] = {
        {"UTF-8 page, Shift_JIS submission", nihongo_utf8, CHARSET_UTF8, CHARSET_SHIFT_JIS, 0, nihongo_sjis},
        {"Shift_JIS page, EUC-JP submission", nihongo_sjis, CHARSET_SHIFT_JIS, CHARSET_EUC_JP, 0,
         Iconv(nihongo_utf8, "UTF-8", "EUC-JP")},
        {"Shift_JIS page, ISO-8859-1 submission", "plain ascii", CHARSET_SHIFT_JIS, CHARSET_ISO_8859_1, 0,
         Iconv("plain ascii", "SHIFT_JIS", "ISO-8859-1")},
        {"Shift_JIS page, UTF-8 submission", nihongo_sjis, CHARSET_SHIFT_JIS, CHARSET_UTF8, 0, nihongo_utf8},
        {"same charset copies", nihongo_sjis, CHARSET_SHIFT_JIS, CHARSET_SHIFT_JIS, 0, nihongo_sjis},
        {"no charset copies", "\xFF\xFE", CHARSET_NONE, CHARSET_UTF8, 0, "\xFF\xFE"},
        // Departures from iconv, which refuses 0xA0 in Shift_JIS: the
        // no-break space of the target, or a space, or the byte kept.
        {"0xA0 to ISO-8859-1", "a\xA0" "b", CHARSET_SHIFT_JIS, CHARSET_ISO_8859_1, 0, "a\xA0" "b"},
        {"0xA0 to UTF-8", "a\xA0" "b", CHARSET_SHIFT_JIS, CHARSET_UTF8, 0, "a\xC2\xA0" "b"},
        {"0xA0 to EUC-KR", "a\xA0" "b", CHARSET_SHIFT_JIS, CHARSET_EUC_KR, 0, "a b"},
        {"0xA0 to EUC-KR kept", "a\xA0" "b", CHARSET_SHIFT_JIS, CHARSET_EUC_KR, FORM_CONVERT_KEEP_NBSP, "a\xA0" "b"},
        {"0xA0 between Japanese", nihongo_sjis + "\xA0" + nihongo_sjis, CHARSET_SHIFT_JIS, CHARSET_EUC_KR, 0,
         Iconv(nihongo_utf8 + " " + nihongo_utf8, "UTF-8", "EUC-KR")},
    };
    for (const Case &c : cases) {
        HandleString in = HStr_Create(c.input.data(), (int32_t)c.input.size());
        ASSERT_NE(nullptr, in);
        // The result has to be a handle of its own even when the charsets are equal, since both it
        // and the input are freed below.
        HandleString out = FormControl_ConvertText(in, c.source, c.target, c.options);
        EXPECT_EQ(c.expected, HandleText(out)) << c.what;
        Heap_FreeHandleAndBlock(out);
        Heap_FreeHandleAndBlock(in);
    }
}

// ---- The data set

TEST_F(FormSubmitTest, SuccessfulControlsInOrderThenTheImagesCoordinates)
{
    FormRecord *form = MakeForm(CHARSET_UTF8);
    ASSERT_NE(nullptr, form);
    Make(form, CONTROL_HIDDEN, "first", "1");
    FormControlRecord *off = Make(form, CONTROL_HIDDEN, "off", "x");
    // A disabled control is left out of the set, while the read-only one further down still takes
    // part.
    off->common.flags |= CONTROL_DISABLED;
    FormControlRecord *go = Make(form, CONTROL_SUBMIT, "go", "Go");
    Make(form, CONTROL_SUBMIT, "other", "Other");
    // An empty name counts as no name, so this field must not appear as "=unnamed".
    Make(form, CONTROL_HIDDEN, "", "unnamed");
    Make(form, CONTROL_RESET, "r", "Reset");
    Make(form, CONTROL_BUTTON, "b", "Button");
    FormControlRecord *ro = Make(form, CONTROL_HIDDEN, "last", "2");
    ro->common.flags |= CONTROL_READ_ONLY;
    FormControlRecord *image = Make(form, CONTROL_IMAGE, "pic", nullptr);
    FormControlRecord *unnamed_image = Make(form, CONTROL_IMAGE, nullptr, nullptr);
    // Only the activated submit button; none for Enter.
    EXPECT_EQ("first=1\r\ngo=Go\r\nlast=2\r\n", Collect(form, go, 0, 0, 0));
    EXPECT_EQ("first=1\r\nlast=2\r\n", Collect(form, nullptr, 0, 0, 0));
    // The coordinates follow the ordinary fields, are named after the image and keep their sign.
    // An image without a name gives plain x and y, as the next check shows.
    EXPECT_EQ("first=1\r\nlast=2\r\npic.x=3\r\npic.y=-4\r\n", Collect(form, image, 1, 3, -4));
    EXPECT_EQ("first=1\r\nlast=2\r\nx=0\r\ny=7\r\n", Collect(form, unnamed_image, 1, 0, 7));
}

TEST_F(FormSubmitTest, EveryNameAndValueIsConvertedIncludingTheImagesName)
{
    const std::string name_utf8 = "\xE5\x90\x8D";    // a Japanese character
    const std::string value_utf8 = "\xE5\x80\xA4";
    const std::string name_sjis = Iconv(name_utf8, "UTF-8", "SHIFT_JIS");
    const std::string value_sjis = Iconv(value_utf8, "UTF-8", "SHIFT_JIS");
    ASSERT_NE("(failed)", name_sjis);
    FormRecord *form = MakeForm(CHARSET_SHIFT_JIS);
    Make(form, CONTROL_HIDDEN, name_utf8.c_str(), value_utf8.c_str());
    FormControlRecord *image = Make(form, CONTROL_IMAGE, name_utf8.c_str(), nullptr);
    // The ASCII suffixes .x and .y come after the converted name, so the name's bytes here are the
    // same as in the ordinary field.
    EXPECT_EQ(name_sjis + "=" + value_sjis + "\r\n" + name_sjis + ".x=1\r\n" + name_sjis + ".y=2\r\n",
              Collect(form, image, 1, 1, 2));
}

// A character the form's charset lacks: the host's stand-in when it has
// one (as the browser's host has "(c)" for the copyright sign in
// Shift_JIS), else dropped as before; names and values alike.
TEST_F(FormSubmitTest, ACharacterTheCharsetLacksGoesAsTheHostsStandInOrNotAtAll)
{
    struct Case {
        const char *what;
        HostSubstitutes host;
        std::string expected;
    } cases[] = {
        {"with stand-ins", HostSubstitutes{[](int32_t code, int32_t charset, const char **text, int32_t *length) {
             if (code != 0xA9 || charset != CHARSET_SHIFT_JIS)
                 return 0;
             *text = "(c)";
             *length = 3;
             return 1;
         }},
         "n(c)=a(c)b\x93\xFA\r\n"},
        {"without", HostSubstitutes{}, "n=ab\x93\xFA\r\n"},
    };
    for (const Case &c : cases) {
        // A form for each case, because controls added to one form would pile up and the second
        // case would submit the field twice.
        FormRecord *form = MakeForm(CHARSET_SHIFT_JIS);
        ASSERT_NE(nullptr, form);
        Make(form, CONTROL_HIDDEN, "n\xC2\xA9", "a\xC2\xA9" "b\xE6\x97\xA5");
        HostSubstituteServices = c.host;
        EXPECT_EQ(c.expected, Collect(form, nullptr, 0, 0, 0)) << c.what;
        HostSubstituteServices = HostSubstitutes{};
    }
}

TEST_F(FormSubmitTest, EachEncodingReadsBackAsTheSameFieldsInPythonsParsers)
{
    struct Field {
        const char *name, *value;
    } fields[] = {
        {"plain", "v 1&2=3+4"},
        {"quote\"and\r\nbreak", "line\r\nnext"},
        {"\xC3\xA9t\xC3\xA9", "caf\xC3\xA9"},
        {"empty", ""},
    };
    FormRecord *form = MakeForm(CHARSET_UTF8);
    // A multipart part's name escapes '"', CR and LF as browsers do, so
    // that it arrives as one field under its escaped name.
    std::string expected, expected_multipart;
    for (const Field &f : fields) {
        Make(form, CONTROL_HIDDEN, f.name, f.value);
        expected += Hex(f.name) + "=" + Hex(f.value) + "\n";
        std::string escaped;
        // Turns quote"and CR LF break into quote%22and%0D%0Abreak. Values are not escaped this
        // way: a part's content carries its line breaks as they are, which is why the value below
        // is taken unchanged.
        for (const char *p = f.name; *p; p++)
            escaped += *p == '"' ? "%22" : *p == '\r' ? "%0D" : *p == '\n' ? "%0A" : std::string(1, *p);
        expected_multipart += Hex(escaped) + "=" + Hex(f.value) + "\n";
    }
    std::string urlencoded = Serialised(form, FORM_ENCTYPE_URLENCODED);
    EXPECT_EQ(expected, FieldsSeenByFormdata(urlencoded, "application/x-www-form-urlencoded")) << urlencoded;
    std::string multipart = Serialised(form, FORM_ENCTYPE_MULTIPART);
    size_t line_end = multipart.find("\r\n");
    ASSERT_NE(std::string::npos, line_end);
    ASSERT_EQ("--", multipart.substr(0, 2));
    // The body opens with two dashes, the boundary and CR LF. For "--AB" and a line break,
    // line_end is 4 and the 2 characters from offset 2 give "AB", which is what the Content-Type
    // header must name.
    std::string boundary = multipart.substr(2, line_end - 2);
    EXPECT_EQ(expected_multipart, FieldsSeenByFormdata(multipart, "multipart/form-data; boundary=" + boundary)) << multipart;
}

TEST_F(FormSubmitTest, WidgetsValuesTakePartAsTheUserLeftThemAndOnlyAChosenFileIsSent)
{
    AttachFrame();
    // The host's files, so that the body reads the chosen file.
    struct HostFiles {
        // Held in an object so that the host is also stopped when an ASSERT leaves the test early.
        HostFiles() { NetHost_Start(); }
        ~HostFiles() { NetHost_Stop(); }
    } host_files;
    std::string chosen = "/tmp/form_submit_chosenXXXXXX";
    int fd = mkstemp(chosen.data());
    ASSERT_GE(fd, 0);
    std::string bytes(100000, '\0');
    // i * 7 alone repeats every 256 bytes; the slowly growing i / 251 breaks the repetition, so a
    // block that is lost, doubled or swapped changes the digest. For example, byte 0 is 0 and byte
    // 256 is 1792 + 1, stored as 1.
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (char)(i * 7 + i / 251);
    ASSERT_EQ((ssize_t)bytes.size(), write(fd, bytes.data(), bytes.size()));
    close(fd);
    FormRecord *form = MakeForm(CHARSET_UTF8, FORM_ENCTYPE_MULTIPART);
    // These live on the test's stack while the controls keep pointers to them, and the view is
    // unloaded later, in TearDown. That is why the pointers are cleared at the end of the test.
    FakeWidget text{"typed"}, area{"l1\r\nl2"}, ticked, unticked, list, file, planted, unnamed;
    ticked.checked = 1;
    // The first three of the four options, so the select sends three fields under the one name s,
    // in option order.
    list.selected = {0, 1, 2};
    file.text = "data.bin";
    file.path = chosen;
    FormControlRecord *typed = Make(form, CONTROL_TEXT, "t", "default");
    typed->common.widget = &text;
    Make(form, CONTROL_TEXT_AREA, "ta", nullptr)->common.widget = &area;
    Make(form, CONTROL_CHECKBOX, "c1", "on")->common.widget = &ticked;
    Make(form, CONTROL_CHECKBOX, "c2", "on")->common.widget = &unticked;
    FormControlRecord *select = Make(form, CONTROL_SELECT, "s", nullptr);
    select->common.widget = &list;
    select->common.flags |= CONTROL_MULTIPLE;
    Make(form, CONTROL_OPTION, nullptr, "1", CHARSET_UTF8, select);
    Make(form, CONTROL_OPTION, nullptr, nullptr, CHARSET_UTF8, select);   // no value: its text
    Make(form, CONTROL_OPTION, nullptr, "", CHARSET_UTF8, select);        // empty value: empty
    Make(form, CONTROL_OPTION, nullptr, "4", CHARSET_UTF8, select);       // not selected
    FormControlRecord *f = Make(form, CONTROL_FILE, "f", nullptr);
    f->common.widget = &file;
    // A path the page or the history set never reaches the body: only the widget's.
    FormControlRecord *g = Make(form, CONTROL_FILE, "g", nullptr);
    g->common.widget = &planted;
    (void)FormControl_SetValue(&view_, g, "/etc/passwd", 11, FORM_STORE_CURRENT | FORM_STORE_FILE);
    Make(form, CONTROL_TEXT, nullptr, nullptr)->common.widget = &unnamed;   // unnamed, not required: nothing
    std::string multipart = Serialised(form, FORM_ENCTYPE_MULTIPART);
    size_t line_end = multipart.find("\r\n");
    ASSERT_NE(std::string::npos, line_end);
    std::string boundary = multipart.substr(2, line_end - 2);
    // Fields come in the order the controls were inserted, and the unticked c2 leaves no trace.
    // The file input g still sends a part, with an empty name and no bytes, hence the digest of
    // /dev/null. Both widgets leave the type empty, which comes out as application/octet-stream.
    std::string expected = Hex("t") + "=" + Hex("typed") + "\n" + Hex("ta") + "=" + Hex("l1\r\nl2") + "\n" +
                           Hex("c1") + "=" + Hex("on") + "\n" + Hex("s") + "=" + Hex("1") + "\n" + Hex("s") + "=" +
                           Hex("text") + "\n" + Hex("s") + "=\n" + Hex("f") + "=file:" + Hex("data.bin") +
                           ":application/octet-stream:" + Sha256(chosen) + "\n" + Hex("g") +
                           "=file::application/octet-stream:" + Sha256("/dev/null") + "\n";
    EXPECT_EQ(expected, FieldsSeenByFormdata(multipart, "multipart/form-data; boundary=" + boundary));
    EXPECT_EQ("typed", HandleText(typed->common.value));   // the fetched text became the current value
    remove(chosen.c_str());
    // An empty required text stops the whole set.
    FormControlRecord *required = Make(form, CONTROL_TEXT, "r", nullptr);
    FakeWidget empty;
    required->common.widget = &empty;
    required->common.flags |= CONTROL_REQUIRED;
    // The fields that were sent a moment ago are still filled in, yet one failing control leaves
    // no body at all.
    EXPECT_EQ("(none)", Serialised(form, FORM_ENCTYPE_MULTIPART));
    int required_errors = 0;
    for (const EngineRequest &r : Pending(REQUEST_ERROR))
        required_errors += Request_ErrorArgs(&r)->code == FORM_ERROR_INPUT_REQUIRED;
    EXPECT_EQ(1, required_errors);
    // Takes the stack widgets off the controls before they go out of scope. Options are walked
    // through their select: the first call names the select, later ones pass the previous option
    // instead.
    for (void *node = FormTree_First(&view_, form); node; node = FormTree_Next(&view_, node))
        ((FormControlRecord *)node)->common.widget = nullptr;
    for (FormControlRecord *o = FormControl_NextOption(&view_, select, nullptr, 0); o;
         o = FormControl_NextOption(&view_, nullptr, o, 1))
        o->common.widget = nullptr;
}

// ---- The request

TEST_F(FormSubmitTest, GetReplacesTheActionsQueryAndKeepsItsFragmentPostCarriesTheSet)
{
    AttachFrame();
    FormRecord *form = MakeForm(CHARSET_UTF8, FORM_ENCTYPE_MULTIPART);
    const char action[] = "http://example.test/a/search?old=1#part";
    form->action = Atom_Intern(action, (int32_t)strlen(action), 0);
    Make(form, CONTROL_HIDDEN, "q", "a b");
    Make(form, CONTROL_HIDDEN, "n", "2");
    struct Case {
        uint16_t method;
        const char *url;
        int32_t request_method;
        bool body;
    } cases[] = {
        {FORM_METHOD_GET, "http://example.test/a/search?q=a+b&n=2", METHOD_GET, false},
        {FORM_METHOD_POST, "http://example.test/a/search?old=1", METHOD_POST, true},
    };
    for (const Case &c : cases) {
        // The same form is used for both rows. With GET the set is URL-encoded into the query even
        // though the form's enctype is multipart, so "a b" becomes a+b and old=1 is gone; with
        // POST the query stays and the set travels in the body.
        form->method = c.method;
        LoadRequest request;
        memset(&request, 0, sizeof request);
        ASSERT_EQ(1, Form_BuildSubmission(&view_, &request, form, nullptr, 0, 0, 0, 0));
        EXPECT_EQ(c.url, std::string(Atom_Text(request.url), (size_t)Atom_Length(request.url)));
        // The fragment is split off the address and kept beside it, which is why neither expected
        // URL ends in #part.
        EXPECT_EQ("#part", HandleText(request.fragment));
        EXPECT_EQ(c.request_method, request.method);
        EXPECT_EQ(c.body, request.body != nullptr);
        EXPECT_NE(0u, request.sharing & LOAD_OPTION_NO_SHORTCUT);   // never served from the shown page
        EXPECT_NE(0u, request.flags & REQUEST_TOP_LEVEL);
        if (request.body)
            EXPECT_EQ(POST_KIND_MULTIPART, ((PostBody *)Heap_Lock(request.body))->kind), Heap_Unlock(request.body);
        Loader_ReleaseRequest(&request);
    }
}

TEST_F(FormSubmitTest, TheSubmissionLoadsInItsFrameOrAsksForANewWindow)
{
    FormRecord *form = PostForm();
    Form_SubmitFromControl(&view_, form, nullptr, 0, 0, 0, nullptr);
    EXPECT_EQ(1u, Pending(REQUEST_LOAD).size());
    EXPECT_EQ(0u, Pending(REQUEST_OPEN_WINDOW).size());
    form->target = Atom_Intern("_blank", 6, 0);
    Form_SubmitFromControl(&view_, form, nullptr, 0, 0, 0, nullptr);
    // The queue is not emptied between the two submissions, so a count that is still 1 means the
    // second one added no load and went to a new window instead.
    EXPECT_EQ(1u, Pending(REQUEST_LOAD).size());
    EXPECT_EQ(1u, Pending(REQUEST_OPEN_WINDOW).size());
}

// A user's submission is a top-level request; a script's carries the
// script's flag instead.
TEST_F(FormSubmitTest, AScriptsSubmissionCarriesTheScriptsFlag)
{
    FormRecord *form = PostForm();
    Form_SubmitFromControl(&view_, form, nullptr, 0, 0, 0, nullptr);
    Form_SubmitFromScript(&view_, form, nullptr);
    std::vector<EngineRequest> loads = Pending(REQUEST_LOAD);
    ASSERT_EQ(2u, loads.size());
    struct {
        uint32_t has, lacks;
    } expected[] = {{REQUEST_TOP_LEVEL, FORM_REQUEST_BY_SCRIPT}, {FORM_REQUEST_BY_SCRIPT, REQUEST_TOP_LEVEL}};
    // Pairs loads with expectations by position: the user's submission was queued first, the
    // script's second.
    for (size_t i = 0; i < loads.size(); i++) {
        const auto *request = (const LoadRequest *)&Request_LoadArgs(&loads[i])->request;
        EXPECT_EQ(expected[i].has, request->flags & expected[i].has) << i;
        EXPECT_EQ(0u, request->flags & expected[i].lacks) << i;
    }
}

TEST_F(FormSubmitTest, AnEmptyRequiredFieldPostsItsErrorAndAMismatchItsMaskAndValue)
{
    // The errors are read back from the context's request queue, which the view reaches through
    // its frame.
    AttachFrame();
    FormControlInit init;
    FormControl_InitRecord(&init, nullptr, CHARSET_UTF8);
    init.type = CONTROL_TEXT;
    init.required = 1;
    init.format = "NN";
    init.format_length = 2;
    FormControlRecord *control = FormControl_Create(&view_, &init);
    ASSERT_NE(nullptr, control);
    HandleString empty = HStr_Create("", 0), wrong = HStr_Create("x1", 2);
    EXPECT_EQ(0, FormControl_Validate(&view_, control, empty));
    std::vector<EngineRequest> errors = Pending(REQUEST_ERROR);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(FORM_ERROR_INPUT_REQUIRED, Request_ErrorArgs(&errors[0])->code);
    EXPECT_EQ(FORM_ERROR_PLACE_FRAME, Request_ErrorArgs(&errors[0])->scope);
    EXPECT_EQ(0, FormControl_Validate(&view_, control, wrong));
    std::vector<EngineRequest> formats = Pending(REQUEST_INPUT_FORMAT_ERROR);
    // One format error after both validations shows that the empty text was reported as missing
    // and not also as a mismatch.
    ASSERT_EQ(1u, formats.size());
    EXPECT_EQ("NN", HandleText((HandleString)Request_InputFormatArgs(&formats[0])->format));
    EXPECT_EQ("x1", HandleText((HandleString)Request_InputFormatArgs(&formats[0])->value));
    Heap_FreeHandleAndBlock(empty);
    Heap_FreeHandleAndBlock(wrong);
    // The control belongs to no form and was never inserted, so the test removes it itself.
    FormControl_Remove(&view_, control);
}

// ---- Validation

TEST_F(FormSubmitTest, RequiredAndFormattedTextsAsATable)
{
    // An empty text is decided by required alone: with the mask NNN it passes when optional and
    // fails when required. A text that is not empty must fit the mask, so "123" passes and "12a"
    // fails. No frame is attached here, so only the returned answer is looked at.
    struct Case {
        const char *format;
        int required;
        const char *text;
        int passes;
    } cases[] = {
        {nullptr, 1, "", 0},    {nullptr, 1, "a", 1}, {nullptr, 0, "", 1},  {"NNN", 0, "123", 1},
        {"NNN", 0, "12a", 0},   {"NNN", 0, "", 1},    {"NNN", 1, "", 0},    {"*a", 0, "abc", 1},
    };
    for (const Case &c : cases) {
        FormControlInit init;
        FormControl_InitRecord(&init, nullptr, CHARSET_UTF8);
        init.type = CONTROL_TEXT;
        init.required = c.required;
        if (c.format) {
            init.format = c.format;
            init.format_length = (int32_t)strlen(c.format);
        }
        FormControlRecord *control = FormControl_Create(&view_, &init);
        ASSERT_NE(nullptr, control);
        HandleString text = HStr_Create(c.text, (int32_t)strlen(c.text));
        EXPECT_EQ(c.passes, FormControl_Validate(&view_, control, text) != 0)
            << (c.format ? c.format : "(no mask)") << " required " << c.required << " '" << c.text << "'";
        Heap_FreeHandleAndBlock(text);
        FormControl_Remove(&view_, control);
    }
}

// ---- Reset

TEST_F(FormSubmitTest, ResetSelectsASingleSelectsFirstOptionAndEmptiesAFileInput)
{
    FormRecord *form = MakeForm(CHARSET_UTF8);
    FormControlRecord *single = Make(form, CONTROL_SELECT, "s", nullptr);
    FormControlRecord *a = Make(form, CONTROL_OPTION, nullptr, "a", CHARSET_UTF8, single);
    FormControlRecord *b = Make(form, CONTROL_OPTION, nullptr, "b", CHARSET_UTF8, single);
    FormControlRecord *multiple = Make(form, CONTROL_SELECT, "m", nullptr);
    multiple->common.flags |= CONTROL_MULTIPLE;
    FormControlRecord *m1 = Make(form, CONTROL_OPTION, nullptr, "1", CHARSET_UTF8, multiple);
    FormControlRecord *defaulted = Make(form, CONTROL_SELECT, "d", nullptr);
    FormControlRecord *d1 = Make(form, CONTROL_OPTION, nullptr, "1", CHARSET_UTF8, defaulted);
    // The last argument makes this option selected from the start, which is the state reset has to
    // bring back.
    FormControlRecord *d2 = Make(form, CONTROL_OPTION, nullptr, "2", CHARSET_UTF8, defaulted, 1);
    FormControlRecord *file = Make(form, CONTROL_FILE, "f", nullptr);
    ASSERT_EQ(0, FormControl_SetValue(&view_, file, "/tmp/chosen", 11, FORM_STORE_CURRENT));
    // Flags are changed directly to imitate a user's choices. CONTROL_SELECTED is the current
    // state and the default is kept apart from it: d2 loses the flag here and still gets it back
    // on reset.
    b->common.flags |= CONTROL_SELECTED;
    a->common.flags &= ~CONTROL_SELECTED;
    m1->common.flags |= CONTROL_SELECTED;
    d1->common.flags |= CONTROL_SELECTED;
    d2->common.flags &= ~CONTROL_SELECTED;
    ASSERT_EQ(2, single->tail.select.option_count);
    Form_Reset(&view_, form);
    // Neither option of this select was made as selected, so reset falls back to the first one, a,
    // although b was the current choice.
    EXPECT_NE(0u, a->common.flags & CONTROL_SELECTED);
    EXPECT_EQ(0u, b->common.flags & CONTROL_SELECTED);
    EXPECT_EQ(0u, m1->common.flags & CONTROL_SELECTED);   // a multiple select selects nothing of itself
    EXPECT_EQ(0u, d1->common.flags & CONTROL_SELECTED);
    EXPECT_NE(0u, d2->common.flags & CONTROL_SELECTED);
    EXPECT_EQ("", HandleText(file->common.value));
}

}  // namespace
