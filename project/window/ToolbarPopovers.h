#pragma once
// What the playback, varispeed and volume buttons open: the choice of how
// playback starts and stops, a pitch-and-speed offset in cents, and the
// output volume in decibels. Each edits document settings only.

#include "project/window/ToolbarButton.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

#include "platform/ui/QBLSlider.h"

class ToolbarButtonPlaybackPopoverContent : public ToolbarButtonPopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(ToolbarButtonPlaybackPopoverContent)
    void update() override;
    QComboBox* playbackKeyPopup() const { return m_playbackKeyPopup; }
    QCheckBox* preRollButton() const { return m_preRollButton; }
    QCheckBox* postRollButton() const { return m_postRollButton; }
    QComboBox* onStopPopup() const { return m_onStopPopup; }
    QComboBox* midiPlaybackKeyPopup() const { return m_midiPlaybackKeyPopup; }
    void itemChanged(QObject* sender);

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    QPointer<QComboBox> m_playbackKeyPopup;
    QPointer<QCheckBox> m_preRollButton;
    QPointer<QCheckBox> m_postRollButton;
    QPointer<QComboBox> m_onStopPopup;
    QPointer<QComboBox> m_midiPlaybackKeyPopup;
};

// The last user move of a slider as the slider saw it: the pointer's
// horizontal movement (0 for keys and presses) and the modifiers held.
struct SliderMove {
    double deltaX = 0;
    Qt::KeyboardModifiers modifiers;
};

// Base of the two slider contents: follows one document value and reads
// each user move with the modifiers and direction of the event behind it.
class ToolbarSliderPopoverContent : public ToolbarButtonPopoverContent {
    Q_OBJECT
public:
    void setDocument(const std::shared_ptr<Document>& document) override;
    void update() override = 0;
    QBLSlider* slider() const { return m_slider; }
    QLabel* valueText() const { return m_valueText; }
    // The slider's action: the user moved it as `move` says.
    virtual void sliderDidChange(const SliderMove& move) = 0;
    virtual void reset() = 0;

protected:
    // The document's change signal to follow.
    virtual QMetaObject::Connection observe(Document& document) = 0;
    bool eventFilter(QObject* watched, QEvent* event) override;
    QWidget* buildView(double minimum, double maximum, bool stepButtons);
    void setSliderValue(double value);
    void awakeFromNib() override { update(); }
    virtual void decrement() {}
    virtual void increment() {}

    QPointer<QBLSlider> m_slider;
    QPointer<QLabel> m_valueText;

private:
    QMetaObject::Connection m_observation;
    SliderMove m_move;
    double m_lastX = 0;
    bool m_settingValue = false;
};

class ToolbarButtonVarispeedPopoverContent : public ToolbarSliderPopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(ToolbarButtonVarispeedPopoverContent)
    static constexpr double Range = 1200;  // one octave either way
    void update() override;
    void sliderDidChange(const SliderMove& move) override;
    void decrement() override;
    void increment() override;
    void reset() override;

protected:
    QWidget* loadView() override { return buildView(-Range, Range, true); }
    QMetaObject::Connection observe(Document& document) override;
};

class ToolbarButtonVolumePopoverContent : public ToolbarSliderPopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(ToolbarButtonVolumePopoverContent)
    void update() override;
    void sliderDidChange(const SliderMove& move) override;
    void reset() override;
    static QString volumeText(float gain);

protected:
    QWidget* loadView() override;
    QMetaObject::Connection observe(Document& document) override;
};
