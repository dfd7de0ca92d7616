/*
 * Turns the outcome of a measuring job into a lasting, scriptable record and converts that record
 * to and from plain dictionaries. Analysis::start fills a fresh record from the caller's fields,
 * builds the job and hands both back; when the job ends, an observer hops to the main thread,
 * where adoptFinishedJob applies the results through setProperties. Records own their channels and
 * channels own their location values and events, while the links back up are weak and serve to
 * build script specifiers. Static initialisers register the lists for scripting and install the
 * maker through which the document starts analyses. Records and channels must be held by a
 * shared_ptr before setProperties is called, as it uses shared_from_this.
 */
#include "project/jobs/Analysis.h"

#include "platform/foundation/MainThread.h"
#include "platform/foundation/UndoManager.h"
#include "platform/scripting/ScriptCommand.h"
#include "platform/scripting/ScriptValue.h"
#include "platform/services/UserNotifications.h"
#include "project/document/AssetJob.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Workspace.h"
#include "project/jobs/AnalyzeOperation.h"

QBL_REGISTER_CLASS(Analysis, WorkspaceRecord);
QBL_REGISTER_CLASS(AnalysisChannel, ScriptableObject);
QBL_REGISTER_CLASS(AnalysisLocationValue, ScriptableObject);
QBL_REGISTER_CLASS(AnalysisEvent, ScriptableObject);

namespace {

// Numbers only: a string or a list in a saved dictionary is skipped.
bool number(const QVariant& value, double* out)
{
    // Booleans count as numbers, true as 1 and false as 0, which lets withAnalogSimulation share
    // this path. The type is checked instead of asking QVariant to convert, because a string such
    // as "12" would convert too. An absent key gives an invalid QVariant and lands in default; out
    // then keeps its former content, so callers must test the result before using it.
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
        *out = value.toDouble();
        return true;
    default:
        return false;
    }
}

// Writes out on success alone, so setProperties can pass a member directly and keep its old count
// when the key is absent or unusable. Negative values and NaN both fail the >= 0 test, and the
// upper bound is tested before the cast because converting a double of 2^64 or more to quint64 is
// undefined.
bool unsignedNumber(const QVariant& value, quint64* out)
{
    // The double serves for the range check, but the two 64-bit types are then read as integers,
    // since a double cannot hold all whole numbers above 2^53: 9007199254740993 would come back as
    // 9007199254740992. A fractional count is cut, so 3.7 gives 3.
    double n = 0;
    // Counts beyond 64 bits (or not numbers at all) are skipped.
    if (!number(value, &n) || !(n >= 0) || !(n < 18446744073709551616.0))
        return false;
    *out = value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::LongLong ? value.toULongLong()
                                                                                             : quint64(n);
    return true;
}

// Pairs with ChannelValueSlots by position: key k is stored in slot ChannelValueSlots[k].
// formFactor is k = 1 and goes to slot 3, the one AnalysisChannel::formFactor() reads; crestFactor
// is k = 2 and goes to slot 1. A new key needs an entry in both tables, and the loops that run to
// 6 must grow with them.
const char* const ChannelValueKeys[6] = {"average", "formFactor", "crestFactor", "dcOffset", "peakToPeak", "rms"};
// Where each of those keys is kept in AnalysisChannel::m_values.
const int ChannelValueSlots[6] = {0, 3, 1, 2, 4, 5};

// Indexed directly by Analysis::Value, with no slot table between, so the order must stay that of
// the enum: position 3 is difference and position 9 is lufs. Reordering just one of the two would
// save and load values under the wrong names.
const char* const AnalysisValueKeys[Analysis::ValueCount] = {"average", "crestFactor", "dcOffset", "difference",
                                                             "formFactor", "peak",        "peakToPeak", "rms",
                                                             "lu",      "lufs"};

