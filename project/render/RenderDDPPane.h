#pragma once
// The options of a DDP image: CD-TEXT and which MD5 checksum files to
// write. A DDP image is the master of a stereo audio CD, so the pane lets
// the sheet go on only for a stereo workspace with track labels, rendered
// whole and without a tail.

#include "project/render/RenderPane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>

class RenderDDPPane final : public RenderFormatDetailsPane {
    Q_OBJECT
public:
    QBL_CLASS(RenderDDPPane)

    QCheckBox* includeCDTextButton() { view(); return m_includeCDTextButton; }
    QComboBox* md5MethodPopup() { view(); return m_md5MethodPopup; }

    void paneWillAppear() override;
    QVariantMap instructions() override;
    // Asked anew each time: the workspace and the content pane may have changed.
    QString reasonNotToContinue() override;
    void itemChanged();

protected:
    QWidget* loadView() override;

private:
    QPointer<QCheckBox> m_includeCDTextButton;
    QPointer<QComboBox> m_md5MethodPopup;
};
