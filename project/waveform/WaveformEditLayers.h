#pragma once
// An edit on the waveform: a box over its channel's lane from its start to
// its end, with a top bar between the fades (the fade handles), a bottom bar
// across the box (the trim handles, the name and the popover button) and the
// two fade curves. The bars take the edit's clicks, moves, hold-to-drag and
// context menu; the handles trim and fade (WaveformEditMouse.cpp). The box
// never reaches more than 21 points past either side of the visible area,
// however long the edit.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/LayerMouseResponder.h"
#include "platform/ui/Popover.h"
#include "project/core/QBLRanges.h"
#include "project/waveform/WaveformBarLayers.h"
#include "project/waveform/WaveformMouseOver.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPainterPath>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class Arrangement;
class QAction;
class QMenu;
class QObject;
class WaveformEditBar;
class WaveformEditBottomBar;
class WaveformEditFade;
class WaveformEditHandle;
class WaveformEditPopoverButton;
class WaveformEditText;
class WaveformEditTopBar;

class WaveformEdit : public WaveformModelLayer {
public:
    // Points kept between the fade-in's end and the fade-out's start.
    static constexpr double FadeGap = 42;

    WaveformEdit();
    ~WaveformEdit() override;

    void setBar(WaveformBar* bar) override;
    void setWorkspace(const std::shared_ptr<Workspace>& workspace) override;
    void setLayer(const std::shared_ptr<Layer>& layer) override;
    // The strips' colours follow the bar's palette.
    void updateColors();
    const std::shared_ptr<Edit>& edit() const { return m_edit; }
    virtual void setEdit(const std::shared_ptr<Edit>& edit);

    void layoutSublayers() override;
    // The latest fade-in end and the earliest fade-out start that keep
    // FadeGap points from the other fade at the present zoom.
    double maximumStartFadeEndLocation() const;
    double minimumEndFadeStartLocation() const;
    // The same for an edit without a box (out of view).
    static double maximumStartFadeEndLocation(const Edit& edit, const Workspace* workspace);
    static double minimumEndFadeStartLocation(const Edit& edit, const Workspace* workspace);
    // Dragged, its popover or its menu open: the box stays out of view.
    bool isInUse() const;
    // The box itself takes no clicks, only its bars and handles.
    GraphicsLayer* hitTest(QPointF point) override;
    void setContentsScale(double scale) override;
    // Covered only among the background boxes.
    void didMoveToSuperlayer() override;
    // The view's span moved or changed length: laid out again. Told by the
    // bar, which holds the boxes, through one connection for thousands.
    void viewMoved();
    // Its layer's channels changed: its lane is found again. Told by the
    // bar, which hears of each layer's channels once for all its boxes.
    void lanesChanged();

    const std::shared_ptr<WaveformEditTopBar>& topBar() const { return m_topBar; }
    const std::shared_ptr<WaveformEditBottomBar>& bottomBar() const { return m_bottomBar; }
    const std::shared_ptr<WaveformEditFade>& startFade() const { return m_startFade; }
    const std::shared_ptr<WaveformEditFade>& endFade() const { return m_endFade; }
    // Boxes of one selection state stack in the order the bar made them.
    std::uint64_t stackingOrder() const { return m_stackingOrder; }
    void setStackingOrder(std::uint64_t order) { m_stackingOrder = order; }

