#pragma once
// A sheet that shows a title and the progress of one running operation while
// the user waits. It polls the operation 15 times a second; it neither
// observes the operation nor closes itself: whoever began the sheet ends it.
// Main thread only.

#include "platform/ui/UiClock.h"

#include <QDialog>
#include <QString>

#include <memory>

class Operation;
class QLabel;
class QProgressBar;

class ModalProgressPanel : public QDialog {
    Q_OBJECT

public:
    static constexpr double PollInterval = 1.0 / 15;
    // The indicator's steps over the fraction 0 to 1.
    static constexpr int IndicatorSteps = 1000;

    explicit ModalProgressPanel(QWidget* parent = nullptr);
    ~ModalProgressPanel() override;

    QString title() const { return m_title; }
    // A null or empty title shows the empty string.
    void setTitle(const QString& title);
    std::shared_ptr<Operation> operation() const { return m_operation; }
    // A different operation restarts polling for it; none stops it.
    void setOperation(std::shared_ptr<Operation> operation);
    void updateProgress();

    // The window's contents are built on first use (when shown, or asked
    // for here); a title set before then is shown once they exist.
    bool isWindowLoaded() const { return m_titleLabel != nullptr; }
    void loadWindow();
    QLabel* titleLabel() const { return m_titleLabel; }
    QProgressBar* indicator() const { return m_indicator; }
    // The indicator's value as a fraction.
    double doubleValue() const;
    bool isPolling() const { return m_timer != 0; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void windowWillClose();
    void stopTimer();

    std::shared_ptr<Operation> m_operation;
    QString m_title;
    QLabel* m_titleLabel = nullptr;
    QProgressBar* m_indicator = nullptr;
    UiClock* m_clock = nullptr;  // the clock the timer runs on
    UiClock::TimerId m_timer = 0;
};
