/*
 * Carries one disc burn from a workspace record to a finished disc and back into saved properties.
 * start() runs setUp(), which builds the audio graph, plans the disc, and gives the drive one
 * source per track, all of them reading the same head. From then on a timer calls pollDrive(),
 * which turns the drive's state into state, status text and progress. A result from the drive, or
 * stop(), leads to finish(), which calls takeDown() before it publishes the end date and final
 * state. The drive has to end before the graph, because it reads the head while it writes.
 */
#include "project/jobs/Burn.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/services/UserNotifications.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLErrorText.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/MetadataItem.h"
#include "project/document/Workspace.h"
#include "project/jobs/BurnAudioProcessor.h"
#include "project/jobs/BurnLayout.h"
#include "project/jobs/JobGraph.h"

#include <QTimer>

#include <cmath>

QBL_REGISTER_CLASS(Burn, WorkspaceRecord);

namespace {

// How often the main thread reads the drive's state.
constexpr int kPollMilliseconds = 100;

// A track's audio as the drive reads it: the next sectors of the one
// producer, so the tracks and their gaps follow the timeline.
class ProducerView : public DiscTrackSource {
public:
    explicit ProducerView(std::shared_ptr<BurnAudioProcessor> head) : m_head(std::move(head)) {}
    bool readSector(char* sector) override
    {
        // One full sector counts as success. produce() returns 0 while the head has no buffer, and
        // the read then reports false.
        return m_head->produce(sector, DiscLayout::sectorBytes) == size_t(DiscLayout::sectorBytes);
    }

private:
    // Shared ownership keeps the head alive for as long as a source exists. A read through one
    // view moves the position for all of them, so the drive has to read the tracks in order.
    std::shared_ptr<BurnAudioProcessor> m_head;
};

int requestedSpeed(const QVariant& value)
{
    bool ok = false;
    const double speed = value.toDouble(&ok);
    return ok && std::isfinite(speed) && speed > 0 && speed < 1e6 ? int(std::lround(speed)) : 0;
}

QString driveFailureAction(const QString& text)
{
    return cocoaFormat(QBLLocalizedString(QStringLiteral("BurnError_action_drive")), text);
}

// The lambda is called on the spot so that the registration happens during static initialisation;
// the bool merely gives it something to initialise.
[[maybe_unused]] const bool burnToManyRegistered = [] {
    ScriptableObject::registerToMany(
        Workspace::staticClassName(), QStringLiteral("burns"),
        {[](const ScriptableObject& o) {
             return static_cast<const Workspace&>(o).countOfRecords(WorkspaceRecord::Kind::Burn);
         },
         [](const ScriptableObject& o, qsizetype i) -> std::shared_ptr<ScriptableObject> {
             // value() gives an empty pointer for an index out of range, where operator[] would
             // need a valid one.
             return static_cast<const Workspace&>(o).records(WorkspaceRecord::Kind::Burn).value(i);
         },
         {},
         {}});
    return true;
}();

// The workspace's burn command makes its records through this maker: the
// document cannot link the jobs.
[[maybe_unused]] const auto burnInstalledMaker = WorkspaceRecord::setJobMaker(
    WorkspaceRecord::Kind::Burn, [](const WorkspaceRecord::JobRequest& request) {
        auto record = Burn::burn();
        record->setInstructions(request.instructions);
        const QVariant date = request.fields.value(QStringLiteral("startDate"));
        // A start date that is missing or of another type, such as a string, is replaced by the
        // current time.
        record->setStartDate(date.typeId() == QMetaType::QDateTime ? date.toDateTime() : QDateTime::currentDateTime());
        // The start closure holds the record weakly, so it does not keep the burn alive, and
        // calling it after the record is gone does nothing.
        const std::weak_ptr<Burn> weak = record;
        return WorkspaceRecord::Job{record, nullptr, [weak] {
                                        if (const auto burn = weak.lock())
                                            burn->start();
                                    }};
    });

}  // namespace

Burn::Burn() : WorkspaceRecord(Kind::Burn) {}

Burn::~Burn()
{
    // Calls takeDown() and not finish(), so that destruction sends no signals and no notification.
    takeDown();
}

QString Burn::title() const
{
    return QBLLocalizedString(QStringLiteral("Burn_title"));
}

QBLErrorRef Burn::error() const
{
    return qblErrorWithAction(m_error, QBLLocalizedString(QStringLiteral("Burn_action_burning")));
}