    // All that the box's place and pixels follow from besides what every
    // box shares (the bar, its view and workspace): boxes of one look lie
    // one on another and draw alike.
    struct Look {
        double start = 0, end = 0, startFadeLength = 0, endFadeLength = 0;
        QString startFadeType, endFadeType, name;
        qint64 colorIndex = 0;
        bool selected = false, locked = false, current = false;
        qsizetype lane = 0, lanes = 0;
        bool operator==(const Look&) const = default;
    };
    // None while the box may show more than its model (in use, under the
    // pointer, its button showing) or has no edit. The model's part is kept
    // while the box is not to be laid out: every change to it asks for a
    // layout, and thousands of boxes are asked at every change of the list.
    const Look* look() const;
    // Under enough boxes of its look to add no pixel (see
    // WaveformBackgroundRangesLayer): hidden, and not laid out.
    bool isCovered() const { return m_covered; }
    void setCovered(bool covered);

private:
    // A change to what the box shows: laid out again, which also has the
    // background boxes' covering looked at again.
    void lookChanged()
    {
        m_look.reset();
        setNeedsLayout();
    }
    // The edit's lane and its layer's count of them (-1 and 0 outside an
    // arrangement), kept until lanesChanged: layouts and looks of
    // thousands of boxes at each resize would otherwise search the
    // channels each time.
    struct Lane {
        qsizetype lane = -1, lanes = 0;
    };
    Lane lane() const;
    mutable std::optional<Lane> m_lane;
    // The model's look as last worked out, and whether that was while the
    // box was to be laid out (its own layout then keeps it).
    mutable std::optional<Look> m_look;
    mutable bool m_lookFresh = false;

    std::shared_ptr<Edit> m_edit;
    bool m_covered = false;
    std::uint64_t m_stackingOrder = 0;
    std::shared_ptr<WaveformEditTopBar> m_topBar;
    std::shared_ptr<WaveformEditBottomBar> m_bottomBar;
    std::shared_ptr<WaveformEditFade> m_startFade;
    std::shared_ptr<WaveformEditFade> m_endFade;
    // One scope each: the bar, the workspace, the layer, the edit; the
    // parts observe nothing themselves (thousands of boxes).
    ObservationSet m_observations;
};

// The other layers' boxes (and automation ranges) under the current layer.
// Background edits often lie one on another by the thousand (one per layer,
// alike): of a run of boxes of one look, only the topmost
// GraphicsLayer::compositedRepeats() are shown, as blends past the 255th of
// a run change no pixel of an 8-bit image; those under them are covered,
// and cost no layout, drawing or compositing until the run changes.
class WaveformBackgroundRangesLayer : public GraphicsLayer {
public:
    WaveformBackgroundRangesLayer() { setLayoutReadsSublayers(true); }
    void layoutSublayers() override;
    // Tests turn covering off to compare.
    static void setCoversBoxes(bool covers) { s_coversBoxes = covers; }

private:
    static inline bool s_coversBoxes = true;
};

// ---- the fade curves

class WaveformEditFade : public GraphicsLayer {
public:
    WaveformEditFade();
    const std::shared_ptr<Layer>& layer() const { return m_layer; }
    void setLayer(const std::shared_ptr<Layer>& layer);
    const std::shared_ptr<Edit>& edit() const { return m_edit; }
    virtual void setEdit(const std::shared_ptr<Edit>& edit);
    // The box observes the layer and the edit once for all its parts and
    // tells them: the layer became current or not.
    void layerCurrentChanged() { updateOpacity(); }
    // The whole fade in own x coordinates: where it begins (negative when
    // left of the overlay) and its width in points plus one.
    _NSDoubleRange realRange() const { return m_realRange; }
    void setRealRange(_NSDoubleRange range);
    GraphicsLayer* hitTest(QPointF) override { return nullptr; }
    // The curve for the present bounds, range and type (y-up).
    virtual QPainterPath fadePath() const = 0;
    void drawInContext(Painter& painter) override;
    // Fades of one curve and size look alike (most are only an edge).
    QString drawingKey() const override;
    // How often the overlay has drawn (for tests of what redraws).
    int displayCount() const { return m_displayCount; }

protected:
    // The fade's type and whether its length is 0.
    virtual std::pair<QString, bool> curve() const = 0;

private:
    void updateOpacity();
    std::shared_ptr<Layer> m_layer;
    std::shared_ptr<Edit> m_edit;
    _NSDoubleRange m_realRange{0, 0};
    int m_displayCount = 0;
};

class WaveformEditStartFade : public WaveformEditFade {
public:
    void setEdit(const std::shared_ptr<Edit>& edit) override;
    QPainterPath fadePath() const override;

protected:
    std::pair<QString, bool> curve() const override;
};

