#pragma once
// The parameter sheets of the factory actions. Each keeps its last confirmed
// values under "<Class>_settings" (written on OK only) and hands the script
// its arguments as text: numbers with six decimals, flags as "true" or
// "false", levels typed in dB as linear factors. OK stays disabled while a
// number would not be finite, so "nan" or "inf" never reaches a script.

#include "project/shell/interface/ActionViewController.h"

#include <QPointer>

#include <memory>

class ObservationSet;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSlider;
class QVBoxLayout;
class TimeField;
class TimeFieldBinding;

namespace ActionSheets {

// The registered "<Class>_settings" of every sheet; once, on first use of a
// sheet or of the action library.
void registerDefaults();
// "%f" in the C locale; empty for NaN or infinity.
QString number(double value);
// 10^(dB/20) rounded to single precision.
double linearFactor(float dB);
// The text's number: "nan" and "inf" read as such, anything unreadable as 0.
double parseNumber(const QString& text);
// Float, boolean and double values of a settings entry of any type.
float floatValue(const QVariant& value);
bool boolValue(const QVariant& value);

}  // namespace ActionSheets

// The common part: the settings key, the OK (tag 1) and Cancel (tag 0)
// buttons and the ending of the sheet.
class SettingsActionViewController : public ActionViewController {
    Q_OBJECT
public:
    SettingsActionViewController();
    ~SettingsActionViewController() override;

    QString settingsKey() const { return className() + QStringLiteral("_settings"); }
    QVariantMap settings() const;
    // Commits the field being edited, stores the settings on 1, then ends
    // the sheet with the tag as its code.
    void close(int tag);
    QPushButton* okButton() { view(); return m_okButton; }
    // Whether OK may end the sheet: by default every argument is non-empty.
    virtual bool canProcess() const;
    void updateOKButton();

protected:
    // The dictionary stored on OK.
    virtual QVariantMap storedSettings() const = 0;
    // The sheet: `content` above the two buttons.
    QWidget* sheetView(QWidget* content);
    ObservationSet& observations();
    TimeFieldBinding& timeFieldBinding();

private:
    QPushButton* m_okButton = nullptr;
    std::unique_ptr<ObservationSet> m_observations;
    std::unique_ptr<TimeFieldBinding> m_binding;
};

// A level slider and its text field editing one float in dB.
class LevelActionViewController : public SettingsActionViewController {
    Q_OBJECT
public:
    float level() const { return m_level; }
    void setLevel(float level);
    QSlider* levelSlider() { view(); return m_slider; }
    QLineEdit* levelText() { view(); return m_text; }
    // Both controls show the level.
    void update();

protected:
    // A row with the slider (tenths of dB from `minimum` to `maximum`) and the field.
    QWidget* makeLevelRow(const QString& title, int minimum, int maximum);
    void levelSliderChanged();
    void levelTextChanged(bool reformat);

    float m_level = 0;
    QSlider* m_slider = nullptr;
    QLineEdit* m_text = nullptr;
};

class ChangeGainActionViewController : public LevelActionViewController {
    Q_OBJECT
public:
    QBL_CLASS(ChangeGainActionViewController)
    QVariantMap arguments() const override;

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;
    QVariantMap storedSettings() const override;
};

class NormalizeActionViewController : public LevelActionViewController {
    Q_OBJECT
public:
    QBL_CLASS(NormalizeActionViewController)
    QVariantMap arguments() const override;
    // Ids 0 (peak) and 1 (RMS).
    QButtonGroup* measurementMatrix() { view(); return m_matrix; }

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;
    QVariantMap storedSettings() const override;

private:
    QButtonGroup* m_matrix = nullptr;
};

class TrimActionViewController : public LevelActionViewController {
    Q_OBJECT
public:
    QBL_CLASS(TrimActionViewController)
    QVariantMap arguments() const override;
    QCheckBox* beforeButton() { view(); return m_before; }
    QCheckBox* afterButton() { view(); return m_after; }
    QCheckBox* zeroCrossButton() { view(); return m_zeroCross; }
    QCheckBox* inPlaceButton() { view(); return m_inPlace; }

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;
    QVariantMap storedSettings() const override;

private:
    QCheckBox* m_before = nullptr, *m_after = nullptr, *m_zeroCross = nullptr, *m_inPlace = nullptr;
};

class InsertSilenceActionViewController : public SettingsActionViewController {
    Q_OBJECT
public:
    QBL_CLASS(InsertSilenceActionViewController)
    QVariantMap arguments() const override;
    TimeField* lengthText() { view(); return m_length; }
    QCheckBox* asSmartEditButton() { view(); return m_asSmartEdit; }

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;
    QVariantMap storedSettings() const override { return arguments(); }

private:
    TimeField* m_length = nullptr;
    QCheckBox* m_asSmartEdit = nullptr;
};

class AddLabelsAtBeatsActionViewController : public SettingsActionViewController {
    Q_OBJECT
public:
    QBL_CLASS(AddLabelsAtBeatsActionViewController)
    static constexpr int SliderSteps = 100;
    QVariantMap arguments() const override;
    // 0 … 1 in hundredths.
    QSlider* sensitivitySlider() { view(); return m_sensitivity; }
    QCheckBox* zeroCrossButton() { view(); return m_zeroCross; }
    QComboBox* typePopup() { view(); return m_type; }

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;
    QVariantMap storedSettings() const override { return arguments(); }

private:
    QSlider* m_sensitivity = nullptr;
    QCheckBox* m_zeroCross = nullptr;
    QComboBox* m_type = nullptr;
};

class AddMarkerAtFirstAndLastThresholdActionViewController : public LevelActionViewController {
    Q_OBJECT
public:
    QBL_CLASS(AddMarkerAtFirstAndLastThresholdActionViewController)
    QVariantMap arguments() const override;
    QCheckBox* zeroCrossButton() { view(); return m_zeroCross; }

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;
    QVariantMap storedSettings() const override;

private:
    QCheckBox* m_zeroCross = nullptr;
};
