// The stream's transport: the playhead, starts prepared from playback
// instructions, pause, resume and stop with the playhead's jump, scrubbing,
// and playback started and stopped by MIDI notes; the device runs while
// something plays and settles after a stop.
//
// Every entry runs on the main thread. The two that other threads call only
// hand over: a landmark stop (render thread) leaves the count of the start it
// ended in an atomic that a main-thread timer polls while playing, and MIDI
// input (MIDI thread) copies the note and queues it. A stop not yet picked up
// when a newer start comes is dropped.

#include "project/document/Stream.h"

#include "platform/audiounits/AudioUnitParameterListener.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/UserDefaults.h"
#include "project/arrangement/QBLAudioArrangementAudioGenerator.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLHingeAudioProcessor.h"
#include "project/core/QBLMIDIMessage.h"
#include "project/core/QBLOSXHardwareAudioProcessor.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/PlaybackLandmarks.h"
#include "project/document/Workspace.h"
#include "project/processors/APLSpeedAudioProcessors.h"
#include "project/processors/ScrubberAudioProcessor.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// Hosted units' listeners poll for automation's changes while the stream
// plays; the scope rides on a child, so a stream that goes while playing
// ends it too.
class ParameterPolling : public QObject {
public:
    explicit ParameterPolling(QObject* parent) : QObject(parent) {}
    AudioUnitParameterListener::RenderingScope scope;
};

void pollParametersWhilePlaying(Stream& stream, bool playing)
{
    // Found by name: without its own meta-object a class lookup would take
    // any child, the stream's timers among them.
    static const QString name = QStringLiteral("parameterPolling");
    QObject* polling = stream.findChild<QObject*>(name, Qt::FindDirectChildrenOnly);
    if (playing && !polling)
        (new ParameterPolling(&stream))->setObjectName(name);
    else if (!playing)
        delete polling;
}

// How often the main thread looks for a landmark's stop while playing.
constexpr int LandmarkStopPollInterval = 5;  // ms
// How often a stopped stream looks whether its output has died away, and
// what plays after every stop.
constexpr int SettlePollInterval = 100;  // ms
constexpr double SettleMinimum = 0.25;   // seconds

const QString Beginning = QStringLiteral("beginning");
const QString SelectionStart = QStringLiteral("selectionStart");
const QString SelectionEnd = QStringLiteral("selectionEnd");
const QString PreviousStart = QStringLiteral("previousStart");

std::shared_ptr<Workspace> currentWorkspaceOf(const Stream& stream)
{
    const auto document = stream.document();
    return document ? document->currentWorkspace() : nullptr;
}

std::shared_ptr<ScrubberAudioProcessor> scrubberOf(const Stream& stream)
{
    return std::dynamic_pointer_cast<ScrubberAudioProcessor>(stream.processorWithIdentifier(QStringLiteral("scrubber")));
}

bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

void prepareGenerators(const Workspace& workspace, double seconds)
{
    for (const auto& layer : workspace.layers())
        if (const auto generator = layer->arrangementGenerator())
            generator->prepareForPlaybackFromLocation(seconds);
}

// A note handed over from the MIDI thread, filtered on the main thread,
// where the document and the defaults may be read.
void midiNoteArrived(Stream& stream, bool on, int channel, int note)
{
    const auto document = stream.document();
    if (!document || document->midiPlaybackInstructionsKey().isEmpty())
        return;
    const qint64 wanted = UserDefaults::standard().integerForKey(QStringLiteral("midiChannel"));
    if (wanted != 0 && wanted != channel)
        return;
    if (on)
        stream.midiNoteOn(note);
    else
        stream.midiNoteOff(note);
}

}  // namespace

// ---- the playhead

double Stream::location() const
{
    if (!currentWorkspaceOf(*this) || !m_conductor)
        return 0;
    if (scrubEnabled())
        return scrubberOf(*this)->location();
    return m_conductor->location();
}

void Stream::setLocation(double seconds)
{
    if (!m_conductor || std::isnan(seconds))
        return;
    // The conductor keeps a position on its own time line, which has no end
    // a document reaches.
    m_conductor->setLocation(std::max(seconds, 0.0));
    emit locationChanged();
}

// ---- starting

