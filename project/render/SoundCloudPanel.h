#pragma once
// The sheet that collects SoundCloud's track fields for one finished render,
// or first connects an account: its button reads "Connect" without one
// (pressing it opens the sign-in in the browser and leaves the sheet open)
// and "Share" with one (the title being typed is committed and the sheet
// ends with 1). It follows the account's notification while it lives.

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"
#include "project/window/SoundCloudSheet.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

class Render;

class SoundCloudPanel : public ViewController, public SoundCloudSheet {
    Q_OBJECT
public:
    QBL_CLASS(SoundCloudPanel)
    SoundCloudPanel();
    ~SoundCloudPanel() override;

    std::shared_ptr<Render> render() const { return m_render; }
    void setRender(const std::shared_ptr<WorkspaceRecord>& render) override;
    QDialog* sheet() override { return static_cast<QDialog*>(view()); }
    QVariantMap instructions() override;

    void update();
    void action();
    void cancel();

    QLineEdit* nameText() { view(); return m_nameText; }
    QButtonGroup* visibilityMatrix() { view(); return m_visibility; }
    QCheckBox* allowDownloadsButton() { view(); return m_allowDownloads; }
    QCheckBox* allowStreamingButton() { view(); return m_allowStreaming; }
    QComboBox* typePopup() { view(); return m_typePopup; }
    QComboBox* licensePopup() { view(); return m_licensePopup; }
    QPushButton* actionButton() { view(); return m_actionButton; }
    QPushButton* cancelButton() { view(); return m_cancelButton; }

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    std::shared_ptr<Render> m_render;
    ObserverToken m_observer{};
    QPointer<QLineEdit> m_nameText;
    QPointer<QButtonGroup> m_visibility;
    QPointer<QCheckBox> m_allowDownloads, m_allowStreaming;
    QPointer<QComboBox> m_typePopup, m_licensePopup;
    QPointer<QPushButton> m_actionButton, m_cancelButton;
};