// Runs during static initialisation; the constant exists to give the lambda a place to run. The
// channel and element getters go through QList::value, so an index past the end yields a null
// object instead of a fault.
[[maybe_unused]] const bool toManyRegistered = [] {
    // Read only to scripts: the analyze commands make the records.
    ScriptableObject::registerToMany(
        Workspace::staticClassName(), QStringLiteral("analyses"),
        {[](const ScriptableObject& o) { return static_cast<const Workspace&>(o).countOfRecords(Workspace::Kind::Analysis); },
         [](const ScriptableObject& o, qsizetype i) -> std::shared_ptr<ScriptableObject> {
             return static_cast<const Workspace&>(o).records(Workspace::Kind::Analysis).value(i);
         },
         {},
         {}});
    ScriptableObject::registerToMany(
        Analysis::staticClassName(), QStringLiteral("channels"),
        {[](const ScriptableObject& o) { return static_cast<const Analysis&>(o).countOfChannels(); },
         [](const ScriptableObject& o, qsizetype i) -> std::shared_ptr<ScriptableObject> {
             return static_cast<const Analysis&>(o).objectInChannelsAtIndex(i);
         },
         {},
         {}});
    // The callbacks capture list by value, as they outlive the loop variable. The type of the
    // captured enum also picks the countOf and objectIn overloads: List here, EventList in the
    // loop below.
    for (const auto list : {AnalysisChannel::PositiveMaximums, AnalysisChannel::NegativeMaximums, AnalysisChannel::Peaks})
        ScriptableObject::registerToMany(
            AnalysisChannel::staticClassName(), AnalysisChannel::listKey(list),
            {[list](const ScriptableObject& o) { return static_cast<const AnalysisChannel&>(o).countOf(list); },
             [list](const ScriptableObject& o, qsizetype i) -> std::shared_ptr<ScriptableObject> {
                 return static_cast<const AnalysisChannel&>(o).objectIn(list, i);
             },
             {},
             {}});
    for (const auto list : {AnalysisChannel::ClipEvents, AnalysisChannel::Beats})
        ScriptableObject::registerToMany(
            AnalysisChannel::staticClassName(), AnalysisChannel::eventListKey(list),
            {[list](const ScriptableObject& o) { return static_cast<const AnalysisChannel&>(o).countOf(list); },
             [list](const ScriptableObject& o, qsizetype i) -> std::shared_ptr<ScriptableObject> {
                 return static_cast<const AnalysisChannel&>(o).objectIn(list, i);
             },
             {},
             {}});
    return true;
}();

// The workspace's, layer's and effect's handlers start analyses through
// this maker: the document cannot link the jobs.
[[maybe_unused]] const auto installedMaker = WorkspaceRecord::setJobMaker(
    WorkspaceRecord::Kind::Analysis, [](const WorkspaceRecord::JobRequest& request) {
        // The request is const, so the instructions are copied before the command is added. A
        // scriptCommand already among them wins over request.command. The command travels inside
        // the instructions because adoptFinishedJob later asks the job for it, not the record.
        QVariantMap instructions = request.instructions;
        if (request.command && !instructions.contains(QStringLiteral("scriptCommand")))
            instructions.insert(QStringLiteral("scriptCommand"), AssetJob::scriptCommandValue(request.command));
        const Analysis::Started started = Analysis::start(request.source, instructions, request.fields);
        return WorkspaceRecord::Job{started.record, started.operation, {}};
    });

}  // namespace

// ---- elements

QVariantMap AnalysisLocationValue::properties() const
{
    return {{QStringLiteral("location"), m_location}, {QStringLiteral("value"), m_value}};
}

// A missing or non-numeric key leaves its member as it was, so a dictionary with just a value of
// 0.5 changes the value and keeps the location. The location stays a double, while the value is
// narrowed to float.
void AnalysisLocationValue::setProperties(const QVariantMap& properties)
{
    double n = 0;
    if (number(properties.value(QStringLiteral("location")), &n))
        m_location = n;
    if (number(properties.value(QStringLiteral("value")), &n))
        m_value = float(n);
}

