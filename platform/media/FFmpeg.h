/*
 * Swaps direct calls to FFmpeg for calls through a table of function pointers, without changing
 * how the calls are written. One macro list names the functions; it generates the fields of the
 * table here and the lookups in the loader. Below it, a second set of macros turns each plain name
 * into a field of api(), so a call such as av_frame_alloc() loads the libraries if need be and
 * goes through the pointer. The order matters: FFmpeg's headers come first, so that their own
 * declarations are read before the names are redefined.
 */
#pragma once
// Private to the media layer: FFmpeg's functions, reached through a table
// that is filled when media is first used. Linking FFmpeg directly would map
// its libraries and their whole dependency chain (about half of everything a
// program of ours loads) into every process at start-up, whether or not it
// ever reads a coded file. Every file of this folder includes FFmpeg's
// headers only through this one; a call to a function missing from the list
// below fails to link (the library is linked with --no-undefined).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// Only a pointer to it passes through here, so the forward declaration spares including its
// header.
struct PlatformError;

// X is applied to each name in turn, with no separator, so whatever is passed as X has to bring
// its own semicolon where one is needed. Each name must be a function declared by the headers
// above, because the table takes its type from there; a macro or an inline helper has no symbol to
// look up in a library.
#define SONAVEL_FFMPEG_FUNCTIONS(X) \
    X(av_channel_layout_copy) \
    X(av_channel_layout_default) \
    X(av_channel_layout_uninit) \
    X(av_dict_free) \
    X(av_dict_get) \
    X(av_dict_set) \
    X(av_dict_set_int) \
    X(av_find_best_stream) \
    X(av_find_input_format) \
    X(av_frame_alloc) \
    X(av_frame_free) \
    X(av_frame_get_buffer) \
    X(av_frame_unref) \
    X(av_free) \
    X(av_freep) \
    X(av_get_packed_sample_fmt) \
    X(av_guess_format) \
    X(av_guess_sample_aspect_ratio) \
    X(av_index_search_timestamp) \
    X(av_log_default_callback) \
    X(av_log_set_callback) \
    X(av_malloc) \
    X(av_mallocz) \
    X(av_new_packet) \
    X(av_packet_alloc) \
    X(av_packet_free) \
    X(av_packet_free_side_data) \
    X(av_packet_get_side_data) \
    X(av_packet_unref) \
    X(av_read_frame) \
    X(av_rescale_q) \
    X(av_sample_fmt_is_planar) \
    X(av_seek_frame) \
    X(av_strdup) \
    X(av_strerror) \
    X(av_write_frame) \
    X(av_write_trailer) \
    X(avcodec_alloc_context3) \
    X(avcodec_find_decoder) \
    X(avcodec_find_decoder_by_name) \
    X(avcodec_find_encoder) \
    X(avcodec_flush_buffers) \
    X(avcodec_free_context) \
    X(avcodec_get_name) \
    X(avcodec_open2) \
    X(avcodec_parameters_alloc) \
    X(avcodec_parameters_free) \
    X(avcodec_parameters_to_context) \
    X(avcodec_receive_frame) \
    X(avcodec_receive_packet) \
    X(avcodec_send_frame) \
    X(avcodec_send_packet) \
    X(avformat_alloc_context) \
    X(avformat_alloc_output_context2) \
    X(avformat_close_input) \
    X(avformat_find_stream_info) \
    X(avformat_free_context) \
    X(avformat_index_get_entries_count) \
    X(avformat_index_get_entry) \
    X(avformat_new_stream) \
    X(avformat_open_input) \
    X(avformat_write_header) \
    X(avio_alloc_context) \
    X(avio_context_free) \
    X(avio_flush) \
    X(swr_alloc_set_opts2) \
    X(swr_convert) \
    X(swr_free) \
    X(swr_get_out_samples) \
    X(swr_init) \
    X(sws_freeContext) \
    X(sws_getCachedContext) \
    X(sws_getCoefficients) \
    X(sws_getColorspaceDetails) \
    X(sws_scale) \
    X(sws_setColorspaceDetails)

