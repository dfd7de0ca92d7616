/*
 * Holds the display settings, pointer tool and coordinate mapping of a waveform timeline, and
 * builds the views that show it. Settings arrive through a layout map or their setters. A restored
 * layout marks nothing in the document, while the label and snap edits further down mark it each
 * time. The current workspace supplies the shown span that turns horizontal positions into times,
 * and that decides whether the pencil may be used. The views exist only after awakeFromNib, so
 * code that needs them checks for null first.
 */
#include "project/waveform/WaveformBar.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/GraphicsLayer.h"
#include "platform/ui/MouseEvent.h"
#include "platform/ui/Popover.h"
#include "project/document/Document.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformLabel.h"
#include "project/waveform/WaveformLocationPopover.h"
#include "project/waveform/WaveformViews.h"
#include "project/window/ContentArea.h"
#include "project/window/LayoutValues.h"
#include "project/window/WindowController.h"

#include <QVBoxLayout>

#include <cmath>

namespace {

// The constant exists only so that its initializer registers the class during static
// initialization. The layout hook stores the function itself, so the default map is built on each
// call and not at registration.
const bool s_registered = [] {
    ClassRegistration<WaveformBar, Bar>([](ClassDescriptor& d) {
        d.hooks.insert(QStringLiteral("minimumHeight"), WaveformBar::MinimumHeight);
        d.hooks.insert(QStringLiteral("defaultLayout"), std::function<QVariantMap()>(&WaveformBar::defaultLayout));
    });
    return true;
}();

QSet<QString> toSet(const QStringList& list) { return QSet<QString>(list.cbegin(), list.cend()); }

// The settings that are flags, by layout key.
using Flag = bool (WaveformBar::*)() const;
using SetFlag = void (WaveformBar::*)(bool);
// Ties a layout key to the getter and setter behind it, so that a flag can be read, written and
// saved by name.
struct FlagEntry {
    const char* key;
    Flag get;
    SetFlag set;
};
// A row added here is saved by layout() and can be reached through flag() and setFlag() at once.
// Restoring is separate: setLayout reads only the keys it names itself, beyond what its base call
// handles.
const FlagEntry Flags[] = {
    {"rectified", &WaveformBar::rectified, &WaveformBar::setRectified},
    {"showRuler", &WaveformBar::showRuler, &WaveformBar::setShowRuler},
    {"showGrid", &WaveformBar::showGrid, &WaveformBar::setShowGrid},
    {"showEdits", &WaveformBar::showEdits, &WaveformBar::setShowEdits},
    {"showBackgroundLayers", &WaveformBar::showBackgroundLayers, &WaveformBar::setShowBackgroundLayers},
    {"showCrosshairs", &WaveformBar::showCrosshairs, &WaveformBar::setShowCrosshairs},
    {"snapToAllLayers", &WaveformBar::snapToAllLayers, &WaveformBar::setSnapToAllLayers},
    {"showPlaybackHead", &WaveformBar::showPlaybackHead, &WaveformBar::setShowPlaybackHead},
    {"showPlaybackBar", &WaveformBar::showPlaybackBar, &WaveformBar::setShowPlaybackBar},
    {"showPlaybackWhenStopped", &WaveformBar::showPlaybackWhenStopped, &WaveformBar::setShowPlaybackWhenStopped},
    {"zoomSliderVertical", &WaveformBar::isZoomSliderVertical, &WaveformBar::setZoomSliderVertical},
    {"allowSeparateChannelSelection", &WaveformBar::allowSeparateChannelSelection,
     &WaveformBar::setAllowSeparateChannelSelection},
    {"allowSeparateChannelEditing", &WaveformBar::allowSeparateChannelEditing,
     &WaveformBar::setAllowSeparateChannelEditing},
};

// Linear search by exact key, null when the key is unknown. flag() and setFlag() test for null,
// but the lambda in setLayout does not, so each key given to that lambda must have a row in the
// table.
const FlagEntry* flagEntry(const QString& key)
{
    for (const FlagEntry& e : Flags)
        if (key == QLatin1String(e.key))
            return &e;
    return nullptr;
}

}  // namespace

