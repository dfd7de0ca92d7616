#pragma once
// The metadata and label chunks of WAVE files (bext, cart, LIST INFO, inst,
// smpl, acid, strc, cue with LIST adtl, regn, axml) and the format chunk,
// read from and written to chunk objects. Wave64 shares the broadcast,
// sampler, ACID and slice layouts and the INFO table.

#include <QList>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <utility>

class QBLAudioFileChunk;
class QBLAudioFileContent;

namespace QBLWAVEChunkCodecs {

// Chunks larger than this are not loaded for their metadata.
constexpr uint64_t maximumMetadataChunkLength = 16u << 20;

// Loads a metadata chunk's bytes, so its fields do not each seek the file;
// false for no chunk or one too large to read metadata from.
bool loadForMetadata(QBLAudioFileChunk* chunk);

// Whether the format chunk's fields can describe the content's samples:
// µ-law, floats, or integer PCM of 8 to 32 bits in whole bytes; 1 to 32767
// channels; a rate from 1 to the largest 32-bit one.
bool isWritableFormat(const QBLAudioFileContent& content);

// The INFO ids and their keys, in writing order.
const QList<std::pair<uint32_t, QString>>& infoTable();
const QStringList& instrumentKeys();
const QStringList& acidKeys();

// Text of a field: cut at its first zero byte, UTF-8 when it is valid UTF-8,
// else Latin-1; null when empty.
QString fieldText(const QByteArray& bytes);
// A value's text for INFO entries: strings as they are, numbers in decimal,
// dates as "yyyy-MM-dd HH:mm:ss +0000".
QString infoText(const QVariant& value);

// The format chunk. Returns 0 when read, else the error code: 2 for a tag
// that is not integer PCM, IEEE float or µ-law, 5 for a chunk that gives
// no frame size or rate.
int readFormat(const QBLAudioFileChunk& chunk, QBLAudioFileContent& content);
// `extended`: the forms readers expect of a RIFF file: a non-PCM format
// gives its extension size, and integer PCM of more than two channels or
// more than 16 bits uses the extensible format with a channel mask. Without
// it, the plain 16-byte chunk.
void appendFormat(const QBLAudioFileContent& content, QBLAudioFileChunk& chunk, bool extended = false);
// The RIFF file needs a fact chunk (frame count) after the format chunk:
// every format but plain integer PCM.
bool needsFactChunk(const QBLAudioFileContent& content);

// Reading (each sets metadata keys or appends labels; nothing fails).
void readBroadcast(const QBLAudioFileChunk& chunk, QBLAudioFileContent& content, bool datesAsText);
void readCart(const QBLAudioFileChunk& chunk, QBLAudioFileContent& content);
void readInfo(const QBLAudioFileChunk& chunk, QBLAudioFileContent& content);
void readInstrument(const QBLAudioFileChunk& chunk, QBLAudioFileContent& content);
void readSampler(const QBLAudioFileChunk& chunk, QBLAudioFileContent& content);
void readAcid(const QBLAudioFileChunk& chunk, QBLAudioFileContent& content, bool readRootNote);
void readSlices(const QBLAudioFileChunk& chunk, QBLAudioFileContent& content);
void readCues(const QBLAudioFileChunk& cue, const QBLAudioFileChunk* adtl, QBLAudioFileContent& content);
void readRegions(const QBLAudioFileChunk& chunk, QBLAudioFileContent& content);
void readAXML(const QBLAudioFileChunk& chunk, QBLAudioFileContent& content);

// Writing (each appends the chunk's data; the caller appends the chunk).
bool hasBroadcastMetadata(const QBLAudioFileContent& content);
void appendBroadcast(const QBLAudioFileContent& content, QBLAudioFileChunk& chunk);
// Once the broadcast chunk is written its keys are done, unless an iXML
// chunk will carry them too.
void removeBroadcastKeysUnlessInIXML(QBLAudioFileContent& content);
// One INFO entry; false when the key has no value.
bool appendInfoEntry(const QBLAudioFileContent& content, uint32_t type, const QString& key, QBLAudioFileChunk& chunk);
void appendInstrument(const QBLAudioFileContent& content, QBLAudioFileChunk& chunk);
// Loop records for the labels `isLoop` picks; returns the number written.
int appendSampler(const QBLAudioFileContent& content, bool wave64, QBLAudioFileChunk& chunk);
// 'cue ' records and the adtl list (starting with 'adtl') for markers and
// regions, ids from `firstID`.
void appendCues(const QBLAudioFileContent& content, uint32_t firstID, QBLAudioFileChunk& cue, QBLAudioFileChunk& adtl);
bool hasAcidMetadata(const QBLAudioFileContent& content);
void appendAcid(const QBLAudioFileContent& content, QBLAudioFileChunk& chunk);
bool hasSlices(const QBLAudioFileContent& content);
void appendSlices(const QBLAudioFileContent& content, bool everyRecordFlagged, QBLAudioFileChunk& chunk);
void appendAXML(const QBLAudioFileContent& content, QBLAudioFileChunk& chunk);

// Frames of a time in seconds, rounded, clamped to [0, max].
uint64_t framesForSeconds(double seconds, double rate, uint64_t max);

}  // namespace QBLWAVEChunkCodecs
