// form_submit.cpp: a form's data set (collection, validation, charset
// conversion) and its reset.
#include "engine/viewer/form_submit.h"

#include <cstdio>
#include <cstring>

#include "engine/base/charset.h"
#include "engine/base/charset_substitute.h"
#include "engine/base/charset_text.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/frame_load.h"
#include "engine/core/heap_record.h"
#include "engine/layout/interaction.h"
#include "engine/markup/attr_decode.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/core/page_view.h"
#include "engine/markup/input_format.h"
#include "engine/net/post_body.h"
#include "engine/viewer/form_internal.h"
#include "engine/viewer/viewer.h"

namespace {

// Bytes that are converted alone: the no-break space, and for a stateful
// target the bytes that switch its state.
enum : uint8_t { BYTE_NBSP = 0xA0, BYTE_ESC = 0x1B, BYTE_SO = 0x0E, BYTE_SI = 0x0F };

// Callers test an id with this before any descriptor or family lookup; convert_into copies the
// bytes unchanged when either id fails the test.
bool known_charset(int32_t id) { return id >= 0 && id < CHARSET_COUNT; }

bool stateful(int32_t id) { return (Charset_Descriptor(id)->flags & CHARSET_STATEFUL) != 0; }

bool unicode_or_western(int32_t id)
{
    int32_t family = Charset_FamilyOf(id);
    return family == FAMILY_WESTERN || family == FAMILY_UNICODE;
}

// Length of the character at bytes (at least 1, so a malformed byte is
// passed alone).
int32_t char_length(const char *bytes, int32_t length, int32_t id)
{
    // The upper bound keeps a character cut off at the end inside the buffer: if the charset
    // reports 2 bytes and only 1 is left, the result is 1.
    int32_t n = Charset_CharLength(bytes, length, id);
    return n < 1 ? 1 : (n > length ? length : n);
}

// A one-byte character the conversion treats alone.
bool is_special(const char *bytes, int32_t n, bool target_stateful)
{
    // A byte inside a longer character is never special, so a 0xA0 that is the second byte of a
    // two-byte character stays with its character.
    if (n != 1)
        return false;
    auto b = (uint8_t)bytes[0];
    return b == BYTE_NBSP || (target_stateful && (b == BYTE_ESC || b == BYTE_SO || b == BYTE_SI));
}

// Steps by whole characters from the start, because a plain byte search would also hit trail bytes
// that happen to equal 0xA0 or a shift byte.
bool has_special(const char *bytes, int32_t length, int32_t source, bool target_stateful)
{
    for (int32_t at = 0; at < length;) {
        int32_t n = char_length(bytes + at, length - at, source);
        if (is_special(bytes + at, n, target_stateful))
            return true;
        at += n;
    }
    return false;
}

bool append_converted(HandleString out, StrBuf *buffer, const char *bytes, int32_t length, int32_t target,
                      int32_t source)
{
    // An empty run counts as success; convert_special passes one when two special bytes are
    // adjacent or when one starts or ends the text.
    if (length <= 0)
        return true;
    // Equal charsets skip the converter, so the bytes arrive exactly as they are, malformed ones
    // included.
    if (source == target)
        return StrBuf_AppendBytes(out, buffer, bytes, length) != 0;
    // A character the target lacks goes as the host's stand-in, if any.
    return StrBuf_AppendSubstituted(out, buffer, bytes, length, target, source) != 0;
}

// Runs of ordinary characters converted from source to target; each
// special character alone.
bool convert_special(HandleString out, StrBuf *buffer, const char *bytes, int32_t length, int32_t source,
                     int32_t target, uint32_t options)
{
    bool target_stateful = stateful(target);
    // The bytes from run up to at are ordinary characters seen but not yet written. For "ab",
    // 0xA0, "cd", the loop writes "ab" when it meets the 0xA0 at index 2, writes the replacement,
    // sets run to 3, and the final call writes "cd".
    int32_t run = 0, at = 0;
    while (at < length) {
        int32_t n = char_length(bytes + at, length - at, source);
        if (!is_special(bytes + at, n, target_stateful)) {
            at += n;
            continue;
        }
        // The pending run has to go out before the special byte, or the output would lose its
        // order.
        if (!append_converted(out, buffer, bytes + run, at - run, target, source))
            return false;
        auto b = (uint8_t)bytes[at];
        bool ok;
        // Bytes that switch a stateful target's state are copied raw; the no-break space is
        // handled by the branches below even for such a target.
        if (b != BYTE_NBSP && target_stateful)
            ok = StrBuf_AppendByte(out, buffer, b) != 0;
        else if (unicode_or_western(target)) {
            // The byte is converted as ISO-8859-1, where 0xA0 is the no-break space, and not from
            // the source charset.
            const char nbsp = (char)BYTE_NBSP;
            ok = append_converted(out, buffer, &nbsp, 1, target, CHARSET_ISO_8859_1);
        } else
            ok = StrBuf_AppendByte(out, buffer, (options & FORM_CONVERT_KEEP_NBSP) ? b : ' ') != 0;
        if (!ok)
            return false;
        // Moving run past the special byte keeps it from being written a second time with the next
        // run.
        at += n;
        run = at;
    }
    // Writes what follows the last special byte, or the whole text if none was met.
    return append_converted(out, buffer, bytes + run, at - run, target, source);
}

bool convert_into(HandleString out, const char *bytes, int32_t length, int32_t source, int32_t target,
                  uint32_t options)
{
    // Returns false when an append fails or the finished output is longer than
    // FORM_CONVERTED_LIMIT. The caller owns out and discards it then, since it may hold partial
    // output.
    StrBuf buffer;
    StrBuf_Begin(out, &buffer);
    bool ok;
    if (!known_charset(source) || !known_charset(target)) {
        ok = StrBuf_AppendBytes(out, &buffer, bytes, length) != 0;
    } else {
        // This test comes before the one for equal charsets, so even text that keeps its charset
        // can change: outside the Western and Unicode families a lone 0xA0 becomes a space unless
        // FORM_CONVERT_KEEP_NBSP is set.
        bool special = !unicode_or_western(source) && has_special(bytes, length, source, stateful(target));
        if (special)
            ok = convert_special(out, &buffer, bytes, length, source, target, options);
        else if (source == target)
            ok = StrBuf_AppendBytes(out, &buffer, bytes, length) != 0;
        else
            ok = append_converted(out, &buffer, bytes, length,
                                  Charset_FamilyOf(target) == FAMILY_UNICODE ? (int32_t)CHARSET_UTF8 : target,
                                  source);
    }
    // The buffer is closed after a failed append too, so each StrBuf_Begin has its StrBuf_End
    // before out is freed or used.
    int32_t written = StrBuf_End(out, &buffer);
    return ok && written <= FORM_CONVERTED_LIMIT;
}

int32_t document_charset(PageView *view)
{
    return view && view->frame ? Frame_GetCharset(view->frame, 0) : (int32_t)CHARSET_NONE;
}

// A locked view of a HandleString's bytes (empty for null).
struct Locked {
    // The bytes may be used only while this object lives. Scopes in this code are arranged so that
    // the lock ends before the string is freed or handed on.
    explicit Locked(HandleString s) : string(s)
    {
        // For a null string the defaults below stay, so callers can pass bytes and length on
        // without a test of their own.
        if (string) {
            bytes = (const char *)Heap_Lock(string);
            length = HStr_Length(string);
        }
    }
    ~Locked()
    {
        if (string)
            Heap_Unlock(string);
    }
    // A copy would unlock the same string a second time in its destructor.
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
    HandleString string;
    const char *bytes = "";
    int32_t length = 0;
};

bool has_text(HandleString s) { return s && HStr_Length(s) > 0; }

int add_field(HeapHandle body, HandleString name, HandleString value)
{
    // Both strings stay locked across the call. PostBody_AddField reports success as 0, which is
    // turned here into the 1 for success that the form code uses.
    Locked n(name), v(value);
    return PostBody_AddField(body, n.bytes, n.length, v.bytes, v.length) == 0;
}

// Converts and adds {name, value}; the converted value is freed here.
int add_converted_field(HeapHandle body, HandleString name, HandleString value, int32_t source, int32_t charset,
                        uint32_t options)
{
    // Null means the conversion failed, not that the value is empty: an empty value converts to an
    // empty string and is still added.
    HandleString converted = FormControl_ConvertText(value, source, charset, options);
    if (!converted)
        return 0;
    int ok = add_field(body, name, converted);
    Form_Free(&converted);
    return ok;
}

void post_format_error(PageView *view, HandleString mask, HandleString text)
{
    DocumentFrame *frame = view ? view->frame : nullptr;
    if (!frame || !frame->window || !frame->window->context)
        return;
    // The request gets its own copies, because add_text_pairs frees the fetched text as soon as
    // validation has failed. A null text is posted as an empty string.
    HandleString m = HStr_Duplicate(mask), t = text ? HStr_Duplicate(text) : HStr_Create("", 0);
    (void)Request_PostInputFormatError(frame->window->context, frame, m, t);
}

void post_required_error(PageView *view)
{
    DocumentFrame *frame = view ? view->frame : nullptr;
    if (frame && frame->window && frame->window->context)
        (void)Request_PostError(frame->window->context, FORM_ERROR_PLACE_FRAME, FORM_ERROR_INPUT_REQUIRED,
                                frame->window, frame, nullptr, 0);
}

// A textarea's value as forms send it: every line break (a lone LF, a lone
// CR, or CR LF) as CR LF. The field itself keeps the breaks as typed. A new
// string, or null out of memory or past FORM_CONVERTED_LIMIT.
HandleString with_crlf_breaks(HandleString text)
{
    // For "a", LF, "b", CR LF, "c": the LF at index 1 writes "a" and CR LF and sets run to 2; the
    // CR at 3 writes "b" and CR LF, skips the LF at 4 and sets run to 5; the tail adds "c".
    HandleString out = HStr_Create("", 0);
    if (!out)
        return nullptr;
    Locked in(text);
    StrBuf buffer;
    StrBuf_Begin(out, &buffer);
    bool ok = true;
    int32_t run = 0;
    for (int32_t at = 0; ok && at < in.length; at++) {
        char b = in.bytes[at];
        if (b != '\r' && b != '\n')
            continue;
        ok = StrBuf_AppendBytes(out, &buffer, in.bytes + run, at - run) && StrBuf_AppendBytes(out, &buffer, "\r\n", 2);
        // Stepping over the LF of a pair makes it one break; otherwise CR LF would be sent as two.
        if (b == '\r' && at + 1 < in.length && in.bytes[at + 1] == '\n')
            at++;
        run = at + 1;
        // Each lone break adds a byte, so a text of nothing but LFs doubles. Testing here stops
        // the growth early; the tail is tested again after the loop.
        ok = ok && buffer.length <= FORM_CONVERTED_LIMIT;
    }
    ok = ok && StrBuf_AppendBytes(out, &buffer, in.bytes + run, in.length - run) &&
         (int64_t)buffer.length <= FORM_CONVERTED_LIMIT;
    (void)StrBuf_End(out, &buffer);
    // Form_Free has to leave the handle null, since out is returned right after it.
    if (!ok)
        Form_Free(&out);
    return out;
}

// Text, password, file and textarea.
int add_text_pairs(PageView *view, FormControlRecord *control, HandleString name, int32_t charset,
                   int32_t enctype, HeapHandle body)
{
    // Asks the widget for its text, validates it, converts a copy for sending, stores the original
    // as the current value and adds the pair. Returns 1 also when there is nothing to send; 0
    // makes Form_CollectPairs drop the whole set.
    FormControl &c = control->common;
    if (!c.widget)
        return 1;
    ControlMessage message = {};
    message.words[0] = CONTROL_MESSAGE_TEXT;
    // The widget is given the control's charset, and the same value serves as the source charset
    // when the answer is converted below.
    message.words[2] = c.companion;
    message.words[3] = c.kind == CONTROL_TEXT_AREA ? CONTROL_TEXT_FOR_SUBMIT : CONTROL_TEXT_FOR_DISPLAY;
    if (!Form_Ask(view, c.widget, &message))
        return 0;
    // This string belongs to the function from here on, and every return below frees it first.
    auto fetched = (HandleString)message.words[1];
    // Validation runs before the name is looked at, so a control without a name sends nothing but
    // can still stop the submission.
    int ok = FormControl_Validate(view, control, fetched);
    if (!ok || !name) {
        Form_Free(&fetched);
        return ok;
    }
    HandleString converted = FormControl_ConvertText(fetched, c.companion, charset, FORM_CONVERT_TEXTS);
    // Only the converted copy gets CR LF breaks. The fetched text is left alone because it is what
    // gets stored as the field's value.
    if (converted && c.kind == CONTROL_TEXT_AREA) {
        HandleString sent = with_crlf_breaks(converted);
        Form_Free(&converted);
        // A failed rewrite leaves null here, which the next test handles together with a failed
        // conversion.
        converted = sent;
    }
    if (!converted) {
        Form_Free(&fetched);
        return 0;
    }
    // The record keeps the text in the control's own charset, while the body gets the version in
    // the form's charset.
    if (c.kind != CONTROL_FILE) {
        ControlMessage store = {};
        store.words[0] = CONTROL_MESSAGE_TEXT;
        store.words[1] = (intptr_t)fetched;
        store.words[2] = c.companion;
        ok = FormControl_StoreValue(view, control, &store, FORM_STORE_CURRENT);
        ok = ok && add_field(body, name, converted);
    } else {
        // The path comes only from the widget: the file the user chose.
        ControlMessage path = {}, type = {};
        path.words[0] = CONTROL_MESSAGE_FILE_NAME;
        type.words[0] = CONTROL_MESSAGE_CONTENT_TYPE;
        ok = Form_Ask(view, c.widget, &path);
        if (ok)
            ok = FormControl_StoreValue(view, control, &path, FORM_STORE_CURRENT | FORM_STORE_FILE);
        // Only multipart carries the file itself. With another encoding the displayed name goes as
        // an ordinary field.
        if (ok && enctype == FORM_ENCTYPE_MULTIPART) {
            (void)Form_Ask(view, c.widget, &type);
            // If the widget gave no content type, the null string locks as an empty one and the
            // file is still added. The locks end with this block, before the two messages are
            // cleared.
            Locked n(name), shown(converted), t((HandleString)type.words[1]), p((HandleString)path.words[1]);
            ok = PostBody_AddFile(body, n.bytes, n.length, shown.bytes, shown.length, t.bytes, t.length, p.bytes,
                                  p.length) == 0;
        } else if (ok) {
            ok = add_field(body, name, converted);
        }
        // Both messages are cleared whether or not the steps above succeeded; one that was never
        // asked is still all zero.
        FormControl_ClearValue(&path, 0);
        FormControl_ClearValue(&type, 0);
    }
    Form_Free(&converted);
    Form_Free(&fetched);
    return ok;
}

int add_select_pairs(PageView *view, FormControlRecord *select, HandleString name, int32_t charset,
                     HeapHandle body)
{
    // A select without a name or a widget adds nothing, and that is not an error.
    if (!name || !select->common.widget)
        return 1;
    // The first call names the select, the later ones only the previous option. Each selected
    // option adds its own pair, so a multiple select can send the same name several times, in the
    // order of the walk.
    for (FormControlRecord *option = FormControl_NextOption(view, select, nullptr, 0); option;
         option = FormControl_NextOption(view, nullptr, option, 1)) {
        if (option->common.kind != CONTROL_OPTION)
            continue;
        ControlMessage message = {};
        message.words[0] = CONTROL_MESSAGE_OPTION_SELECTED;
        // The selected state is asked of the select's widget by option index, not read from the
        // option's record.
        message.words[2] = FormControl_OptionIndex(view, option);
        if (!Form_Ask(view, select->common.widget, &message))
            return 0;
        if (!message.words[1])
            continue;
        // The option's text stands in only when there is no value string at all; a value that
        // exists but is empty is sent as empty.
        HandleString value = option->common.value ? option->common.value : option->tail.option.text;
        if (!value)
            continue;
        if (!add_converted_field(body, name, value, option->common.companion, charset, FORM_CONVERT_VALUES))
            return 0;
    }
    return 1;
}

}  // namespace