WaveformBar::WaveformBar() : TimelineBar(0)
{
    // A function-local static, so the user default is registered once per process, with the first
    // bar, however many bars are built.
    static const bool registered = [] {
        UserDefaults::standard().registerDefaults({{QStringLiteral("WaveformBar_scrubStyle"), 1}});
        return true;
    }();
    (void)registered;
    // The defaults, applied silently like any layout (Bar::create applies
    // them again).
    setLayout(defaultLayout());
    // Assigned directly because setCursorMode would emit a change and refresh the cursor.
    m_cursorMode = QStringLiteral("normal");
    // The callback captures this, so the destructor must remove the observer by the token kept
    // here.
    m_flagsObserver = NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("flagsChanged"), nullptr, [this](const Notification& n) { flagsChangedNotification(n); });
}

// The lane is created on the first call and shared by later ones.
const std::shared_ptr<WaveformLabelLane>& WaveformBar::labelLane()
{
    if (!m_labelLane)
        m_labelLane = std::make_shared<WaveformLabelLane>(*this);
    return m_labelLane;
}

WaveformBar::~WaveformBar()
{
    // A drag running now ends before the bar it calls goes.
    if (m_waveformView)
        m_waveformView->cancelTracking();
    setContentArea(nullptr);
    NotificationCenter::defaultCenter().removeObserver(m_flagsObserver);
    // Leaving the pencil commits its changes.
    if (m_cursorMode == QLatin1String("pencil"))
        exitPencilCursorMode();
    // Runs in every mode. Leaving the pencil can fail to write a drawing and keep the editing
    // state, as setCursorMode allows for, and here nothing may stay behind.
    releasePencilEditing();
}

QStringList WaveformBar::allLabelTypes() { return labelTypesInOrder(LabelTypeOrder::RegionFirst); }

// Also the starting state the constructor applies. Each value needs the type setLayout expects for
// its key, since a mistyped one counts as absent and would leave the setting as it was.
QVariantMap WaveformBar::defaultLayout()
{
    return {{QStringLiteral("expanded"), true},
            {QStringLiteral("contentHeight"), 280.0},
            {QStringLiteral("waveformType"), QStringLiteral("QBLMinMaxWaveform")},
            {QStringLiteral("waveformStyle"), QStringLiteral("solid")},
            {QStringLiteral("rectified"), false},
            {QStringLiteral("showRuler"), true},
            {QStringLiteral("showGrid"), true},
            {QStringLiteral("showEdits"), true},
            {QStringLiteral("showBackgroundLayers"), true},
            {QStringLiteral("showCrosshairs"), false},
            {QStringLiteral("labelTypes"), LayoutValues::sortedSet(allLabelTypes())},
            {QStringLiteral("autoscroll"), QStringLiteral("paged")},
            {QStringLiteral("snap"), QStringLiteral("soft")},
            {QStringLiteral("xLocationReference"), QStringLiteral("absolute")},
            {QStringLiteral("snapToAllLayers"), false},
            {QStringLiteral("snapIdentifiers"), QVariantList()},
            {QStringLiteral("showPlaybackHead"), true},
            {QStringLiteral("showPlaybackBar"), true},
            {QStringLiteral("showPlaybackWhenStopped"), true},
            {QStringLiteral("zoomSliderVertical"), false},
            {QStringLiteral("allowSeparateChannelSelection"), false},
            {QStringLiteral("allowSeparateChannelEditing"), false},
            {QStringLiteral("maximumScrubRate"), 1.0}};
}

// Starts from the base map, and insert replaces, so a value written here wins over one the base
// stored under the same key.
QVariantMap WaveformBar::layout() const
{
    QVariantMap layout = TimelineBar::layout();
    layout.insert(QStringLiteral("xLocationReference"), m_xLocationReference);
    layout.insert(QStringLiteral("maximumScrubRate"), m_maximumScrubRate);
    for (const FlagEntry& e : Flags)
        layout.insert(QLatin1String(e.key), (this->*e.get)());
    return layout;
}