namespace ffmpeg {

// Filled once by the loader and then handed out by const reference, so readers share it without a
// lock. The fields carry FFmpeg's own names, which keeps the redirecting macros below purely
// mechanical.
struct Functions {
// For av_free this gives a field av_free of type void (*)(void*), null until loaded. Taking the
// type from the header makes the compiler check arguments just as for a direct call. The leading
// :: is needed because the field has the same name as the function it points to.
#define SONAVEL_FFMPEG_POINTER(name) decltype(&::name) name = nullptr;
    SONAVEL_FFMPEG_FUNCTIONS(SONAVEL_FFMPEG_POINTER)
#undef SONAVEL_FFMPEG_POINTER
};

// Loads the libraries on the first call. When they cannot be loaded, every
// pointer is null: entry points ask available() first.
const Functions& api();

// Whether FFmpeg is loaded (loading it if not yet); when it cannot be, false
// with a media error saying which library could not be loaded and why.
bool available(PlatformError* error = nullptr);

}  // namespace ffmpeg

// The calls in this folder keep FFmpeg's own names (the loader alone sees
// the real declarations).
#ifndef SONAVEL_FFMPEG_LOADER
#define av_channel_layout_copy (::ffmpeg::api().av_channel_layout_copy)
// The name inside its own replacement is not expanded again, by the rules of the preprocessor, so
// it ends up as the plain field name and the macro does not loop.
#define av_channel_layout_default (::ffmpeg::api().av_channel_layout_default)
#define av_channel_layout_uninit (::ffmpeg::api().av_channel_layout_uninit)
#define av_dict_free (::ffmpeg::api().av_dict_free)
#define av_dict_get (::ffmpeg::api().av_dict_get)
#define av_dict_set (::ffmpeg::api().av_dict_set)
#define av_dict_set_int (::ffmpeg::api().av_dict_set_int)
#define av_find_best_stream (::ffmpeg::api().av_find_best_stream)
#define av_find_input_format (::ffmpeg::api().av_find_input_format)
#define av_frame_alloc (::ffmpeg::api().av_frame_alloc)
#define av_frame_free (::ffmpeg::api().av_frame_free)
#define av_frame_get_buffer (::ffmpeg::api().av_frame_get_buffer)
#define av_frame_unref (::ffmpeg::api().av_frame_unref)
#define av_free (::ffmpeg::api().av_free)
#define av_freep (::ffmpeg::api().av_freep)
#define av_get_packed_sample_fmt (::ffmpeg::api().av_get_packed_sample_fmt)
#define av_guess_format (::ffmpeg::api().av_guess_format)
#define av_guess_sample_aspect_ratio (::ffmpeg::api().av_guess_sample_aspect_ratio)
#define av_index_search_timestamp (::ffmpeg::api().av_index_search_timestamp)
// Without a parameter list the macro also works where the function is a value and not called, so
// this one can be passed to av_log_set_callback() as it stands.
#define av_log_default_callback (::ffmpeg::api().av_log_default_callback)
#define av_log_set_callback (::ffmpeg::api().av_log_set_callback)
#define av_malloc (::ffmpeg::api().av_malloc)
// Memory that FFmpeg will free has to come from its own allocators, as the extradata in
// MediaCodec::createDecoder() does.
#define av_mallocz (::ffmpeg::api().av_mallocz)
#define av_new_packet (::ffmpeg::api().av_new_packet)
#define av_packet_alloc (::ffmpeg::api().av_packet_alloc)
#define av_packet_free (::ffmpeg::api().av_packet_free)
#define av_packet_free_side_data (::ffmpeg::api().av_packet_free_side_data)
#define av_packet_get_side_data (::ffmpeg::api().av_packet_get_side_data)
#define av_packet_unref (::ffmpeg::api().av_packet_unref)
#define av_read_frame (::ffmpeg::api().av_read_frame)
// Plain arithmetic, but still a pointer in the table: it is null like the rest when the libraries
// are not there.
#define av_rescale_q (::ffmpeg::api().av_rescale_q)
#define av_sample_fmt_is_planar (::ffmpeg::api().av_sample_fmt_is_planar)
#define av_seek_frame (::ffmpeg::api().av_seek_frame)
#define av_strdup (::ffmpeg::api().av_strdup)
// FFmpeg's inline helpers, av_make_error_string() among them, were read before this line and still
// name the real av_strerror; using one would need FFmpeg at link time.
#define av_strerror (::ffmpeg::api().av_strerror)
#define av_write_frame (::ffmpeg::api().av_write_frame)
#define av_write_trailer (::ffmpeg::api().av_write_trailer)
#define avcodec_alloc_context3 (::ffmpeg::api().avcodec_alloc_context3)
#define avcodec_find_decoder (::ffmpeg::api().avcodec_find_decoder)
#define avcodec_find_decoder_by_name (::ffmpeg::api().avcodec_find_decoder_by_name)
#define avcodec_find_encoder (::ffmpeg::api().avcodec_find_encoder)
#define avcodec_flush_buffers (::ffmpeg::api().avcodec_flush_buffers)
#define avcodec_free_context (::ffmpeg::api().avcodec_free_context)
#define avcodec_get_name (::ffmpeg::api().avcodec_get_name)
#define avcodec_open2 (::ffmpeg::api().avcodec_open2)
#define avcodec_parameters_alloc (::ffmpeg::api().avcodec_parameters_alloc)
#define avcodec_parameters_free (::ffmpeg::api().avcodec_parameters_free)
#define avcodec_parameters_to_context (::ffmpeg::api().avcodec_parameters_to_context)
#define avcodec_receive_frame (::ffmpeg::api().avcodec_receive_frame)
#define avcodec_receive_packet (::ffmpeg::api().avcodec_receive_packet)
#define avcodec_send_frame (::ffmpeg::api().avcodec_send_frame)
#define avcodec_send_packet (::ffmpeg::api().avcodec_send_packet)
#define avformat_alloc_context (::ffmpeg::api().avformat_alloc_context)
#define avformat_alloc_output_context2 (::ffmpeg::api().avformat_alloc_output_context2)
#define avformat_close_input (::ffmpeg::api().avformat_close_input)
#define avformat_find_stream_info (::ffmpeg::api().avformat_find_stream_info)
#define avformat_free_context (::ffmpeg::api().avformat_free_context)
#define avformat_index_get_entries_count (::ffmpeg::api().avformat_index_get_entries_count)
#define avformat_index_get_entry (::ffmpeg::api().avformat_index_get_entry)
#define avformat_new_stream (::ffmpeg::api().avformat_new_stream)
#define avformat_open_input (::ffmpeg::api().avformat_open_input)
#define avformat_write_header (::ffmpeg::api().avformat_write_header)
#define avio_alloc_context (::ffmpeg::api().avio_alloc_context)
#define avio_context_free (::ffmpeg::api().avio_context_free)
#define avio_flush (::ffmpeg::api().avio_flush)
#define swr_alloc_set_opts2 (::ffmpeg::api().swr_alloc_set_opts2)
#define swr_convert (::ffmpeg::api().swr_convert)
#define swr_free (::ffmpeg::api().swr_free)
#define swr_get_out_samples (::ffmpeg::api().swr_get_out_samples)
#define swr_init (::ffmpeg::api().swr_init)
#define sws_freeContext (::ffmpeg::api().sws_freeContext)
#define sws_getCachedContext (::ffmpeg::api().sws_getCachedContext)
#define sws_getCoefficients (::ffmpeg::api().sws_getCoefficients)
#define sws_getColorspaceDetails (::ffmpeg::api().sws_getColorspaceDetails)
#define sws_scale (::ffmpeg::api().sws_scale)
// A new function needs its line here as well as in the list. With the list alone, a call still
// names the real function and fails to link; with this line alone, Functions has no such field and
// the call does not compile.
#define sws_setColorspaceDetails (::ffmpeg::api().sws_setColorspaceDetails)
#endif