void Burn::setStatus(const QString& status)
{
    // The timer repeats the same text many times a second; this test keeps listeners from hearing
    // about it unless it changed. setBurning() and setState() follow the same pattern, and store
    // the value before the signal so that a slot reads the new one.
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged();
}

void Burn::setBurning(bool burning)
{
    if (burning == m_burning)
        return;
    m_burning = burning;
    emit burningChanged();
}

void Burn::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged();
}

void Burn::start()
{
    if (m_started)
        return;
    // Set before setUp(), so a burn that failed to set up cannot be started again. setProperties()
    // sets it too, which is what keeps a restored record from burning.
    m_started = true;
    QBLErrorRef failure;
    if (setUp(&failure))
        return;
    // The fallback guarantees an error object even if a step failed without supplying one, since
    // the lines below dereference it.
    m_error = failure ? failure : BurnError::errorWithCode(BurnLayout::DriveFailed, driveFailureAction(QString()));
    setStatus(m_error->localizedDescription());
    // The takeDown() branch below bypasses finish(), so the state has to be set here. In the other
    // branch finish() sets the same state again, which emits nothing.
    setState(State::Failed);
    // A disc that cannot be burnt as laid out ends the burn for the user to
    // see; a graph that could not be built leaves nothing begun.
    if (m_error->domain() == BurnError::classDomain())
        finish(Ending::Failed, true);
    else
        takeDown();
}

// Returns false at the first step that fails and leaves whatever was already built in the members,
// for start() to release through takeDown(). The burning flag and the timer come last, so a failed
// set-up does not touch them.
bool Burn::setUp(QBLErrorRef* error)
{
    const auto workspace = this->workspace();
    if (!workspace)
        return QBLFail<JobGraphError>(error, JobGraph::NoWorkspace);
    m_graph = std::make_shared<JobGraph>(JobGraph::streamWithResource(QStringLiteral("BurnStream.plist"), error));
    if (!m_graph->stream())
        return false;
    auto& stream = *m_graph->stream();
    // The cast gives null both for an absent node and for one of another class; either is reported
    // as a missing node.
    m_head = std::dynamic_pointer_cast<BurnAudioProcessor>(stream.processorWithIdentifier(QStringLiteral("burnHead")));
    const auto headInput = stream.connectionWithIdentifier(QStringLiteral("headInput"));
    if (!m_head || !headInput)
        return QBLFail<JobGraphError>(error, JobGraph::MissingNode);
    if (!m_graph->snapshot(*workspace, error))
        return false;
    JobGraph::Options options;
    // Another name keeps each copy's own converter, which also plays at
    // the graph's rate.
    options.converter = JobGraph::converterMaker(m_instructions);
    const auto last = m_graph->assemble(2, options, error);
    if (!last)
        return false;
    m_graph->connect(last, headInput);

    // Labels are taken from the graph's layers and not from the workspace, so the track marks and
    // the audio come from the same snapshot. Their order here matters little: the plan sorts by
    // location, and this order decides just between labels at the same position.
    QList<std::shared_ptr<QBLAudioLabel>> labels;
    for (const auto& layer : m_graph->layers())
        for (const auto& label : layer->labels())
            labels.append(label);
    if (const auto& master = m_graph->masterLayer())
        for (const auto& label : master->labels())
            labels.append(label);
    // Items without a value are dropped. If a key occurs twice, the later item replaces the
    // earlier one.
    QVariantMap metadata;
    for (const auto& item : workspace->metadata())
        if (item && item->value().isValid() && !item->value().isNull())
            metadata.insert(item->key(), item->value());

    QString text;
    // Only drives the scan lists open: "device" comes from documents and
    // scripts.
    m_drive = DiscDrive::open(m_instructions.value(QStringLiteral("device")).toString(), &text);
    if (!m_drive)
        return QBLFail<BurnError>(error, BurnLayout::DriveFailed, driveFailureAction(text));
    // The plan leaves out what the drive cannot write, so the drive must be open before the disc
    // can be planned.
    const DiscDriveCapabilities drive = m_drive->capabilities();
    const auto plan = BurnLayout::plan(labels, metadata, {drive.isrc, drive.indexPoints, drive.cdText},
                                       m_instructions.value(QStringLiteral("includeCDTEXT")).toBool(), error);
    if (!plan)
        return false;
    const DiscLayout layout = BurnLayout::discLayout(*plan, requestedSpeed(m_instructions.value(QStringLiteral("speed"))));
    if (!layout.problem().isEmpty())
        return QBLFail<BurnError>(error, BurnLayout::Unfit,
                                  QBLLocalizedString(QStringLiteral("BurnError_action_preparing")));

    // Has to come before the stream is initialised, because the head turns the start sector into
    // its sample position in initializeForRender().
    m_head->setStartSector(plan->startSector());
    // The stream must be running before write(), since the drive's thread may ask for sectors as
    // soon as it has the sources.
    if (!stream.initialize(error) || !stream.start(error))
        return false;
    std::vector<std::unique_ptr<DiscTrackSource>> sources;
    for (qsizetype k = 0; k < layout.tracks.size(); ++k)
        sources.push_back(std::make_unique<ProducerView>(m_head));
    if (!m_drive->write(layout, std::move(sources), &text))
        return QBLFail<BurnError>(error, BurnLayout::DriveFailed, driveFailureAction(text));

    // The plan ends with this function, so pollDrive() and finish() work from these copies.
    m_trackTitles.clear();
    for (const auto& track : plan->tracks)
        m_trackTitles.append(track.title);
    m_skipped = plan->skipped;
    m_leftOutEffects = m_graph->leftOutEffects();
    m_progress.store(0);
    setBurning(true);
    setStatus(QBLLocalizedString(QStringLiteral("Burn_status_preparing")));
    // A QTimer fires in the thread that made it, so start() has to be called on the main thread
    // for the polls to run there.
    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(kPollMilliseconds);
    connect(m_timer.get(), &QTimer::timeout, this, &Burn::pollDrive);
    m_timer->start();
    return true;
}

