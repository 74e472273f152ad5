#pragma once

// The engine functions the module exports, declared for the module's own code and its tests; the
// Windows program finds them by name (quorvel_engine.h).

#include "quorvel_engine.h"

#include <QtGlobal>

extern "C" {

Q_DECL_EXPORT QuorvelEngineView *quorvel_engine_create_view(int width, int height, const QuorvelEngineProject *project);
Q_DECL_EXPORT void *quorvel_engine_view_window(QuorvelEngineView *view);
Q_DECL_EXPORT int quorvel_engine_handle_message(
    QuorvelEngineView *view, void *window, unsigned message, uintptr_t wparam, intptr_t lparam, intptr_t *result);
Q_DECL_EXPORT void quorvel_engine_reload_fonts(QuorvelEngineView *view);
Q_DECL_EXPORT void quorvel_engine_set_next_frame_callback(
    QuorvelEngineView *view, QuorvelEngineFrameCallback callback, void *user_data);
Q_DECL_EXPORT void quorvel_engine_force_redraw(QuorvelEngineView *view);
Q_DECL_EXPORT void quorvel_engine_destroy_view(QuorvelEngineView *view);
Q_DECL_EXPORT void quorvel_engine_resync_std_streams(void);
}
