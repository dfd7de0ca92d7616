/*
 * Turns one list of C function names into a struct of pointers, then redirects the plain library
 * names to the members of that struct. A format's code asks available() first, then writes
 * ordinary calls such as lame_init(), which the preprocessor turns into calls through api(). The
 * order matters: library headers, list, struct, and the redirects last, because a redirect seen
 * earlier would rewrite the very declarations the pointer types are taken from. The loader
 * switches the redirects off by defining SONAVEL_FILE_CODECS_LOADER before it includes the header.
 */
#pragma once
// Private to the file formats: the FLAC, Ogg Vorbis and LAME functions,
// reached through a table filled when one of those formats is first read or
// written. Linked directly, their six libraries would be mapped into every
// process at start-up. The files that call them include the libraries'
// headers only through this one; a function missing from the list below
// fails to link (the library is linked with --no-undefined).

#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <lame.h>
#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

// Applies X to each name, so the struct's members and the loader's lookups come from the same list
// and cannot drift apart. A new function needs an entry here and a redirect at the end of the
// header. With a redirect alone, its use fails to compile, as the struct has no such member; with
// an entry alone, calls go to the real symbol. Each line but the last must end in a backslash, or
// the list stops there.
#define SONAVEL_FILE_CODEC_FUNCTIONS(X) \
    X(FLAC__metadata_chain_delete) \
    X(FLAC__metadata_chain_merge_padding) \
    X(FLAC__metadata_chain_new) \
    X(FLAC__metadata_chain_read) \
    X(FLAC__metadata_chain_status) \
    X(FLAC__metadata_chain_write) \
    X(FLAC__metadata_iterator_delete) \
    X(FLAC__metadata_iterator_get_block_type) \
    X(FLAC__metadata_iterator_init) \
    X(FLAC__metadata_iterator_new) \
    X(FLAC__metadata_iterator_next) \
    X(FLAC__metadata_iterator_set_block) \
    X(FLAC__metadata_object_clone) \
    X(FLAC__metadata_object_delete) \
    X(FLAC__metadata_object_new) \
    X(FLAC__metadata_object_picture_set_data) \
    X(FLAC__metadata_object_picture_set_mime_type) \
    X(FLAC__metadata_object_vorbiscomment_append_comment) \
    X(FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair) \
    X(FLAC__stream_decoder_delete) \
    X(FLAC__stream_decoder_finish) \
    X(FLAC__stream_decoder_flush) \
    X(FLAC__stream_decoder_get_decode_position) \
    X(FLAC__stream_decoder_get_state) \
    X(FLAC__stream_decoder_init_stream) \
    X(FLAC__stream_decoder_new) \
    X(FLAC__stream_decoder_process_single) \
    X(FLAC__stream_decoder_process_until_end_of_metadata) \
    X(FLAC__stream_decoder_seek_absolute) \
    X(FLAC__stream_decoder_set_metadata_respond) \
    X(FLAC__stream_decoder_set_metadata_respond_all) \
    X(FLAC__stream_encoder_delete) \
    X(FLAC__stream_encoder_finish) \
    X(FLAC__stream_encoder_get_state) \
    X(FLAC__stream_encoder_init_stream) \
    X(FLAC__stream_encoder_new) \
    X(FLAC__stream_encoder_process) \
    X(FLAC__stream_encoder_set_bits_per_sample) \
    X(FLAC__stream_encoder_set_channels) \
    X(FLAC__stream_encoder_set_compression_level) \
    X(FLAC__stream_encoder_set_do_exhaustive_model_search) \
    X(FLAC__stream_encoder_set_do_mid_side_stereo) \
    X(FLAC__stream_encoder_set_do_qlp_coeff_prec_search) \
    X(FLAC__stream_encoder_set_loose_mid_side_stereo) \
    X(FLAC__stream_encoder_set_max_residual_partition_order) \
    X(FLAC__stream_encoder_set_metadata) \
    X(FLAC__stream_encoder_set_sample_rate) \
    X(id3tag_init) \
    X(id3tag_set_album) \
    X(id3tag_set_albumart) \
    X(id3tag_set_artist) \
    X(id3tag_set_comment) \
    X(id3tag_set_comment_utf16) \
    X(id3tag_set_genre) \
    X(id3tag_set_textinfo_utf16) \
    X(id3tag_set_title) \
    X(id3tag_set_track) \
    X(id3tag_set_year) \
    X(id3tag_v2_only) \
    X(lame_close) \
    X(lame_encode_buffer_ieee_float) \
    X(lame_encode_flush) \
    X(lame_get_id3v2_tag) \
    X(lame_init) \
    X(lame_init_params) \
    X(lame_mp3_tags_fid) \
    X(lame_set_VBR) \
    X(lame_set_VBR_hard_min) \
    X(lame_set_VBR_mean_bitrate_kbps) \
    X(lame_set_VBR_min_bitrate_kbps) \
    X(lame_set_VBR_q) \
    X(lame_set_brate) \
    X(lame_set_in_samplerate) \
    X(lame_set_mode) \
    X(lame_set_num_channels) \
    X(lame_set_quality) \
    X(lame_set_write_id3tag_automatic) \
    X(ogg_page_eos) \
    X(ogg_stream_clear) \
    X(ogg_stream_flush) \
    X(ogg_stream_init) \
    X(ogg_stream_packetin) \
    X(ogg_stream_pageout) \
    X(ov_clear) \
    X(ov_comment) \
    X(ov_info) \
    X(ov_open_callbacks) \
    X(ov_pcm_seek) \
    X(ov_pcm_total) \
    X(ov_raw_total) \
    X(ov_read_float) \
    X(ov_streams) \
    X(vorbis_analysis) \
    X(vorbis_analysis_blockout) \
    X(vorbis_analysis_buffer) \
    X(vorbis_analysis_headerout) \
    X(vorbis_analysis_init) \
    X(vorbis_analysis_wrote) \
    X(vorbis_bitrate_addblock) \
    X(vorbis_bitrate_flushpacket) \
    X(vorbis_block_clear) \
    X(vorbis_block_init) \
    X(vorbis_comment_add_tag) \
    X(vorbis_comment_clear) \
    X(vorbis_comment_init) \
    X(vorbis_dsp_clear) \
    X(vorbis_encode_ctl) \
    X(vorbis_encode_init_vbr) \
    X(vorbis_encode_setup_init) \
    X(vorbis_encode_setup_managed) \
    X(vorbis_info_blocksize) \
    X(vorbis_info_clear) \
    X(vorbis_info_init)

