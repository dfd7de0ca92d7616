#pragma once
// The inspector of one automation: on, name, the parameter it drives (the
// settable parameters of its effect's processor), that parameter's range,
// the automation's own minimum and maximum, its place and its curve type,
// and delete. It reaches workspace and document through its effect and
// layer; an automation taken out of its effect keeps its controls, and
// what needs the effect then does nothing.

#include "platform/foundation/ObservationSet.h"
#include "project/popovers/TimeFieldBinding.h"
#include "project/window/ClockControl.h"
#include "project/window/PopoverContent.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include <memory>

class Automation;
class Effect;

class AutomationPopoverContent : public PopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(AutomationPopoverContent)
    AutomationPopoverContent();
    ~AutomationPopoverContent() override;

    std::shared_ptr<Automation> automation() const { return m_automation; }
    void setAutomation(const std::shared_ptr<Automation>& automation);

    void update() override;
    void itemChanged(QObject* sender);
    // The parameter menu's choice: key, range, and the name while it is
    // still the old parameter's.
    void parameterChanged();
    void deleteAutomation();

    const ObservationSet& observations() const { return m_observations; }
    QCheckBox* enabledButton() const { return m_enabledButton; }
    QLineEdit* nameText() const { return m_nameText; }
    QComboBox* parameterPopup() const { return m_parameterPopup; }
    QLabel* parameterRangeText() const { return m_parameterRangeText; }
    QLineEdit* minimumText() const { return m_minimumText; }
    QLineEdit* maximumText() const { return m_maximumText; }
    QLabel* minimumUnitsText() const { return m_minimumUnitsText; }
    QLabel* maximumUnitsText() const { return m_maximumUnitsText; }
    TimeField* locationText() const { return m_locationText; }
    TimeField* lengthText() const { return m_lengthText; }
    TimeField* endTimeText() const { return m_endTimeText; }
    QComboBox* curveTypePopup() const { return m_curveTypePopup; }

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    std::shared_ptr<Effect> effect() const;
    // Format, tempo and meter from the automation's workspace, rate from its layer.
    void bindTimeFields();

    std::shared_ptr<Automation> m_automation;
    ObservationSet m_observations;
    TimeFieldBinding m_timeFields{m_observations};

    QPointer<QCheckBox> m_enabledButton;
    QPointer<QLineEdit> m_nameText;
    QPointer<QComboBox> m_parameterPopup;
    QPointer<QLabel> m_parameterRangeText;
    QPointer<QLineEdit> m_minimumText;
    QPointer<QLineEdit> m_maximumText;
    QPointer<QLabel> m_minimumUnitsText;
    QPointer<QLabel> m_maximumUnitsText;
    QPointer<TimeField> m_locationText;
    QPointer<TimeField> m_lengthText;
    QPointer<TimeField> m_endTimeText;
    QPointer<QComboBox> m_curveTypePopup;
};
