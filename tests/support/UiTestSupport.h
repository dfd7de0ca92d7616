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

// The interface's motion switch for one scope (zeroed: every animation and
// transition ends at once). The scope's end puts the switch back as it found
// it, also when a failed assertion leaves early, so no later test comes to
// rely on a switch an earlier one left, whatever order they run in.
class ScopedDurations {
public:
    explicit ScopedDurations(bool zeroed) : m_previous(UiClock::durationsZeroed()) { UiClock::setDurationsZeroed(zeroed); }
    ~ScopedDurations() { UiClock::setDurationsZeroed(m_previous); }
    ScopedDurations(const ScopedDurations&) = delete;
    ScopedDurations& operator=(const ScopedDurations&) = delete;

private:
    bool m_previous;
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