// A key missing from the map leaves its setting alone, so a partial layout changes only what it
// names.
void WaveformBar::setLayout(const QVariantMap& layout)
{
    TimelineBar::setLayout(layout);
    // A layout restored marks nothing; a value of the wrong type, or a
    // number that is not finite, counts as absent.
    const bool wasApplying = setApplyingLayout(true);
    using namespace LayoutValues;
    const auto flag = [&](const char* key) {
        if (const auto value = boolean(layout, QLatin1String(key)))
            (this->*flagEntry(QLatin1String(key))->set)(*value);
    };
    for (const char* key : {"showEdits", "showCrosshairs", "showPlaybackHead", "showPlaybackBar", "showPlaybackWhenStopped"})
        flag(key);
    // The sets are filled in place, silently.
    if (const auto v = stringSet(layout, QStringLiteral("labelTypes")))
        m_labelTypes = toSet(*v);
    if (const auto v = stringSet(layout, QStringLiteral("snapIdentifiers")))
        m_snapIdentifiers = toSet(*v);
    // Goes through the full setter: a layout that turns this off while it is on also clears the
    // channel selections of the document's layers.
    flag("allowSeparateChannelSelection");
    flag("allowSeparateChannelEditing");
    if (const auto v = string(layout, QStringLiteral("xLocationReference")))
        setXLocationReference(*v);
    if (const auto v = number(layout, QStringLiteral("maximumScrubRate")))
        setMaximumScrubRate(*v);
    // Puts back the earlier state instead of plain false, so a call nested in another layout being
    // applied does not end the outer one's silence.
    setApplyingLayout(wasApplying);
}

// ---- settings

void WaveformBar::setShowEdits(bool v) { set(m_showEdits, v, &WaveformBar::showEditsChanged); }
void WaveformBar::setShowCrosshairs(bool v) { set(m_showCrosshairs, v, &WaveformBar::showCrosshairsChanged); }
void WaveformBar::setXLocationReference(const QString& v)
{
    set(m_xLocationReference, v, &WaveformBar::xLocationReferenceChanged);
}
void WaveformBar::setShowPlaybackHead(bool v) { set(m_showPlaybackHead, v, &WaveformBar::showPlaybackHeadChanged); }
void WaveformBar::setShowPlaybackBar(bool v) { set(m_showPlaybackBar, v, &WaveformBar::showPlaybackBarChanged); }
void WaveformBar::setShowPlaybackWhenStopped(bool v)
{
    set(m_showPlaybackWhenStopped, v, &WaveformBar::showPlaybackWhenStoppedChanged);
}
void WaveformBar::setAllowSeparateChannelEditing(bool v)
{
    set(m_allowSeparateChannelEditing, v, &WaveformBar::allowSeparateChannelEditingChanged);
}

// Guards direct callers too: a NaN never compares equal, even to itself, so it would look like a
// change every time.
void WaveformBar::setMaximumScrubRate(double v)
{
    if (!std::isfinite(v))
        return;
    set(m_maximumScrubRate, v, &WaveformBar::maximumScrubRateChanged);
}

void WaveformBar::setAllowSeparateChannelSelection(bool v)
{
    // Without this test, setting false again would walk all layers and announce a change that did
    // not happen.
    if (v == m_allowSeparateChannelSelection)
        return;
    // Stored before the selections are cleared and the signal is sent, so whoever reacts to either
    // already reads the new permission. Every workspace is covered, not just the current one.
    m_allowSeparateChannelSelection = v;
    // Selections of single channels end with the permission.
    if (!v)
        if (const auto doc = document())
            for (const auto& workspace : doc->workspaces())
                for (const auto& layer : workspace->layers())
                    layer->setSelectionRangeChannelIndexes(IndexSet());
    emit allowSeparateChannelSelectionChanged();
    settingChanged();
}

void WaveformBar::addLabelTypesObject(const QString& type) { addLabelTypes({type}); }