void Stream::playWithInstructions(const std::optional<PlaybackInstructions>& given)
{
    if (!given) {
        qWarning("i will not take nil for an argument! -Stream");
        return;
    }
    const auto workspace = currentWorkspaceOf(*this);
    if (!workspace || !m_conductor)
        return;
    initializeIfDeferred();
    // A start while playing restarts: the old run ends before anything of
    // the new one is set up.
    m_conductor->stop();
    m_playbackInstructions = *given;
    const PlaybackInstructions& instructions = m_playbackInstructions;
    const _NSDoubleRange selection = workspace->selectionRange();
    const double length = std::max(0.0, workspace->length());
    const double here = m_conductor->location();

    double start = here;
    bool selectionStart = false;
    const QVariant identifier = instructions.startIdentifier();
    if (isNumber(identifier)) {
        start = identifier.toDouble();
    } else if (identifier.typeId() == QMetaType::QString) {
        const QString name = identifier.toString();
        if (name == Beginning) {
            start = 0;
        } else if (name == SelectionStart) {
            start = selection.location;
            selectionStart = true;
        } else if (name == SelectionEnd) {
            start = selection.location + selection.length;
            selectionStart = true;
        } else if (name == PreviousStart) {
            start = m_previousStartLocation;
        }
    } else if (!identifier.isValid()) {
        // Playing again from where the last run ended at the end of content
        // starts over.
        const auto toOutput = connectionWithIdentifier(QStringLiteral("routerToOutput"));
        double rate = toOutput ? toOutput->sampleRate() : 0;
        if (!(rate > 0))
            rate = m_conductor->currentSampleRate();
        if (rate > 0 && std::abs(here - length) < 1.0 / rate)
            start = 0;
    }
    if (selectionStart && instructions.startWithPreRoll())
        start = std::max(0.0, start - UserDefaults::standard().doubleForKey(QStringLiteral("preRollLength")));
    // Generators prepare from where the conductor will stand.
    start = std::isnan(start) ? 0.0 : std::max(start, 0.0);

    prepareGenerators(*workspace, start);
    m_hingeWorkersWanted = true;
    startHingeWorkers();
    m_previousStartLocation = start;

    m_endContentLandmark->setJumpWhenForward(instructions.endContentJumpToIdentifier() == Beginning);
    m_endContentLandmark->setJumpLocation(0);
    m_endContentLandmark->setStopWhenForward(instructions.stopAtEndContent());
    m_selectionStartLandmark->setPostRoll(instructions.stopWithPostRoll());
    m_selectionEndLandmark->setPostRoll(instructions.stopWithPostRoll());
    m_selectionStartLandmark->setJumpWhenForward(!instructions.selectionStartJumpToIdentifier().isNull());
    // Both edges of an empty selection stand on one frame, where the later
    // one in the list wins: either stop flag must stop there.
    const bool emptySelection = m_selectionStartLandmark->location() == m_selectionEndLandmark->location();
    m_selectionStartLandmark->setStopWhenForward(instructions.stopAtSelectionStart()
                                                 || (emptySelection && instructions.stopAtSelectionEnd()));
    m_selectionEndLandmark->setJumpWhenForward(!instructions.selectionEndJumpToIdentifier().isNull());
    m_selectionEndLandmark->setStopWhenForward(instructions.stopAtSelectionEnd());
    m_stopLandmark->setStopWhenForward(instructions.stopAtStopLocation());
    m_stopLandmark->setLocation(instructions.stopLocation());

    if (const auto midiVarispeed
        = std::dynamic_pointer_cast<APLVarispeedAudioProcessor>(processorWithIdentifier(QStringLiteral("midiVarispeed"))))
        midiVarispeed->setCents(instructions.midiVarispeedCents());

    // setLocation waits for a render in progress, so a landmark stop of the
    // old run has read the old count before the count moves on.
    setLocation(start);
    m_startCount.fetch_add(1, std::memory_order_acq_rel);
    m_conductor->start();
    setPlaying(true);
    pollLandmarkStops();
}

// ---- pausing and stopping

void Stream::pause()
{
    if (m_conductor)
        m_conductor->stop();
    setPlaying(false);
    // The playhead stands where rendering left it.
    emit locationChanged();
}

void Stream::unpause()
{
    const auto workspace = currentWorkspaceOf(*this);
    if (!workspace || !m_conductor)
        return;
    initializeIfDeferred();
    const double here = m_conductor->location();
    prepareGenerators(*workspace, here);
    m_hingeWorkersWanted = true;
    startHingeWorkers();
    // Settles a render in progress (see playWithInstructions): a stop queued
    // before the pause does not end the resumed run.
    m_conductor->setLocation(here);
    m_startCount.fetch_add(1, std::memory_order_acq_rel);
    m_conductor->start();
    setPlaying(true);
    pollLandmarkStops();
}

