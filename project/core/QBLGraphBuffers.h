#pragma once
// Work buffers of the graph nodes, shaped after a connection.

#include "project/core/QBLBufferList.h"

#include <memory>

class QBLAudioConnection;

// Keeps `buffer` when it already has this shape (so that initializing twice
// allocates once), else replaces it. Fails with the buffer's error.
bool QBLEnsureWorkBuffer(std::shared_ptr<QBLAudioBufferList>& buffer, uint64_t channels, uint64_t frames,
                         QBLErrorRef* error);
