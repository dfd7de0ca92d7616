#pragma once
// The current workspace's selection on the waveform: the overlay that tints
// the selected span on the selected lanes (a blinking line while the
// selection is empty), with the selection's context menu and the hand
// tool's move of the whole selection; and the two handles at its edges, each
// with a head to drag, a lock dot that pulses while smart lock is armed, and
// a double click that opens the selection popover.

#include "platform/ui/LayerMouseResponder.h"
#include "platform/ui/Popover.h"
#include "platform/ui/UiClock.h"
#include "project/waveform/WaveformBarLayers.h"
#include "project/waveform/WaveformModelBinding.h"

class ShapeLayer;

class WaveformSelectionRange : public WaveformBarLayer, public WaveformModelBinding, public LayerMouseResponder {
public:
    static constexpr double BlinkPeriod = 0.56;

    WaveformSelectionRange();
    ~WaveformSelectionRange() override;

    void setBar(WaveformBar* bar) override;
    // Frame, mode and visibility from the workspace.
    virtual void update();
    // Starts blinking again while the selection is empty, stops otherwise.
    void resetInsertionPoint();
    bool isInsertionPoint() const { return m_isInsertionPoint; }
    bool insertionPointState() const { return m_insertionPointState; }
    bool isBlinking() const { return m_timer != 0; }

    // Takes presses only for a right press or with the hand tool; other
    // presses fall through to the waveform under it.
    GraphicsLayer* hitTest(QPointF point) override;
    void mouseDown(const MouseEvent& event) override;
    // The selection's edit commands, sent to the bar.
    QMenu* menuForEvent(const MouseEvent& event) override;
    // The one menu of the class.
    static QMenu* menu();
    void drawInContext(Painter& painter) override;

protected:
    void observeCurrentWorkspaceKeys(Workspace& workspace) override;
    void observeLayerKeys(Layer& layer) override;
    bool observesChannels() const override { return true; }
    void modelChanged() override;

private:
    void blink();

    UiClock::TimerId m_timer = 0;
    UiClock* m_clock = nullptr;
    bool m_isInsertionPoint = false;
    bool m_insertionPointState = false;
};

class WaveformSelectionBar : public WaveformBarLayer,
                             public WaveformModelBinding,
                             public LayerMouseResponder,
                             public PopoverDelegate {
public:
    WaveformSelectionBar();
    ~WaveformSelectionBar() override;

    void setBar(WaveformBar* bar) override;
    // The edge's time in seconds.
    virtual double location() const { return 0; }
    // Position, visibility, the lock dot and the popover's place.
    virtual void updateDisplay();
    const std::shared_ptr<GraphicsLayer>& headLayer() const { return m_headLayer; }
    const std::shared_ptr<ShapeLayer>& lockLayer() const { return m_lockLayer; }

    GraphicsLayer* hitTest(QPointF point) override;
    void mouseDown(const MouseEvent& event) override;
    virtual void drag(const MouseEvent& event) { (void)event; }
    void popoverWillClose(Popover& popover) override;
    void drawInContext(Painter& painter) override;
    void setContentsScale(double scale) override;

protected:
    void setHead(const QRectF& frame, const QString& imageName, QPointF lockPosition);
    virtual bool isLocked(const Workspace& workspace) const = 0;
    void observeCurrentWorkspaceKeys(Workspace& workspace) override;
    void modelChanged() override;
    Popover* popover() const;
    bool showsPopover() const;

private:
    void updatePulse(const Workspace& workspace);

    std::shared_ptr<GraphicsLayer> m_headLayer;
    std::shared_ptr<ShapeLayer> m_lockLayer;
    QString m_imageName;
    // The workspace whose selection the open popover edits.
    std::weak_ptr<Workspace> m_popoverWorkspace;
};

class WaveformSelectionStartBar : public WaveformSelectionBar {
public:
    WaveformSelectionStartBar();
    double location() const override;
    void drag(const MouseEvent& event) override;

protected:
    bool isLocked(const Workspace& workspace) const override;
};

class WaveformSelectionEndBar : public WaveformSelectionBar {
public:
    WaveformSelectionEndBar();
    double location() const override;
    void drag(const MouseEvent& event) override;

protected:
    bool isLocked(const Workspace& workspace) const override;
};
