/*
 * Builds a small modal dialog on demand and moves its bar by polling. setOperation starts a
 * repeating timer on the shared clock, whose ticks call updateProgress to read the operation and
 * set the bar. The timer stops on another operation, on done and in the destructor.
 */
#include "project/window/ModalProgressPanel.h"

#include "platform/foundation/Operation.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

ModalProgressPanel::ModalProgressPanel(QWidget* parent) : QDialog(parent) {}

ModalProgressPanel::~ModalProgressPanel()
{
    setTitle(QString());
    // The timer's callback holds this, so it must stop before the panel goes.
    setOperation(nullptr);
}

void ModalProgressPanel::loadWindow()
{
    if (isWindowLoaded())
        return;
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(8);
    m_titleLabel = new QLabel(this);
    m_indicator = new QProgressBar(this);
    m_indicator->setRange(0, IndicatorSteps);
    m_indicator->setValue(0);
    m_indicator->setTextVisible(false);
    m_indicator->setMinimumWidth(320);
    layout->addWidget(m_titleLabel);
    layout->addWidget(m_indicator);
    layout->activate();
    // Sized while the title is still empty, so a long title does not widen the dialog.
    setFixedSize(sizeHint());
    // The title may have been set before the window existed.
    m_titleLabel->setText(m_title);
}

void ModalProgressPanel::showEvent(QShowEvent* event)
{
    loadWindow();
    QDialog::showEvent(event);
}

void ModalProgressPanel::setTitle(const QString& title)
{
    if (title == m_title)
        return;
    m_title = title;
    if (m_titleLabel)
        m_titleLabel->setText(m_title);
}

void ModalProgressPanel::setOperation(std::shared_ptr<Operation> operation)
{
    if (operation == m_operation)
        return;
    stopTimer();
    m_operation = std::move(operation);
    if (!m_operation)
        return;
    m_clock = &UiClock::shared();
    m_timer = m_clock->startTimer(PollInterval, PollInterval, [this] { updateProgress(); });
}

void ModalProgressPanel::updateProgress()
{
    loadWindow();
    const double fraction = m_operation ? double(m_operation->progress()) : 0.0;
    // NaN and infinity show as 0, since std::clamp cannot order NaN. 0.3337 becomes 333.7 and
    // rounds to step 334.
    const double clamped = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    m_indicator->setValue(int(std::lround(clamped * IndicatorSteps)));
}

double ModalProgressPanel::doubleValue() const
{
    return m_indicator ? double(m_indicator->value()) / IndicatorSteps : 0.0;
}

void ModalProgressPanel::done(int result)
{
    windowWillClose();
    QDialog::done(result);
}

void ModalProgressPanel::windowWillClose() { stopTimer(); }

void ModalProgressPanel::stopTimer()
{
    // A non-zero id means setOperation has set m_clock, so the pointer needs no check.
    if (m_timer)
        m_clock->stopTimer(m_timer);
    m_timer = 0;
}
