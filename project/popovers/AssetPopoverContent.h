#pragma once
// The inspector of an asset of the document's library: its name, an
// overview of its waveform (a line naming the job while one still fills
// it), channels, rate, length and creation date, the two switches that
// decide whether labels and metadata travel with it, and a preview that
// plays it through the output device on a small graph of its own, beside
// the document's stream. Name and switches change through scripts
// addressed to the asset's own document by its place.
//
// The preview graph is built once per content. It is wired for an asset
// on the main thread when the asset is set, or when its job ends (an
// asset still being filled has no channels and no rate yet, which no
// graph can take). The conductor stops itself at the end of the asset on
// the render thread and only raises a flag there; a main-thread timer,
// running while the preview plays, takes it and retitles the button.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/LayerHostWidget.h"
#include "platform/ui/UiClock.h"
#include "project/core/QBLConductorAudioProcessor.h"
#include "project/core/QBLError.h"
#include "project/window/PopoverContent.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <atomic>
#include <memory>

class Asset;
class QBLAudioArrangementAudioGenerator;
class QBLAudioStream;
class QBLConductorLandmark;
class QBLConverterAudioProcessor;
class QBLFaderAudioProcessor;
class QBLOSXHardwareAudioProcessor;
class QBLRouterAudioProcessor;
class TextLayer;
class WaveformLayer;

class AssetPopoverContent : public PopoverContent, private QBLConductorAudioProcessorDelegate {
    Q_OBJECT
public:
    QBL_CLASS(AssetPopoverContent)
    // Points of the overview: the waveform layer's width.
    static constexpr int overviewPoints = 304;

    AssetPopoverContent();
    ~AssetPopoverContent() override;

    std::shared_ptr<Asset> asset() const { return m_asset; }
    // Stops the preview, then wires it for the new asset (none: idle).
    void setAsset(const std::shared_ptr<Asset>& asset);

    void update() override;
    // Stops a playing preview, else plays the asset from its start.
    void togglePlayback();
    // The name field (only when its text differs from the name) or a switch.
    void itemChanged(QObject* sender);

    // The graph (none when its description did not load) and its state.
    const std::shared_ptr<QBLAudioStream>& stream() const { return m_stream; }
    const std::shared_ptr<QBLConductorAudioProcessor>& conductor() const { return m_conductor; }
    bool isWired() const { return m_wired; }
    bool isPlaying() const;

    QLineEdit* nameText() const { return m_nameText; }
    QLabel* channelsText() const { return m_channelsText; }
    QLabel* sampleRateText() const { return m_sampleRateText; }
    QLabel* lengthText() const { return m_lengthText; }
    QLabel* createdText() const { return m_createdText; }
    QCheckBox* includeLabelsButton() const { return m_includeLabelsButton; }
    QCheckBox* includeMetadataButton() const { return m_includeMetadataButton; }
    QPushButton* playStopButton() const { return m_playStopButton; }
    LayerHostWidget* waveformBox() const { return m_waveformBox; }
    const std::shared_ptr<WaveformLayer>& waveformLayer() const { return m_waveformLayer; }
    const std::shared_ptr<TextLayer>& importingLayer() const { return m_importingLayer; }

    // The script statements for the asset at `index` (from 0) of the
    // document `documentReference` ("document M").
    static QString nameStatement(qsizetype index, const QString& documentReference, const QString& name);
    // "include labels" or "include properties".
    static QString switchStatement(qsizetype index, const QString& documentReference, const QString& term, bool on);

    // "Today" / "Yesterday" or the medium date, then the short time.
    static QString createdString(const QDateTime& date, const QDateTime& now);

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    void conductorDidStop(QBLConductorAudioProcessor* conductor) override;
    void stopPreview();
    // Wires the graph for the asset when it has content; the first failing
    // step's error is alerted.
    void wirePreview();
    bool wire(QBLErrorRef* error);
    void operationChanged();
    void updateOverview();
    void updatePlayStopTitle();
    void startWatchingTransport();
    void stopWatchingTransport();
    void runScript(const QString& statement);

    std::shared_ptr<Asset> m_asset;
    ObservationSet m_observations;

    std::shared_ptr<QBLAudioStream> m_stream;
    std::shared_ptr<QBLConductorAudioProcessor> m_conductor;
    std::shared_ptr<QBLAudioArrangementAudioGenerator> m_generator;
    QBLConverterAudioProcessor* m_converter = nullptr;
    std::shared_ptr<QBLFaderAudioProcessor> m_volume;
    std::shared_ptr<QBLRouterAudioProcessor> m_router;
    std::shared_ptr<QBLOSXHardwareAudioProcessor> m_hardware;
    std::shared_ptr<QBLConductorLandmark> m_endLandmark;
    bool m_wired = false;
    std::atomic<bool> m_stoppedAtEnd{false};
    UiClock::TimerId m_transportTimer = 0;

    std::shared_ptr<WaveformLayer> m_waveformLayer;
    std::shared_ptr<TextLayer> m_importingLayer;

    QPointer<QLineEdit> m_nameText;
    QPointer<LayerHostWidget> m_waveformBox;
    QPointer<QLabel> m_channelsText;
    QPointer<QLabel> m_sampleRateText;
    QPointer<QLabel> m_lengthText;
    QPointer<QLabel> m_createdText;
    QPointer<QCheckBox> m_includeLabelsButton;
    QPointer<QCheckBox> m_includeMetadataButton;
    QPointer<QPushButton> m_playStopButton;
    QPointer<QPushButton> m_closeButton;
};
