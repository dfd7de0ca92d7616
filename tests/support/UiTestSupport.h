#pragma once
// Helpers of the interface tests: a clock moved by hand, reference-image
// comparison and a text dump of a layer tree.

#include "platform/ui/UiClock.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

class GraphicsLayer;

// Installed as the shared UiClock for its lifetime; starts at 0.
class FakeClock final : public UiClock {
public:
    FakeClock();
    ~FakeClock() override;
    double now() const override { return m_now; }
    // Moves time forward, firing every timer due on the way at its own time.
    void advance(double seconds);

private:
    double m_now = 0;
};

// Compares with tests/data/ui/<name>.png: every pixel's channels within
// `tolerance` (the font is pinned and renders here match the references
// exactly, so a few levels leave room for rounding and nothing else). On failure the actual image and a difference image are
// written into the build folder. SONAVEL_UPDATE_REFERENCES=1 rewrites the
// reference instead.
::testing::AssertionResult compareWithReference(const QImage& image, const QString& name, int tolerance = 4);

// One line per layer, indented by depth: class, frame, and what is set.
QString dumpLayerTree(const GraphicsLayer& layer);

// Lets queued calls (commits) run.
void processEvents();