void Stream::stopPlayback()
{
    if (!m_conductor)
        return;
    m_conductor->stop();
    // A landmark's stop not picked up yet is this one: delivered later it
    // would jump again after the user moved on.
    m_landmarkStop.store(0, std::memory_order_release);
    setPlaying(false);
    const auto workspace = currentWorkspaceOf(*this);
    const _NSDoubleRange selection = workspace ? workspace->selectionRange() : _NSDoubleRange{0, 0};
    const QString jump = workspace ? m_playbackInstructions.onStopJumpToIdentifier() : QString();
    if (jump == Beginning)
        setLocation(0);
    else if (jump == SelectionStart)
        setLocation(selection.location);
    else if (jump == SelectionEnd)
        setLocation(selection.location + selection.length);
    else if (jump == PreviousStart)
        setLocation(m_previousStartLocation);
    else
        emit locationChanged();  // where rendering left it
}

void Stream::conductorDidStop(QBLConductorAudioProcessor*)
{
    // Render thread, under the conductor's run lock: no allocation, no lock,
    // no event; the poll picks the stop up.
    m_landmarkStop.store(m_startCount.load(std::memory_order_acquire), std::memory_order_release);
}

void Stream::deliverLandmarkStop()
{
    const uint64_t start = m_landmarkStop.exchange(0, std::memory_order_acq_rel);
    if (start != 0 && start == m_startCount.load(std::memory_order_acquire))
        stopPlayback();
}

void Stream::pollLandmarkStops()
{
    // Without an event loop on this thread nothing could poll.
    if (!QCoreApplication::instance() || QThread::currentThread() != thread())
        return;
    if (!m_landmarkStopPoll) {
        m_landmarkStopPoll = new QTimer(this);
        m_landmarkStopPoll->setInterval(LandmarkStopPollInterval);
        connect(m_landmarkStopPoll, &QTimer::timeout, this, [this] {
            deliverLandmarkStop();
            // Once nothing plays, a stop left later belongs to a run that
            // has ended, and the next start's count drops it.
            if (!m_playing)
                m_landmarkStopPoll->stop();
        });
    }
    m_landmarkStopPoll->start();
}

// ---- scrubbing

bool Stream::scrubEnabled() const
{
    const auto scrubber = scrubberOf(*this);
    return scrubber && scrubber->isEnabled();
}

void Stream::setScrubEnabled(bool enabled)
{
    const auto scrubber = scrubberOf(*this);
    const auto workspace = currentWorkspaceOf(*this);
    if (!scrubber || !m_conductor || !workspace)
        return;
    if (enabled) {
        initializeIfDeferred();
        const double here = m_conductor->location();
        for (const auto& layer : workspace->layers()) {
            // Off first: the worker is out of the chain before its generator
            // is prepared.
            if (const auto hinge = layer->hingeProcessor())
                hinge->setEnabled(false);
            // The loaded buffer is centred on the playhead, so the scrub can
            // go either way.
            if (const auto generator = layer->arrangementGenerator())
                generator->prepareForPlaybackFromLocation(std::max(0.0, here - 0.5 * generator->playbackBufferLength()));
        }
        scrubber->setStyle(uint64_t(std::max<qint64>(0, UserDefaults::standard().integerForKey(QStringLiteral("scrubberStyle")))));
        scrubber->setLocation(here);
        setScrubRate(0);
        scrubber->setEnabled(true);
        setPlaying(true);
        return;
    }
    setPlaying(false);
    m_conductor->setLocation(scrubber->location());
    emit locationChanged();
    scrubber->setEnabled(false);
    // Nothing renders through the chains while their state is reset: the
    // inactive input keeps the device thread out, and a hinge turned off
    // returns once its worker has left the chain.
    const auto input = connectionWithIdentifier(QStringLiteral("scrubberInput"));
    if (input)
        input->setActive(false);
    for (const auto& layer : workspace->layers())
        if (const auto hinge = layer->hingeProcessor())
            hinge->setEnabled(false);
    if (const auto master = workspace->masterLayer())
        for (const auto& effect : master->effects())
            if (const auto processor = effect->processor())
                processor->reset();
    for (const auto& layer : workspace->layers()) {
        for (const auto& effect : layer->effects())
            if (const auto processor = effect->processor())
                processor->reset();
        if (const auto converter = layer->converterProcessor())
            converter->reset();
        if (const auto generator = layer->arrangementGenerator())
            generator->reset();
    }
    for (const auto& layer : workspace->layers())
        if (const auto hinge = layer->hingeProcessor())
            hinge->setEnabled(true);
    if (input)
        input->setActive(true);
}

void Stream::setMaximumScrubRate(double rate)
{
    if (const auto scrubber = scrubberOf(*this))
        scrubber->setMaximumRate(rate);
}

void Stream::setScrubRate(double rate)
{
    if (const auto scrubber = scrubberOf(*this))
        scrubber->scrubRateDidChange(rate);
    if (rate == m_scrubRate)
        return;
    m_scrubRate = rate;
    emit scrubRateChanged();
}

// ---- MIDI

