#pragma once
// The inspector of a fade (a fader effect whose first automation is its
// curve): on, name, shape, maximum and minimum gain in decibels (the
// minimum may be -∞), the curve's place, the tap, and delete, flatten and
// three analyses. A fade taken out of its layer while shown keeps its
// controls; the commands that need the layer then do nothing.

#include "platform/foundation/ObservationSet.h"
#include "project/popovers/TimeFieldBinding.h"
#include "project/window/ClockControl.h"
#include "project/window/PopoverContent.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <memory>

class Automation;
class Effect;
class Workspace;

class FadePopoverContent : public PopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(FadePopoverContent)
    // About -96 dB: what the minimum becomes when -∞ is switched off.
    static constexpr float NegativeInfinityOffMinimum = 1.5848926e-05f;

    FadePopoverContent();
    ~FadePopoverContent() override;

    std::shared_ptr<Effect> fade() const { return m_fade; }
    void setFade(const std::shared_ptr<Effect>& fade);
    std::shared_ptr<Workspace> workspace() const { return m_workspace.lock(); }
    // Held weakly; gives the time fields their format, tempo and meter.
    void setWorkspace(const std::shared_ptr<Workspace>& workspace);

    void update() override;
    bool isReusable() const override { return true; }
    // Writes the sender's value to the fade or its curve.
    void itemChanged(QObject* sender);
    void tapChanged();
    void deleteFade();
    void flatten();
    void analyzeLayer();
    void analyzeFade();
    void analyzeSelection();

    const ObservationSet& observations() const { return m_observations; }
    QCheckBox* enabledButton() const { return m_enabledButton; }
    QLineEdit* nameText() const { return m_nameText; }
    QComboBox* typePopup() const { return m_typePopup; }
    QLineEdit* maximumText() const { return m_maximumText; }
    QLineEdit* minimumText() const { return m_minimumText; }
    QCheckBox* negativeInfinityButton() const { return m_negativeInfinityButton; }
    TimeField* locationText() const { return m_locationText; }
    TimeField* lengthText() const { return m_lengthText; }
    TimeField* endTimeText() const { return m_endTimeText; }
    QCheckBox* tapButton() const { return m_tapButton; }

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    // The fade's curve: its automation at index 0.
    std::shared_ptr<Automation> automation() const;
    void observeAutomation();

    std::shared_ptr<Effect> m_fade;
    std::weak_ptr<Workspace> m_workspace;
    // The curve observed, so its observations go when the fade's list changes.
    std::weak_ptr<Automation> m_automation;
    ObservationSet m_observations;
    TimeFieldBinding m_timeFields{m_observations};

    QPointer<QCheckBox> m_enabledButton;
    QPointer<QLineEdit> m_nameText;
    QPointer<QComboBox> m_typePopup;
    QPointer<QLineEdit> m_maximumText;
    QPointer<QLineEdit> m_minimumText;
    QPointer<QCheckBox> m_negativeInfinityButton;
    QPointer<TimeField> m_locationText;
    QPointer<TimeField> m_lengthText;
    QPointer<TimeField> m_endTimeText;
    QPointer<QCheckBox> m_tapButton;
};