HandleString FormControl_ConvertText(HandleString text, int32_t source, int32_t target, uint32_t options)
{
    // The caller frees the result. Null always means failure, since a null or empty text still
    // gives an empty string.
    HandleString out = HStr_Create("", 0);
    if (!out)
        return nullptr;
    Locked in(text);
    if (!convert_into(out, in.bytes, in.length, source, target, options)) {
        Form_Free(&out);
        return nullptr;
    }
    return out;
}

HandleString FormControl_ConvertValue(PageView *view, HandleString text, int32_t target, uint32_t options)
{
    // The page's own charset is taken as the source, where the submit code uses the charset kept
    // with each control.
    return FormControl_ConvertText(text, document_charset(view), target, options);
}

int FormControl_Validate(PageView *view, FormControlRecord *control, HandleString fetched)
{
    FormControl &c = control->common;
    // Other kinds pass unchecked. This also keeps tail.text from being read for a control that is
    // not one of the text kinds.
    if (c.kind != CONTROL_TEXT && c.kind != CONTROL_PASSWORD && c.kind != CONTROL_FILE &&
        c.kind != CONTROL_TEXT_AREA)
        return 1;
    bool empty = !has_text(fetched);
    bool required = (c.flags & CONTROL_REQUIRED) != 0;
    // The required test comes before the mask, so an empty required field gets one message, the
    // one for missing input.
    if (required && empty) {
        post_required_error(view);
        return 0;
    }
    HandleString mask = control->tail.text.format;
    if (!has_text(mask))
        return 1;
    bool fits;
    {
        // The block ends the locks before post_format_error duplicates the same strings.
        Locked m(mask), v(fetched);
        // A required field that is empty has already returned, so an empty text here belongs to an
        // optional field and fits without being held against the mask.
        fits = empty ? !required : InputFormat_Check(v.bytes, v.length, m.bytes, m.length, c.companion) != 0;
    }
    if (fits)
        return 1;
    post_format_error(view, mask, fetched);
    return 0;
}

