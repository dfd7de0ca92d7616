#pragma once
// Work buffers of the graph nodes, shaped after a connection.

#include "project/core/QBLBufferList.h"

#include <memory>

class QBLAudioConnection;
class QBLAudioProcessor;

// Keeps `buffer` when it already has this shape (so that initializing twice
// allocates once), else replaces it. Fails with the buffer's error.
bool QBLEnsureWorkBuffer(std::shared_ptr<QBLAudioBufferList>& buffer, uint64_t channels, uint64_t frames,
                         QBLErrorRef* error);

// A mixing node's set-up: every input connection takes the shape of the
// node's output, and `buffer` becomes the scratch each input is pulled into.
// A node on no render path (no output connection) has nothing to shape.
bool QBLPrepareMixerInputs(const QBLAudioProcessor& mixer, std::shared_ptr<QBLAudioBufferList>& buffer,
                           QBLErrorRef* error);
