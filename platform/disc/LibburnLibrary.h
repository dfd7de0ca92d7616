/*
 * Gives the code that drives libburn its ordinary function names while each call goes through a
 * pointer looked up at run time. One macro list declares the table's members here and drives the
 * lookup that fills them in the loader. The defines at the end turn a plain name into the matching
 * member of api(), so the first use of one loads the library. A caller takes lock() and has
 * start() succeed before it calls anything else in libburn.
 */
#pragma once
// Private to disc recording: libburn's functions, reached through a table
// filled when a drive or a disc is first asked for, so that the library is
// not mapped into every process at start-up. Only this file (and the public
// header's forward declaration) names libburn; a function missing from the
// list fails to link (the library is linked with --no-undefined).

#include <libburn/libburn.h>

#include <mutex>

// A name added here also needs its define at the end of this header. Without the define a plain
// call refers to the library's own symbol and fails at link time; a define without an entry here
// names a member that does not exist and fails to compile.
#define SONAVEL_LIBBURN_FUNCTIONS(X) \
    X(burn_disc_add_session) \
    X(burn_disc_create) \
    X(burn_disc_available_space) \
    X(burn_disc_free) \
    X(burn_disc_get_profile) \
    X(burn_disc_get_status) \
    X(burn_disc_write) \
    X(burn_drive_cancel) \
    X(burn_drive_clear_whitelist) \
    X(burn_drive_convert_fs_adr) \
    X(burn_drive_d_get_adr) \
    X(burn_drive_free_speedlist) \
    X(burn_drive_get_speedlist) \
    X(burn_drive_get_status) \
    X(burn_drive_info_free) \
    X(burn_drive_is_enumerable_adr) \
    X(burn_drive_release) \
    X(burn_drive_scan) \
    X(burn_drive_scan_and_grab) \
    X(burn_drive_set_speed) \
    X(burn_drive_wrote_well) \
    X(burn_fifo_source_new) \
    X(burn_initialize) \
    X(burn_msgs_obtain) \
    X(burn_msgs_set_severities) \
    X(burn_precheck_write) \
    X(burn_session_add_track) \
    X(burn_session_create) \
    X(burn_session_free) \
    X(burn_source_free) \
    X(burn_text_to_sev) \
    X(burn_track_create) \
    X(burn_track_define_data) \
    X(burn_track_free) \
    X(burn_track_set_index) \
    X(burn_track_set_isrc_string) \
    X(burn_track_set_source) \
    X(burn_write_opts_free) \
    X(burn_write_opts_new) \
    X(burn_write_opts_set_has_mediacatalog) \
    X(burn_write_opts_set_leadin_text) \
    X(burn_write_opts_set_mediacatalog) \
    X(burn_write_opts_set_multi) \
    X(burn_write_opts_set_simulate) \
    X(burn_write_opts_set_underrun_proof) \
    X(burn_write_opts_set_write_type)

namespace libburnlibrary {

// The members start null, so nothing may be called through the table until available() or start()
// has returned true.
struct Functions {
// Takes the pointer's type from libburn's own declaration, so callers are checked against the real
// signature. For burn_disc_free it yields decltype(&::burn::burn_disc_free) burn_disc_free =
// nullptr. decltype does not evaluate its operand, so the linker sees no reference to the
// library's symbol.
#define SONAVEL_LIBBURN_POINTER(name) decltype(&::burn::name) name = nullptr;
    // This expansion has to come before the defines below: once the names are macros themselves,
    // they would be replaced here and the members could not be declared.
    SONAVEL_LIBBURN_FUNCTIONS(SONAVEL_LIBBURN_POINTER)
#undef SONAVEL_LIBBURN_POINTER
};

// Loads the library on the first call; every pointer is null when it
// cannot be loaded, and failure() says why.
const Functions& api();
// Judges by one pointer, burn_initialize. The load sits in a function-local static, so concurrent
// first calls run it once even without lock().
bool available();
// The text belongs to a static inside the loader, so the caller must not free it.
const char* failure();

// libburn is not reentrant: every caller holds this lock. start() starts
// the library once for the process (false when it cannot); call it locked.
std::mutex& lock();
bool start();

}  // namespace libburnlibrary

