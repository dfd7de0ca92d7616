#pragma once
// The options of the coded formats: M4A (AAC or Apple Lossless), FLAC, Ogg
// Vorbis and MP3. The encoder gets exactly what the controls show: each
// entry is built from the controls, and the tab on show (FLAC, Vorbis)
// decides which of its settings are written.

#include "platform/ui/QBLSlider.h"
#include "project/render/RenderPane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QStackedWidget>
#include <QTabBar>

// Shared by the four: a stack of pages chosen by index with a tab bar over
// it, and the filling of controls from stored values that may be anything.
class RenderCodedPane : public RenderFormatDetailsPane {
    Q_OBJECT
public:
    QBL_CLASS(RenderCodedPane)

    QStackedWidget* tabView() { view(); return m_tabView; }
    // Shows a page as the user's tab click does (storing it at once).
    void selectTab(int index);
    // The action of every control.
    virtual void itemChanged(QObject* sender) = 0;

protected:
    // A tab bar over a stack of the given pages.
    QWidget* makeTabs(QWidget* parent, const QStringList& titles, const QList<QWidget*>& pages);
    void showTab(int index);
    void connectPopup(QComboBox* popup);
    void connectButton(QCheckBox* button);
    void connectSlider(QBLSlider* slider);

    // Reading the stored dictionary into the controls: a value of the wrong
    // type, or one no item carries or outside a slider's range, gives the
    // factory value and marks the dictionary for storing again.
    struct Filler {
        QVariantMap settings;
        QVariantMap factory;
        bool repaired = false;
        void select(QComboBox* popup, const QString& key);
        void slider(QBLSlider* slider, const QString& key);
        bool boolean(const QString& key);
        int index(const QString& key, int count);
    };
    Filler filler() const;
    // Fills the controls with `fill`; stores them again when anything was repaired.
    void fill(const std::function<void(Filler&)>& fill);
    bool isFilling() const { return m_filling; }

    QPointer<QStackedWidget> m_tabView;
    QPointer<QTabBar> m_tabBar;

private:
    bool m_filling = false;
};

class RenderM4APane final : public RenderCodedPane {
    Q_OBJECT
public:
    QBL_CLASS(RenderM4APane)
    // The encoders take up to eight channels.
    quint64 maximumChannels() const override { return 8; }
    QComboBox* encodingPopup() { view(); return m_encodingPopup; }
    QComboBox* bitratePopup() { view(); return m_bitratePopup; }
    QComboBox* bitDepthPopup() { view(); return m_bitDepthPopup; }

    void paneWillAppear() override;
    QVariantMap instructions() override;
    void itemChanged(QObject* sender) override;

protected:
    QWidget* loadView() override;

private:
    bool isAAC() const;
    QPointer<QComboBox> m_encodingPopup;
    QPointer<QComboBox> m_bitratePopup;
    QPointer<QComboBox> m_bitDepthPopup;
};

class RenderFLACPane final : public RenderCodedPane {
    Q_OBJECT
public:
    QBL_CLASS(RenderFLACPane)
    // FLAC's stream header counts up to eight channels.
    quint64 maximumChannels() const override { return 8; }
    QComboBox* bitDepthPopup() { view(); return m_bitDepthPopup; }
    QBLSlider* compressionSlider() { view(); return m_compressionSlider; }
    QComboBox* midSideEncodingPopup() { view(); return m_midSideEncodingPopup; }
    QComboBox* qlpPrecisionPopup() { view(); return m_qlpPrecisionPopup; }
    QComboBox* orderModelsPopup() { view(); return m_orderModelsPopup; }
    QBLSlider* maxOrderSlider() { view(); return m_maxOrderSlider; }

    void paneWillAppear() override;
    QVariantMap instructions() override;
    void itemChanged(QObject* sender) override;

protected:
    QWidget* loadView() override;

private:
    QPointer<QComboBox> m_bitDepthPopup;
    QPointer<QBLSlider> m_compressionSlider;
    QPointer<QComboBox> m_midSideEncodingPopup;
    QPointer<QComboBox> m_qlpPrecisionPopup;
    QPointer<QComboBox> m_orderModelsPopup;
    QPointer<QBLSlider> m_maxOrderSlider;
};

class RenderVorbisPane final : public RenderCodedPane, public QBLSliderDelegate {
    Q_OBJECT
public:
    QBL_CLASS(RenderVorbisPane)
    // The stream header counts channels in one byte.
    quint64 maximumChannels() const override { return 255; }
    // The lowpass slider's value is log10 of the frequency in Hz.
    static constexpr double MinimumLowpass = 3.3010299956639813;  // 2 kHz
    static constexpr double MaximumLowpass = 4.99563519459755;    // 99 kHz

    QBLSlider* qualitySlider() { view(); return m_qualitySlider; }
    QComboBox* methodPopup() { view(); return m_methodPopup; }
    QComboBox* targetBitRatePopup() { view(); return m_targetBitRatePopup; }
    QComboBox* minimumBitRatePopup() { view(); return m_minimumBitRatePopup; }
    QComboBox* maximumBitRatePopup() { view(); return m_maximumBitRatePopup; }
    QBLSlider* lowpassFilterSlider() { view(); return m_lowpassFilterSlider; }
    QBLSlider* impulseBiasSlider() { view(); return m_impulseBiasSlider; }

    void paneWillAppear() override;
    QVariantMap instructions() override;
    void itemChanged(QObject* sender) override;
    std::optional<QString> tipTextForSlider(QBLSlider* slider) override;

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    void enableBitRateBounds();
    QPointer<QBLSlider> m_qualitySlider;
    QPointer<QComboBox> m_methodPopup;
    QPointer<QComboBox> m_targetBitRatePopup;
    QPointer<QComboBox> m_minimumBitRatePopup;
    QPointer<QComboBox> m_maximumBitRatePopup;
    QPointer<QBLSlider> m_lowpassFilterSlider;
    QPointer<QBLSlider> m_impulseBiasSlider;
};

class RenderMP3Pane final : public RenderCodedPane {
    Q_OBJECT
public:
    QBL_CLASS(RenderMP3Pane)
    // LAME encodes one or two channels.
    quint64 maximumChannels() const override { return 2; }
    QBLSlider* qualitySlider() { view(); return m_qualitySlider; }
    QComboBox* bitRatePopup() { view(); return m_bitRatePopup; }
    QCheckBox* vbrButton() { view(); return m_vbrButton; }
    QCheckBox* jointStereoButton() { view(); return m_jointStereoButton; }

    void paneWillAppear() override;
    QVariantMap instructions() override;
    void itemChanged(QObject* sender) override;

protected:
    QWidget* loadView() override;

private:
    QPointer<QBLSlider> m_qualitySlider;
    QPointer<QComboBox> m_bitRatePopup;
    QPointer<QCheckBox> m_vbrButton;
    QPointer<QCheckBox> m_jointStereoButton;
};