class WaveformEditEndFade : public WaveformEditFade {
public:
    void setEdit(const std::shared_ptr<Edit>& edit) override;
    QPainterPath fadePath() const override;

protected:
    std::pair<QString, bool> curve() const override;
};

// The curve of a fade type across `width` x `height` points for a fade that
// begins at `r` and is `l` points wide plus one; `fadeOut` mirrors it. A
// type without a table draws nothing; `zeroLength` adds the fade's edge.
QPainterPath waveformFadePath(const QString& type, bool fadeOut, bool zeroLength, double width, double height, double r,
                              double l);

// ---- the bars

class WaveformEditBar : public GraphicsLayer, public LayerMouseResponder {
public:
    WaveformEditBar();
    ~WaveformEditBar() override;

    WaveformEdit* waveformEdit() const { return m_waveformEdit; }
    void setWaveformEdit(WaveformEdit* box) { m_waveformEdit = box; }
    const std::shared_ptr<Layer>& layer() const { return m_layer; }
    virtual void setLayer(const std::shared_ptr<Layer>& layer);
    const std::shared_ptr<Edit>& edit() const { return m_edit; }
    virtual void setEdit(const std::shared_ptr<Edit>& edit);
    // The handles show only on the current layer's boxes, so they are made
    // the first time they show: none until then.
    const std::shared_ptr<WaveformEditHandle>& startHandle() const { return m_startHandle; }
    const std::shared_ptr<WaveformEditHandle>& endHandle() const { return m_endHandle; }
    QColor fillColor() const { return m_fillColor; }
    void updateFillColor();
    // From the box: the layer became current or not; the edit's selection
    // or lock changed.
    void layerCurrentChanged();
    void editSelectionChanged() { setNeedsDisplay(); }
    void editLockChanged();
    // The bar's own path (y-up), rounded on its outer side.
    QPainterPath barPath() const { return barPath(bounds().width()); }
    // The same for a bar `width` points wide.
    virtual QPainterPath barPath(double width) const = 0;
    // Tests draw every column to compare.
    static void setDrawsMiddleOnce(bool once) { s_drawsMiddleOnce = once; }

    std::optional<QCursor> cursorWithModifiers(Qt::KeyboardModifiers modifiers) const override;
    // Only in the "normal" tool.
    GraphicsLayer* hitTest(QPointF point) override;
    void layoutSublayers() override;
    void drawInContext(Painter& painter) override;
    void setContentsScale(double scale) override;
    // Strips of one kind, colour, selection and size look alike.
    QString drawingKey() const override;

    // ---- the mouse and the menu (WaveformEditMouse.cpp)
    // A press: a click selects, a drag moves the action edits, holding
    // still for HoldDelay drags them out of the bar.
    static constexpr double HoldDelay = 0.5;
    void mouseDown(const MouseEvent& event) override;
    QMenu* menuForEvent(const MouseEvent& event) override;
    // The one menu of the class: every item carries its action name, the
    // colour items their index as data, the fade items their type's name.
    static QMenu* menu();
    bool showsMenu() const;
    bool validateMenuItem(QAction& item);
    void performMenuAction(const QString& action, const QAction* item);

protected:
    // Makes this bar's two handles and places them in the bar.
    virtual void makeHandles() = 0;
    void setHandles(std::shared_ptr<WaveformEditHandle> start, std::shared_ptr<WaveformEditHandle> end);
    WaveformBar* waveformBar() const;

private:
    void updateOpacity();
    void click(const MouseEvent& press);
    void move(const MouseEvent& press, const QList<std::shared_ptr<Edit>>& actionEdits);

    // The bar's pixels for `width` points, drawn into `painter`.
    void drawBar(Painter& painter, double width);

    static inline bool s_drawsMiddleOnce = true;
    WaveformEdit* m_waveformEdit = nullptr;
    std::shared_ptr<Layer> m_layer;
    std::shared_ptr<Edit> m_edit;
    std::shared_ptr<WaveformEditHandle> m_startHandle;
    std::shared_ptr<WaveformEditHandle> m_endHandle;
    QColor m_fillColor;
    // The menu's target while this bar's menu shows (made on first use).
    std::unique_ptr<QObject> m_menuTarget;
};