// There is no test for a real change: adding types already present still emits the signal and
// marks the document. setLayout avoids both by filling the set directly.
void WaveformBar::addLabelTypes(const QSet<QString>& types)
{
    m_labelTypes.unite(types);
    emit labelTypesChanged();
    markDocumentChanged();
}

void WaveformBar::removeLabelTypesObject(const QString& type) { removeLabelTypes({type}); }

void WaveformBar::removeLabelTypes(const QSet<QString>& types)
{
    m_labelTypes.subtract(types);
    emit labelTypesChanged();
    markDocumentChanged();
}

void WaveformBar::addSnapIdentifiersObject(const QString& identifier)
{
    m_snapIdentifiers.insert(identifier);
    emit snapIdentifiersChanged();
    markDocumentChanged();
}

// As with adding, removing an identifier that is not in the set still notifies and marks the
// document.
void WaveformBar::removeSnapIdentifiersObject(const QString& identifier)
{
    m_snapIdentifiers.remove(identifier);
    emit snapIdentifiersChanged();
    markDocumentChanged();
}

// ---- tool

void WaveformBar::setCursorMode(const QString& mode)
{
    if (mode == m_cursorMode)
        return;
    // The checks for entering the pencil come before the old mode is left, so a request refused
    // here changes nothing.
    const std::shared_ptr<Workspace> ws = currentWorkspace();
    const bool pencil = mode == QLatin1String("pencil");
    if (pencil) {
        // One sample per point at most.
        const auto layer = ws ? ws->currentLayer() : nullptr;
        // Samples in the shown span, rounded to absorb floating-point error. At 44100 Hz a span of
        // 0.01 s gives 441 samples: a view 441 points wide accepts the pencil, one of 440 refuses
        // it. Without a current layer the count is 0 and this test passes; without a workspace the
        // pencil is refused.
        const double samples = std::round((layer ? layer->sampleRate() : 0) * (ws ? ws->waveformDisplayLength() : 0));
        if (!ws || samples > ws->waveformDisplayViewWidth())
            return;
    }
    const bool wasPencil = m_cursorMode == QLatin1String("pencil");
    // Kept for the case where entering the pencil is refused after the mode has been switched.
    const QString previous = m_cursorMode;
    if (wasPencil) {
        // Must come before the exit, which commits: a drawing with no changes is dropped here
        // instead of being written.
        discardUnchangedPencilDrawing();
        exitPencilCursorMode();
        // A drawing that could not be written keeps the pencil.
        if (isPencilEditing())
            return;
    }
    m_cursorMode = mode;
    if (pencil) {
        // Cleared first, so that a true value after the call below can only come from this
        // attempt. The workspace is known to be non-null here, because the pencil test above
        // returned otherwise.
        m_pencilRefused = false;
        enterPencilCursorModeForRange(ws->waveformDisplayLocation(), ws->waveformDisplayLength());
        if (m_pencilRefused) {
            // The switch is undone without a signal, so listeners never hear of the refused mode.
            m_cursorMode = previous;
            return;
        }
    }
    updateCursor();
    emit cursorModeChanged();
}


// ---- the document's commands

bool WaveformBar::flag(const QString& layoutKey) const
{
    // An unknown key reads as false, the same as a flag that is off.
    const FlagEntry* e = flagEntry(layoutKey);
    return e && (this->*e->get)();
}

void WaveformBar::setFlag(const QString& layoutKey, bool on)
{
    // An unknown key is ignored. A known one runs its ordinary setter, with whatever that setter
    // does besides storing the value.
    if (const FlagEntry* e = flagEntry(layoutKey))
        (this->*e->set)(on);
}

// The edit commands answer here as they are built.
bool WaveformBar::respondsToAction(const QString& action) const
{
    return respondsToEditAction(action);
}

ActionValidation WaveformBar::validateAction(const QString& action, const ActionSender& sender)
{
    (void)sender;
    return validateEditAction(action);
}

