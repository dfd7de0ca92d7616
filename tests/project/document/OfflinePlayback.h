#pragma once
// Test support for comparing what a document plays with an offline render:
// layers filled from sox-made (or locally made) samples, and the offline
// graph of their copies, a layer mixer and a master fader.

#include "project/document/Layer.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QVariantList>

#include <cstdint>
#include <memory>
#include <vector>

class QBLAudioArrangementAssetController;
class QTemporaryDir;

namespace OfflinePlayback {

using Channels = std::vector<std::vector<float>>;

struct LayerSpec {
    const char* type;
    bool enabled;
    QList<QStringList> channels;  // sox effect per channel ("sine 440 vol 0.5")
    QList<QVariantList> outputs;  // output channel indexes per channel
};

// One channel of 32-bit float samples made by sox from `effect`; empty when
// sox fails.
QByteArray soxSamples(const QTemporaryDir& dir, double rate, double seconds, const QStringList& effect);

// A layer of `spec`'s channels, each one edit from 0 of samples at `rate`
// registered with `controller`: made by sox in `soxDir`, or without one as
// plain sines from the effect's frequency and level (for runs that must not
// spawn a child process).
LayerPtr makePlayingLayer(const LayerSpec& spec, QBLAudioArrangementAssetController& controller,
                          const QTemporaryDir* soxDir, double rate, double seconds);

// Copies of the layers -> layer mixer -> a master fader at `masterScalar` ->
// an offline stereo head at `rate`, pulled in blocks of `block`: a few while
// stopped (as a device pulls the stream before the start), then `frames`
// from `start` on.
Channels renderOffline(const QList<LayerPtr>& layers,
                       const std::shared_ptr<QBLAudioArrangementAssetController>& controller, float masterScalar,
                       double rate, uint32_t block, int64_t start, int64_t frames);

}  // namespace OfflinePlayback
