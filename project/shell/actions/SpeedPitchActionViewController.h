#pragma once
// The sheet of the speed and pitch action: the change stated as a target
// length, a speed factor, a target tempo, a pitch shift in cents or a
// musical interval, turned into a speed and a pitch factor (single
// precision) for the layer's process command. OK stays disabled on the
// master layer, for equal or zero lengths, and for a factor outside what
// the processors take (0.25 … 4), which the command would clamp silently.

#include "project/shell/actions/ActionSheets.h"

#include <QList>

class QAbstractButton;
class QButtonGroup;
class QStackedWidget;

class SpeedPitchActionViewController : public SettingsActionViewController {
    Q_OBJECT
public:
    QBL_CLASS(SpeedPitchActionViewController)
    static constexpr double SemitoneRatio = 1.059463094359;
    static constexpr float MinimumFactor = 0.25f;
    static constexpr float MaximumFactor = 4.0f;

    QVariantMap arguments() const override;
    bool canProcess() const override;
    // The two factors of the current state.
    std::pair<float, float> factors() const;

    float factor() const { return m_factor; }
    float cents() const { return m_cents; }
    QString method() const;
    QList<double> lengthValues() const { return m_lengthValues; }

    void updateFactor();
    void updateCents();
    // Enables the boxes and OK, and shows the method's page.
    void updateProcessor();

    QComboBox* methodPopup() { view(); return m_methodPopup; }
    QStackedWidget* tabView() { view(); return m_tabView; }
    QComboBox* initialLengthText() { view(); return m_initialLength; }
    TimeField* resultLengthText() { view(); return m_resultLength; }
    QSlider* factorSlider() { view(); return m_factorSlider; }
    QLineEdit* factorText() { view(); return m_factorText; }
    QComboBox* initialTempoText() { view(); return m_initialTempo; }
    QLineEdit* resultTempoText() { view(); return m_resultTempo; }
    QSlider* centsSlider() { view(); return m_centsSlider; }
    QLineEdit* centsText() { view(); return m_centsText; }
    QComboBox* octavesPopup() { view(); return m_octaves; }
    QComboBox* intervalPopup() { view(); return m_interval; }
    // The direction's segments by tag: 1 up, -1 down; the tag of the chosen one.
    QButtonGroup* directionControl() { view(); return m_direction; }
    QAbstractButton* directionButton(int tag);
    int directionTag() const;
    QComboBox* processorPopup() { view(); return m_processor; }
    QComboBox* qualityPopup() { view(); return m_quality; }
    QCheckBox* preserveSpeedButton() { view(); return m_preserveSpeed; }
    QCheckBox* preservePitchButton() { view(); return m_preservePitch; }

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;
    QVariantMap storedSettings() const override;

private:
    void factorSliderChanged();
    void factorTextChanged(bool reformat);
    void centsSliderChanged();
    void centsTextChanged(bool reformat);
    // The seconds of the initial length's text (0 when it does not read).
    double initialLength() const;
    void setInitialLength(double seconds);

    QComboBox* m_methodPopup = nullptr;
    QStackedWidget* m_tabView = nullptr;
    QComboBox* m_initialLength = nullptr;
    TimeField* m_resultLength = nullptr;
    // Hidden: formats and reads the initial length with the bound formatter.
    TimeField* m_lengthFormat = nullptr;
    QSlider* m_factorSlider = nullptr;
    QLineEdit* m_factorText = nullptr;
    QComboBox* m_initialTempo = nullptr;
    QLineEdit* m_resultTempo = nullptr;
    QSlider* m_centsSlider = nullptr;
    QLineEdit* m_centsText = nullptr;
    QComboBox* m_octaves = nullptr;
    QComboBox* m_interval = nullptr;
    QButtonGroup* m_direction = nullptr;
    QComboBox* m_processor = nullptr;
    QComboBox* m_quality = nullptr;
    QCheckBox* m_preserveSpeed = nullptr;
    QCheckBox* m_preservePitch = nullptr;
    QList<double> m_lengthValues;
    float m_factor = 0;
    float m_cents = 0;
    bool m_master = false;
};
