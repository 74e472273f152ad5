/* The C interface between the Windows program and the UI engine that the application module
 * carries: the program loads data\app.so, finds these functions in it and hosts the view they
 * make. Each side frees only what it allocated. */
#ifndef QUORVEL_ENGINE_H
#define QUORVEL_ENGINE_H

#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QuorvelEngineView QuorvelEngineView;

typedef struct QuorvelEngineProject
{
    const wchar_t *assets_path;
    const wchar_t *module_path;
    const char *entry_point; /* empty: the module's default entry */
    int argc;
    const char *const *argv; /* UTF-8, without the program's name */
} QuorvelEngineProject;

typedef void (*QuorvelEngineFrameCallback)(void *user_data);

/* Null when the engine cannot start; a view handle that answers a null window when it started
 * but could not make its view. */
typedef QuorvelEngineView *(*QuorvelEngineCreateView)(int width, int height, const QuorvelEngineProject *project);
/* The view's native window (an HWND), to be embedded as a child of the program's window. */
typedef void *(*QuorvelEngineViewWindow)(QuorvelEngineView *view);
/* Non-zero when the engine handled a message of the top-level window; *result is then its answer. */
typedef int (*QuorvelEngineHandleMessage)(
    QuorvelEngineView *view, void *window, unsigned message, uintptr_t wparam, intptr_t lparam, intptr_t *result);
typedef void (*QuorvelEngineReloadFonts)(QuorvelEngineView *view);
/* The callback runs once, on the UI thread, after the engine's next frame. */
typedef void (*QuorvelEngineSetNextFrameCallback)(
    QuorvelEngineView *view, QuorvelEngineFrameCallback callback, void *user_data);
typedef void (*QuorvelEngineForceRedraw)(QuorvelEngineView *view);
typedef void (*QuorvelEngineDestroyView)(QuorvelEngineView *view);
typedef void (*QuorvelEngineResyncStdStreams)(void);

#define QUORVEL_ENGINE_CREATE_VIEW "quorvel_engine_create_view"
#define QUORVEL_ENGINE_VIEW_WINDOW "quorvel_engine_view_window"
#define QUORVEL_ENGINE_HANDLE_MESSAGE "quorvel_engine_handle_message"
#define QUORVEL_ENGINE_RELOAD_FONTS "quorvel_engine_reload_fonts"
#define QUORVEL_ENGINE_SET_NEXT_FRAME_CALLBACK "quorvel_engine_set_next_frame_callback"
#define QUORVEL_ENGINE_FORCE_REDRAW "quorvel_engine_force_redraw"
#define QUORVEL_ENGINE_DESTROY_VIEW "quorvel_engine_destroy_view"
#define QUORVEL_ENGINE_RESYNC_STD_STREAMS "quorvel_engine_resync_std_streams"

#ifdef __cplusplus
}
#endif

#endif