int FormControl_AddSubmitPairs(PageView *view, FormControlRecord *control, int32_t charset, int32_t enctype,
                               HeapHandle body)
{
    FormControl &c = control->common;
    // From here on null means the control has no name. A name that exists but cannot be converted
    // fails the call instead, so it is not mistaken for a missing one.
    HandleString name = nullptr;
    if (has_text(control->name)) {
        name = FormControl_ConvertText(control->name, c.companion, charset, FORM_CONVERT_NAMES);
        if (!name)
            return 0;
    }
    int ok = 1;
    switch (c.kind) {
    case CONTROL_TEXT: case CONTROL_PASSWORD: case CONTROL_FILE: case CONTROL_TEXT_AREA:
        ok = add_text_pairs(view, control, name, charset, enctype, body);
        break;
    case CONTROL_CHECKBOX: case CONTROL_RADIO: {
        // Without a name or a widget nothing is asked, and the stored state stays as it was.
        if (!name || !c.widget)
            break;
        ControlMessage message = {};
        message.words[0] = CONTROL_MESSAGE_CHECKED;
        if (!Form_Ask(view, c.widget, &message)) {
            ok = 0;
            break;
        }
        ControlMessage store = {};
        store.words[0] = CONTROL_MESSAGE_CHECKED;
        // Whatever nonzero value the widget answers is stored as 1.
        store.words[1] = message.words[1] != 0;
        (void)FormControl_StoreValue(view, control, &store, FORM_STORE_CURRENT);
        // The test reads the flag in the record, not the widget's answer, so the store above has
        // to run first. A checked control without a value string sends nothing.
        if ((c.flags & CONTROL_CHECKED) && c.value)
            ok = add_converted_field(body, name, c.value, c.companion, charset, FORM_CONVERT_VALUES);
        break;
    }
    // No widget is asked here; the value comes from the record. Form_CollectPairs has already
    // dropped the submit buttons that were not pressed.
    case CONTROL_SUBMIT: case CONTROL_HIDDEN:
        if (name && c.value)
            ok = add_converted_field(body, name, c.value, c.companion, charset, FORM_CONVERT_VALUES);
        break;
    case CONTROL_SELECT:
        ok = add_select_pairs(view, control, name, charset, body);
        break;
    // Kinds without a case succeed and add nothing. Options are among them, as add_select_pairs
    // sends them for their select.
    default:
        break;
    }
    Form_Free(&name);
    return ok;
}

