/*
 * Stacks three labels in a popover and sizes it from their texts and font; the owner sets the
 * texts, then has it shown beside a rectangle of the waveform view.
 */
#include "project/waveform/WaveformLocationPopover.h"

#include "platform/ui/Popover.h"
#include "platform/ui/ViewController.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

WaveformLocationPopover::WaveformLocationPopover(QWidget* waveformView)
    : m_waveformView(waveformView), m_popover(std::make_unique<Popover>()), m_content(std::make_shared<ViewController>())
{
    m_font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    m_font.setPointSizeF(12);
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(14, 6, 8, 6);
    column->setSpacing(2);
    // The order here is the order from top to bottom. Plain text format shows markup characters in
    // a title as typed.
    for (QPointer<QLabel>* field : {&m_titleText, &m_layerText, &m_locationText}) {
        *field = new QLabel(view);
        (*field)->setFont(m_font);
        (*field)->setTextFormat(Qt::PlainText);
        column->addWidget(*field);
    }
    m_content->setView(view);
    m_popover->setPassesMouseEvents(true);
    m_popover->setContentViewController(m_content);
    updateSize();
}

WaveformLocationPopover::~WaveformLocationPopover()
{
    if (m_popover->isShown())
        m_popover->close();
}

void WaveformLocationPopover::setTitle(const QString& title)
{
    m_titleText->setText(title);
    updateSize();
}

void WaveformLocationPopover::setLayerTitle(const QString& title)
{
    m_layerText->setText(title);
    updateSize();
}

void WaveformLocationPopover::setLocation(const QString& location) { m_locationText->setText(location); }

void WaveformLocationPopover::updateSize()
{
    // The location counts towards the width too, but as it reads at this moment; a longer one set
    // later waits for the next call.
    const QFontMetricsF metrics(m_font);
    double w = 0;
    for (const QLabel* field : {m_titleText.data(), m_layerText.data(), m_locationText.data()})
        w = std::max(w, metrics.horizontalAdvance(field->text()));
    // Three lines of the font, whole with their descenders, and the margins.
    const double h = 3 * std::ceil(metrics.height()) + 2 * 2 + 6 + 6;
    m_popover->setContentSize(QSizeF(std::max(86.0, w + 14 + 8 + 6), std::max(64.0, h)));
}

void WaveformLocationPopover::showRelativeToRect(const QRectF& rect, int edge)
{
    // The view is held weakly; once it is gone, nothing is shown.
    if (m_waveformView)
        m_popover->showRelativeTo(rect, m_waveformView, edge);
}