class WaveformEditTopBar : public WaveformEditBar {
public:
    void layoutSublayers() override;
    using WaveformEditBar::barPath;
    QPainterPath barPath(double width) const override;

protected:
    void makeHandles() override;
};

class WaveformEditBottomBar : public WaveformEditBar, public WaveformMouseOver {
public:
    WaveformEditBottomBar();
    ~WaveformEditBottomBar() override;

    const std::shared_ptr<Workspace>& workspace() const { return m_workspace; }
    void setWorkspace(const std::shared_ptr<Workspace>& workspace);
    void setLayer(const std::shared_ptr<Layer>& layer) override;
    void setEdit(const std::shared_ptr<Edit>& edit) override;
    void setContentsScale(double scale) override;
    void layoutSublayers() override;
    using WaveformEditBar::barPath;
    QPainterPath barPath(double width) const override;

    bool isMouseOver() const { return m_mouseOver; }
    // Tells the popover button only on a change.
    void setMouseOver(bool over) override;
    GraphicsLayer* mouseOverOwner() override { return this; }

    const std::shared_ptr<WaveformEditText>& text() const { return m_text; }
    const std::shared_ptr<WaveformEditPopoverButton>& popoverButton() const { return m_popoverButton; }

protected:
    void makeHandles() override;

private:
    std::shared_ptr<Workspace> m_workspace;
    std::shared_ptr<WaveformEditText> m_text;
    std::shared_ptr<WaveformEditPopoverButton> m_popoverButton;
    bool m_mouseOver = false;
};

// ---- handles

// The grip and the lock: a click on them is the handle's.
class WaveformEditHandleImage : public GraphicsLayer {
public:
    GraphicsLayer* hitTest(QPointF) override { return nullptr; }
};
class WaveformEditHandleLock : public GraphicsLayer {
public:
    GraphicsLayer* hitTest(QPointF) override { return nullptr; }
};

class WaveformEditHandle : public GraphicsLayer, public LayerMouseResponder {
public:
    enum class Corner { TopLeft, TopRight, BottomLeft, BottomRight };

    explicit WaveformEditHandle(Corner corner);
    ~WaveformEditHandle() override;

    Corner corner() const { return m_corner; }
    WaveformEditBar* bar() const { return m_bar; }
    void setBar(WaveformEditBar* bar) { m_bar = bar; }
    const std::shared_ptr<Edit>& edit() const { return m_edit; }
    void setEdit(const std::shared_ptr<Edit>& edit);
    // The grip shows while unlocked, a bottom handle's lock while locked.
    void update();
    const std::shared_ptr<GraphicsLayer>& imageLayer() const { return m_imageLayer; }
    const std::shared_ptr<GraphicsLayer>& lockLayer() const { return m_lockLayer; }

    std::optional<QCursor> cursorWithModifiers(Qt::KeyboardModifiers modifiers) const override;
    void setContentsScale(double scale) override;
    // One trim or fade drag of the action edits (and, with Command, their
    // neighbours on the handle's side) in the bar's drag loop.
    void mouseDown(const MouseEvent& event) override;

private:
    Corner m_corner;
    WaveformEditBar* m_bar = nullptr;
    std::shared_ptr<Edit> m_edit;
    std::shared_ptr<GraphicsLayer> m_imageLayer;
    std::shared_ptr<GraphicsLayer> m_lockLayer;
};

