#pragma once

#include "../plugin.h"

static const CLAP_CONSTEXPR char CLAP_EXT_GUI[] = "clap.gui";

// Window APIs. Sizes are in physical pixels for win32, x11 and wayland, and in logical
// pixels for cocoa and uikit (whose hosts never call set_scale). X11 embedding follows
// XEmbed; wayland offers floating windows only.
static const CLAP_CONSTEXPR char CLAP_WINDOW_API_WIN32[] = "win32";
static const CLAP_CONSTEXPR char CLAP_WINDOW_API_COCOA[] = "cocoa";
static const CLAP_CONSTEXPR char CLAP_WINDOW_API_UIKIT[] = "uikit";
static const CLAP_CONSTEXPR char CLAP_WINDOW_API_X11[] = "x11";
static const CLAP_CONSTEXPR char CLAP_WINDOW_API_WAYLAND[] = "wayland";

#ifdef __cplusplus
extern "C" {
#endif

typedef void* clap_hwnd;
typedef void* clap_nsview;
typedef void* clap_uiview;
typedef unsigned long clap_xwnd;  // an X11 Window (XID)

typedef struct clap_window {
    const char* api;  // one of CLAP_WINDOW_API_*
    union {
        clap_nsview cocoa;
        clap_uiview uikit;
        clap_xwnd x11;
        clap_hwnd win32;
        void* ptr;  // for APIs defined elsewhere
    };
} clap_window_t;

typedef struct clap_gui_resize_hints {
    bool can_resize_horizontally;
    bool can_resize_vertically;

    // keep width : height when both can change
    bool preserve_aspect_ratio;
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
} clap_gui_resize_hints_t;

// Embedded window, usual order: is_api_supported, create, set_scale, can_resize,
// set_size or get_size, set_parent, show, (hide, show, ...), destroy.
// Floating window: create, set_transient, suggest_title, show.
typedef struct clap_plugin_gui {
    // [main-thread]
    bool(CLAP_ABI* is_api_supported)(const clap_plugin_t* plugin, const char* api, bool is_floating);

    // [main-thread] Optional preference; *api is set to a CLAP_WINDOW_API_* pointer.
    bool(CLAP_ABI* get_preferred_api)(const clap_plugin_t* plugin, const char** api,
                                      bool* is_floating);

    // [main-thread] Allocate the GUI, not yet visible.
    bool(CLAP_ABI* create)(const clap_plugin_t* plugin, const char* api, bool is_floating);

    // [main-thread] Free every GUI resource.
    void(CLAP_ABI* destroy)(const clap_plugin_t* plugin);

    // [main-thread] Absolute scale, 2.0 = 200%; false when ignored.
    bool(CLAP_ABI* set_scale)(const clap_plugin_t* plugin, double scale);

    // [main-thread] Current size in pixels, after create.
    bool(CLAP_ABI* get_size)(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);

    // [main-thread & !floating]
    bool(CLAP_ABI* can_resize)(const clap_plugin_t* plugin);

    // [main-thread & !floating]
    bool(CLAP_ABI* get_resize_hints)(const clap_plugin_t* plugin, clap_gui_resize_hints_t* hints);

    // [main-thread & !floating] Round a proposed size to a usable one, without resizing.
    bool(CLAP_ABI* adjust_size)(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);

    // [main-thread & !floating]
    bool(CLAP_ABI* set_size)(const clap_plugin_t* plugin, uint32_t width, uint32_t height);

    // [main-thread & !floating] Embed into the host's window.
    bool(CLAP_ABI* set_parent)(const clap_plugin_t* plugin, const clap_window_t* window);

    // [main-thread & floating] Keep the floating window above this one.
    bool(CLAP_ABI* set_transient)(const clap_plugin_t* plugin, const clap_window_t* window);

    // [main-thread & floating]
    void(CLAP_ABI* suggest_title)(const clap_plugin_t* plugin, const char* title);

    // [main-thread]
    bool(CLAP_ABI* show)(const clap_plugin_t* plugin);

    // [main-thread] Hide without freeing.
    bool(CLAP_ABI* hide)(const clap_plugin_t* plugin);
} clap_plugin_gui_t;

typedef struct clap_host_gui {
    // [thread-safe & !floating]
    void(CLAP_ABI* resize_hints_changed)(const clap_host_t* host);

    // [thread-safe & !floating] Ask for a new client size; true when accepted.
    bool(CLAP_ABI* request_resize)(const clap_host_t* host, uint32_t width, uint32_t height);

    // [thread-safe]
    bool(CLAP_ABI* request_show)(const clap_host_t* host);

    // [thread-safe]
    bool(CLAP_ABI* request_hide)(const clap_host_t* host);

    // [thread-safe] Floating window closed or GUI connection lost; when was_destroyed
    // the host must call the gui's destroy.
    void(CLAP_ABI* closed)(const clap_host_t* host, bool was_destroyed);
} clap_host_gui_t;

#ifdef __cplusplus
}
#endif
