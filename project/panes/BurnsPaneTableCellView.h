#pragma once
// One row of the burns pane: the burn's title, its status line and, while
// it burns, a progress bar refreshed every 0.5 s by a timer that exists
// only then; the button opens the burn in the window's popover.

#include "platform/foundation/ObservationSet.h"
#include "project/panes/PaneRowCell.h"

#include <memory>

class Burn;

class BurnsPaneTableCellView : public PaneRowCell {
    Q_OBJECT
public:
    explicit BurnsPaneTableCellView(QWidget* parent = nullptr);
    ~BurnsPaneTableCellView() override;

    std::shared_ptr<Burn> burn() const { return m_burn; }
    void setBurn(const std::shared_ptr<Burn>& burn);

    void updateProgress() override;
    void updateProgressTimer();
    void openPopover() override;
    void setBackgroundStyle(qint64 style) override;

    QBLLabel* textField() const { return m_textField; }
    QBLLabel* detailsTextField() const { return m_detailsTextField; }

protected:
    void clearPopoverContent(ViewController& content) override;
    std::vector<std::pair<QWidget*, QRect>> framesForLayout() override;
    Lines lines() const override;

private:
    std::shared_ptr<Burn> m_burn;
    ObservationSet m_observations;
    QBLLabel* m_textField = nullptr;
    QBLLabel* m_detailsTextField = nullptr;
};