namespace filecodecs {

// Members carry the names of the functions they point to. Each starts out null, so a table that
// nobody has filled reads as unavailable.
struct Functions {
// The type comes from the library's own declaration, so no signature is copied by hand:
// ogg_page_eos becomes "decltype(&::ogg_page_eos) ogg_page_eos = nullptr;". The leading :: reaches
// the global function, not the member being declared. decltype doesn't evaluate its operand, so
// naming the function here doesn't make the program link against its library.
#define SONAVEL_FILE_CODEC_POINTER(name) decltype(&::name) name = nullptr;
    // Takes no semicolon, since each expanded member brings its own.
    SONAVEL_FILE_CODEC_FUNCTIONS(SONAVEL_FILE_CODEC_POINTER)
#undef SONAVEL_FILE_CODEC_POINTER
};

// Loads the libraries on the first call. When they cannot be loaded, every
// pointer is null: the formats ask available() before their first call.
const Functions& api();
// Judges the whole table by one FLAC pointer. It goes through api(), so asking is itself enough to
// trigger the load.
bool available();

}  // namespace filecodecs

// The calls keep the libraries' own names (the loader alone sees the real
// declarations).
#ifndef SONAVEL_FILE_CODECS_LOADER
#define FLAC__metadata_chain_delete (::filecodecs::api().FLAC__metadata_chain_delete)
// The redirects are macros without parameters, so they work in a call and also where a function's
// address is passed on. The name inside the replacement isn't expanded again, since a macro isn't
// replaced within its own expansion. The outer :: makes the lookup work from inside any namespace.
#define FLAC__metadata_chain_merge_padding (::filecodecs::api().FLAC__metadata_chain_merge_padding)
// FLAC__metadata_chain_new() turns into (::filecodecs::api().FLAC__metadata_chain_new)(). Whatever
// is created this way should also be deleted through the redirected name, so that the same loaded
// library allocates and frees it.
#define FLAC__metadata_chain_new (::filecodecs::api().FLAC__metadata_chain_new)
#define FLAC__metadata_chain_read (::filecodecs::api().FLAC__metadata_chain_read)
#define FLAC__metadata_chain_status (::filecodecs::api().FLAC__metadata_chain_status)
#define FLAC__metadata_chain_write (::filecodecs::api().FLAC__metadata_chain_write)
#define FLAC__metadata_iterator_delete (::filecodecs::api().FLAC__metadata_iterator_delete)
#define FLAC__metadata_iterator_get_block_type (::filecodecs::api().FLAC__metadata_iterator_get_block_type)
#define FLAC__metadata_iterator_init (::filecodecs::api().FLAC__metadata_iterator_init)
#define FLAC__metadata_iterator_new (::filecodecs::api().FLAC__metadata_iterator_new)
#define FLAC__metadata_iterator_next (::filecodecs::api().FLAC__metadata_iterator_next)
// A block that is set successfully belongs to the chain from then on, so the caller must not
// delete it as well.
#define FLAC__metadata_iterator_set_block (::filecodecs::api().FLAC__metadata_iterator_set_block)
// Blocks handed to a decoder's metadata callback last only for that call; keeping one takes a
// clone, which the caller then deletes.
#define FLAC__metadata_object_clone (::filecodecs::api().FLAC__metadata_object_clone)
#define FLAC__metadata_object_delete (::filecodecs::api().FLAC__metadata_object_delete)
#define FLAC__metadata_object_new (::filecodecs::api().FLAC__metadata_object_new)
// The copy argument decides who owns the bytes: without a copy the object takes over the caller's
// buffer and later frees it, so the buffer must come from malloc.
#define FLAC__metadata_object_picture_set_data (::filecodecs::api().FLAC__metadata_object_picture_set_data)
#define FLAC__metadata_object_picture_set_mime_type (::filecodecs::api().FLAC__metadata_object_picture_set_mime_type)
#define FLAC__metadata_object_vorbiscomment_append_comment (::filecodecs::api().FLAC__metadata_object_vorbiscomment_append_comment)
#define FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair (::filecodecs::api().FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair)
#define FLAC__stream_decoder_delete (::filecodecs::api().FLAC__stream_decoder_delete)
#define FLAC__stream_decoder_finish (::filecodecs::api().FLAC__stream_decoder_finish)
#define FLAC__stream_decoder_flush (::filecodecs::api().FLAC__stream_decoder_flush)
#define FLAC__stream_decoder_get_decode_position (::filecodecs::api().FLAC__stream_decoder_get_decode_position)
#define FLAC__stream_decoder_get_state (::filecodecs::api().FLAC__stream_decoder_get_state)
// The only decoder start in the list is the one that works through callbacks, so the caller
// supplies reading and seeking instead of a file name. The metadata_respond settings count only
// when made before it.
#define FLAC__stream_decoder_init_stream (::filecodecs::api().FLAC__stream_decoder_init_stream)
#define FLAC__stream_decoder_new (::filecodecs::api().FLAC__stream_decoder_new)
#define FLAC__stream_decoder_process_single (::filecodecs::api().FLAC__stream_decoder_process_single)
#define FLAC__stream_decoder_process_until_end_of_metadata (::filecodecs::api().FLAC__stream_decoder_process_until_end_of_metadata)
// A failed seek can leave the decoder in its seek error state; it must then be flushed or reset
// before it decodes again.
#define FLAC__stream_decoder_seek_absolute (::filecodecs::api().FLAC__stream_decoder_seek_absolute)
#define FLAC__stream_decoder_set_metadata_respond (::filecodecs::api().FLAC__stream_decoder_set_metadata_respond)
#define FLAC__stream_decoder_set_metadata_respond_all (::filecodecs::api().FLAC__stream_decoder_set_metadata_respond_all)
#define FLAC__stream_encoder_delete (::filecodecs::api().FLAC__stream_encoder_delete)
#define FLAC__stream_encoder_finish (::filecodecs::api().FLAC__stream_encoder_finish)
#define FLAC__stream_encoder_get_state (::filecodecs::api().FLAC__stream_encoder_get_state)
// As with the decoder, only the callback form is listed. The encoder's settings must be made
// before this call, since an initialised encoder turns them down.
#define FLAC__stream_encoder_init_stream (::filecodecs::api().FLAC__stream_encoder_init_stream)
#define FLAC__stream_encoder_new (::filecodecs::api().FLAC__stream_encoder_new)
#define FLAC__stream_encoder_process (::filecodecs::api().FLAC__stream_encoder_process)
#define FLAC__stream_encoder_set_bits_per_sample (::filecodecs::api().FLAC__stream_encoder_set_bits_per_sample)
#define FLAC__stream_encoder_set_channels (::filecodecs::api().FLAC__stream_encoder_set_channels)
// A compression level sets several of the finer options at once, so it has to come before the
// individual search and stereo settings or it overwrites them.
#define FLAC__stream_encoder_set_compression_level (::filecodecs::api().FLAC__stream_encoder_set_compression_level)
#define FLAC__stream_encoder_set_do_exhaustive_model_search (::filecodecs::api().FLAC__stream_encoder_set_do_exhaustive_model_search)
#define FLAC__stream_encoder_set_do_mid_side_stereo (::filecodecs::api().FLAC__stream_encoder_set_do_mid_side_stereo)
#define FLAC__stream_encoder_set_do_qlp_coeff_prec_search (::filecodecs::api().FLAC__stream_encoder_set_do_qlp_coeff_prec_search)
#define FLAC__stream_encoder_set_loose_mid_side_stereo (::filecodecs::api().FLAC__stream_encoder_set_loose_mid_side_stereo)
#define FLAC__stream_encoder_set_max_residual_partition_order (::filecodecs::api().FLAC__stream_encoder_set_max_residual_partition_order)
// The encoder keeps the caller's pointers and makes no copies, so the blocks must live until the
// encoder has finished.
#define FLAC__stream_encoder_set_metadata (::filecodecs::api().FLAC__stream_encoder_set_metadata)
#define FLAC__stream_encoder_set_sample_rate (::filecodecs::api().FLAC__stream_encoder_set_sample_rate)
// The tag functions work on a LAME encoder, not on a separate tag object. This one clears the tag,
// so it comes before the setters.
#define id3tag_init (::filecodecs::api().id3tag_init)
#define id3tag_set_album (::filecodecs::api().id3tag_set_album)
#define id3tag_set_albumart (::filecodecs::api().id3tag_set_albumart)
#define id3tag_set_artist (::filecodecs::api().id3tag_set_artist)
#define id3tag_set_comment (::filecodecs::api().id3tag_set_comment)
#define id3tag_set_comment_utf16 (::filecodecs::api().id3tag_set_comment_utf16)
#define id3tag_set_genre (::filecodecs::api().id3tag_set_genre)
#define id3tag_set_textinfo_utf16 (::filecodecs::api().id3tag_set_textinfo_utf16)
#define id3tag_set_title (::filecodecs::api().id3tag_set_title)
#define id3tag_set_track (::filecodecs::api().id3tag_set_track)
#define id3tag_set_year (::filecodecs::api().id3tag_set_year)
#define id3tag_v2_only (::filecodecs::api().id3tag_v2_only)
#define lame_close (::filecodecs::api().lame_close)
#define lame_encode_buffer_ieee_float (::filecodecs::api().lame_encode_buffer_ieee_float)
// Returns the frames LAME still holds back; without it the end of the sound is missing from the
// file.
#define lame_encode_flush (::filecodecs::api().lame_encode_flush)
// Goes together with lame_set_write_id3tag_automatic: with the automatic tag off, the caller
// fetches the bytes here and places them itself.
#define lame_get_id3v2_tag (::filecodecs::api().lame_get_id3v2_tag)
#define lame_init (::filecodecs::api().lame_init)
// Settles the encoder's settings, so the lame_set calls belong before it and the encoding after
// it.
#define lame_init_params (::filecodecs::api().lame_init_params)
// Takes a C FILE pointer, unlike the encoding calls, which fill a buffer of the caller's.
#define lame_mp3_tags_fid (::filecodecs::api().lame_mp3_tags_fid)
#define lame_set_VBR (::filecodecs::api().lame_set_VBR)
#define lame_set_VBR_hard_min (::filecodecs::api().lame_set_VBR_hard_min)
#define lame_set_VBR_mean_bitrate_kbps (::filecodecs::api().lame_set_VBR_mean_bitrate_kbps)
#define lame_set_VBR_min_bitrate_kbps (::filecodecs::api().lame_set_VBR_min_bitrate_kbps)
#define lame_set_VBR_q (::filecodecs::api().lame_set_VBR_q)
#define lame_set_brate (::filecodecs::api().lame_set_brate)
#define lame_set_in_samplerate (::filecodecs::api().lame_set_in_samplerate)
#define lame_set_mode (::filecodecs::api().lame_set_mode)
#define lame_set_num_channels (::filecodecs::api().lame_set_num_channels)
#define lame_set_quality (::filecodecs::api().lame_set_quality)
#define lame_set_write_id3tag_automatic (::filecodecs::api().lame_set_write_id3tag_automatic)
#define ogg_page_eos (::filecodecs::api().ogg_page_eos)
#define ogg_stream_clear (::filecodecs::api().ogg_stream_clear)
// Forces out a page even when it isn't full, where ogg_stream_pageout waits for enough data.
// Vorbis needs this after its header packets, so that the audio starts on a page of its own.
#define ogg_stream_flush (::filecodecs::api().ogg_stream_flush)
#define ogg_stream_init (::filecodecs::api().ogg_stream_init)
#define ogg_stream_packetin (::filecodecs::api().ogg_stream_packetin)
#define ogg_stream_pageout (::filecodecs::api().ogg_stream_pageout)
#define ov_clear (::filecodecs::api().ov_clear)
#define ov_comment (::filecodecs::api().ov_comment)
#define ov_info (::filecodecs::api().ov_info)
// Reading goes through the caller's callbacks here too. After a successful open, ov_clear releases
// the decoder's state.
#define ov_open_callbacks (::filecodecs::api().ov_open_callbacks)
#define ov_pcm_seek (::filecodecs::api().ov_pcm_seek)
#define ov_pcm_total (::filecodecs::api().ov_pcm_total)
#define ov_raw_total (::filecodecs::api().ov_raw_total)
// Hands out pointers to buffers that the library owns, so samples must be used or copied before
// the next read.
#define ov_read_float (::filecodecs::api().ov_read_float)
#define ov_streams (::filecodecs::api().ov_streams)
#define vorbis_analysis (::filecodecs::api().vorbis_analysis)
#define vorbis_analysis_blockout (::filecodecs::api().vorbis_analysis_blockout)
// Lends the caller space to write samples into; vorbis_analysis_wrote then says how many were
// filled in, and a count of 0 marks the end of the sound.
#define vorbis_analysis_buffer (::filecodecs::api().vorbis_analysis_buffer)
#define vorbis_analysis_headerout (::filecodecs::api().vorbis_analysis_headerout)
#define vorbis_analysis_init (::filecodecs::api().vorbis_analysis_init)
#define vorbis_analysis_wrote (::filecodecs::api().vorbis_analysis_wrote)
#define vorbis_bitrate_addblock (::filecodecs::api().vorbis_bitrate_addblock)
#define vorbis_bitrate_flushpacket (::filecodecs::api().vorbis_bitrate_flushpacket)
#define vorbis_block_clear (::filecodecs::api().vorbis_block_clear)
#define vorbis_block_init (::filecodecs::api().vorbis_block_init)
#define vorbis_comment_add_tag (::filecodecs::api().vorbis_comment_add_tag)
#define vorbis_comment_clear (::filecodecs::api().vorbis_comment_clear)
#define vorbis_comment_init (::filecodecs::api().vorbis_comment_init)
#define vorbis_dsp_clear (::filecodecs::api().vorbis_dsp_clear)
#define vorbis_encode_ctl (::filecodecs::api().vorbis_encode_ctl)
// Sets up quality-based encoding in one step. The managed route takes separate calls:
// vorbis_encode_setup_managed, any vorbis_encode_ctl adjustments, then vorbis_encode_setup_init to
// finish.
#define vorbis_encode_init_vbr (::filecodecs::api().vorbis_encode_init_vbr)
#define vorbis_encode_setup_init (::filecodecs::api().vorbis_encode_setup_init)
#define vorbis_encode_setup_managed (::filecodecs::api().vorbis_encode_setup_managed)
#define vorbis_info_blocksize (::filecodecs::api().vorbis_info_blocksize)
// Comes last when tearing down, after the block and the dsp state, because these still refer to
// the info structure.
#define vorbis_info_clear (::filecodecs::api().vorbis_info_clear)
#define vorbis_info_init (::filecodecs::api().vorbis_info_init)
#endif