void Burn::pollDrive()
{
    if (!m_drive)
        return;
    const DiscDriveStatus drive = m_drive->status();
    auto text = [](const char* key) { return QBLLocalizedString(QString::fromLatin1(key)); };
    switch (drive.state) {
    case DiscDriveState::Spawning:
    case DiscDriveState::Grabbing:
    case DiscDriveState::LeadIn:
        m_progress.store(0);
        setState(State::Preparing);
        setStatus(text("Burn_status_preparing"));
        break;
    case DiscDriveState::Writing:
    case DiscDriveState::Pregap: {
        // The drive counts tracks from 1, so track 3 reads title 2 of the list. A number outside
        // the list gives an empty name.
        const QString name = drive.track >= 1 && drive.track <= m_trackTitles.size() ? m_trackTitles[drive.track - 1]
                                                                                       : QString();
        // While the total is unknown the last progress stands, which also avoids dividing by zero.
        // 150 of 600 sectors gives 0.25.
        if (drive.sectorsTotal > 0)
            m_progress.store(float(std::min(1.0, double(drive.sectorsDone) / double(drive.sectorsTotal))));
        setState(State::Writing);
        setStatus(cocoaFormat(QStringLiteral("%@ “%@”"), text("Burn_status_writing"), name));
        break;
    }
    case DiscDriveState::Closing:
        m_progress.store(1);
        setState(State::Closing);
        setStatus(text("Burn_status_sessionClose"));
        break;
    case DiscDriveState::LeadOut:
        m_progress.store(1);
        setState(State::Finishing);
        setStatus(text("Burn_status_finishing"));
        break;
    case DiscDriveState::Idle:
        // Idle alone does not end the burn; the drive must also report that it finished.
        if (!drive.finished)
            break;
        if (drive.wroteWell) {
            // Each addition wraps the text built so far. The result can therefore differ from the
            // plain done text, so success is read from the state and not from the status.
            QString done = text("Burn_status_done");
            if (!m_skipped.isEmpty())
                done = cocoaFormat(text("Burn_status_skipped"), done, m_skipped.join(QStringLiteral(", ")));
            // What the disc lacks stays with the burn's status.
            if (!m_leftOutEffects.isEmpty())
                done = cocoaFormat(text("Burn_status_leftOutEffects"), done, m_leftOutEffects.join(QLatin1Char(' ')));
            setStatus(done);
            finish(Ending::Done, true);
        } else {
            // The error has to be stored before finish(), whose notification reads it. The message
            // stays readable after the drive is gone because the status is a local value.
            m_error = BurnError::errorWithCode(BurnLayout::DriveFailed, driveFailureAction(drive.message));
            setStatus(drive.message.isEmpty() ? m_error->localizedDescription() : drive.message);
            finish(Ending::Failed, true);
        }
        break;
    }
}

