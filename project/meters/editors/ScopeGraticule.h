#pragma once
// The square scope displays' graticule and trace layers (Lissajous and
// spatial meters): centre lines, diagonals to the circle and circles of
// full, half and quarter diameter, one device pixel wide; the trace in green
// with the square -1...+1 filling the layer.

#include "platform/ui/GraphicsLayer.h"

#include <functional>

class ScopeGraticuleLayer : public GraphicsLayer {
public:
    ScopeGraticuleLayer();
    void drawInContext(Painter& painter) override;
};

class ScopeTraceLayer : public GraphicsLayer {
public:
    ScopeTraceLayer();
    // Supplies the vertices (x, y pairs) and whether they are separate
    // segments (else one line strip); called when the layer draws.
    using Source = std::function<const float*(size_t* floats, bool* segments)>;
    void setSource(Source source) { m_source = std::move(source); }
    void drawInContext(Painter& painter) override;

private:
    Source m_source;
};