// Names the element by its place in its channel, found by address in the three lists in turn, so
// two entries with equal numbers still get their own specifiers. Script indexes count from 1: the
// entry at index 0 of peaks becomes number 1. The result is null when the channel is gone, when
// the channel has no specifier itself, or when the element has been replaced and is in none of the
// lists.
ScriptSpecifierRef AnalysisLocationValue::objectSpecifier() const
{
    const auto channel = m_channel.lock();
    const ScriptSpecifierRef container = channel ? channel->objectSpecifier() : nullptr;
    if (!container)
        return nullptr;
    for (const auto list : {AnalysisChannel::PositiveMaximums, AnalysisChannel::NegativeMaximums, AnalysisChannel::Peaks})
        if (const qsizetype index = channel->indexOfObjectIn(list, this); index >= 0)
            return ScriptSpecifier::index(container, AnalysisChannel::listKey(list), {}, index + 1);
    return nullptr;
}

QVariantMap AnalysisEvent::properties() const
{
    return {{QStringLiteral("location"), m_location}, {QStringLiteral("length"), m_length}};
}

void AnalysisEvent::setProperties(const QVariantMap& properties)
{
    double n = 0;
    if (number(properties.value(QStringLiteral("location")), &n))
        m_location = n;
    if (number(properties.value(QStringLiteral("length")), &n))
        m_length = n;
}

// Works like the location value's version, over the two event lists. The position is looked up at
// each call and not stored, so a specifier taken earlier can point to another event after
// setProperties has rebuilt the lists.
ScriptSpecifierRef AnalysisEvent::objectSpecifier() const
{
    const auto channel = m_channel.lock();
    const ScriptSpecifierRef container = channel ? channel->objectSpecifier() : nullptr;
    if (!container)
        return nullptr;
    for (const auto list : {AnalysisChannel::ClipEvents, AnalysisChannel::Beats})
        if (const qsizetype index = channel->indexOfObjectIn(list, this); index >= 0)
            return ScriptSpecifier::index(container, AnalysisChannel::eventListKey(list), {}, index + 1);
    return nullptr;
}

// ---- channels

QString AnalysisChannel::listKey(List list)
{
    // Indexed by the enum, so the strings must keep the order of List. The same keys name the
    // lists in the dictionaries and in the scripting registration, so a changed string also makes
    // setProperties pass over lists saved under the old one.
    static const QString keys[] = {QStringLiteral("positiveMaximums"), QStringLiteral("negativeMaximums"),
                                   QStringLiteral("peaks")};
    return keys[list];
}

QString AnalysisChannel::eventListKey(EventList list)
{
    static const QString keys[] = {QStringLiteral("clipEvents"), QStringLiteral("beats")};
    return keys[list];
}

// Compares addresses, not contents. The -1 for an element that is not in this list is what lets
// objectSpecifier go on to the next list.
qsizetype AnalysisChannel::indexOfObjectIn(List list, const AnalysisLocationValue* value) const
{
    for (qsizetype i = 0; i < m_lists[list].size(); ++i)
        if (m_lists[list][i].get() == value)
            return i;
    return -1;
}

qsizetype AnalysisChannel::indexOfObjectIn(EventList list, const AnalysisEvent* event) const
{
    for (qsizetype i = 0; i < m_events[list].size(); ++i)
        if (m_events[list][i].get() == event)
            return i;
    return -1;
}

// A null string is left out while an empty but set one is written, so the two states stay apart in
// the dictionary. Numbers and lists are written even when zero or empty, which means that reading
// the dictionary back also clears lists that were filled before.
QVariantMap AnalysisChannel::properties() const
{
    QVariantMap p;
    if (!m_title.isNull())
        p.insert(QStringLiteral("title"), m_title);
    if (!m_abbreviation.isNull())
        p.insert(QStringLiteral("abbreviation"), m_abbreviation);
    for (int k = 0; k < 6; ++k)
        p.insert(QString::fromLatin1(ChannelValueKeys[k]), m_values[ChannelValueSlots[k]]);
    p.insert(QStringLiteral("totalClipEvents"), m_totalClipEvents);
    for (int l = 0; l < 3; ++l) {
        QVariantList list;
        for (const auto& value : m_lists[l])
            list.append(value->properties());
        p.insert(listKey(List(l)), list);
    }
    for (int l = 0; l < 2; ++l) {
        QVariantList list;
        for (const auto& event : m_events[l])
            list.append(event->properties());
        p.insert(eventListKey(EventList(l)), list);
    }
    return p;
}