int Form_AddImageCoordinates(HeapHandle body, HandleString name, int32_t x, int32_t y)
{
    // The name "map" at 10, 20 gives the pairs map.x=10 and map.y=20; without a name they are x=10
    // and y=20. The name must already be in the form's charset.
    const int32_t values[2] = {x, y};
    const char *suffixes[2] = {".x", ".y"};
    for (int i = 0; i < 2; i++) {
        // The longest value, -2147483648, takes 11 characters and the terminator, so 16 bytes are
        // enough.
        char value[16];
        int value_length = snprintf(value, sizeof value, "%d", (int)values[i]);
        // Each round appends to a fresh copy, so the caller's name is unchanged and ".y" does not
        // end up behind ".x".
        HandleString field = has_text(name) ? HStr_Duplicate(name) : HStr_Create("", 0);
        if (!field)
            return 0;
        // Adding 1 skips the dot when there is no name to put before it.
        const char *suffix = has_text(name) ? suffixes[i] : suffixes[i] + 1;
        int ok = HStr_Append(field, suffix, (int32_t)strlen(suffix));
        if (ok) {
            Locked n(field);
            ok = PostBody_AddField(body, n.bytes, n.length, value, value_length) == 0;
        }
        Form_Free(&field);
        // A failure on y leaves the x pair in the body, so the caller has to discard the body, as
        // Form_CollectPairs does.
        if (!ok)
            return 0;
    }
    return 1;
}