void WaveformBar::performAction(const QString& action, const ActionSender& sender)
{
    // Tested again here, so an action that is not an edit command does nothing even if the caller
    // did not ask respondsToAction first.
    if (respondsToEditAction(action))
        performEditAction(action, sender);
}

// ---- model

std::shared_ptr<Workspace> WaveformBar::currentWorkspace() const
{
    const auto doc = document();
    return doc ? doc->currentWorkspace() : nullptr;
}

std::shared_ptr<Layer> WaveformBar::timelineLayer() const
{
    const auto ws = currentWorkspace();
    return ws ? ws->currentLayer() : nullptr;
}

// ---- coordinates

double WaveformBar::locationForPosition(double position) const
{
    const auto ws = currentWorkspace();
    // The ruler's width stands for the whole shown span. Until the ruler exists the width counts
    // as 0, and the return below then also prevents a division by zero.
    const double width = m_horizontalRulerLayer ? m_horizontalRulerLayer->frame().width() : 0;
    if (!ws || width == 0)
        return 0;
    // With a ruler 800 points wide and a span of 4 s starting at 10 s, position 200 gives 4 * 0.25
    // + 10 = 11 s. Positions are not clamped, so -200 gives 9 s, before the shown span.
    return ws->waveformDisplayLength() * (position / width) + ws->waveformDisplayLocation();
}

double WaveformBar::locationForEvent(const MouseEvent& event) const
{
    // The point is first converted to the ruler layer's coordinates, because locationForPosition
    // measures against that layer's width.
    return locationForPosition(convertPointToLayer(event.point, m_horizontalRulerLayer.get()).x());
}

void WaveformBar::showPopoverRelativeToLayer(const GraphicsLayer& layer, int edge)
{
    ContentArea* area = contentArea();
    WindowController* window = area ? area->windowController() : nullptr;
    if (!window || !m_waveformView)
        return;
    // The popover belongs to the window, so opening it from this bar uses the same object as any
    // other user of that window. The layer's bounds are converted to widget coordinates because
    // the popover is anchored to the view.
    window->popover()->showRelativeTo(m_waveformView->widgetRectFromLayer(layer.bounds(), &layer), m_waveformView, edge);
}

void WaveformBar::positionPopoverToLayer(const GraphicsLayer& layer)
{
    ContentArea* area = contentArea();
    WindowController* window = area ? area->windowController() : nullptr;
    if (!window || !m_waveformView)
        return;
    // Only moves the anchor, for a layer that shifts while its popover is open; it neither opens
    // the popover nor changes its edge.
    window->popover()->setPositioningRect(m_waveformView->widgetRectFromLayer(layer.bounds(), &layer));
}

// ---- views

WaveformWaveformView* WaveformBar::waveformView() const { return m_waveformView; }
WaveformFooterView* WaveformBar::footerView() const { return m_footerView; }
QBLSlider* WaveformBar::zoomSlider() const { return m_zoomSlider; }

void WaveformBar::awakeFromNib()
{
    TimelineBar::awakeFromNib();
    QWidget* content = contentView();
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    m_waveformView = new WaveformWaveformView(this);
    // Passing this as the context drops the connection when the bar is destroyed, so the lambda
    // cannot run on a dead bar.
    connect(m_waveformView, &LayerHostWidget::frameChanged, this, [this] { waveformFrameChanged(); });
    m_footerView = new WaveformFooterView;
    m_zoomSlider = m_footerView->zoomSlider();
    connect(m_zoomSlider, &QSlider::valueChanged, this, [this] { zoomSliderChanged(); });
    // The stretch of 1 gives the waveform the spare height, while the footer has none. Adding the
    // widgets to the layout also makes them children of the content view, which matters for the
    // footer, created without a parent.
    stack->addWidget(m_waveformView, 1);
    stack->addWidget(m_footerView);
    // The tree is laid out at a size any later one autoresizes from without
    // a length going below zero.
    m_waveformView->resize(1000, 500);
    m_footerView->resize(1000, int(WaveformFooterView::Height));
    // Comes last, since the tree takes its first layout from the sizes set just above.
    buildLayerTree();
}