void AnalysisChannel::setProperties(const QVariantMap& properties)
{
    if (const auto it = properties.constFind(QStringLiteral("title")); it != properties.cend() && it->typeId() == QMetaType::QString)
        setTitle(it->toString());
    if (const auto it = properties.constFind(QStringLiteral("abbreviation"));
        it != properties.cend() && it->typeId() == QMetaType::QString)
        setAbbreviation(it->toString());
    double n = 0;
    for (int k = 0; k < 6; ++k)
        if (number(properties.value(QString::fromLatin1(ChannelValueKeys[k])), &n))
            m_values[ChannelValueSlots[k]] = float(n);
    unsignedNumber(properties.value(QStringLiteral("totalClipEvents")), &m_totalClipEvents);
    // The new elements get a weak link to this channel, made from the owning shared_ptr; on a
    // channel that no shared_ptr owns, shared_from_this would throw.
    const auto me = std::static_pointer_cast<AnalysisChannel>(shared_from_this());
    for (int l = 0; l < 3; ++l) {
        const auto it = properties.constFind(listKey(List(l)));
        if (it == properties.cend() || it->typeId() != QMetaType::QVariantList)
            continue;
        // A list that is present replaces the old one whole: an empty list clears it, a missing
        // one leaves it alone. Items that are not maps are dropped and later ones move up, so map,
        // number, map gives two entries at 0 and 1. Anyone still holding an old element gets a
        // null specifier from it afterwards.
        m_lists[l].clear();
        for (const QVariant& item : it->toList()) {
            if (item.typeId() != QMetaType::QVariantMap)
                continue;
            auto value = std::make_shared<AnalysisLocationValue>();
            value->setChannel(me);
            value->setProperties(item.toMap());
            m_lists[l].append(value);
        }
    }
    for (int l = 0; l < 2; ++l) {
        const auto it = properties.constFind(eventListKey(EventList(l)));
        if (it == properties.cend() || it->typeId() != QMetaType::QVariantList)
            continue;
        m_events[l].clear();
        for (const QVariant& item : it->toList()) {
            if (item.typeId() != QMetaType::QVariantMap)
                continue;
            auto event = std::make_shared<AnalysisEvent>();
            event->setChannel(me);
            event->setProperties(item.toMap());
            m_events[l].append(event);
        }
    }
}

// Specifiers are built upwards: an element asks its channel, the channel asks its analysis. A null
// at one level is passed down, so a channel that has been replaced in its record yields null and
// not the specifier of its successor.
ScriptSpecifierRef AnalysisChannel::objectSpecifier() const
{
    const auto analysis = m_analysis.lock();
    const ScriptSpecifierRef container = analysis ? analysis->objectSpecifier() : nullptr;
    const qsizetype index = analysis ? analysis->indexOfObjectInChannels(this) : -1;
    if (!container || index < 0)
        return nullptr;
    return ScriptSpecifier::index(container, QStringLiteral("channels"), {}, index + 1);
}

// ---- the record

void Analysis::setName(const QString& name)
{
    // QString treats null and empty as equal, so isNull is compared as well. Going from an unset
    // name to an empty one is a real change, since properties() leaves out the first and writes
    // the second.
    if (name == m_name && name.isNull() == m_name.isNull())
        return;
    // Recorded before the assignment, so that the closure captures the old name. The undo step
    // holds the record strongly and keeps it alive as long as the step exists. Undoing calls
    // setName again, which records the way back in turn.
    UndoRecorder::record([&] {
        return [self = std::static_pointer_cast<Analysis>(shared_from_this()), old = m_name] { self->setName(old); };
    });
    m_name = name;
    emit nameChanged();
}

qsizetype Analysis::indexOfObjectInChannels(const AnalysisChannel* channel) const
{
    for (qsizetype i = 0; i < m_channels.size(); ++i)
        if (m_channels[i].get() == channel)
            return i;
    return -1;
}