HeapHandle Form_CollectPairs(PageView *view, FormRecord *form, FormControlRecord *control, int32_t enctype,
                             int is_image, int32_t x, int32_t y)
{
    // The set is complete or null. The first control that fails ends the walk, so at most one
    // validation message is posted, though controls visited earlier have already stored their
    // current values. The caller releases the body.
    HeapHandle body = PostBody_Create(POST_BODY_ITEMS, (uint32_t)enctype);
    if (!body)
        return nullptr;
    int32_t charset = form->charset;
    for (void *node = FormTree_First(view, form); node; node = FormTree_Next(view, node)) {
        auto *child = (FormControlRecord *)node;
        // A disabled control is neither sent nor validated. Of the submit buttons only the one
        // that was used counts, and none does when a script submits, because control is null then.
        if ((child->common.flags & CONTROL_DISABLED) || (child->common.kind == CONTROL_SUBMIT && child != control))
            continue;
        if (!FormControl_AddSubmitPairs(view, child, charset, enctype, body)) {
            PostBody_Release(body);
            return nullptr;
        }
    }
    if (is_image && control) {
        // The image's name is converted like every other name.
        HandleString name = nullptr;
        if (has_text(control->name))
            name = FormControl_ConvertText(control->name, control->common.companion, charset, FORM_CONVERT_NAMES);
        // A null name is accepted only if the image has none; if it has one, null means the
        // conversion failed.
        int ok = (name || !has_text(control->name)) && Form_AddImageCoordinates(body, name, x, y);
        Form_Free(&name);
        if (!ok) {
            PostBody_Release(body);
            return nullptr;
        }
    }
    return body;
}

