/*
 * Shows one asset with its waveform, properties, editable name and two switches, and plays it
 * through an audio stream of its own. The constructor looks up the stream's processors once;
 * setAsset then wires them to the asset's arrangement and the output device, after which play and
 * stop move only the conductor. Edits do not write to the asset: itemChanged turns them into
 * script statements, and the asset's change signals bring the result back through update. While an
 * operation works on the asset the preview lets go of its content, and it is wired again
 * afterwards. The render thread reports the end of playback through one atomic flag that a timer
 * polls.
 */
#include "project/popovers/AssetPopoverContent.h"

#include "platform/audiodevice/AudioHardwareTypes.h"
#include "platform/foundation/Operation.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/scripting/Script.h"
#include "platform/scripting/ScriptQuoting.h"
#include "platform/ui/LayerHostWidget.h"
#include "platform/ui/TextLayer.h"
#include "project/arrangement/QBLAudioArrangementAudioGenerator.h"
#include "project/arrangement/QBLWaveformBuffer.h"
#include "project/core/QBLAudioChannelManager.h"
#include "project/core/QBLAudioChannelSet.h"
#include "project/core/QBLAudioDevice.h"
#include "project/core/QBLAudioRouter.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLConductorLandmark.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLOSXHardwareAudioProcessor.h"
#include "project/core/QBLRouterAudioProcessor.h"
#include "project/core/QBLTimeFormatter.h"
#include "project/document/Asset.h"
#include "project/document/Document.h"
#include "project/document/Label.h"
#include "project/document/Stream.h"
#include "project/jobs/GenerateOperation.h"
#include "project/jobs/ImportOperation.h"
#include "project/popovers/PopoverTitleView.h"
#include "project/processors/APLConverterAudioProcessor.h"
#include "project/processors/QBLFaderAudioProcessor.h"
#include "project/waveform/layers/WaveformLayer.h"
#include "project/window/WindowController.h"

#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

#include <cmath>
#include <cstring>

QBL_REGISTER_CLASS(AssetPopoverContent, PopoverContent);

namespace {

QString assetText(const char* key) { return QBLLocalizedString(QStringLiteral("AssetPopoverContent_") + QLatin1String(key)); }

// The box's layer frames (points, y-up).
constexpr QRectF waveformFrame(4, 5, AssetPopoverContent::overviewPoints, 57);
// Centred in the box: 8 points remain on the left and 312 - (8 + 296) = 8 on the right.
constexpr QRectF importingFrame(8, 26, 296, 16);
// The waveform keeps 5 points below it and 67 - (5 + 57) = 5 above.
constexpr QSize boxSize(312, 67);

}  // namespace

