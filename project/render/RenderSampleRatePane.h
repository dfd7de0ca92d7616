#pragma once
// The rate of the rendered files and, when a layer plays at another rate,
// the converter the render puts into every layer's chain. A DDP image holds
// the rate at 44100 Hz.

#include "platform/ui/QBLSlider.h"
#include "project/render/RenderPane.h"

#include <QComboBox>
#include <QLabel>
#include <QStackedWidget>
#include <QPointer>


class RenderSampleRatePane : public RenderPane, public QBLSliderDelegate {
    Q_OBJECT
public:
    QBL_CLASS(RenderSampleRatePane)
    static constexpr double MinimumRate = 8000;
    static constexpr double MaximumRate = 1536000;
    static const QList<double>& rates();
    static constexpr const char* PresetsFolder = ":/resources/Resampler Presets";

    QComboBox* sampleRateText() { view(); return m_sampleRateText; }
    QStackedWidget* convertableTabView() { view(); return m_convertableTabView; }
    QComboBox* converterPopup() { view(); return m_converterPopup; }
    QStackedWidget* converterManufacturerTabView() { view(); return m_converterManufacturerTabView; }
    QBLSlider* appleQualitySlider() { view(); return m_appleQualitySlider; }
    QComboBox* tellVaneQualityPopup() { view(); return m_tellVaneQualityPopup; }
    QComboBox* tellVaneFilterPopup() { view(); return m_tellVaneFilterPopup; }
    QComboBox* presetsPopup() { view(); return m_presetsPopup; }
    QBLSlider* filterSteepnessSlider() { view(); return m_filterSteepnessSlider; }
    QBLSlider* cutoffScalingSlider() { view(); return m_cutoffScalingSlider; }
    QBLSlider* preringingSlider() { view(); return m_preringingSlider; }

    // The rate field's value; none when it does not read as a number.
    std::optional<double> sampleRate() const;
    bool isDDPFormatEnabled();

    void paneWillAppear() override;
    QString reasonNotToContinue() override;
    QVariantMap instructions() override;
    void itemChanged(QObject* sender);
    void didSelectPreset();

    std::optional<QString> tipTextForSlider(QBLSlider* slider) override;

    // max(round(4 × quality) − 1, 0), halves away from zero.
    static int qualityIndex(double quality);

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    void updateConversionNeed();
    void selectManufacturerTab();
    void store();

    QPointer<QComboBox> m_sampleRateText;
    QPointer<QStackedWidget> m_convertableTabView;
    QPointer<QLabel> m_noConversionText;
    QPointer<QComboBox> m_converterPopup;
    QPointer<QStackedWidget> m_converterManufacturerTabView;
    QPointer<QBLSlider> m_appleQualitySlider;
    QPointer<QComboBox> m_tellVaneQualityPopup;
    QPointer<QComboBox> m_tellVaneFilterPopup;
    QPointer<QComboBox> m_presetsPopup;
    QPointer<QBLSlider> m_filterSteepnessSlider;
    QPointer<QBLSlider> m_cutoffScalingSlider;
    QPointer<QBLSlider> m_preringingSlider;
};
