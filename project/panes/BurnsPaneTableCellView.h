#pragma once
// One row of the burns pane: the burn's title, its status line and, while
// it burns, a progress bar refreshed every 0.5 s by a timer that exists
// only then; the button opens the burn in the window's popover.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/QBLLabel.h"
#include "platform/ui/RowTableView.h"
#include "platform/ui/UiClock.h"
#include "project/popovers/PopoverRowView.h"

#include <QProgressBar>

#include <memory>

class Burn;

class BurnsPaneTableCellView : public PopoverRowView, public RowTableCell {
    Q_OBJECT
public:
    static constexpr double ProgressPeriod = 0.5;
    static constexpr int Gap = 6;

    explicit BurnsPaneTableCellView(QWidget* parent = nullptr);
    ~BurnsPaneTableCellView() override;

    std::shared_ptr<Burn> burn() const { return m_burn; }
    void setBurn(const std::shared_ptr<Burn>& burn);

    void updateProgress();
    void updateProgressTimer();
    void openPopover() override;
    void setBackgroundStyle(qint64 style) override;

    QBLLabel* textField() const { return m_textField; }
    QBLLabel* detailsTextField() const { return m_detailsTextField; }
    QProgressBar* progressIndicator() const { return m_progressIndicator; }
    bool hasProgressTimer() const { return m_progressTimer != 0; }
    void updateFrames(bool animated) override;

protected:
    void clearPopoverContent(ViewController& content) override;
    std::vector<std::pair<QWidget*, QRect>> framesForLayout() override;

private:
    std::shared_ptr<Burn> m_burn;
    ObservationSet m_observations;
    QBLLabel* m_textField = nullptr;
    QBLLabel* m_detailsTextField = nullptr;
    QProgressBar* m_progressIndicator = nullptr;
    UiClock::TimerId m_progressTimer = 0;
    UiClock::TimerId m_hideButtonTimer = 0;
};
