/* The CLAP declarations must serve plain C11 hosts too: this unit includes them as
 * C with -pedantic and checks a few layouts that depend on C's own rules (bool from
 * stdbool.h, the anonymous union of clap_window). The full table of sizes and offsets
 * is pinned on the C++ side, in the module. */
#include <clap/clap.h>

#include <stddef.h>

_Static_assert(sizeof(bool) == 1, "bool");
_Static_assert(sizeof(clap_plugin_entry_t) == 40, "clap_plugin_entry");
_Static_assert(offsetof(clap_plugin_entry_t, init) == 16, "clap_plugin_entry.init");
_Static_assert(sizeof(clap_window_t) == 16 && offsetof(clap_window_t, x11) == 8, "clap_window");
_Static_assert(sizeof(clap_gui_resize_hints_t) == 12, "clap_gui_resize_hints");
_Static_assert(offsetof(clap_gui_resize_hints_t, aspect_ratio_width) == 4, "resize hints");
_Static_assert(sizeof(clap_audio_port_configuration_request_t) == 32, "port request");
_Static_assert(offsetof(clap_audio_port_configuration_request_t, port_index) == 4, "port_index");
_Static_assert(sizeof(clap_param_info_t) == 1320, "clap_param_info");
_Static_assert(sizeof(clap_event_midi_t) == 24 && _Alignof(clap_event_midi_t) == 4, "midi");
_Static_assert(sizeof(clap_event_transport_t) == 104, "clap_event_transport");
