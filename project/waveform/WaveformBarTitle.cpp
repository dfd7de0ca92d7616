/*
 * Keeps three tool buttons on the strip in step with the bar's cursor mode and turns a press on
 * one of them into a change of mode. setBar swaps the observed bar: it drops the old connections,
 * hands the bar to the base, then observes the new bar, its document and, through
 * observeWorkspaces, the workspaces. The signals observed here end in updateCursorModeButtons,
 * which reads the mode, view width and display length afresh and keeps no copy. The two connection
 * lists are emptied before they are filled again; otherwise one signal would run its slot several
 * times.
 */
#include "project/waveform/WaveformBarTitle.h"

#include "platform/ui/MouseEvent.h"
#include "project/document/Document.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBar.h"
#include "project/window/NamedImages.h"

#include <cmath>

namespace {

// Registers the class during static initialisation; the bool exists only to give the call an
// initialiser to run in.
const bool s_registered = [] {
    BarTitle::registerTitleClass<WaveformBarTitle>();
    return true;
}();

}  // namespace

WaveformBarTitle::WaveformBarTitle(QWidget* parent)
    : BarTitle(parent), m_shiftButton(std::make_shared<BarCursorModeButton>(QStringLiteral("shift"))),
      m_magnifyButton(std::make_shared<BarCursorModeButton>(QStringLiteral("magnify"))),
      m_pencilButton(std::make_shared<BarCursorModeButton>(QStringLiteral("pencil")))
{
    for (const auto& button : {m_shiftButton, m_magnifyButton, m_pencilButton})
        rootLayer()->addSublayer(button);
    updateImages();
    connect(this, &LayerHostWidget::contentsScaleChanged, this, [this] { updateImages(); });
    rootLayer()->setNeedsLayout();
}

void WaveformBarTitle::changeEvent(QEvent* event)
{
    BarTitle::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        updateImages();
}

// The images at the strip's scale, tinted for a dark palette while not
// selected.
void WaveformBarTitle::updateImages()
{
    const auto tint = templateTint(palette());
    for (const auto& button : {m_shiftButton, m_magnifyButton, m_pencilButton}) {
        button->updateContents(contentsScale());
        button->setTemplateTint(tint);
    }
}

WaveformBarTitle::~WaveformBarTitle()
{
    // The slots use members of this class, so they are cut before the members and the base go.
    disconnectAll(m_workspaceConnections);
    disconnectAll(m_barConnections);
}

void WaveformBarTitle::disconnectAll(std::vector<QMetaObject::Connection>& connections)
{
    for (const auto& c : connections)
        disconnect(c);
    connections.clear();
}

void WaveformBarTitle::layoutSublayersOfLayer(GraphicsLayer& layer)
{
    BarTitle::layoutSublayersOfLayer(layer);
    m_shiftButton->setPosition(QPointF(25, 4));
    m_magnifyButton->setPosition(QPointF(46, 4));
    m_pencilButton->setPosition(QPointF(66, 4));
}

void WaveformBarTitle::setBar(Bar* bar)
{
    if (bar == this->bar())
        return;
    disconnectAll(m_workspaceConnections);
    disconnectAll(m_barConnections);
    BarTitle::setBar(bar);
    // The base must have the new bar by now, since the buttons read bar(). It runs before the
    // cast's early return, so a null bar or one of another kind leaves no tool selected.
    updateCursorModeButtons();
    auto* waveformBar = qobject_cast<WaveformBar*>(bar);
    if (!waveformBar)
        return;
    m_barConnections.push_back(
        connect(waveformBar, &WaveformBar::cursorModeChanged, this, &WaveformBarTitle::updateCursorModeButtons));
    if (const auto doc = waveformBar->document())
        m_barConnections.push_back(connect(doc.get(), &Document::workspacesChanged, this, [this] {
            observeWorkspaces();
            updateCursorModeButtons();
        }));
    observeWorkspaces();
}

// Every workspace's "current", and the current one's display length and
// view width (whether drawing is possible).
void WaveformBarTitle::observeWorkspaces()
{
    disconnectAll(m_workspaceConnections);
    auto* waveformBar = qobject_cast<WaveformBar*>(bar());
    const auto doc = waveformBar ? waveformBar->document() : nullptr;
    if (!doc)
        return;
    for (const auto& ws : doc->workspaces()) {
        m_workspaceConnections.push_back(connect(ws.get(), &Workspace::currentChanged, this, [this] {
            // Deferred: the workspace list is being walked.
            QMetaObject::invokeMethod(this, [this] {
                observeWorkspaces();
                updateCursorModeButtons();
            }, Qt::QueuedConnection);
        }));
        // Only the current workspace's length and width decide whether drawing is possible; when
        // another becomes current, the slot above builds this list again.
        if (!ws->isCurrent())
            continue;
        m_workspaceConnections.push_back(
            connect(ws.get(), &Workspace::waveformDisplayLengthChanged, this, &WaveformBarTitle::updateCursorModeButtons));
        m_workspaceConnections.push_back(
            connect(ws.get(), &Workspace::waveformDisplayViewWidthChanged, this, &WaveformBarTitle::updateCursorModeButtons));
    }
}

void WaveformBarTitle::updateCursorModeButtons()
{
    auto* waveformBar = qobject_cast<WaveformBar*>(bar());
    const QString mode = waveformBar ? waveformBar->cursorMode() : QString();
    const auto ws = waveformBar ? waveformBar->currentWorkspace() : nullptr;
    const auto layer = ws ? ws->currentLayer() : nullptr;
    // Drawing needs at least one unit of view width per sample: a display length of 0.01 at a
    // sample rate of 44100 gives 441, so a view 441 wide can be drawn on and one 440 wide cannot.
    const bool drawable = ws && layer
                          && ws->waveformDisplayViewWidth()
                                 >= std::round(ws->waveformDisplayLength() * layer->sampleRate());
    for (const auto& button : {m_shiftButton, m_magnifyButton, m_pencilButton}) {
        const bool selected = button->cursorMode() == mode;
        button->setSelected(selected);
        // A selected pencil shows at full opacity even when the view is too narrow to draw on.
        if (selected)
            button->setOpacity(1);
        else
            button->setOpacity(button == m_pencilButton && !drawable ? 0.07 : 0.33);
    }
}

void WaveformBarTitle::mouseDown(const MouseEvent& event)
{
    GraphicsLayer* hit = rootLayer()->hitTest(event.point);
    for (const auto& button : {m_shiftButton, m_magnifyButton, m_pencilButton})
        if (hit == button.get()) {
            if (auto* waveformBar = qobject_cast<WaveformBar*>(bar()))
                waveformBar->setCursorMode(waveformBar->cursorMode() == button->cursorMode() ? QStringLiteral("normal")
                                                                                             : button->cursorMode());
            updateCursorModeButtons();
            // The press is used up here; the base handles only presses that miss the buttons.
            return;
        }
    BarTitle::mouseDown(event);
}