void Burn::stop()
{
    // Both pointers are empty before a start and after takeDown(), so a late stop() cannot
    // overwrite the status of a burn that has ended.
    if (!m_graph && !m_drive)
        return;
    setStatus(QBLLocalizedString(QStringLiteral("Burn_status_cancelled")));
    // A cancelled burn ends in State::Failed, told apart by its status text, and delivers no
    // notification.
    finish(Ending::Cancelled, false);
}

// Can be called repeatedly, as happens when a finished burn is destroyed: each part is tested and
// then reset. The timer goes first so that no poll meets a half-dismantled job.
void Burn::takeDown()
{
    if (m_timer)
        m_timer->stop();
    m_timer.reset();
    // The drive's thread pulls the graph: it ends before the graph goes.
    if (m_drive) {
        m_drive->cancel();
        // Blocks the caller until the drive's thread has ended; after that nothing pulls the head.
        m_drive->wait();
        m_drive.reset();
    }
    if (m_graph) {
        // The stream is null when its resource could not be loaded, yet the graph object still has
        // to go.
        if (const auto& stream = m_graph->stream()) {
            stream->stop();
            stream->uninitialize();
        }
        m_graph->tearDown();
        m_graph.reset();
    }
    m_head.reset();
    // The left-out effects are kept, because finish() puts them into the notification after this
    // call.
    m_trackTitles.clear();
}

void Burn::finish(Ending ending, bool notify)
{
    takeDown();
    // The end date and state are set before burningChanged is emitted, so a listener to that
    // signal finds both in place.
    m_endDate = QDateTime::currentDateTime();
    setState(ending == Ending::Done ? State::Done : State::Failed);
    setBurning(false);
    if (!notify)
        return;
    const bool failed = ending == Ending::Failed;
    UserNotifications::deliver({QBLLocalizedString(failed ? QStringLiteral("Burn_notification_fail_title")
                                                          : QStringLiteral("Burn_notification_success_title")),
                                title(), failed && m_error ? m_error->localizedDescription()
                                         : failed          ? QString()
                                                           : m_leftOutEffects.join(QLatin1Char(' '))});
}

void Burn::setWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    WorkspaceRecord::setWorkspace(workspace);
    // Moving to another workspace does not cancel the burn; just a null one does.
    if (!workspace)
        stop();
}

QVariantMap Burn::properties() const
{
    QVariantMap p{{QStringLiteral("class"), staticClassName()},
                  {QStringLiteral("instructions"), m_instructions},
                  {QStringLiteral("status"), m_status}};
    if (m_startDate.isValid())
        p.insert(QStringLiteral("startDate"), m_startDate);
    if (m_endDate.isValid())
        p.insert(QStringLiteral("endDate"), m_endDate);
    // A burn saved while running has no "state" key. When restored it reads as failed, unless its
    // status equals the done text.
    if (m_state == State::Done || m_state == State::Failed)
        p.insert(QStringLiteral("state"), m_state == State::Done ? QStringLiteral("done") : QStringLiteral("failed"));
    return p;
}

void Burn::setProperties(const QVariantMap& properties)
{
    // A restored burn is history: its disc is long out of the drive.
    m_started = true;
    // A missing key or a value of another type leaves the member as it was.
    if (const QVariant v = properties.value(QStringLiteral("instructions")); v.typeId() == QMetaType::QVariantMap)
        m_instructions = v.toMap();
    if (const QVariant v = properties.value(QStringLiteral("startDate")); v.typeId() == QMetaType::QDateTime)
        m_startDate = v.toDateTime();
    if (const QVariant v = properties.value(QStringLiteral("endDate")); v.typeId() == QMetaType::QDateTime)
        m_endDate = v.toDateTime();
    // Must precede the state below, whose fallback compares m_status with the done text.
    if (const QVariant v = properties.value(QStringLiteral("status")); v.typeId() == QMetaType::QString)
        setStatus(v.toString());
    // A burn restored is over. Records saved before the state was kept
    // read as done only with the done text itself.
    const QVariant state = properties.value(QStringLiteral("state"));
    if (state.typeId() == QMetaType::QString)
        setState(state.toString() == QLatin1String("done") ? State::Done : State::Failed);
    else
        setState(m_status == QBLLocalizedString(QStringLiteral("Burn_status_done")) ? State::Done : State::Failed);
}
