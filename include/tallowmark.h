/* tallowmark.h: the signing control as a C library, libtallowmark.so.1
 * (pkg-config name "tallowmark").
 *
 * A control is called with script lines, exactly as `tallowmark run` reads
 * them: a UTF-8 JSON array of the method name and its in-arguments, for
 * example ["SignData","text","CN=Alice"]. Each call returns the line `run`
 * would print, without its line feed: {"method":"SignData","status":0,
 * "out":"MIIC..."}, or {"error":"..."} for a rejected line, which calls
 * nothing and leaves the control as it was.
 *
 * Threads: a control is used by one thread at a time; different controls
 * may be used on different threads at once.
 *
 * Boxes and dialogs: without a function of the host (tm_control_set_ui),
 * the environment's TALLOWMARK_UI chooses how they are answered ("none",
 * "tty" or the path of an answers file; a choice that cannot be honoured
 * gives the defaults), else every box and dialog takes its default answer.
 * TALLOWMARK_UI_LOG names a transcript file that gets one JSON line per box
 * or dialog, with or without the host's function. Both are read when the
 * control is created.
 *
 * No exception escapes a function of this library; all of them may be
 * called from C.
 */
#ifndef TALLOWMARK_H
#define TALLOWMARK_H

#include <stddef.h>

#if defined(__GNUC__)
#define TM_API __attribute__((visibility("default")))
#else
#define TM_API
#endif

#if defined(__cplusplus) && __cplusplus >= 201103L
#define TM_NOEXCEPT noexcept
#else
#define TM_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* tm_abi_version: the version of this interface, 1. */
TM_API int tm_abi_version(void) TM_NOEXCEPT;

typedef struct tm_control tm_control;

/* tm_control_create: a new control with its own state, reading the settings
 * file (TALLOWMARK_SETTINGS) once. NULL only when memory runs out. */
TM_API tm_control* tm_control_create(void) TM_NOEXCEPT;

/* tm_control_destroy: ends the control; NULL is ignored. */
TM_API void tm_control_destroy(tm_control* control) TM_NOEXCEPT;

/* tm_call: one script line in (UTF-8, zero-terminated; a trailing carriage
 * return is ignored), one reply line out, to be released with tm_free.
 * A NULL control or line, or a call made while the same control is in a
 * call (from inside the host's user-interface function), is answered with
 * {"error":...} and calls nothing. NULL only when memory runs out. */
TM_API char* tm_call(tm_control* control, const char* line) TM_NOEXCEPT;

/* tm_free: releases a reply of tm_call or tm_methods; NULL is ignored. */
TM_API void tm_free(char* text) TM_NOEXCEPT;

/* tm_methods: the control's 60 methods as one UTF-8 JSON array, in slot
 * order, to be released with tm_free; for example
 *   {"slot":31,"name":"SignData","arguments":[{"name":"data","type":"string"},
 *    {"name":"dn","type":"string"}],"out":"string","shows":["box","dialog",
 *    "PIN","consent"],"page":"asks","failure":{"code":-10020,"name":"SignFailed"}}
 * NULL only when memory runs out. Added after version 1 was first
 * released: look it up (dlsym) where an older library may be loaded. */
TM_API char* tm_methods(void) TM_NOEXCEPT;

/* tm_ui_ask: the host's answer to one box or dialog. `request` is its
 * transcript line without the "answer" member (UTF-8 JSON, zero-terminated,
 * valid during the call), for example
 *   {"kind":"box","caption":"...","text":"...","style":36}
 * The function writes one answer in the answers syntax of `tallowmark run
 * --ui` ({"box":"yes"}, {"dialog":0}, {"open":"/path"}, {"consent":"allow"},
 * {"pin":"1234"}, ...) into `answer`, at most `answer_size` bytes (no zero
 * byte needed), and returns its length; 0 takes the default (OK for an OK
 * box, No for a Yes/No box, Cancel for every dialog, deny, no PIN). A
 * malformed answer, or one that does not fit the request, also takes the
 * default. The answer buffer is wiped after each answer. The function is
 * called on the thread that called tm_call and must not call tm_call,
 * tm_control_set_ui or tm_control_destroy on the same control. */
typedef size_t (*tm_ui_ask)(void* user_data, const char* request, char* answer, size_t answer_size);

/* tm_control_set_ui: boxes and dialogs of `control` go to `ask` from now
 * on, with `user_data` passed through; a NULL `ask` goes back to the
 * environment's choice. Ignored while the control is in a call, and when
 * memory runs out (the previous choice stays). */
TM_API void tm_control_set_ui(tm_control* control, tm_ui_ask ask, void* user_data) TM_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* TALLOWMARK_H */