#ifndef SONAVEL_LIBBURN_LOADER
// These are object-like macros, so a name works in a call and also as a function pointer. A macro
// is not expanded again inside its own replacement, which lets the member keep the same name. Use
// the names unqualified: ::burn::burn_disc_free would be replaced after the qualifier and not
// compile. The loader leaves the defines out because it names the members directly, as in
// api().burn_initialize.
#define burn_disc_add_session (::libburnlibrary::api().burn_disc_add_session)
#define burn_disc_create (::libburnlibrary::api().burn_disc_create)
#define burn_disc_available_space (::libburnlibrary::api().burn_disc_available_space)
#define burn_disc_free (::libburnlibrary::api().burn_disc_free)
#define burn_disc_get_profile (::libburnlibrary::api().burn_disc_get_profile)
#define burn_disc_get_status (::libburnlibrary::api().burn_disc_get_status)
#define burn_disc_write (::libburnlibrary::api().burn_disc_write)
#define burn_drive_cancel (::libburnlibrary::api().burn_drive_cancel)
#define burn_drive_clear_whitelist (::libburnlibrary::api().burn_drive_clear_whitelist)
#define burn_drive_convert_fs_adr (::libburnlibrary::api().burn_drive_convert_fs_adr)
#define burn_drive_d_get_adr (::libburnlibrary::api().burn_drive_d_get_adr)
#define burn_drive_free_speedlist (::libburnlibrary::api().burn_drive_free_speedlist)
#define burn_drive_get_speedlist (::libburnlibrary::api().burn_drive_get_speedlist)
#define burn_drive_get_status (::libburnlibrary::api().burn_drive_get_status)
#define burn_drive_info_free (::libburnlibrary::api().burn_drive_info_free)
#define burn_drive_is_enumerable_adr (::libburnlibrary::api().burn_drive_is_enumerable_adr)
#define burn_drive_release (::libburnlibrary::api().burn_drive_release)
#define burn_drive_scan (::libburnlibrary::api().burn_drive_scan)
#define burn_drive_scan_and_grab (::libburnlibrary::api().burn_drive_scan_and_grab)
#define burn_drive_set_speed (::libburnlibrary::api().burn_drive_set_speed)
#define burn_drive_wrote_well (::libburnlibrary::api().burn_drive_wrote_well)
#define burn_fifo_source_new (::libburnlibrary::api().burn_fifo_source_new)
#define burn_initialize (::libburnlibrary::api().burn_initialize)
#define burn_msgs_obtain (::libburnlibrary::api().burn_msgs_obtain)
#define burn_msgs_set_severities (::libburnlibrary::api().burn_msgs_set_severities)
#define burn_precheck_write (::libburnlibrary::api().burn_precheck_write)
#define burn_session_add_track (::libburnlibrary::api().burn_session_add_track)
#define burn_session_create (::libburnlibrary::api().burn_session_create)
#define burn_session_free (::libburnlibrary::api().burn_session_free)
#define burn_source_free (::libburnlibrary::api().burn_source_free)
#define burn_text_to_sev (::libburnlibrary::api().burn_text_to_sev)
#define burn_track_create (::libburnlibrary::api().burn_track_create)
#define burn_track_define_data (::libburnlibrary::api().burn_track_define_data)
#define burn_track_free (::libburnlibrary::api().burn_track_free)
#define burn_track_set_index (::libburnlibrary::api().burn_track_set_index)
#define burn_track_set_isrc_string (::libburnlibrary::api().burn_track_set_isrc_string)
#define burn_track_set_source (::libburnlibrary::api().burn_track_set_source)
#define burn_write_opts_free (::libburnlibrary::api().burn_write_opts_free)
#define burn_write_opts_new (::libburnlibrary::api().burn_write_opts_new)
#define burn_write_opts_set_has_mediacatalog (::libburnlibrary::api().burn_write_opts_set_has_mediacatalog)
#define burn_write_opts_set_leadin_text (::libburnlibrary::api().burn_write_opts_set_leadin_text)
#define burn_write_opts_set_mediacatalog (::libburnlibrary::api().burn_write_opts_set_mediacatalog)
#define burn_write_opts_set_multi (::libburnlibrary::api().burn_write_opts_set_multi)
#define burn_write_opts_set_simulate (::libburnlibrary::api().burn_write_opts_set_simulate)
#define burn_write_opts_set_underrun_proof (::libburnlibrary::api().burn_write_opts_set_underrun_proof)
#define burn_write_opts_set_write_type (::libburnlibrary::api().burn_write_opts_set_write_type)
#endif