class WaveformEditTopLeftHandle : public WaveformEditHandle {
public:
    WaveformEditTopLeftHandle() : WaveformEditHandle(Corner::TopLeft) {}
};
class WaveformEditTopRightHandle : public WaveformEditHandle {
public:
    WaveformEditTopRightHandle() : WaveformEditHandle(Corner::TopRight) {}
};
// The bottom handles: their mouse-over lights the bottom bar.
class WaveformEditBottomHandle : public WaveformEditHandle, public WaveformMouseOver {
public:
    using WaveformEditHandle::WaveformEditHandle;
    GraphicsLayer* mouseOverOwner() override { return bar(); }
    void setMouseOver(bool) override {}
};
class WaveformEditBottomLeftHandle : public WaveformEditBottomHandle {
public:
    WaveformEditBottomLeftHandle() : WaveformEditBottomHandle(Corner::BottomLeft) {}
};
class WaveformEditBottomRightHandle : public WaveformEditBottomHandle {
public:
    WaveformEditBottomRightHandle() : WaveformEditBottomHandle(Corner::BottomRight) {}
};

// ---- name and popover button

class WaveformEditText : public GraphicsLayer {
public:
    WaveformEditText();
    const std::shared_ptr<Edit>& edit() const { return m_edit; }
    void setEdit(const std::shared_ptr<Edit>& edit);
    // From the box: the edit's name changed.
    void nameChanged();
    QString string() const { return m_string; }
    GraphicsLayer* hitTest(QPointF) override { return nullptr; }
    void drawInContext(Painter& painter) override;
    QString drawingKey() const override;
    // The name's width, not the strip's: a box as wide as the view blends
    // and keeps only the few points its name covers.
    QRectF drawingBounds() const override;

    // The points of the name's line above and below its baseline.
    static constexpr double Ascent = 11;
    static constexpr double Descent = 4;
    // The application's font, made smaller where its ascent or descent
    // would leave the line (a large system font).
    static QFont textFont();

private:
    std::shared_ptr<Edit> m_edit;
    QString m_string;
    // The right edge of the name's ink in the font it was measured in.
    mutable QFont m_measuredIn;
    mutable double m_inkRight = -1;
};

class WaveformEditPopoverButton : public GraphicsLayer,
                                  public LayerMouseResponder,
                                  public WaveformMouseOver,
                                  public PopoverDelegate {
public:
    WaveformEditPopoverButton();
    ~WaveformEditPopoverButton() override;

    WaveformEditBottomBar* bar() const { return m_bar; }
    void setBar(WaveformEditBottomBar* bar);
    const std::shared_ptr<Workspace>& workspace() const { return m_workspace; }
    void setWorkspace(const std::shared_ptr<Workspace>& workspace);
    const std::shared_ptr<Layer>& layer() const { return m_layer; }
    void setLayer(const std::shared_ptr<Layer>& layer);
    const std::shared_ptr<Edit>& edit() const { return m_edit; }
    void setEdit(const std::shared_ptr<Edit>& edit);
    // From the box: the layer became current or not.
    void layerCurrentChanged();
    // The bottom bar's mouse-over changed.
    void mouseOverChanged();
    bool showsPopover() const;

    std::optional<QCursor> cursorWithModifiers(Qt::KeyboardModifiers modifiers) const override;
    void layoutSublayers() override;
    void mouseDown(const MouseEvent& event) override;
    void popoverWillClose(Popover& popover) override;
    void drawInContext(Painter& painter) override;
    QString drawingKey() const override { return QStringLiteral("WaveformEditPopoverButton"); }
    GraphicsLayer* mouseOverOwner() override;
    void setMouseOver(bool) override {}

private:
    Popover* popover() const;
    void closePopover();

    WaveformEditBottomBar* m_bar = nullptr;
    std::shared_ptr<Workspace> m_workspace;
    std::shared_ptr<Layer> m_layer;
    std::shared_ptr<Edit> m_edit;
};

// ---- what the bars' menu and the drag-out build

namespace WaveformEditArrangement {
// A new arrangement with one channel per channel of `layer` (names,
// abbreviations and outputs), each edit's copy at the index of its own
// channel, in the reverse of the given order within a channel; edits of
// channels the layer lacks are skipped.
std::shared_ptr<Arrangement> arrangementForEdits(const Layer& layer, const QList<std::shared_ptr<Edit>>& edits);
}  // namespace WaveformEditArrangement
