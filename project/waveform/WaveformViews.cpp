#include "project/waveform/WaveformViews.h"

#include "platform/ui/QBLSlider.h"
#include "project/waveform/WaveformBar.h"

#include <QDropEvent>
#include <QEvent>
#include <QMenu>
#include <QMimeData>

#include <utility>

void followContentsScale(LayerHostWidget& host)
{
    QObject::connect(&host, &LayerHostWidget::contentsScaleChanged, &host, [&host](double scale) {
        for (const auto& layer : host.rootLayer()->sublayers())
            layer->setContentsScale(scale);
    });
}

WaveformWaveformView::WaveformWaveformView(WaveformBar* bar, QWidget* parent) : LayerHostWidget(parent), m_bar(bar)
{
    followContentsScale(*this);
}

void WaveformWaveformView::changeEvent(QEvent* event)
{
    LayerHostWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        emit paletteChanged();
}

void WaveformWaveformView::registerForDraggedTypes(const QStringList& types)
{
    m_draggedTypes = types;
    setAcceptDrops(!types.isEmpty());
}

bool WaveformWaveformView::carriesDraggedType(const QDropEvent& event) const
{
    const QMimeData* data = event.mimeData();
    if (!data)
        return false;
    for (const QString& type : m_draggedTypes)
        if (data->hasFormat(type))
            return true;
    return false;
}

namespace {

void answer(QDropEvent& event, Qt::DropAction action)
{
    event.setDropAction(action);
    event.setAccepted(action != Qt::IgnoreAction);
}

}  // namespace

void WaveformWaveformView::dragEnterEvent(QDragEnterEvent* event)
{
    m_dragInside = m_bar && carriesDraggedType(*event);
    if (!m_dragInside) {
        event->ignore();
        return;
    }
    // Accepted even when the bar refuses, so that the moves (one follows at
    // once) still reach it and may accept.
    event->setDropAction(m_bar->draggingEntered(*event));
    event->accept();
}

void WaveformWaveformView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!m_dragInside || !m_bar) {
        event->ignore();
        return;
    }
    answer(*event, m_bar->draggingUpdated(*event));
}

void WaveformWaveformView::dragLeaveEvent(QDragLeaveEvent* event)
{
    event->accept();
    if (!std::exchange(m_dragInside, false) || !m_bar)
        return;
    m_bar->draggingExited();
    m_bar->draggingEnded();
}

void WaveformWaveformView::dropEvent(QDropEvent* event)
{
    if (!std::exchange(m_dragInside, false) || !m_bar) {
        event->ignore();
        return;
    }
    const QPointer<WaveformBar> bar = m_bar;
    const bool done = bar->prepareForDragOperation(*event) && bar->performDragOperation(*event);
    if (done && bar)
        bar->concludeDragOperation(*event);
    if (bar)
        bar->draggingEnded();
    event->setAccepted(done);
}

void WaveformWaveformView::rightMouseDown(const MouseEvent& event)
{
    if (!m_bar)
        return;
    if (QMenu* menu = m_bar->menuForEvent(event))
        menu->popup(mapToGlobal(widgetPointFromLayer(event.point).toPoint()));
}

void WaveformWaveformView::updateTrackingAreas()
{
    if (m_bar)
        m_bar->updateTrackingAreas();
}

void WaveformWaveformView::resizeEvent(QResizeEvent* event)
{
    LayerHostWidget::resizeEvent(event);
    updateTrackingAreas();
}

void WaveformWaveformView::moveEvent(QMoveEvent* event)
{
    LayerHostWidget::moveEvent(event);
    updateTrackingAreas();
}

void WaveformWaveformView::showEvent(QShowEvent* event)
{
    LayerHostWidget::showEvent(event);
    updateTrackingAreas();
}

WaveformZoomOrientation::WaveformZoomOrientation(QWidget* parent) : LayerHostWidget(parent)
{
    resize(22, 22);
}

WaveformFooterView::WaveformFooterView(QWidget* parent) : LayerHostWidget(parent)
{
    setFixedHeight(int(Height));
    m_zoomSlider = new QBLSlider(Qt::Horizontal, this);
    m_zoomSlider->resize(100, 18);
    m_zoomOrientation = new WaveformZoomOrientation(this);
    followContentsScale(*this);
}

void WaveformFooterView::resizeEvent(QResizeEvent* event)
{
    LayerHostWidget::resizeEvent(event);
    // At the right end: the slider, then the orientation button.
    m_zoomOrientation->move(width() - 22 - 6, 0);
    m_zoomSlider->move(m_zoomOrientation->x() - m_zoomSlider->width() - 4, 2);
}