// The layers are made before the stream is tried, so the waveform and the fields work even when
// there is no preview. The stream members are filled together at the end or not at all: a set
// m_stream therefore means that the conductor, generator, converter, volume, router and hardware
// are set too, and the other methods test only m_stream.
AssetPopoverContent::AssetPopoverContent()
{
    m_waveformLayer = WaveformLayer::layer();
    m_waveformLayer->setAnchorPoint({0, 0});
    m_waveformLayer->setFrame(waveformFrame);
    m_importingLayer = TextLayer::layer();
    m_importingLayer->setFrame(importingFrame);
    m_importingLayer->setFontSize(13);
    m_importingLayer->setForegroundColor(QColor::fromRgbF(0, 0, 0, 0.33));
    m_importingLayer->setAlignmentMode(TextLayer::Alignment::Center);
    m_importingLayer->setBackgroundColor(QColor::fromRgbF(0.94, 0.94, 0.94));
    // Stays hidden until update finds an operation running on the asset.
    m_importingLayer->setHidden(true);

    // A description that does not load leaves the preview silent.
    QVariantMap description;
    QFile file(QStringLiteral(":/resources/AssetPopoverContentStream.plist"));
    if (file.open(QIODevice::ReadOnly))
        description = PropertyList::read(file.readAll()).toMap();
    auto stream = QBLAudioStream::withDescription(description);
    if (!stream)
        return;
    auto conductor = std::dynamic_pointer_cast<QBLConductorAudioProcessor>(stream->processorWithIdentifier(QStringLiteral("conductor")));
    auto generator = std::dynamic_pointer_cast<QBLAudioArrangementAudioGenerator>(
        stream->processorWithIdentifier(QStringLiteral("generator")));
    auto converterProcessor = stream->processorWithIdentifier(QStringLiteral("converter"));
    auto* converter = dynamic_cast<QBLConverterAudioProcessor*>(converterProcessor.get());
    auto volume = std::dynamic_pointer_cast<QBLFaderAudioProcessor>(stream->processorWithIdentifier(QStringLiteral("volume")));
    auto router = std::dynamic_pointer_cast<QBLRouterAudioProcessor>(stream->processorWithIdentifier(QStringLiteral("router")));
    auto hardware = std::dynamic_pointer_cast<QBLOSXHardwareAudioProcessor>(
        stream->processorWithIdentifier(QStringLiteral("hardware")));
    // Each processor must be present and of the expected type. Leaving here keeps every stream
    // member null, which the later methods read as having no preview.
    if (!conductor || !generator || !converter || !volume || !router || !hardware)
        return;
    // As a layer's converter: what sounds from a location is what the asset
    // holds there, not shifted by the filter's delay.
    if (auto* unit = dynamic_cast<APLAudioUnitAudioProcessor*>(converterProcessor.get()))
        unit->setLatencyCompensationEnabled(true);
    m_stream = std::move(stream);
    m_conductor = std::move(conductor);
    m_generator = std::move(generator);
    // Only a plain pointer is kept, so the converter's lifetime rests on the stream that holds it.
    m_converter = converter;
    m_volume = std::move(volume);
    m_router = std::move(router);
    m_hardware = std::move(hardware);
    // From here on the conductor can call conductorDidStop on this object, so the destructor has
    // to take the delegate back.
    m_conductor->setDelegate(this);
    m_endLandmark = QBLConductorLandmark::landmark<QBLConductorLandmark>();
    // This landmark ends forward playback. It has no useful place yet; wire moves it to the end of
    // the current arrangement.
    m_endLandmark->setStopWhenForward(true);
    m_conductor->insertObjectInLandmarksAtIndex(m_endLandmark, 0);
}

// The timer and the observations capture this object, so they go first. The delegate is cleared
// last, when the stream has been stopped and uninitialized and no render call can still be using
// it.
AssetPopoverContent::~AssetPopoverContent()
{
    stopWatchingTransport();
    m_observations.clear();
    if (m_stream) {
        // The render thread calls this object until the device lets go.
        m_stream->stop();
        m_stream->uninitialize();
        m_conductor->setDelegate(nullptr);
    }
}