QVariantMap Analysis::properties() const
{
    QVariantMap p;
    if (!m_name.isNull())
        p.insert(QStringLiteral("name"), m_name);
    // Stored under "description", the key setProperties reads; the creation fields given to start
    // use "analysisDescription" for the same member.
    if (!m_description.isNull())
        p.insert(QStringLiteral("description"), m_description);
    if (m_date.isValid())
        p.insert(QStringLiteral("date"), m_date);
    p.insert(QStringLiteral("location"), m_location);
    p.insert(QStringLiteral("length"), m_length);
    p.insert(QStringLiteral("sampleRate"), m_sampleRate);
    p.insert(QStringLiteral("withAnalogSimulation"), m_withAnalogSimulation);
    for (int v = 0; v < ValueCount; ++v)
        p.insert(QString::fromLatin1(AnalysisValueKeys[v]), m_values[v]);
    p.insert(QStringLiteral("totalClipEvents"), m_totalClipEvents);
    QVariantList channels;
    for (const auto& channel : m_channels)
        channels.append(channel->properties());
    p.insert(QStringLiteral("channels"), channels);
    return p;
}

// Has to accept partial input, because job results come through here too: a key they lack keeps
// its creation value. The name goes through setName and can therefore record an undo step and emit
// nameChanged, while the other members are written without a signal.
void Analysis::setProperties(const QVariantMap& properties)
{
    if (const auto it = properties.constFind(QStringLiteral("name")); it != properties.cend() && it->typeId() == QMetaType::QString)
        setName(it->toString());
    if (const auto it = properties.constFind(QStringLiteral("date")); it != properties.cend() && it->typeId() == QMetaType::QDateTime)
        m_date = it->toDateTime();
    if (const auto it = properties.constFind(QStringLiteral("description"));
        it != properties.cend() && it->typeId() == QMetaType::QString)
        m_description = it->toString();
    double n = 0;
    if (number(properties.value(QStringLiteral("location")), &n))
        m_location = n;
    if (number(properties.value(QStringLiteral("length")), &n))
        m_length = n;
    if (number(properties.value(QStringLiteral("sampleRate")), &n))
        m_sampleRate = n;
    // Reading through number accepts a bool as well as a numeric 0 or 1; a number other than 0
    // counts as true.
    if (number(properties.value(QStringLiteral("withAnalogSimulation")), &n))
        m_withAnalogSimulation = n != 0;
    for (int v = 0; v < ValueCount; ++v)
        if (number(properties.value(QString::fromLatin1(AnalysisValueKeys[v])), &n))
            m_values[v] = float(n);
    unsignedNumber(properties.value(QStringLiteral("totalClipEvents")), &m_totalClipEvents);
    if (const auto it = properties.constFind(QStringLiteral("channels"));
        it != properties.cend() && it->typeId() == QMetaType::QVariantList) {
        // Channels are rebuilt, not merged, so pointers to the former ones no longer belong to the
        // record. Properties are applied in a separate call after make_shared, because
        // AnalysisChannel::setProperties needs the owning pointer to exist.
        m_channels.clear();
        const auto me = std::static_pointer_cast<Analysis>(shared_from_this());
        for (const QVariant& item : it->toList()) {
            if (item.typeId() != QMetaType::QVariantMap)
                continue;
            auto channel = std::make_shared<AnalysisChannel>();
            channel->setAnalysis(me);
            channel->setProperties(item.toMap());
            m_channels.append(channel);
        }
    }
}

Analysis::Started Analysis::start(const std::shared_ptr<ScriptableObject>& source, QVariantMap instructions,
                                 const QVariantMap& fields)
{
    // The creation values go straight into the members, so a fresh record causes no undo step and
    // no nameChanged. The range has its own keys here, rangeLocation and rangeLength, where
    // setProperties reads location and length.
    auto record = analysis();
    double n = 0;
    if (const QVariant v = fields.value(QStringLiteral("name")); v.typeId() == QMetaType::QString)
        record->m_name = v.toString();
    if (const QVariant v = fields.value(QStringLiteral("analysisDescription")); v.typeId() == QMetaType::QString)
        record->m_description = v.toString();
    if (const QVariant v = fields.value(QStringLiteral("date")); v.typeId() == QMetaType::QDateTime)
        record->m_date = v.toDateTime();
    if (number(fields.value(QStringLiteral("rangeLocation")), &n))
        record->m_location = n;
    if (number(fields.value(QStringLiteral("rangeLength")), &n))
        record->m_length = n;
    if (number(fields.value(QStringLiteral("sampleRate")), &n))
        record->m_sampleRate = n;
    if (number(fields.value(QStringLiteral("withAnalogSimulation")), &n))
        record->m_withAnalogSimulation = n != 0;
    // A job comes back even when its instructions cannot be met; the error waits inside it and
    // reaches the record through adoptFinishedJob. The source parameter replaces a "source"
    // already among the instructions. The record holds the job weakly, so the returned pointer
    // must be kept until something else owns the job.
    auto job = std::make_shared<AnalyzeOperation>();
    instructions.insert(QStringLiteral("source"), QVariant::fromValue(source));
    job->setInstructions(instructions);
    record->setOperation(job);
    return {record, job};
}