void Stream::midiInput(QBLMIDIEndpoint*, const QBLMIDIMessageRef& message)
{
    // MIDI thread, under the endpoint's lock: copy the note and hand over.
    const bool on = dynamic_cast<const QBLMIDINoteOnMessage*>(message.get()) != nullptr;
    const bool off = dynamic_cast<const QBLMIDINoteOffMessage*>(message.get()) != nullptr;
    if (!on && !off)
        return;
    const auto& note = static_cast<const QBLMIDINoteMessage&>(*message);
    const int channel = note.channel();
    const int number = note.note();
    std::weak_ptr<QBLAudioStream> weak = weak_from_this();
    dispatchToMainThread([weak, on, channel, number] {
        if (const auto stream = std::static_pointer_cast<Stream>(weak.lock()))
            midiNoteArrived(*stream, on, channel, number);
    });
}

void Stream::midiNoteOn(int note)
{
    const auto document = this->document();
    if (!document)
        return;
    const QString mode = document->midiPlaybackInstructionsKey();
    PlaybackInstructions instructions = PlaybackInstructions::instructions();
    if (mode == QLatin1String("pitched")) {
        instructions.setMidiVarispeedCents(float(note * 100 - 6000));
        instructions.setStartIdentifier(Beginning);
    } else if (mode == QLatin1String("slices")) {
        if (note < 60)
            return;
        const qsizetype k = note - 60;
        const auto workspace = document->currentWorkspace();
        const auto layer = workspace ? workspace->currentLayer() : nullptr;
        QList<std::shared_ptr<Label>> slices;
        if (layer)
            for (const auto& label : layer->labels())
                if (label->type() == QLatin1String("slice"))
                    slices.append(label);
        if (k > slices.size())
            return;
        std::stable_sort(slices.begin(), slices.end(),
                         [](const auto& a, const auto& b) { return a->location() < b->location(); });
        if (k == 0)
            instructions.setStartIdentifier(Beginning);
        else
            instructions.setStartIdentifier(slices[k - 1]->location());
        if (k < slices.size()) {
            instructions.setStopAtStopLocation(true);
            instructions.setStopLocation(slices[k]->location());
        }
    }
    playWithInstructions(instructions);
}

void Stream::midiNoteOff(int)
{
    stopPlayback();
}

void Stream::setPlaying(bool playing)
{
    if (playing == m_playing)
        return;
    m_playing = playing;
    pollParametersWhilePlaying(*this, playing);
    updateDevice();
    emit playingChanged();
}

// ---- the device

void Stream::updateDevice()
{
    if (m_playing) {
        m_settling = false;
        if (m_settlePoll)
            m_settlePoll->stop();
        initializeIfDeferred();
        if (!isInitialized() || isRunning())
            return;
        if (const auto head = hardware())
            m_deviceStart = head->framesRendered();
        QBLErrorRef error;
        if (!(APLVarispeedAudioProcessor::prepareResamplers(*this, &error) && start(&error)) && error)
            error->alert();
        return;
    }
    if (!isRunning())
        return;
    const auto head = hardware();
    // Without an event loop on this thread nothing could wait for quiet.
    if (!head || !QCoreApplication::instance() || QThread::currentThread() != thread()) {
        QBLAudioStream::stop();
        return;
    }
    m_settling = true;
    m_settleStart = head->framesRendered();
    if (!m_settlePoll) {
        m_settlePoll = new QTimer(this);
        m_settlePoll->setInterval(SettlePollInterval);
        connect(m_settlePoll, &QTimer::timeout, this, &Stream::checkSettled);
    }
    m_settlePoll->start();
}

void Stream::checkSettled()
{
    const auto head = hardware();
    if (m_playing || !m_settling || !isRunning() || !head) {
        m_settling = false;
        m_settlePoll->stop();
        return;
    }
    const auto toOutput = connectionWithIdentifier(QStringLiteral("routerToOutput"));
    const double rate = toOutput && toOutput->sampleRate() > 0 ? toOutput->sampleRate() : 48000.0;
    const uint64_t since = head->framesRendered() - m_settleStart;
    // Silence that began before the stop counts, all of it when nothing
    // sounded since the device started: a run that ended quiet has nothing
    // to die away. The frames just after the stop always play, as a block
    // rendered ahead (a hinge's ring) may still sound.
    const bool quiet = (head->silentFrames() >= uint64_t(SettleSilence * rate) || head->soundEnd() <= m_deviceStart)
                    && since >= uint64_t(SettleMinimum * rate);
    if (!quiet && since < uint64_t(SettleLimit * rate))
        return;
    // Main thread: the stop waits for a cycle in progress, which frees
    // nothing, and no cycle follows.
    QBLAudioStream::stop();
    m_settling = false;
    m_settlePoll->stop();
}