QWidget* AssetPopoverContent::loadView()
{
    auto* view = new QWidget;
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(8);

    auto* title = new PopoverTitleView(view);
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(12, 8, 12, 9);
    m_nameText = new QLineEdit(title);
    m_nameText->setPlaceholderText(assetText("name_placeholder"));
    titleRow->addWidget(m_nameText, 1);
    column->addWidget(title);

    m_waveformBox = new LayerHostWidget(view);
    m_waveformBox->setFixedSize(boxSize);
    auto* boxRow = new QHBoxLayout;
    boxRow->setContentsMargins(14, 0, 14, 0);
    boxRow->addWidget(m_waveformBox);
    boxRow->addStretch(1);
    column->addLayout(boxRow);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(14, 0, 14, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    int row = 0;
    // Adds one caption and value row and moves the row counter on, so the order of the calls is
    // the order on screen. The four calls take rows 0 to 3 and the two check boxes then land in
    // rows 4 and 5.
    auto field = [&](const char* key) {
        auto* label = new QLabel(assetText(key), view);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* value = new QLabel(view);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(label, row, 0);
        grid->addWidget(value, row, 1);
        ++row;
        return value;
    };
    m_channelsText = field("channels");
    m_sampleRateText = field("sampleRate");
    m_lengthText = field("length");
    m_createdText = field("created");
    m_includeLabelsButton = new QCheckBox(assetText("includeLabels"), view);
    m_includeMetadataButton = new QCheckBox(assetText("includeMetadata"), view);
    grid->addWidget(m_includeLabelsButton, row++, 1);
    grid->addWidget(m_includeMetadataButton, row++, 1);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(14, 4, 14, 0);
    m_playStopButton = new QPushButton(assetText("play"), view);
    m_closeButton = new QPushButton(assetText("close"), view);
    // In a dialog an auto-default button would react to Return, which in the name field should
    // only commit the name.
    for (QPushButton* button : {m_playStopButton.data(), m_closeButton.data()})
        button->setAutoDefault(false);
    buttons->addWidget(m_playStopButton);
    buttons->addStretch(1);
    buttons->addWidget(m_closeButton);
    column->addLayout(buttons);
    view->adjustSize();
    return view;
}

void AssetPopoverContent::awakeFromNib()
{
    // The two layers belong to this object from its construction; the root that carries them is
    // made for the view.
    auto root = std::make_shared<GraphicsLayer>();
    root->addSublayer(m_waveformLayer);
    root->addSublayer(m_importingLayer);
    m_waveformBox->setRootLayer(root);
    // editingFinished comes on Return as well as on focus loss, so it can arrive without any
    // change; itemChanged compares the name before it runs a script.
    connect(m_nameText, &QLineEdit::editingFinished, this, [this] { itemChanged(m_nameText); });
    // clicked comes from the user only, unlike toggled: the setChecked calls in update do not emit
    // it, so a refresh cannot start another script.
    for (QCheckBox* box : {m_includeLabelsButton.data(), m_includeMetadataButton.data()})
        connect(box, &QCheckBox::clicked, this, [this, box] { itemChanged(box); });
    connect(m_playStopButton, &QPushButton::clicked, this, &AssetPopoverContent::togglePlayback);
    connect(m_closeButton, &QPushButton::clicked, this, &PopoverContent::close);
}

// ---- the model

void AssetPopoverContent::setAsset(const std::shared_ptr<Asset>& asset)
{
    // The preview lets go of the old arrangement while m_asset still holds the old asset. The
    // observations are removed by that asset's address, so this too must happen before the pointer
    // is replaced.
    stopPreview();
    if (m_asset)
        m_observations.removeAll(m_asset.get());
    m_asset = asset;
    if (asset) {
        // Wiring comes before the final update, because the play button is enabled from m_wired.
        wirePreview();
        Asset* a = asset.get();
        m_observations.connect(a, &Asset::nameChanged, [this] { update(); });
        m_observations.connect(a, &Asset::includeLabelsChanged, [this] { update(); });
        m_observations.connect(a, &Asset::includeMetadataChanged, [this] { update(); });
        m_observations.connect(a, &Asset::operationChanged, [this] { operationChanged(); });
    }
    update();
}

// Called through the connection setAsset makes, which is removed before the asset is replaced, so
// m_asset is set here. m_wired keeps repeated signals harmless: a second one during a job does not
// tear down again, and one after it does not wire a preview that is already wired.
void AssetPopoverContent::operationChanged()
{
    // A job that starts replaces the content under the graph: let go of it
    // until the job has ended, when the new content can be heard.
    if (m_asset->operation()) {
        if (m_wired)
            stopPreview();
    } else if (!m_wired) {
        wirePreview();
    }
    update();
}

// Undoes wire and can be called in any state, also before a first wiring or without a stream.
// Afterwards m_wired is false and the play button does nothing until wirePreview succeeds.
void AssetPopoverContent::stopPreview()
{
    stopWatchingTransport();
    m_stoppedAtEnd.store(false, std::memory_order_relaxed);
    m_wired = false;
    if (!m_stream)
        return;
    m_conductor->stop();
    m_stream->stop();
    m_stream->uninitialize();
    // The arrangement is taken away only after the stream has stopped and been uninitialized, so
    // that rendering is not reading it when it goes.
    m_generator->setArrangement(nullptr);
    updatePlayStopTitle();
}

// Sets m_wired only when wire went through completely. The sample rate test is written as a
// negation so that it refuses NaN as well as zero and negative rates.
void AssetPopoverContent::wirePreview()
{
    // Nothing to wire for an asset its job still fills, or one without
    // content (a failed import): no alert for merely looking at it.
    if (!m_stream || !m_asset || m_asset->operation() || m_asset->countOfChannels() == 0 || !(m_asset->sampleRate() > 0))
        return;
    QBLErrorRef error;
    if (wire(&error)) {
        m_wired = true;
        return;
    }
    // wire can fail halfway, for example when initialize succeeded and start did not.
    // Uninitializing lets the next attempt begin from the same state as the first.
    m_stream->uninitialize();
    if (error)
        error->alert();
}

// Sets up the device, channel counts, routing, volume, end landmark, sample rate and arrangement,
// and initializes and starts the stream only when all of them are in place. The first failure ends
// it with false. The conductor is not started here: the stream runs, but playback waits for
// togglePlayback.
bool AssetPopoverContent::wire(QBLErrorRef* error)
{
    // Without a stored device, or with one that is no longer valid, this fails with an error; it
    // does not pick another device.
    const QString uid = UserDefaults::standard().stringForKey(QStringLiteral("outputDeviceUID"));
    auto device = uid.isEmpty() ? nullptr : QBLAudioDevice::deviceWithUID(uid);
    if (!device || !device->isValid())
        return QBLFail<QBLAudioDeviceError>(error, kAudioHardwareBadDeviceError,
                                            QBLLocalizedString(QStringLiteral("QBLAudioDevice_action_starting")));
    if (!m_hardware->setDevice(device, error))
        return false;
    const uint64_t outputs = device->numberOfOutputChannels(error);
    if (outputs == 0) {
        // A count of zero can come with or without an error. One that the query has set is kept,
        // and this general error fills in only when there is none.
        if (error && !*error)
            QBLFail<QBLAudioDeviceError>(error, kAudioHardwareBadDeviceError,
                                         QBLLocalizedString(QStringLiteral("QBLAudioDevice_action_retrievingStreamConfiguration")));
        return false;
    }
    const uint64_t inputs = uint64_t(m_asset->countOfChannels());
    if (!m_router->setNumberOfOutputChannels(outputs, error) || !m_router->setNumberOfInputChannels(inputs, error))
        return false;
    // The routing is stored per device and can date from other channel counts, so it is fitted to
    // the current inputs and outputs before the router gets it.
    const QVariant stored = UserDefaults::standard().value(Stream::outputDeviceRouterKey(device->deviceID()));
    m_router->setRouter(QBLAudioRouter::routerWithProperties(Stream::sanitizedRouterProperties(stored, inputs, outputs)));
    const auto document = std::dynamic_pointer_cast<Document>(m_asset->document());
    // The document's volume is read once per wiring; an asset without a document plays at full
    // scale.
    m_volume->setScalar(document ? document->volume() : 1.0f);
    const _NSDoubleRange range = m_asset->arrangement()->range();
    // The end is a position, not a duration: a range at 2 with length 5 stops at 7.
    m_endLandmark->setLocation(range.location + range.length);
    if (!m_converter->setInSampleRate(m_asset->sampleRate(), error))
        return false;
    m_generator->setArrangement(m_asset->arrangement());
    // The stream is started only if it could be initialized; either failure makes the wiring fail.
    return m_stream->initialize(error) && m_stream->start(error);
}

// Without a loaded stream there is no conductor, and the answer is false.
bool AssetPopoverContent::isPlaying() const { return m_conductor && m_conductor->isRunning(); }

// Starts or stops the conductor and leaves the stream running, so a new start needs no device
// setup. m_wired guarantees both the stream and an asset with content.
void AssetPopoverContent::togglePlayback()
{
    if (!m_wired)
        return;
    if (m_conductor->isRunning()) {
        m_conductor->stop();
        stopWatchingTransport();
    } else {
        // Every start begins again at the asset's start.
        const double start = m_asset->arrangement()->range().location;
        // Cleared before the start. A flag left from an earlier run would end the watch at its
        // first tick, and clearing it after the start could wipe out the stop of a very short
        // asset.
        m_stoppedAtEnd.store(false, std::memory_order_relaxed);
        // The generator is prepared and the conductor placed before it starts, so the first
        // rendered audio already comes from the start location.
        m_generator->prepareForPlaybackFromLocation(start);
        m_conductor->setLocation(start);
        m_conductor->start();
        startWatchingTransport();
    }
    updatePlayStopTitle();
}

// The release store pairs with the acquiring exchange in the timer callback, which does the
// interface work in its place.
void AssetPopoverContent::conductorDidStop(QBLConductorAudioProcessor*)
{
    // Render thread: a flag, nothing else.
    m_stoppedAtEnd.store(true, std::memory_order_release);
}

// A nonzero timer id means the watch is on, so a second call does not start another timer.
void AssetPopoverContent::startWatchingTransport()
{
    if (m_transportTimer)
        return;
    // Ticks about every 33 ms (1/30 s), which bounds how late the button returns to its play title
    // after the end.
    m_transportTimer = UiClock::shared().startTimer(1.0 / 30, 1.0 / 30, [this] {
        // The exchange stands first so that a set flag is consumed in any case. Watching goes on
        // only while no stop was reported and the conductor runs; the second test also catches a
        // stop that left no flag.
        if (!m_stoppedAtEnd.exchange(false, std::memory_order_acq_rel) && isPlaying())
            return;
        stopWatchingTransport();
        updatePlayStopTitle();
    });
}

void AssetPopoverContent::stopWatchingTransport()
{
    if (!m_transportTimer)
        return;
    UiClock::shared().stopTimer(m_transportTimer);
    // Zero marks the watch as off, so repeated calls are harmless and the next start makes a new
    // timer.
    m_transportTimer = 0;
}

void AssetPopoverContent::updatePlayStopTitle()
{
    // setAsset can run before the view is loaded, when there is no button yet.
    if (m_playStopButton)
        m_playStopButton->setText(isPlaying() ? assetText("stop") : assetText("play"));
}

// ---- refresh

QString AssetPopoverContent::createdString(const QDateTime& date, const QDateTime& now)
{
    const QLocale locale;
    // Counts calendar days, not spans of 24 hours: 23:50 seen at 00:10 gives 1 and reads as
    // yesterday, though only 20 minutes have passed. A date in the future gives a negative number
    // and is written out in full.
    const qint64 days = date.date().daysTo(now.date());
    QString day;
    if (days == 0)
        day = assetText("today");
    else if (days == 1)
        day = assetText("yesterday");
    else
        day = locale.toString(date.date(), QStringLiteral("MMM d, yyyy"));
    return day + QStringLiteral(", ") + locale.toString(date.time(), QLocale::ShortFormat);
}

// Copies the asset's state into the widgets and never the other way, so it can be called after any
// change. It does nothing until there are both an asset and a loaded view.
void AssetPopoverContent::update()
{
    if (!m_asset || !isViewLoaded())
        return;
    const Asset& asset = *m_asset;
    // Text the user is still typing is kept when a refresh arrives; a field that has lost the
    // focus, or has no unsaved edit, takes the asset's name.
    if (!m_nameText->hasFocus() || !m_nameText->isModified())
        m_nameText->setText(asset.name());
    if (const auto operation = asset.operation()) {
        m_waveformLayer->setHidden(true);
        m_importingLayer->setHidden(false);
        if (dynamic_cast<ImportOperation*>(operation.get()))
            m_importingLayer->setString(assetText("waveform_importing"));
        else if (dynamic_cast<GenerateOperation*>(operation.get()))
            m_importingLayer->setString(assetText("waveform_generating"));
        else if (const auto* job = dynamic_cast<AssetJob*>(operation.get()); job && job->kind() == AssetJob::Kind::Process)
            m_importingLayer->setString(assetText("waveform_processing"));
    } else {
        m_importingLayer->setHidden(true);
        m_waveformLayer->setHidden(false);
        // The points are computed only when no operation is running, since a job may still be
        // replacing the content.
        updateOverview();
    }
    const qsizetype channels = asset.countOfChannels();
    // Stays empty, and so shows a blank value, when the asset has no channels or no channel set
    // fits their number.
    QString channelsName;
    if (channels > 0)
        if (const auto set = QBLAudioChannelManager::manager().setForNumberOfChannels(uint64_t(channels)))
            channelsName = set->name();
    m_channelsText->setText(channelsName);
    const double rate = asset.sampleRate();
    // Fifteen significant digits keep odd rates exact without trailing zeros: 44100 reads "44100
    // Hz" and 44100.5 reads "44100.5 Hz".
    m_sampleRateText->setText(rate > 0 && std::isfinite(rate) ? QStringLiteral("%1 Hz").arg(QString::number(rate, 'g', 15))
                                                              : QString());
    const double length = asset.length();
    QString lengthString;
    if (length > 0 && std::isfinite(length)) {
        QBLTimeFormatter formatter;
        formatter.setFormat(12);
        lengthString = formatter.stringForObjectValue(length);
    }
    m_lengthText->setText(lengthString);
    // A missing or unreadable entry becomes an invalid date, which leaves the field blank.
    const QDateTime date = asset.details().value(QStringLiteral("date")).toDateTime();
    m_createdText->setText(date.isValid() ? createdString(date, QDateTime::currentDateTime()) : QString());
    // With nothing to include the switch is disabled but still shows the asset's setting.
    m_includeLabelsButton->setEnabled(!asset.labels().isEmpty());
    m_includeLabelsButton->setChecked(asset.includeLabels());
    m_includeMetadataButton->setEnabled(!asset.metadata().isEmpty());
    m_includeMetadataButton->setChecked(asset.includeMetadata());
    updatePlayStopTitle();
    m_playStopButton->setEnabled(m_wired);
}

namespace {

// Compares shape before contents, so the byte comparison cannot run past the smaller buffer.
// Comparing bytes is stricter than comparing numbers: 0.0 and -0.0 count as different, which costs
// only one extra redraw.
bool sameValues(const QBLWaveformBuffer& a, const QBLWaveformBuffer* b)
{
    if (!b || a.numberOfChannels() != b->numberOfChannels() || a.frames() != b->frames())
        return false;
    const size_t bytes = size_t(a.frames()) * sizeof(float);
    for (uint64_t c = 0; c < a.numberOfChannels(); ++c)
        if (std::memcmp(a.positiveValuesForChannel(c), b->positiveValuesForChannel(c), bytes) != 0 ||
            std::memcmp(a.negativeValuesForChannel(c), b->negativeValuesForChannel(c), bytes) != 0)
            return false;
    return true;
}

}  // namespace

// Computes the whole asset into a new buffer, then hands it to the layer only if it differs from
// the one shown. The caller makes sure that m_asset and the view exist.
void AssetPopoverContent::updateOverview()
{
    const Asset& asset = *m_asset;
    // The text colour of the palette in use, so it shows on light and dark.
    m_waveformLayer->setColor(m_waveformBox->palette().color(QPalette::WindowText));
    const qsizetype channels = asset.countOfChannels();
    std::shared_ptr<QBLWaveformBuffer> buffer;
    if (channels > 0)
        buffer = QBLWaveformBuffer::withChannels(uint64_t(channels), overviewPoints);
    if (buffer && buffer->setFrames(overviewPoints)) {
        const auto arrangement = asset.arrangement();
        arrangement->setWaveformClassName(QStringLiteral("QBLMinMaxWaveform"));
        arrangement->getWaveform(*buffer, _NSDoubleRange{0, asset.length()});
    } else {
        buffer.reset();
    }
    // Length times rate, rounded to whole frames because the product may fall just beside one: 0.5
    // s at 48000 Hz gives 24000.
    const double frames = std::round(asset.length() * asset.sampleRate());
    // Fewer frames than points: a line through them reads better than bars.
    m_waveformLayer->setWaveformStyle(buffer && double(buffer->frames()) > frames ? QStringLiteral("line")
                                                                                 : QStringLiteral("solid"));
    // Most refreshes (a name, a switch) leave the points as they were: the
    // drawing stays and only a change draws again.
    if (buffer && sameValues(*buffer, m_waveformLayer->waveformBuffer().get()))
        return;
    // Also reached with a null buffer, when there are no channels or the buffer could not be
    // sized; the layer then loses its old waveform.
    m_waveformLayer->setWaveformBuffer(buffer);
    m_waveformLayer->setNeedsDisplay();
}

// ---- scripts

void AssetPopoverContent::itemChanged(QObject* sender)
{
    if (!m_asset)
        return;
    const auto document = std::dynamic_pointer_cast<Document>(m_asset->document());
    // The place is looked up at each edit, because assets added or removed since then shift it.
    const qsizetype index = document ? document->indexOfObjectInAssets(m_asset.get()) : -1;
    // An asset taken out of its document has no place to address.
    if (index < 0)
        return;
    // The popover's own document, by place: another window may be in front
    // by the time a field commits on focus loss.
    const QString reference = WindowController::referenceForDocument(document.get());
    if (reference.isEmpty())
        return;
    if (sender == m_nameText) {
        const QString name = m_nameText->text();
        // Cleared before the script runs, so that the update after it may write the asset's name
        // back into a field that still has the focus.
        m_nameText->setModified(false);
        if (name == m_asset->name())
            return;
        runScript(nameStatement(index, reference, name));
    } else if (sender == m_includeLabelsButton) {
        // The box has already changed when clicked arrives, so isChecked is the state the user
        // wants.
        runScript(switchStatement(index, reference, QStringLiteral("include labels"), m_includeLabelsButton->isChecked()));
    } else if (sender == m_includeMetadataButton) {
        runScript(
            switchStatement(index, reference, QStringLiteral("include properties"), m_includeMetadataButton->isChecked()));
    }
}

QString AssetPopoverContent::nameStatement(qsizetype index, const QString& documentReference, const QString& name)
{
    // Scripts count from 1, so index 0 becomes "asset 1". The name is quoted, so a quotation mark
    // in it does not end the string, and it is appended after the arg calls, so a "%1" in it is
    // not taken for a placeholder.
    return QStringLiteral("set name of asset %1 of %2 to ").arg(index + 1).arg(documentReference) + appleScriptQuoted(name);
}

QString AssetPopoverContent::switchStatement(qsizetype index, const QString& documentReference, const QString& term,
                                             bool on)
{
    // For index 2 this reads "set include labels of asset 3 of ... to true". The reference and the
    // value go into one arg call, which fills both in a single pass, so a "%4" inside the
    // reference stays as it is.
    return QStringLiteral("set %1 of asset %2 of %3 to %4")
        .arg(term)
        .arg(index + 1)
        .arg(documentReference, on ? QStringLiteral("true") : QStringLiteral("false"));
}

// The script runs synchronously, so its effect is in the asset before the refresh reads it.
void AssetPopoverContent::runScript(const QString& statement)
{
    // A failing script changes nothing; the observations show what did.
    if (const auto script = Script::scriptWithSource(statement))
        script->executeSynchronously();
    // A change that was refused sends no signal, so this call is what puts a clicked box or an
    // edited name back to the asset's value.
    update();
}
