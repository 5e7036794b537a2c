// parse_session.h: the document builder record and the parse session.
//
// A DocumentBuilder is one record of callbacks per document kind (HTML,
// plain text, XML, feeds ...), filled once at engine start: DocumentBuilder_InitBase
// fills the common part, then the builder kind sets its slots. A
// ParseSession is one build of one builder over one load into one tree:
//
//     ParseSession_Begin(session, builder, load, page_document, tree);  // init, hookFactory, start
//     ... builder->step(session) per slice: the body reader calls the data
//         callback that start attached, which calls ParseSession_Feed ...
//     ParseSession_End(session);
//
// A builder keeps its own working state in the session's tail (behind the
// common head); PARSE_SESSION_TAIL_BYTES is the largest tail any builder
// may use.
#pragma once

#include <cstdint>

#include "engine/base/charset.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/scanner.h"
#include "engine/net/body_reader.h"
#include "engine/net/content_classifier.h"

struct EngineContext;
struct LoaderParams;
struct LoadHandle;
struct NamespaceRegistry;
struct VocabularyRecord;
struct DocumentTypeRecord;
struct PageDocument;
struct ParseSession;
struct DocumentBuilder;

// Feed status (also what the builder's feed slot answers).
enum : int32_t {
    FEED_STOPPED = -2,     // bytes left (budget spent or paused)
    FEED_MORE = -3,        // every byte used, more input expected
    FEED_ENDED = -9,       // every byte used, the input has ended
    FEED_NO_MEMORY = -6,
    FEED_FAILED = -1,
};

// Result bits of the step slot.
enum : uint32_t { BUILD_FINISHED = 1, BUILD_FAILED = 2 };

typedef int (*BuilderStartFn)(ParseSession *session, DocumentBuilder *builder, LoadHandle *load,
                              PageDocument *page_document, DocumentTree *tree, int continued);
typedef void (*BuilderSessionFn)(ParseSession *session);
typedef int32_t (*BuilderFeedFn)(ParseSession *session, const char *bytes, int32_t length,
                                 CharsetId charset, int input_ended, int32_t *consumed);
typedef uint32_t (*BuilderStepFn)(ParseSession *session);
typedef int32_t (*BuilderStatusFn)(ParseSession *session);
typedef void (*BuilderInitFn)(ParseSession *session, int32_t word, TextDecoder *decoder);
// Returns the document type record of a vocabulary (-1: the builder's own),
// whose element lookup resolves that vocabulary's element names, or null.
typedef const void *(*BuilderHookFactoryFn)(ParseSession *session, int32_t vocabulary, intptr_t word);
// The tree-editing slots. Status 0 done, -2 later, -6 memory, -8 refused.
typedef int32_t (*BuilderBeginFragmentFn)(ParseSession *session, void *context_node, intptr_t word);
typedef int32_t (*BuilderEndFragmentFn)(ParseSession *session, int32_t feed_status, void **root);
typedef int32_t (*BuilderCreateElementFn)(ParseSession *session, const char *name, int32_t length,
                                          void **node);
typedef int32_t (*BuilderInsertNodesFn)(ParseSession *session, void *parent, void *reference,
                                        void *first, void *last);
typedef int32_t (*BuilderReplaceNodesFn)(ParseSession *session, void *parent, void *first, void *last,
                                         void *old_child);
typedef int32_t (*BuilderRemoveNodeFn)(ParseSession *session, void *parent, void *first, void *last);
typedef int32_t (*BuilderInsertFragmentFn)(ParseSession *session, void *target, int32_t position,
                                           void *root, intptr_t extra);
typedef int32_t (*BuilderCheckNodeFn)(ParseSession *session, void *node);
typedef void (*BuilderNodeRemovedFn)(ParseSession *session, void *node);
typedef int32_t (*BuilderAttributeFn)(ParseSession *session, void *element, const void *attribute,
                                      uint32_t *class_bits);
typedef int32_t (*BuilderAttributeChangedFn)(ParseSession *session, void *element,
                                             const void *attribute, const char *value, int32_t length);
// Compiles a script record's script: 0 with the script module and the
// compiled script, -3 not ready, -5 no text, -6 out of memory, -8 refused.
typedef int32_t (*BuilderCompileScriptFn)(ParseSession *session, void *script, void **module,
                                          void **compiled);