void Form_Reset(PageView *view, FormRecord *form)
{
    for (void *node = FormTree_First(view, form); node; node = FormTree_Next(view, node)) {
        auto *control = (FormControlRecord *)node;
        // Runs for every control in the form, whatever its kind; the rest of the loop is only for
        // selects.
        FormControl_ResetValue(view, control);
        if (control->common.kind != CONTROL_SELECT)
            continue;
        FormControlRecord *first = nullptr;
        bool any_default = false;
        // Options are reset here one by one, while the loop notes the first real option and
        // whether any is selected by default.
        for (FormControlRecord *option = FormControl_NextOption(view, control, nullptr, 0); option;
             option = FormControl_NextOption(view, nullptr, option, 1)) {
            FormControl_ResetValue(view, option);
            if (option->common.kind != CONTROL_OPTION)
                continue;
            if (!first)
                first = option;
            any_default = any_default || (option->common.flags & CONTROL_DEFAULT_SELECTED);
        }
        // A multiple select may end with nothing selected. A single one without a default gets its
        // first option: with three options and no default, the first is selected after the reset.
        if (control->common.flags & CONTROL_MULTIPLE || any_default)
            continue;
        if (!first)
            first = (FormControlRecord *)FormTree_First(view, control);
        if (first) {
            ControlMessage select = {};
            select.words[0] = CONTROL_MESSAGE_OPTION_SELECTED;
            select.words[1] = 1;
            (void)FormControl_StoreValue(view, first, &select, FORM_STORE_CURRENT | FORM_STORE_PUSH);
        }
    }
}

namespace {

EngineContext *context_of(PageView *view)
{
    // A result that is not null proves that view, frame and window exist too, which
    // Form_BuildSubmission relies on.
    DocumentFrame *frame = view ? view->frame : nullptr;
    return frame && frame->window ? frame->window->context : nullptr;
}

Atom document_url(PageView *view)
{
    // The address is returned without a new reference, so callers must not release it.
    const LoadHandle *load = view && view->frame ? view->frame->document_load : nullptr;
    return load && load->job ? load->job->url : nullptr;
}

PageDocument *page_document(PageView *view)
{
    return view && view->frame ? view->frame->documents.current : nullptr;
}

// What the action resolves against: the base a base element gave, else
// the document's address.
Atom base_url(PageView *view)
{
    PageDocument *pd = page_document(view);
    return pd && pd->second_url ? pd->second_url : document_url(view);
}

// The form's target, else the base target a base element gave (null: the
// form's own frame).
Atom submission_target(PageView *view, FormRecord *form)
{
    if (form->target)
        return form->target;
    PageDocument *pd = page_document(view);
    return pd ? pd->target : nullptr;
}

// The request's URL becomes the action with the encoded set as its query.
bool set_query(LoadRequest *request, HeapHandle body)
{
    // PostBody_Serialize hands over a new block. It stays locked while the request reads the text
    // and is freed here whether or not the URL was accepted.
    HeapHandle text = nullptr;
    int32_t length = 0;
    if (PostBody_Serialize(body, &text, &length) != 0)
        return false;
    int ok = Loader_SetRequestUrl(request, (const char *)Heap_Lock(text), length, 0);
    Heap_Unlock(text);
    Heap_FreeHandleAndBlock(text);
    return ok != 0;
}

}  // namespace

