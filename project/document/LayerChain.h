#pragma once
// The graph owner's steps for one layer's fixed chain, shared by the
// playback stream and the offline jobs: add the layer's processors and
// connections to a graph, hang the hinge on the router output and the
// layer-mixer input on the hinge output, close the chain from the converter
// into the fader input, and hand the layer's state to its processors.
// Main thread, while the graph is not initialized.

#include "project/core/QBLError.h"

#include <cstdint>
#include <memory>

class Layer;
class QBLAudioInputBus;
class QBLAudioStream;
class Workspace;

namespace LayerChain {

// The channels a layer's router feeds: the workspace's numberOfChannels;
// when that is 0 (or there is no workspace), the most channels of any of
// its layers (or of `layer`), but at least 2.
uint64_t outputChannelCount(const Workspace* workspace, const Layer* layer = nullptr);

// Adds the chain to the stream and wires it (the layer's own connections
// stay as the layer made them): converter -> each effect in list order, its
// latency compensation switched on -> fader input. A processor or connection
// already in the graph stays where it is; with no mixer input the hinge
// output's downstream end is left alone. Then runs update(). False, with the error,
// when update() fails; the chain stays in the graph then.
bool assemble(QBLAudioStream& stream, Layer& layer, const std::shared_ptr<QBLAudioInputBus>& mixerInput,
              uint64_t outputChannels, QBLErrorRef* error = nullptr);

// The router output active only while the layer is enabled, the level to
// the fader, the router's channel counts and its ties from each channel's
// output channel indexes, the converter's input rate from the layer's
// (left alone while the layer has none).
bool update(Layer& layer, uint64_t outputChannels, QBLErrorRef* error = nullptr);

// The parts of update() that a running graph takes: the router output's
// switch, the fader's level, the router's ties (channel counts unchanged).
void updateEnabled(Layer& layer);
void updateLevel(Layer& layer);
void updateRouting(Layer& layer, uint64_t outputChannels);

// Undoes assemble(): the graph's links to the chain go, also those of
// effects assembled earlier that have left the layer since; the layer's and
// the effects' own wiring stays. Graph owners disassemble and assemble again
// when the layer's effects change.
void disassemble(QBLAudioStream& stream, Layer& layer);

// The effects part of disassemble() and assemble(): effects that left the
// layer leave the graph, the others and those that joined are wired
// converter -> each effect in list order -> fader input. The rest of the
// chain stays in the graph as it is, its settings (and the router's
// initialization) untouched.
void rewireEffects(QBLAudioStream& stream, Layer& layer);

// disassemble() up to the hinge: the hinge, its output connection and that
// connection's layer-mixer input stay in the graph as they are, so a mixer
// that goes on rendering may still read them (the caller switches the
// connection off first and stops the hinge). assemble() with no mixer input
// then puts the rest back.
void disassembleBehindHinge(QBLAudioStream& stream, Layer& layer);

}  // namespace LayerChain