void Analysis::setOperation(const std::shared_ptr<AnalyzeOperation>& operation)
{
    // Unregistering comes first, so that the job left behind no longer reports to this record. An
    // id of 0 stands for no observer. If the old job is already gone, there is nothing to
    // unregister from and clearing the id is enough.
    if (const auto old = m_operation.lock(); old && m_operationObserver)
        old->removeFinishedObserver(m_operationObserver);
    m_operationObserver = 0;
    // By owner, so that a job already gone still counts as a change to none.
    const std::weak_ptr<AnalyzeOperation> next = operation;
    const bool changed = m_operation.owner_before(next) || next.owner_before(m_operation);
    m_operation = operation;
    if (!operation) {
        if (changed)
            emit operationChanged();
        return;
    }
    // The job finishes on its own thread; the record and the script belong to
    // the main thread. The hop holds the job until it has run, not the
    // record, which may be gone by then.
    const std::weak_ptr<Analysis> weakSelf = std::static_pointer_cast<Analysis>(shared_from_this());
    // The observer is registered with the job itself, so a strong pointer captured here would make
    // the job keep itself alive.
    const std::weak_ptr<AnalyzeOperation> weakJob = operation;
    m_operationObserver = operation->addFinishedObserver([weakSelf, weakJob] {
        auto finished = weakJob.lock();
        if (!finished)
            return;
        dispatchToMainThread([weakSelf, finished] {
            if (const auto analysis = weakSelf.lock())
                analysis->adoptFinishedJob(finished);
        });
    });
    if (changed)
        emit operationChanged();
}

// The check against m_operation also makes this a one-time step: setOperation(nullptr) near the
// end lets go of the job, so a second call for the same job returns at the top and its script
// command is not resumed again.
void Analysis::adoptFinishedJob(const std::shared_ptr<AnalyzeOperation>& job)
{
    // Detached (removed from its workspace) or given another job meanwhile.
    if (m_operation.lock() != job)
        return;
    const auto command = job->scriptCommand();
    const auto results = job->results();
    const QBLErrorRef error = job->error();
    QString failure;
    // Results are tested before cancellation, so a job cancelled after it had stored its results
    // still counts as done. The values go into the record before the command resumes, because the
    // script receives the record itself as its answer.
    if (results) {
        setProperties(*results);
        if (command)
            command->resumeExecution(ScriptValue::object(shared_from_this()));
    } else if (job->isCancelled()) {
        if (command) {
            command->setScriptErrorNumber(1280);
            command->setScriptErrorString(QStringLiteral("The user cancelled the operation."));
            command->resumeExecution();
        }
    } else {
        // A job that ended without results, cancellation or a stored error falls back on the text
        // for the action. The same string goes to the script and into the notification.
        failure = error ? error->localizedDescription()
                        : QBLLocalizedString(QStringLiteral("AnalyzeOperation_action_analyzing"));
        if (command) {
            command->setScriptErrorNumber(1201);
            command->setScriptErrorString(failure);
            command->resumeExecution();
        }
    }
    // The job is released before the notification goes out. After a cancellation failure is still
    // null and there are no results, so cancelling posts nothing.
    setOperation(nullptr);
    if (results || !failure.isNull())
        UserNotifications::deliver({QBLLocalizedString(results ? QStringLiteral("Analysis_notification_title")
                                                               : QStringLiteral("Analysis_notification_fail_title")),
                                    m_description, failure});
}