int Form_ResolveAction(PageView *view, FormRecord *form, Atom *url)
{
    *url = nullptr;
    // Returns 0 on success, the reverse of most functions here. The caller then owns the reference
    // in url and drops it when done.
    EngineContext *ctx = context_of(view);
    int32_t charset = document_charset(view);
    // A page in any Unicode charset has its action resolved as UTF-8.
    if (charset >= 0 && charset < CHARSET_COUNT && Charset_FamilyOf(charset) == FAMILY_UNICODE)
        charset = CHARSET_UTF8;
    // The action's text stays put while the resolution allocates.
    if (form->action)
        Heap_Lock(form->action);
    // A form without an action resolves an empty reference against base_url.
    const char *text = form->action ? Atom_Text(form->action) : "";
    int32_t length = form->action ? Atom_Length(form->action) : 0;
    int status = Url_ResolveInCharset(base_url(view), text, length, (CharsetId)charset, (CharsetId)charset,
                                      ctx ? &ctx->schemes : nullptr, url, nullptr);
    if (form->action)
        Heap_Unlock(form->action);
    return status;
}

int Form_BuildSubmission(PageView *view, LoadRequest *request, FormRecord *form, FormControlRecord *control,
                         int is_image, int32_t x, int32_t y, int by_script)
{
    EngineContext *ctx = context_of(view);
    if (!ctx || !form)
        return 0;
    Atom url = nullptr;
    if (Form_ResolveAction(view, form, &url) != 0)
        return 0;
    bool get = form->method == FORM_METHOD_GET;
    // A GET sends its set in the query, always urlencoded.
    int32_t enctype = get ? FORM_ENCTYPE_URLENCODED : form->enctype;
    // The set is collected before a request is created, so a failed validation ends the submission
    // with the request untouched.
    HeapHandle body = Form_CollectPairs(view, form, control, enctype, is_image, x, y);
    if (!body) {
        // A count of -1 gives back the reference that Form_ResolveAction returned.
        Atom_AddRef(url, -1);
        return 0;
    }
    DocumentFrame *frame = view->frame;
    // A loader set on the frame's class takes precedence over the context's own.
    ResourceLoader *loader =
        frame->frame_class && frame->frame_class->loader ? frame->frame_class->loader : &ctx->loader;
    uint32_t flags = (by_script ? FORM_REQUEST_BY_SCRIPT : REQUEST_TOP_LEVEL) | (get ? 0 : CACHE_MODE_BYPASS);
    int32_t charset = document_charset(view);
    bool ok = Loader_CreateRequest(request, loader, flags, get ? METHOD_GET : METHOD_POST, document_url(view), url,
                                   charset, frame->document_load) == 0;
    if (ok && !get) {
        // The request needs its own reference, because the local one is dropped below.
        PostBody_AddRef(body);
        request->body = body;
    } else if (ok) {
        // A GET attaches no body; the set lives only in the request's URL.
        ok = set_query(request, body);
    }
    if (ok)
        request->sharing |= LOAD_OPTION_NO_SHORTCUT;
    // Runs on success and failure alike. After a failure the request may be partly filled, and
    // releasing it is left to the caller.
    PostBody_Release(body);
    Atom_AddRef(url, -1);
    return ok ? 1 : 0;
}

namespace {

// Hands a built submission to the target frame, or to a new window when the
// target names no frame; the request is released here.
void route_submission(PageView *view, FormRecord *form, LoadRequest *request, const OriginRecord *origin)
{
    DocumentFrame *frame = view->frame;
    Atom target = submission_target(view, form);
    // Null here means a target was given but matches no frame; without a target the form's own
    // frame is used.
    DocumentFrame *into = target ? Frame_ResolveTarget(frame->window, frame, target) : frame;
    if (into) {
        (void)Frame_RequestLoad(into, frame, request, (intptr_t)form, origin);
    } else {
        Frame_PrepareLoad(frame, request);
        (void)Frame_OpenTargetWindow(frame, target, FORM_WINDOW_MODE, request, origin);
    }
    Loader_ReleaseRequest(request);
}

void submit(PageView *view, FormRecord *form, FormControlRecord *control, int is_image, int32_t x, int32_t y,
            int by_script, const OriginRecord *origin)
{
    LoadRequest request;
    // The request is released even when the build fails before Loader_CreateRequest has run, so it
    // must start out as zeros.
    std::memset(&request, 0, sizeof request);
    if (!Form_BuildSubmission(view, &request, form, control, is_image, x, y, by_script)) {
        Loader_ReleaseRequest(&request);
        return;
    }
    route_submission(view, form, &request, origin);
}

}  // namespace

