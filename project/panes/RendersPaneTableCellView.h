#pragma once
// One row of the renders pane: the render's name (edited in place in a
// field shown only while editing), a line with its format or the failure
// text, a progress bar while it is busy
// (refreshed every 0.5 s by a timer that exists only then) and the button
// that opens the render in the window's popover.

#include "platform/foundation/ObservationSet.h"
#include "project/panes/PaneRowCell.h"

#include <QLineEdit>

#include <memory>

class Render;

class RendersPaneTableCellView : public PaneRowCell {
    Q_OBJECT
public:
    explicit RendersPaneTableCellView(QWidget* parent = nullptr);
    ~RendersPaneTableCellView() override;

    std::shared_ptr<Render> render() const { return m_render; }
    void setRender(const std::shared_ptr<Render>& render);

    void updateDetails();
    void updateProgress() override;
    void updateProgressTimer();
    void nameChanged();
    // Shows the name in an editable field, all of it selected.
    void beginEditingName();
    bool isEditingName() const { return m_textField->isVisible(); }
    void openPopover() override;
    void setBackgroundStyle(qint64 style) override;

    QBLLabel* nameLabel() const { return m_nameLabel; }
    QLineEdit* textField() const { return m_textField; }
    QBLLabel* detailsTextField() const { return m_detailsTextField; }

protected:
    void clearPopoverContent(ViewController& content) override;
    std::vector<std::pair<QWidget*, QRect>> framesForLayout() override;
    Lines lines() const override;
    bool showsProgress() const override;

private:
    void busyChanged();

    std::shared_ptr<Render> m_render;
    ObservationSet m_observations;
    QBLLabel* m_nameLabel = nullptr;
    QLineEdit* m_textField = nullptr;
    QBLLabel* m_detailsTextField = nullptr;
};
