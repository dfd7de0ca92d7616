#pragma once
// The inspector of an edit. It shows one edit and writes each change to
// every one of the action edits the opener chose (the selected edits, or
// the edit's counterparts on the other channels), in order; only the asset
// file is changed on the shown edit alone. The action edits are fixed when
// the popover opens and are not observed.

#include "platform/foundation/ObservationSet.h"
#include "project/popovers/TimeFieldBinding.h"
#include "project/window/ClockControl.h"
#include "project/window/PopoverContent.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QList>
#include <QPointer>

#include <memory>

class Edit;
class Workspace;

class EditPopoverContent : public PopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(EditPopoverContent)
    EditPopoverContent();
    ~EditPopoverContent() override;

    std::shared_ptr<Workspace> workspace() const { return m_workspace; }
    // Gives the time fields their format, tempo and meter; no refresh.
    void setWorkspace(const std::shared_ptr<Workspace>& workspace);
    std::shared_ptr<Edit> edit() const { return m_edit; }
    void setEdit(const std::shared_ptr<Edit>& edit);
    QList<std::shared_ptr<Edit>> actionEdits() const { return m_actionEdits; }
    void setActionEdits(const QList<std::shared_ptr<Edit>>& edits) { m_actionEdits = edits; }

    void update() override;
    bool isReusable() const override { return true; }
    void itemChanged(QObject* sender);

    const ObservationSet& observations() const { return m_observations; }
    QCheckBox* enabledButton() const { return m_enabledButton; }
    QCheckBox* lockedButton() const { return m_lockedButton; }
    QLineEdit* nameText() const { return m_nameText; }
    QComboBox* colorPopup() const { return m_colorPopup; }
    QLineEdit* gainText() const { return m_gainText; }
    QCheckBox* phaseInvertedButton() const { return m_phaseInvertedButton; }
    QCheckBox* reversedButton() const { return m_reversedButton; }
    QComboBox* assetPopup() const { return m_assetPopup; }
    TimeField* assetStartText() const { return m_assetStartText; }
    TimeField* locationText() const { return m_locationText; }
    TimeField* lengthText() const { return m_lengthText; }
    TimeField* endTimeText() const { return m_endTimeText; }
    QComboBox* startFadeTypePopup() const { return m_startFadeTypePopup; }
    TimeField* startFadeLengthText() const { return m_startFadeLengthText; }
    QComboBox* endFadeTypePopup() const { return m_endFadeTypePopup; }
    TimeField* endFadeLengthText() const { return m_endFadeLengthText; }

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    void fillAssetPopup();
    template <class F>
    void forEachActionEdit(F&& write);

    std::shared_ptr<Workspace> m_workspace;
    std::shared_ptr<Edit> m_edit;
    QList<std::shared_ptr<Edit>> m_actionEdits;
    ObservationSet m_observations;
    TimeFieldBinding m_timeFields{m_observations};

    QPointer<QCheckBox> m_enabledButton;
    QPointer<QCheckBox> m_lockedButton;
    QPointer<QLineEdit> m_nameText;
    QPointer<QComboBox> m_colorPopup;
    QPointer<QLineEdit> m_gainText;
    QPointer<QCheckBox> m_phaseInvertedButton;
    QPointer<QCheckBox> m_reversedButton;
    QPointer<QComboBox> m_assetPopup;
    QPointer<TimeField> m_assetStartText;
    QPointer<TimeField> m_locationText;
    QPointer<TimeField> m_lengthText;
    QPointer<TimeField> m_endTimeText;
    QPointer<QComboBox> m_startFadeTypePopup;
    QPointer<TimeField> m_startFadeLengthText;
    QPointer<QComboBox> m_endFadeTypePopup;
    QPointer<TimeField> m_endFadeLengthText;
};
