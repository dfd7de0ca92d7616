#pragma once
// The loudness meter's editor: the reading in LU on the scale of the
// processor's scale type ("plus9": -18 ... +9, "plus18": -36 ... +18), the
// layout rebuilt when a tick sees the scale type change; any other scale
// type is an empty meter. The clear button restarts the measurement.

#include "project/meters/editors/MeterButtons.h"
#include "project/meters/editors/NeedleMeterAudioProcessorEditor.h"

#include <QComboBox>

class LUMeterAudioProcessorEditor : public NeedleMeterAudioProcessorEditor {
    Q_OBJECT

public:
    QBL_CLASS(LUMeterAudioProcessorEditor)

    // The layout of a scale type: only "plus9" and "plus18" name one.
    static QVariantMap layoutForScale(const QString& scaleType);
    double radiansForValue(double value) const override;
    void update() override;
    void setEffect(const std::shared_ptr<EditedEffect>& effect) override;
    // The clear button's action: restarts the measurement.
    void clear();
    MeterClearButton* clearButton() const { return m_clearButton; }
    QString laidOutScale() const { return m_laidOutScale; }

protected:
    QWidget* loadView() override;
    QVariantMap initialLayout() const override;

private:
    QString scaleType() const;

    QPointer<MeterClearButton> m_clearButton;
    QString m_laidOutScale;
};

// The scale and measurement pop-ups, and one pop-up per loudness channel
// whose items' data are input channel indexes (-1 for none).
class LUMeterAudioProcessorEditorConfigureContent : public MeterConfigureContent {
    Q_OBJECT

public:
    QBL_CLASS(LUMeterAudioProcessorEditorConfigureContent)

    static const QStringList& channelKeys();
    void setView(QWidget* view) override;
    void update();
    QComboBox* channelPopup(const QString& key) const;
    void channelItemChanged(QObject* sender);

protected:
    QList<Option> options() const override;
    QWidget* loadView() override;

private:
    QList<QPointer<QComboBox>> m_channelPopups;
};
