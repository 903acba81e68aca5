// Compile-time pins of the CLAP binary contract on x86-64 Linux: every struct's size,
// alignment and field offsets, and the constant values the plugin relies on. These are
// the figures measured against the published 1.2.10 headers, so a build against our
// own declarations and a build against an official copy (QRV_CLAP_INCLUDE_DIR) both
// have to agree with them. Nothing here generates code.

#include <clap/clap.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace {

// Compares two zero-terminated texts at compile time. The standard strcmp is not constexpr, and
// comparing the pointers would not compare the characters, so the identifier checks at the end of
// the file go through this. Both arguments must be non-null and terminated.
constexpr bool sameText(const char* a, const char* b)
{
    // The end of b needs no test of its own: if b ends first, its zero differs from a character of
    // a that is not zero, and the loop stops there. Neither text is read past its terminator.
    for (; *a != '\0' && *a == *b; ++a, ++b) {
    }
    // Equal texts arrive here with both pointers on the terminator. For "clap.params" against
    // "clap.param" the walk stops at index 10, where 's' meets the zero, and the result is false.
    return *a == *b;
}

}  // namespace

// Expands to three assertions, the last without its semicolon so that the use supplies it.
// Standard layout is asserted too, because only for such types is offsetof, used by the field
// checks, guaranteed to be supported.
#define QRV_LAYOUT(T, size, align)                           \
    static_assert(sizeof(T) == (size), "sizeof(" #T ")");    \
    static_assert(alignof(T) == (align), "alignof(" #T ")"); \
    static_assert(std::is_standard_layout_v<T>, #T " has C layout")
// The size alone cannot show two members of equal width changing places; the offset of each field
// does. It pins position only, so a change in a function pointer's signature passes unnoticed
// here.
#define QRV_AT(T, field, offset) static_assert(offsetof(T, field) == (offset), #T "." #field)

// ---- scalar types ----
static_assert(sizeof(bool) == 1);
// is_same compares the type itself, not its width: a signed 32-bit alias would have the right size
// and still fail here.
static_assert(std::is_same_v<clap_id, std::uint32_t>);
// Signed, unlike the ids and flag words around it.
static_assert(std::is_same_v<clap_process_status, std::int32_t>);
static_assert(std::is_same_v<clap_param_info_flags, std::uint32_t>);
static_assert(std::is_same_v<clap_param_rescan_flags, std::uint32_t>);
static_assert(std::is_same_v<clap_param_clear_flags, std::uint32_t>);
static_assert(std::is_same_v<clap_note_expression, std::int32_t>);
// Beat and second positions are 64-bit fixed-point integers; their scale is pinned further down
// with CLAP_BEATTIME_FACTOR and CLAP_SECTIME_FACTOR.
static_assert(std::is_same_v<clap_beattime, std::int64_t>);
static_assert(std::is_same_v<clap_sectime, std::int64_t>);
// X11 window ids are unsigned long, which takes 8 bytes on 64-bit Linux but 4 on 64-bit Windows,
// so the size is pinned next to the type.
static_assert(std::is_same_v<clap_xwnd, unsigned long> && sizeof(clap_xwnd) == 8);
// The other platforms' window handles are plain pointers, as wide as the X11 id, which lets them
// share one slot in clap_window_t.
static_assert(std::is_same_v<clap_hwnd, void*> && std::is_same_v<clap_nsview, void*> &&
              std::is_same_v<clap_uiview, void*>);
// This is the size of the enumerator's own type. The event header keeps the type in a narrower
// field, two bytes between offsets 10 and 12.
static_assert(sizeof(CLAP_EVENT_PARAM_VALUE) == 4, "the enumerations are int-sized");

// ---- struct layouts (sizeof, alignof, offsetof in declaration order) ----
QRV_LAYOUT(clap_version_t, 12, 4);
QRV_AT(clap_version_t, major, 0);
QRV_AT(clap_version_t, minor, 4);
QRV_AT(clap_version_t, revision, 8);

// The version takes 12 bytes and the pointers need 8-byte alignment, so 4 bytes of padding bring
// init to 16. Three pointers follow: 16 + 3 * 8 = 40.
QRV_LAYOUT(clap_plugin_entry_t, 40, 8);
QRV_AT(clap_plugin_entry_t, clap_version, 0);
QRV_AT(clap_plugin_entry_t, init, 16);
QRV_AT(clap_plugin_entry_t, deinit, 24);
QRV_AT(clap_plugin_entry_t, get_factory, 32);

QRV_LAYOUT(clap_plugin_factory_t, 24, 8);
QRV_AT(clap_plugin_factory_t, get_plugin_count, 0);
QRV_AT(clap_plugin_factory_t, get_plugin_descriptor, 8);
QRV_AT(clap_plugin_factory_t, create_plugin, 16);

// After the padded version come nine pointers: 16 + 9 * 8 = 88.
QRV_LAYOUT(clap_plugin_descriptor_t, 88, 8);
QRV_AT(clap_plugin_descriptor_t, clap_version, 0);
QRV_AT(clap_plugin_descriptor_t, id, 16);
QRV_AT(clap_plugin_descriptor_t, name, 24);
QRV_AT(clap_plugin_descriptor_t, vendor, 32);
QRV_AT(clap_plugin_descriptor_t, url, 40);
QRV_AT(clap_plugin_descriptor_t, manual_url, 48);
QRV_AT(clap_plugin_descriptor_t, support_url, 56);
QRV_AT(clap_plugin_descriptor_t, version, 64);
QRV_AT(clap_plugin_descriptor_t, description, 72);
QRV_AT(clap_plugin_descriptor_t, features, 80);

// Twelve pointers, 12 * 8 = 96. Callers reach these functions by position in the table, so a
// reordering would call the wrong one without any change in size.
QRV_LAYOUT(clap_plugin_t, 96, 8);
QRV_AT(clap_plugin_t, desc, 0);
QRV_AT(clap_plugin_t, plugin_data, 8);
QRV_AT(clap_plugin_t, init, 16);
QRV_AT(clap_plugin_t, destroy, 24);
QRV_AT(clap_plugin_t, activate, 32);
QRV_AT(clap_plugin_t, deactivate, 40);
QRV_AT(clap_plugin_t, start_processing, 48);
QRV_AT(clap_plugin_t, stop_processing, 56);
QRV_AT(clap_plugin_t, reset, 64);
QRV_AT(clap_plugin_t, process, 72);
QRV_AT(clap_plugin_t, get_extension, 80);
QRV_AT(clap_plugin_t, on_main_thread, 88);

QRV_LAYOUT(clap_host_t, 88, 8);
QRV_AT(clap_host_t, clap_version, 0);
// The LV2 editor finds its own state through this pointer in its host callbacks.
QRV_AT(clap_host_t, host_data, 16);
QRV_AT(clap_host_t, name, 24);
QRV_AT(clap_host_t, vendor, 32);
QRV_AT(clap_host_t, url, 40);
QRV_AT(clap_host_t, version, 48);
QRV_AT(clap_host_t, get_extension, 56);
QRV_AT(clap_host_t, request_restart, 64);
QRV_AT(clap_host_t, request_process, 72);
QRV_AT(clap_host_t, request_callback, 80);

QRV_LAYOUT(clap_process_t, 64, 8);
QRV_AT(clap_process_t, steady_time, 0);
// A 32-bit count after the 64-bit time; the 4 bytes at 12 are padding before the transport
// pointer.
QRV_AT(clap_process_t, frames_count, 8);
QRV_AT(clap_process_t, transport, 16);
QRV_AT(clap_process_t, audio_inputs, 24);
QRV_AT(clap_process_t, audio_outputs, 32);
// The two 32-bit counts share one 8-byte slot, at 40 and 44, so no padding is needed before
// in_events.
QRV_AT(clap_process_t, audio_inputs_count, 40);
QRV_AT(clap_process_t, audio_outputs_count, 44);
QRV_AT(clap_process_t, in_events, 48);
QRV_AT(clap_process_t, out_events, 56);

QRV_LAYOUT(clap_audio_buffer_t, 32, 8);
QRV_AT(clap_audio_buffer_t, data32, 0);
QRV_AT(clap_audio_buffer_t, data64, 8);
QRV_AT(clap_audio_buffer_t, channel_count, 16);
QRV_AT(clap_audio_buffer_t, latency, 20);
QRV_AT(clap_audio_buffer_t, constant_mask, 24);

QRV_LAYOUT(clap_input_events_t, 24, 8);
// The list callbacks receive only the list itself, and the LV2 editor's callbacks get back to
// their state through ctx.
QRV_AT(clap_input_events_t, ctx, 0);
QRV_AT(clap_input_events_t, size, 8);
QRV_AT(clap_input_events_t, get, 16);

QRV_LAYOUT(clap_output_events_t, 16, 8);
QRV_AT(clap_output_events_t, ctx, 0);
QRV_AT(clap_output_events_t, try_push, 8);

// The fields fill the header exactly: 4 + 4 + 2 + 2 + 4 = 16. With no 8-byte member its alignment
// stays 4, which the gesture and short MIDI events inherit.
QRV_LAYOUT(clap_event_header_t, 16, 4);
QRV_AT(clap_event_header_t, size, 0);
QRV_AT(clap_event_header_t, time, 4);
QRV_AT(clap_event_header_t, space_id, 8);
QRV_AT(clap_event_header_t, type, 10);
QRV_AT(clap_event_header_t, flags, 12);

QRV_LAYOUT(clap_event_note_t, 40, 8);
// The header sits at offset 0 in each event struct below. That is what lets a receiver look at the
// header's type and then cast the same pointer to the full event.
QRV_AT(clap_event_note_t, header, 0);
QRV_AT(clap_event_note_t, note_id, 16);
QRV_AT(clap_event_note_t, port_index, 20);
QRV_AT(clap_event_note_t, channel, 22);
QRV_AT(clap_event_note_t, key, 24);
// The key ends at 26, and 6 bytes of padding bring the double to 32.
QRV_AT(clap_event_note_t, velocity, 32);

// The same 40 bytes as a note event, but the expression id comes first and moves the note fields
// up by 4, so the two cannot stand in for each other.
QRV_LAYOUT(clap_event_note_expression_t, 40, 8);
QRV_AT(clap_event_note_expression_t, header, 0);
QRV_AT(clap_event_note_expression_t, expression_id, 16);
QRV_AT(clap_event_note_expression_t, note_id, 20);
QRV_AT(clap_event_note_expression_t, port_index, 24);
QRV_AT(clap_event_note_expression_t, channel, 26);
QRV_AT(clap_event_note_expression_t, key, 28);
QRV_AT(clap_event_note_expression_t, value, 32);

QRV_LAYOUT(clap_event_param_value_t, 56, 8);
QRV_AT(clap_event_param_value_t, header, 0);
QRV_AT(clap_event_param_value_t, param_id, 16);
// The 32-bit parameter id ends at 20; the pointer starts at the next multiple of 8.
QRV_AT(clap_event_param_value_t, cookie, 24);
QRV_AT(clap_event_param_value_t, note_id, 32);
QRV_AT(clap_event_param_value_t, port_index, 36);
QRV_AT(clap_event_param_value_t, channel, 38);
QRV_AT(clap_event_param_value_t, key, 40);
QRV_AT(clap_event_param_value_t, value, 48);

// Laid out exactly like the value event, with amount where value stands. Only the header's type
// tells the two apart, not their size.
QRV_LAYOUT(clap_event_param_mod_t, 56, 8);
QRV_AT(clap_event_param_mod_t, header, 0);
QRV_AT(clap_event_param_mod_t, param_id, 16);
QRV_AT(clap_event_param_mod_t, cookie, 24);
QRV_AT(clap_event_param_mod_t, note_id, 32);
QRV_AT(clap_event_param_mod_t, port_index, 36);
QRV_AT(clap_event_param_mod_t, channel, 38);
QRV_AT(clap_event_param_mod_t, key, 40);
QRV_AT(clap_event_param_mod_t, amount, 48);

// No tail padding: 16 + 4 = 20 is already a multiple of the 4-byte alignment.
QRV_LAYOUT(clap_event_param_gesture_t, 20, 4);
QRV_AT(clap_event_param_gesture_t, header, 0);
QRV_AT(clap_event_param_gesture_t, param_id, 16);

QRV_LAYOUT(clap_event_transport_t, 104, 8);
QRV_AT(clap_event_transport_t, header, 0);
QRV_AT(clap_event_transport_t, flags, 16);
QRV_AT(clap_event_transport_t, song_pos_beats, 24);
QRV_AT(clap_event_transport_t, song_pos_seconds, 32);
QRV_AT(clap_event_transport_t, tempo, 40);
QRV_AT(clap_event_transport_t, tempo_inc, 48);
QRV_AT(clap_event_transport_t, loop_start_beats, 56);
QRV_AT(clap_event_transport_t, loop_end_beats, 64);
QRV_AT(clap_event_transport_t, loop_start_seconds, 72);
QRV_AT(clap_event_transport_t, loop_end_seconds, 80);
QRV_AT(clap_event_transport_t, bar_start, 88);
// The bar number and the two 16-bit time signature fields fill the last slot: 96 + 4 + 2 + 2 =
// 104.
QRV_AT(clap_event_transport_t, bar_number, 96);
QRV_AT(clap_event_transport_t, tsig_num, 100);
QRV_AT(clap_event_transport_t, tsig_denom, 102);

QRV_LAYOUT(clap_event_midi_t, 24, 4);
QRV_AT(clap_event_midi_t, header, 0);
QRV_AT(clap_event_midi_t, port_index, 16);
// Three data bytes end at 21, and the 4-byte alignment rounds the size up to 24.
QRV_AT(clap_event_midi_t, data, 18);

QRV_LAYOUT(clap_event_midi_sysex_t, 40, 8);
QRV_AT(clap_event_midi_sysex_t, header, 0);
QRV_AT(clap_event_midi_sysex_t, port_index, 16);
QRV_AT(clap_event_midi_sysex_t, buffer, 24);
// The 32-bit length ends at 36; 4 bytes of tail padding make 40.
QRV_AT(clap_event_midi_sysex_t, size, 32);

QRV_LAYOUT(clap_event_midi2_t, 36, 4);
QRV_AT(clap_event_midi2_t, header, 0);
QRV_AT(clap_event_midi2_t, port_index, 16);
// The four 32-bit words need 4-byte alignment, so 2 bytes of padding follow the port index: 20 + 4
// * 4 = 36.
QRV_AT(clap_event_midi2_t, data, 20);

QRV_LAYOUT(clap_param_info_t, 1320, 8);
QRV_AT(clap_param_info_t, id, 0);
QRV_AT(clap_param_info_t, flags, 4);
QRV_AT(clap_param_info_t, cookie, 8);
QRV_AT(clap_param_info_t, name, 16);
// The text buffers are stored inline, so these offsets follow from CLAP_NAME_SIZE and
// CLAP_PATH_SIZE: 16 + 256 = 272, then 272 + 1024 = 1296. Three doubles complete the 1320 bytes.
QRV_AT(clap_param_info_t, module, 272);
QRV_AT(clap_param_info_t, min_value, 1296);
QRV_AT(clap_param_info_t, max_value, 1304);
QRV_AT(clap_param_info_t, default_value, 1312);

QRV_LAYOUT(clap_plugin_params_t, 48, 8);
QRV_AT(clap_plugin_params_t, count, 0);
QRV_AT(clap_plugin_params_t, get_info, 8);
QRV_AT(clap_plugin_params_t, get_value, 16);
QRV_AT(clap_plugin_params_t, value_to_text, 24);
QRV_AT(clap_plugin_params_t, text_to_value, 32);
QRV_AT(clap_plugin_params_t, flush, 40);

// The LV2 editor fills its copy of this table by position, so the order of the members matters to
// it as well as their number.
QRV_LAYOUT(clap_host_params_t, 24, 8);
QRV_AT(clap_host_params_t, rescan, 0);
QRV_AT(clap_host_params_t, clear, 8);
QRV_AT(clap_host_params_t, request_flush, 16);

QRV_LAYOUT(clap_audio_port_info_t, 288, 8);
QRV_AT(clap_audio_port_info_t, id, 0);
QRV_AT(clap_audio_port_info_t, name, 4);
// The inline name starts at 4 and takes 256 bytes, which puts the flags at 260.
QRV_AT(clap_audio_port_info_t, flags, 260);
QRV_AT(clap_audio_port_info_t, channel_count, 264);
QRV_AT(clap_audio_port_info_t, port_type, 272);
QRV_AT(clap_audio_port_info_t, in_place_pair, 280);

QRV_LAYOUT(clap_plugin_audio_ports_t, 16, 8);
QRV_AT(clap_plugin_audio_ports_t, count, 0);
QRV_AT(clap_plugin_audio_ports_t, get, 8);

QRV_LAYOUT(clap_host_audio_ports_t, 16, 8);
QRV_AT(clap_host_audio_ports_t, is_rescan_flag_supported, 0);
QRV_AT(clap_host_audio_ports_t, rescan, 8);

QRV_LAYOUT(clap_audio_port_configuration_request_t, 32, 8);
// A one-byte bool, followed by 3 bytes of padding before the port index.
QRV_AT(clap_audio_port_configuration_request_t, is_input, 0);
QRV_AT(clap_audio_port_configuration_request_t, port_index, 4);
QRV_AT(clap_audio_port_configuration_request_t, channel_count, 8);
QRV_AT(clap_audio_port_configuration_request_t, port_type, 16);
QRV_AT(clap_audio_port_configuration_request_t, port_details, 24);

QRV_LAYOUT(clap_plugin_configurable_audio_ports_t, 16, 8);
QRV_AT(clap_plugin_configurable_audio_ports_t, can_apply_configuration, 0);
QRV_AT(clap_plugin_configurable_audio_ports_t, apply_configuration, 8);

// For a table with one function, the size of 8 also pins that no second member follows.
QRV_LAYOUT(clap_plugin_latency_t, 8, 8);
QRV_AT(clap_plugin_latency_t, get, 0);

QRV_LAYOUT(clap_host_latency_t, 8, 8);
QRV_AT(clap_host_latency_t, changed, 0);

QRV_LAYOUT(clap_plugin_tail_t, 8, 8);
QRV_AT(clap_plugin_tail_t, get, 0);

QRV_LAYOUT(clap_host_tail_t, 8, 8);
QRV_AT(clap_host_tail_t, changed, 0);

QRV_LAYOUT(clap_plugin_state_t, 16, 8);
QRV_AT(clap_plugin_state_t, save, 0);
QRV_AT(clap_plugin_state_t, load, 8);

QRV_LAYOUT(clap_host_state_t, 8, 8);
QRV_AT(clap_host_state_t, mark_dirty, 0);

QRV_LAYOUT(clap_istream_t, 16, 8);
QRV_AT(clap_istream_t, ctx, 0);
QRV_AT(clap_istream_t, read, 8);

QRV_LAYOUT(clap_ostream_t, 16, 8);
QRV_AT(clap_ostream_t, ctx, 0);
QRV_AT(clap_ostream_t, write, 8);

QRV_LAYOUT(clap_window_t, 16, 8);
QRV_AT(clap_window_t, api, 0);
// The five handles are members of one union, so they share offset 8 and the struct stays at 16
// bytes. The api text says which of them is meant.
QRV_AT(clap_window_t, cocoa, 8);
QRV_AT(clap_window_t, uikit, 8);
QRV_AT(clap_window_t, x11, 8);
QRV_AT(clap_window_t, win32, 8);
QRV_AT(clap_window_t, ptr, 8);

QRV_LAYOUT(clap_gui_resize_hints_t, 12, 4);
// Three one-byte bools and one byte of padding come before the first 32-bit ratio at 4.
QRV_AT(clap_gui_resize_hints_t, can_resize_horizontally, 0);
QRV_AT(clap_gui_resize_hints_t, can_resize_vertically, 1);
QRV_AT(clap_gui_resize_hints_t, preserve_aspect_ratio, 2);
QRV_AT(clap_gui_resize_hints_t, aspect_ratio_width, 4);
QRV_AT(clap_gui_resize_hints_t, aspect_ratio_height, 8);

// Fifteen function pointers, 15 * 8 = 120.
QRV_LAYOUT(clap_plugin_gui_t, 120, 8);
QRV_AT(clap_plugin_gui_t, is_api_supported, 0);
QRV_AT(clap_plugin_gui_t, get_preferred_api, 8);
QRV_AT(clap_plugin_gui_t, create, 16);
QRV_AT(clap_plugin_gui_t, destroy, 24);
QRV_AT(clap_plugin_gui_t, set_scale, 32);
QRV_AT(clap_plugin_gui_t, get_size, 40);
QRV_AT(clap_plugin_gui_t, can_resize, 48);
QRV_AT(clap_plugin_gui_t, get_resize_hints, 56);
QRV_AT(clap_plugin_gui_t, adjust_size, 64);
QRV_AT(clap_plugin_gui_t, set_size, 72);
QRV_AT(clap_plugin_gui_t, set_parent, 80);
QRV_AT(clap_plugin_gui_t, set_transient, 88);
QRV_AT(clap_plugin_gui_t, suggest_title, 96);
QRV_AT(clap_plugin_gui_t, show, 104);
QRV_AT(clap_plugin_gui_t, hide, 112);

QRV_LAYOUT(clap_host_gui_t, 40, 8);
QRV_AT(clap_host_gui_t, resize_hints_changed, 0);
QRV_AT(clap_host_gui_t, request_resize, 8);
QRV_AT(clap_host_gui_t, request_show, 16);
QRV_AT(clap_host_gui_t, request_hide, 24);
QRV_AT(clap_host_gui_t, closed, 32);

QRV_LAYOUT(clap_plugin_timer_support_t, 8, 8);
QRV_AT(clap_plugin_timer_support_t, on_timer, 0);

QRV_LAYOUT(clap_host_timer_support_t, 16, 8);
QRV_AT(clap_host_timer_support_t, register_timer, 0);
QRV_AT(clap_host_timer_support_t, unregister_timer, 8);
// ---- the exported entry ----
static_assert(std::is_same_v<decltype(clap_entry), const clap_plugin_entry_t>);

// ---- versions and sizes ----
static_assert(CLAP_VERSION_MAJOR == 1 && CLAP_VERSION_MINOR == 2 && CLAP_VERSION_REVISION == 10);
// The macros above and this constant object are separate definitions, so each is checked.
static_assert(CLAP_VERSION.major == 1 && CLAP_VERSION.minor == 2 && CLAP_VERSION.revision == 10);
// An older revision must be accepted, and the 0.x version on the next line refused, so both
// answers of the function are exercised.
static_assert(clap_version_is_compatible(clap_version_t{1, 2, 2}));
static_assert(!clap_version_is_compatible(clap_version_t{0, 9, 9}));
// The parts compare as numbers: revision 10 is above 2 and below 11, although as text "10" would
// sort before "2".
static_assert(CLAP_VERSION_GE(1, 2, 2) && CLAP_VERSION_LT(1, 2, 11) && CLAP_VERSION_EQ(1, 2, 10));
// The largest 32-bit value, out of reach of ids that count up from zero.
static_assert(CLAP_INVALID_ID == 0xFFFFFFFFu);
static_assert(CLAP_NAME_SIZE == 256 && CLAP_PATH_SIZE == 1024);
// The LV2 editor skips events from other spaces, since their type numbers may mean something else.
static_assert(CLAP_CORE_EVENT_SPACE_ID == 0);
// The factor is 2147483648, one more than a 32-bit int can hold, hence the 64-bit one being
// shifted. One and a half beats are stored as 3221225472.
static_assert(CLAP_BEATTIME_FACTOR == (std::int64_t{1} << 31));
static_assert(CLAP_SECTIME_FACTOR == (std::int64_t{1} << 31));

// ---- process status ----
static_assert(CLAP_PROCESS_ERROR == 0 && CLAP_PROCESS_CONTINUE == 1 &&
              CLAP_PROCESS_CONTINUE_IF_NOT_QUIET == 2 && CLAP_PROCESS_TAIL == 3 &&
              CLAP_PROCESS_SLEEP == 4);

// ---- events ----
static_assert(CLAP_EVENT_NOTE_ON == 0 && CLAP_EVENT_NOTE_OFF == 1 && CLAP_EVENT_NOTE_CHOKE == 2 &&
              CLAP_EVENT_NOTE_END == 3 && CLAP_EVENT_NOTE_EXPRESSION == 4);
// Values and gestures are told apart by these numbers alone when the editor's events are turned
// into LV2 port writes and touches.
static_assert(CLAP_EVENT_PARAM_VALUE == 5 && CLAP_EVENT_PARAM_MOD == 6 &&
              CLAP_EVENT_PARAM_GESTURE_BEGIN == 7 && CLAP_EVENT_PARAM_GESTURE_END == 8);
static_assert(CLAP_EVENT_TRANSPORT == 9 && CLAP_EVENT_MIDI == 10 && CLAP_EVENT_MIDI_SYSEX == 11 &&
              CLAP_EVENT_MIDI2 == 12);
static_assert(CLAP_EVENT_IS_LIVE == 1 && CLAP_EVENT_DONT_RECORD == 2);
// Each flag is one bit, so they combine by OR: tempo, time signature and playing together give 1 +
// 8 + 16 = 25.
static_assert(CLAP_TRANSPORT_HAS_TEMPO == 1 && CLAP_TRANSPORT_HAS_BEATS_TIMELINE == 2 &&
              CLAP_TRANSPORT_HAS_SECONDS_TIMELINE == 4 && CLAP_TRANSPORT_HAS_TIME_SIGNATURE == 8 &&
              CLAP_TRANSPORT_IS_PLAYING == 16 && CLAP_TRANSPORT_IS_RECORDING == 32 &&
              CLAP_TRANSPORT_IS_LOOP_ACTIVE == 64 && CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL == 128);

// ---- parameters ----
static_assert(CLAP_PARAM_IS_STEPPED == 0x1 && CLAP_PARAM_IS_PERIODIC == 0x2 &&
              CLAP_PARAM_IS_HIDDEN == 0x4 && CLAP_PARAM_IS_READONLY == 0x8 &&
              CLAP_PARAM_IS_BYPASS == 0x10 && CLAP_PARAM_IS_AUTOMATABLE == 0x20);
static_assert(CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID == 0x40 &&
              CLAP_PARAM_IS_AUTOMATABLE_PER_KEY == 0x80 &&
              CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL == 0x100 &&
              CLAP_PARAM_IS_AUTOMATABLE_PER_PORT == 0x200);
static_assert(CLAP_PARAM_IS_MODULATABLE == 0x400 && CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID == 0x800 &&
              CLAP_PARAM_IS_MODULATABLE_PER_KEY == 0x1000 &&
              CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL == 0x2000 &&
              CLAP_PARAM_IS_MODULATABLE_PER_PORT == 0x4000);
static_assert(CLAP_PARAM_REQUIRES_PROCESS == 0x8000 && CLAP_PARAM_IS_ENUM == 0x10000);
// A worked combination: 0x1 + 0x20 + 0x10000 = 0x10021. It also shows that the three flags share
// no bit.
static_assert((CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_ENUM) == 0x10021);
// Separate bits again, so one rescan can ask for values and text together as 3.
static_assert(CLAP_PARAM_RESCAN_VALUES == 1 && CLAP_PARAM_RESCAN_TEXT == 2 &&
              CLAP_PARAM_RESCAN_INFO == 4 && CLAP_PARAM_RESCAN_ALL == 8);
static_assert(CLAP_PARAM_CLEAR_ALL == 1 && CLAP_PARAM_CLEAR_AUTOMATIONS == 2 &&
              CLAP_PARAM_CLEAR_MODULATIONS == 4);

// ---- audio ports ----
static_assert(CLAP_AUDIO_PORT_IS_MAIN == 1 && CLAP_AUDIO_PORT_SUPPORTS_64BITS == 2 &&
              CLAP_AUDIO_PORT_PREFERS_64BITS == 4 &&
              CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE == 8);
static_assert(CLAP_AUDIO_PORTS_RESCAN_NAMES == 1 && CLAP_AUDIO_PORTS_RESCAN_FLAGS == 2 &&
              CLAP_AUDIO_PORTS_RESCAN_CHANNEL_COUNT == 4 && CLAP_AUDIO_PORTS_RESCAN_PORT_TYPE == 8 &&
              CLAP_AUDIO_PORTS_RESCAN_IN_PLACE_PAIR == 16 && CLAP_AUDIO_PORTS_RESCAN_LIST == 32);

// ---- identifiers ----
static_assert(sameText(CLAP_PLUGIN_FACTORY_ID, "clap.plugin-factory"));
// The suffix after the slash is part of the identifier. The compatibility name below is a
// different text, and a lookup for one does not match the other.
static_assert(sameText(CLAP_PRESET_DISCOVERY_FACTORY_ID, "clap.preset-discovery-factory/2"));
static_assert(sameText(CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT,
                       "clap.preset-discovery-factory/draft-2"));
// Extensions are looked up by comparing this text, as the LV2 editor's host_extension does with
// strcmp; one differing character would make the lookup return null.
static_assert(sameText(CLAP_EXT_PARAMS, "clap.params"));
static_assert(sameText(CLAP_EXT_AUDIO_PORTS, "clap.audio-ports"));
static_assert(sameText(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS, "clap.configurable-audio-ports/1"));
static_assert(sameText(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT,
                       "clap.configurable-audio-ports.draft1"));
static_assert(sameText(CLAP_EXT_LATENCY, "clap.latency"));
static_assert(sameText(CLAP_EXT_TAIL, "clap.tail"));
static_assert(sameText(CLAP_EXT_STATE, "clap.state"));
static_assert(sameText(CLAP_EXT_GUI, "clap.gui"));
static_assert(sameText(CLAP_EXT_TIMER_SUPPORT, "clap.timer-support"));
// The port types and the plugin features below use the same words through separate macros, so each
// macro is checked on its own.
static_assert(sameText(CLAP_PORT_MONO, "mono") && sameText(CLAP_PORT_STEREO, "stereo"));
static_assert(sameText(CLAP_PORT_SURROUND, "surround") && sameText(CLAP_PORT_AMBISONIC, "ambisonic"));
static_assert(sameText(CLAP_WINDOW_API_X11, "x11") && sameText(CLAP_WINDOW_API_WIN32, "win32") &&
              sameText(CLAP_WINDOW_API_COCOA, "cocoa") && sameText(CLAP_WINDOW_API_UIKIT, "uikit") &&
              sameText(CLAP_WINDOW_API_WAYLAND, "wayland"));
static_assert(sameText(CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, "audio-effect") &&
              sameText(CLAP_PLUGIN_FEATURE_REVERB, "reverb") &&
              sameText(CLAP_PLUGIN_FEATURE_STEREO, "stereo") &&
              sameText(CLAP_PLUGIN_FEATURE_MONO, "mono") &&
              sameText(CLAP_PLUGIN_FEATURE_INSTRUMENT, "instrument") &&
              sameText(CLAP_PLUGIN_FEATURE_NOTE_EFFECT, "note-effect") &&
              sameText(CLAP_PLUGIN_FEATURE_ANALYZER, "analyzer") &&
              sameText(CLAP_PLUGIN_FEATURE_DELAY, "delay") &&
              sameText(CLAP_PLUGIN_FEATURE_SURROUND, "surround") &&
              sameText(CLAP_PLUGIN_FEATURE_AMBISONIC, "ambisonic"));
// Guards the checks above, which a comparison that returned true for everything would also pass.
// The first pair has the longer text on the left and the second on the right, so a mere prefix is
// refused in both directions.
static_assert(!sameText(CLAP_EXT_PARAMS, "clap.param") && !sameText("clap.params", "clap.paramsX"),
              "the comparison itself tells texts apart");
