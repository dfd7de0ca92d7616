#pragma once
// Private to the device and MIDI layers: alsa-lib's functions, reached
// through a table that is filled when ALSA is first used (a MIDI sequencer
// client, or PortAudio's first device enumeration), so that programs that
// never touch a sound card or a sequencer do not map and bind it at
// start-up. The sources of both layers include alsa-lib's header through this
// one; a call to a function missing from the list below fails to link (the
// libraries are linked with --no-undefined). Headers that only need alsa-lib's
// types include <alsa/asoundlib.h> themselves.

#include <alsa/asoundlib.h>

#include <string>

#define SONAVEL_ALSA_FUNCTIONS(X) \
    X(snd_lib_error_set_handler) \
    X(snd_midi_event_decode) \
    X(snd_midi_event_encode_byte) \
    X(snd_midi_event_free) \
    X(snd_midi_event_new) \
    X(snd_midi_event_no_status) \
    X(snd_midi_event_reset_decode) \
    X(snd_midi_event_reset_encode) \
    X(snd_seq_alloc_queue) \
    X(snd_seq_client_id) \
    X(snd_seq_client_info_get_client) \
    X(snd_seq_client_info_get_name) \
    X(snd_seq_client_info_set_client) \
    X(snd_seq_client_info_sizeof) \
    X(snd_seq_close) \
    X(snd_seq_connect_from) \
    X(snd_seq_control_queue) \
    X(snd_seq_create_simple_port) \
    X(snd_seq_delete_simple_port) \
    X(snd_seq_disconnect_from) \
    X(snd_seq_drain_output) \
    X(snd_seq_event_input) \
    X(snd_seq_event_output_direct) \
    X(snd_seq_get_port_info) \
    X(snd_seq_open) \
    X(snd_seq_poll_descriptors) \
    X(snd_seq_poll_descriptors_count) \
    X(snd_seq_port_info_get_capability) \
    X(snd_seq_port_info_get_name) \
    X(snd_seq_port_info_get_port) \
    X(snd_seq_port_info_set_capability) \
    X(snd_seq_port_info_set_client) \
    X(snd_seq_port_info_set_name) \
    X(snd_seq_port_info_set_port) \
    X(snd_seq_port_info_sizeof) \
    X(snd_seq_query_next_client) \
    X(snd_seq_query_next_port) \
    X(snd_seq_remove_events) \
    X(snd_seq_remove_events_set_condition) \
    X(snd_seq_remove_events_set_dest) \
    X(snd_seq_remove_events_set_queue) \
    X(snd_seq_remove_events_sizeof) \
    X(snd_seq_set_client_name) \
    X(snd_seq_set_port_info)

namespace alsa {

struct Functions {
#define SONAVEL_ALSA_POINTER(name) decltype(&::name) name = nullptr;
    SONAVEL_ALSA_FUNCTIONS(SONAVEL_ALSA_POINTER)
#undef SONAVEL_ALSA_POINTER
};

// Loads libasound on the first call and routes its error printing
// (process-wide) to a handler that prints nothing: it reports every virtual
// device it cannot open. When it cannot be loaded, every pointer is null:
// entry points ask available() first.
const Functions& api();

// Whether alsa-lib is loaded (loading it if not yet); when it cannot be,
// false with the loader's reason in `failure`.
bool available(std::string* failure = nullptr);

}  // namespace alsa

// The calls keep alsa-lib's own names (the loader alone sees the real
// declarations).
#ifndef SONAVEL_ALSA_LOADER
#define snd_lib_error_set_handler (::alsa::api().snd_lib_error_set_handler)
#define snd_midi_event_decode (::alsa::api().snd_midi_event_decode)
#define snd_midi_event_encode_byte (::alsa::api().snd_midi_event_encode_byte)
#define snd_midi_event_free (::alsa::api().snd_midi_event_free)
#define snd_midi_event_new (::alsa::api().snd_midi_event_new)
#define snd_midi_event_no_status (::alsa::api().snd_midi_event_no_status)
#define snd_midi_event_reset_decode (::alsa::api().snd_midi_event_reset_decode)
#define snd_midi_event_reset_encode (::alsa::api().snd_midi_event_reset_encode)
#define snd_seq_alloc_queue (::alsa::api().snd_seq_alloc_queue)
#define snd_seq_client_id (::alsa::api().snd_seq_client_id)
#define snd_seq_client_info_get_client (::alsa::api().snd_seq_client_info_get_client)
#define snd_seq_client_info_get_name (::alsa::api().snd_seq_client_info_get_name)
#define snd_seq_client_info_set_client (::alsa::api().snd_seq_client_info_set_client)
#define snd_seq_client_info_sizeof (::alsa::api().snd_seq_client_info_sizeof)
#define snd_seq_close (::alsa::api().snd_seq_close)
#define snd_seq_connect_from (::alsa::api().snd_seq_connect_from)
#define snd_seq_control_queue (::alsa::api().snd_seq_control_queue)
#define snd_seq_create_simple_port (::alsa::api().snd_seq_create_simple_port)
#define snd_seq_delete_simple_port (::alsa::api().snd_seq_delete_simple_port)
#define snd_seq_disconnect_from (::alsa::api().snd_seq_disconnect_from)
#define snd_seq_drain_output (::alsa::api().snd_seq_drain_output)
#define snd_seq_event_input (::alsa::api().snd_seq_event_input)
#define snd_seq_event_output_direct (::alsa::api().snd_seq_event_output_direct)
#define snd_seq_get_port_info (::alsa::api().snd_seq_get_port_info)
#define snd_seq_open (::alsa::api().snd_seq_open)
#define snd_seq_poll_descriptors (::alsa::api().snd_seq_poll_descriptors)
#define snd_seq_poll_descriptors_count (::alsa::api().snd_seq_poll_descriptors_count)
#define snd_seq_port_info_get_capability (::alsa::api().snd_seq_port_info_get_capability)
#define snd_seq_port_info_get_name (::alsa::api().snd_seq_port_info_get_name)
#define snd_seq_port_info_get_port (::alsa::api().snd_seq_port_info_get_port)
#define snd_seq_port_info_set_capability (::alsa::api().snd_seq_port_info_set_capability)
#define snd_seq_port_info_set_client (::alsa::api().snd_seq_port_info_set_client)
#define snd_seq_port_info_set_name (::alsa::api().snd_seq_port_info_set_name)
#define snd_seq_port_info_set_port (::alsa::api().snd_seq_port_info_set_port)
#define snd_seq_port_info_sizeof (::alsa::api().snd_seq_port_info_sizeof)
#define snd_seq_query_next_client (::alsa::api().snd_seq_query_next_client)
#define snd_seq_query_next_port (::alsa::api().snd_seq_query_next_port)
#define snd_seq_remove_events (::alsa::api().snd_seq_remove_events)
#define snd_seq_remove_events_set_condition (::alsa::api().snd_seq_remove_events_set_condition)
#define snd_seq_remove_events_set_dest (::alsa::api().snd_seq_remove_events_set_dest)
#define snd_seq_remove_events_set_queue (::alsa::api().snd_seq_remove_events_set_queue)
#define snd_seq_remove_events_sizeof (::alsa::api().snd_seq_remove_events_sizeof)
#define snd_seq_set_client_name (::alsa::api().snd_seq_set_client_name)
#define snd_seq_set_port_info (::alsa::api().snd_seq_set_port_info)
#endif