// One record per builder kind. The common part in this order; a builder
// kind's own fields follow it in a record that starts with this one.
// Slots marked required are called without a test.
struct DocumentBuilder {
    intptr_t reserved;                     // zero
    const int32_t *default_family;         // the sessions' default charset family
    int32_t charset_word;                  // the settings' second charset word
    EngineContext *engine;                 // services the builders use
    const int32_t *step_budget;            // ms of one parsing slice; negative: no limit; null: none
    BuilderStartFn start;                  // required
    BuilderSessionFn document_begun;
    BuilderFeedFn feed;                    // required for builders that take bytes
    BuilderSessionFn end;                  // required
    BuilderStepFn step;
    int (*finish)(ParseSession *session);  // non-zero on success
    BuilderSessionFn abort;
    BuilderStatusFn complete_deferred;
    const TextDecoder *decoder_settings;   // each session's decoder is copied from it
    BuilderInitFn init;
    const LoaderParams *charset_settings;  // handed to the content classifier
    NamespaceRegistry *vocabularies;       // the Vocabulary descriptor array
    BuilderHookFactoryFn hook_factory;
    BuilderBeginFragmentFn begin_fragment;
    BuilderEndFragmentFn end_fragment;
    BuilderCreateElementFn create_element;
    BuilderInsertNodesFn insert_nodes;
    BuilderReplaceNodesFn replace_nodes;
    BuilderRemoveNodeFn remove_node;
    BuilderInsertFragmentFn insert_fragment;
    BuilderInsertNodesFn insert_run;
    BuilderCheckNodeFn check_node;
    BuilderNodeRemovedFn node_removed;
    BuilderAttributeFn attribute_changing;
    BuilderAttributeChangedFn attribute_changed;
    BuilderCompileScriptFn compile_script;
};

// Session state bits.
enum : uint32_t { SESSION_ACTIVE = 1, SESSION_ABORTED = 2 };

enum : int32_t { PARSE_SESSION_TAIL_BYTES = 512 };

struct ParseSession {
    DocumentBuilder *builder;      // null: not bound
    uint32_t state;                // SESSION_*
    LoadHandle *load;
    int32_t content_type;          // media type id of the load at begin
    PageDocument *page_document;
    DocumentTree *tree;
    CharsetState charset;
    TextDecoder decoder;
    ContentClassifier classifier;
    const DocumentTypeRecord *hook;  // the builder's own vocabulary (hookFactory with -1), or null
    int32_t write_depth;           // > 0 while script-written text is parsed
    int32_t feed_base;             // position value given with the current feed
    BodyReader reader;
    alignas(8) unsigned char tail[PARSE_SESSION_TAIL_BYTES];   // the builder's working state
};

// Fills the common part (every slot empty). charset_settings gives the
// default family and the charset word.
void DocumentBuilder_InitBase(DocumentBuilder *builder, EngineContext *engine,
                              const TextDecoder *decoder_settings, const LoaderParams *charset_settings,
                              NamespaceRegistry *vocabularies, const int32_t *step_budget);

// 1, or 0 with the session unbound and nothing allocated.
int ParseSession_Begin(ParseSession *session, DocumentBuilder *builder, LoadHandle *load,
                       PageDocument *page_document, DocumentTree *tree);
// A new build in a session that built before: the charset state and the
// decoder stay; keep_charset 0 forgets the classifier's charset words.
int ParseSession_BeginContinued(ParseSession *session, DocumentBuilder *builder, LoadHandle *load,
                                PageDocument *page_document, DocumentTree *tree, int keep_charset);
void ParseSession_End(ParseSession *session);
// The builder's status; -1 (consumed -1) when the session is not bound.
int32_t ParseSession_Feed(ParseSession *session, const char *bytes, int32_t length, int32_t base,
                          CharsetId charset, int input_ended, int32_t *consumed);
// Fixes the session's charset into the tree, once per tree.
void ParseSession_FixCharset(ParseSession *session);
// A charset the document declares: 1 switched (the caller parses again), 0 not.
int ParseSession_ChangeCharset(ParseSession *session, CharsetId id);
// Decodes references in an attribute value (out null: measures); the byte count or -8.
// context 0..10 picks the decoder's option word; a null session decodes
// with the default option words.
int32_t ParseSession_DecodeValue(ParseSession *session, char *out, const char *text, int32_t length,
                                 CharsetId source, CharsetId target, int32_t context);
// The Vocabulary descriptor of an index (-1 and -2 the two of unknown
// names, i >= 0 slot i) of the builder the owner's first word points to.
VocabularyRecord *Vocab_Descriptor(const void *owner, int32_t index);

// The body reader's data callback that a builder's start attaches: hands
// the offered text to ParseSession_Feed (input ended with the load) and
// answers the reader's bits.
int32_t ParseSession_ReaderData(LoadHandle *load, const char *bytes, int32_t *count, int32_t position,
                                CharsetId charset, int final, void *context);
