// wml_render.h: WML decks shown by the engine's frames, for qvrender and
// the tests that render decks: the WML vocabulary registered and the WML
// builder bound to text/vnd.wap.wml and application/vnd.wap.wmlc, into
// trees whose nodes carry the viewer's words, so that the frame's viewer
// shows them with the WML handler record. One engine context at a time.
#pragma once

#include <cstdint>

struct EngineContext;

// options: WmlBuilderOptions bits (WML_OPTION_*); viewer_words false builds
// trees without the viewer's words behind their nodes. false when it could
// not be set up.
bool WmlRender_Use(EngineContext *ctx, uint32_t options, bool viewer_words = true);