void Form_SubmitFromControl(PageView *view, FormRecord *form, FormControlRecord *control, int is_image,
                            int32_t x, int32_t y, const OriginRecord *origin)
{
    submit(view, form, control, is_image, x, y, 0, origin);
}

void Form_SubmitFromScript(PageView *view, FormRecord *form, const OriginRecord *origin)
{
    // With no control, no submit button's pair is sent and there are no coordinates.
    submit(view, form, nullptr, 0, 0, 0, 1, origin);
}

// ---- The layout's form slots: the page events' submit and reset defaults
// reach the form through them.

namespace {

PageView *page_of(LayoutView *v) { return v ? v->page_view : nullptr; }

RecordNode *record_of_element(void *element)
{
    return element ? (RecordNode *)((ElementNode *)element)->layout : nullptr;
}

void *slot_form_of(LayoutView *, FormControl *control)
{
    // The cast needs common to be the first member of FormControlRecord; slot_form_control hands
    // out the address of that member.
    return control ? ((FormControlRecord *)control)->form : nullptr;
}

RecordNode *slot_control_record(LayoutView *, FormControl *control)
{
    return control ? record_of_element(((FormControlRecord *)control)->element) : nullptr;
}

RecordNode *slot_form_record(LayoutView *, void *form)
{
    return form ? record_of_element(((FormRecord *)form)->element) : nullptr;
}

int32_t slot_form_control_count(LayoutView *v, void *form)
{
    PageView *view = page_of(v);
    int32_t n = 0;
    // Without a view or a form the walk starts at null, so FormTree_Next is never called with a
    // null view.
    for (void *c = view && form ? FormTree_First(view, form) : nullptr; c; c = FormTree_Next(view, c))
        n++;
    return n;
}

FormControl *slot_form_control(LayoutView *v, void *form, int32_t index)
{
    PageView *view = page_of(v);
    int32_t n = 0;
    // Walks the same sequence that slot_form_control_count counts, so valid indexes run from 0 to
    // the count minus 1. A negative index or one past the end gives null.
    for (void *c = view && form && index >= 0 ? FormTree_First(view, form) : nullptr; c; c = FormTree_Next(view, c))
        if (n++ == index)
            return &((FormControlRecord *)c)->common;
    return nullptr;
}

// The submitting page's origin goes with the navigation.
const OriginRecord *origin_of(PageView *view)
{
    PageDocument *pd = page_document(view);
    // Points into the page document, so it is valid only as long as that document is.
    return pd ? &pd->origin : nullptr;
}

void slot_submit_form(LayoutView *v, void *form, FormControl *control, int with_position, int32_t x, int32_t y)
{
    PageView *view = page_of(v);
    // A null control is allowed and stays null through the cast; the form is then sent without a
    // submit button.
    if (view && view->frame && form)
        Form_SubmitFromControl(view, (FormRecord *)form, (FormControlRecord *)control, with_position, x, y,
                               origin_of(view));
}

void slot_reset_form(LayoutView *v, void *form)
{
    PageView *view = page_of(v);
    if (view && form)
        Form_Reset(view, (FormRecord *)form);
}

// The control of a BUTTON element's record: its focus item names the
// element (a BUTTON's item is made when the element opens).
FormControl *slot_button_control(LayoutView *, RecordNode *record)
{
    FocusItem *item = record ? (FocusItem *)record->focus : nullptr;
    // The item has to point back to the same record, so a focus item that belongs to another
    // record is not taken for this button's.
    if (!item || item->record != record || !item->element || Viewer_ElementId(item->element) != HTML_EL_BUTTON)
        return nullptr;
    FormControlRecord *control = Viewer_ControlOfElement(item->element);
    return control ? &control->common : nullptr;
}

}  // namespace

void FormSubmit_InstallSlots()
{
    // Stores plain function pointers, so calling it again changes nothing.
    InteractionLater.button_control = slot_button_control;
    InteractionLater.form_of = slot_form_of;
    InteractionLater.control_record = slot_control_record;
    InteractionLater.form_record = slot_form_record;
    InteractionLater.form_control_count = slot_form_control_count;
    InteractionLater.form_control = slot_form_control;
    InteractionLater.submit_form = slot_submit_form;
    InteractionLater.reset_form = slot_reset_form;
}
