#pragma once
// The demo view of the interface layer: a title, a shape turned a quarter
// turn, a bar masked into stripes, a pulsing padlock and a playhead. Used by
// the reference-image test and by the manual demo program (bench/ui).

#include <memory>

class GraphicsLayer;

struct UiDemoScene {
    std::shared_ptr<GraphicsLayer> bar;       // the striped bar's container
    std::shared_ptr<GraphicsLayer> padlock;   // pulses
    std::shared_ptr<GraphicsLayer> playhead;  // a 1-point line over the bar
};

inline constexpr int kUiDemoWidth = 320;
inline constexpr int kUiDemoHeight = 160;

// Fills `root` (kUiDemoWidth x kUiDemoHeight points).
UiDemoScene buildUiDemoScene(GraphicsLayer& root);
