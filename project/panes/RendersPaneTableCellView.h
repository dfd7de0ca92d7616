#pragma once
// One row of the renders pane: the render's name (edited in place in a
// field shown only while editing), a line with its format or the failure
// text, a progress bar while it is busy
// (refreshed every 0.5 s by a timer that exists only then) and the button
// that opens the render in the window's popover.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/QBLLabel.h"
#include "platform/ui/RowTableView.h"
#include "platform/ui/UiClock.h"
#include "project/popovers/PopoverRowView.h"

#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>

#include <memory>
#include <mutex>

class Render;

class RendersPaneTableCellView : public PopoverRowView, public RowTableCell {
    Q_OBJECT
public:
    static constexpr double ProgressPeriod = 0.5;
    static constexpr int Gap = 6;

    explicit RendersPaneTableCellView(QWidget* parent = nullptr);
    ~RendersPaneTableCellView() override;

    std::shared_ptr<Render> render() const { return m_render; }
    void setRender(const std::shared_ptr<Render>& render);

    void updateDetails();
    void updateProgress();
    void updateProgressTimer();
    void nameChanged();
    // Shows the name in an editable field, all of it selected.
    void beginEditingName();
    bool isEditingName() const { return m_textField->isVisible(); }
    void openPopover() override;
    void setBackgroundStyle(qint64 style) override;
    qint64 backgroundStyle() const { return m_style; }

    QBLLabel* nameLabel() const { return m_nameLabel; }
    QLineEdit* textField() const { return m_textField; }
    QBLLabel* detailsTextField() const { return m_detailsTextField; }
    QProgressBar* progressIndicator() const { return m_progressIndicator; }
    bool hasProgressTimer() const { return m_progressTimer != 0; }
    // The details line's colour for a background style.
    static QColor detailsColor(qint64 style);
    void updateFrames(bool animated) override;

protected:
    void clearPopoverContent(ViewController& content) override;
    std::vector<std::pair<QWidget*, QRect>> framesForLayout() override;

private:
    void busyChanged();

    std::shared_ptr<Render> m_render;
    ObservationSet m_observations;
    QBLLabel* m_nameLabel = nullptr;
    QLineEdit* m_textField = nullptr;
    QBLLabel* m_detailsTextField = nullptr;
    QProgressBar* m_progressIndicator = nullptr;
    UiClock::TimerId m_progressTimer = 0;
    UiClock::TimerId m_hideButtonTimer = 0;
    std::mutex m_progressTimerLock;
    qint64 m_style = 0;
};
