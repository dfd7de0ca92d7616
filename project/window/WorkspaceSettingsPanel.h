#pragma once
// A sheet on the document window with the name, output channels and ruler
// offset of one workspace. It never writes the model itself: each change is
// one script statement addressed to the panel's own workspace and document,
// and the controls follow the model, so changes made elsewhere show at once.

#include "platform/ui/ViewController.h"
#include "project/window/WindowController.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>

class TimeField;

class WorkspaceSettingsPanel : public ViewController, public WorkspaceSettingsSheet {
    Q_OBJECT
public:
    QBL_CLASS(WorkspaceSettingsPanel)
    static constexpr int MaximumChannels = 8;

    std::shared_ptr<Workspace> workspace() const { return m_workspace; }
    void setWorkspace(const std::shared_ptr<Workspace>& workspace) override;
    QDialog* sheet() override { return static_cast<QDialog*>(view()); }
    void update();

    QLineEdit* nameText() { view(); return m_nameText; }
    QComboBox* channelsPopup() { view(); return m_channelsPopup; }
    TimeField* rulerGridOffsetText() { view(); return m_rulerGridOffsetText; }

    // The statements the actions run (tests read them); empty when the
    // workspace is not in an open document or the value is refused.
    QString nameStatement(const QString& name) const;
    QString channelsStatement(qint64 channels) const;
    QString rulerGridOffsetStatement(double seconds) const;

    void nameChanged();
    void channelsChanged();
    void rulerGridOffsetChanged(double seconds);
    // Ends any edit (committing it), then the sheet.
    void done();

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    QString workspaceReference() const;
    void prepare();
    void run(const QString& statement);

    std::shared_ptr<Workspace> m_workspace;
    QPointer<QLineEdit> m_nameText;
    QPointer<QComboBox> m_channelsPopup;
    QPointer<TimeField> m_rulerGridOffsetText;
    std::vector<QMetaObject::Connection> m_observations;
};
