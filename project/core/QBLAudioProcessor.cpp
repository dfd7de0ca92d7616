/*
 * Makes graph nodes from a class name or a settings dictionary and keeps their buses, automations
 * and settings. Creation runs through processorOfClass(), which constructs and then calls init();
 * processorWithSettings() and copy() apply a dictionary afterwards, since init() would reset what
 * it carries. Edits of the automation list end in publishAutomations(), which swaps in an
 * immutable snapshot for AutomationsReader on the render side. Render and input initialization
 * fail here, so a processor that is to run needs a subclass overriding them.
 */
#include "project/core/QBLAudioProcessor.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/IndexSet.h"
#include "platform/foundation/NotificationCenter.h"
#include "project/core/QBLAudioAutomation.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLReaderIndicators.h"

#include <thread>

QBL_REGISTER_CLASS(QBLAudioProcessor, RegisteredObject);

// An empty snapshot is published from the start, so AutomationsReader has one to point at even
// before init() runs.
QBLAudioProcessor::QBLAudioProcessor() : m_published(new QBLAudioAutomationSnapshot) {}

QBLAudioProcessor::~QBLAudioProcessor()
{
    // Nothing is drained here: every reader must be gone before the last owner lets go of the
    // processor.
    delete m_published.load();
    // Buses that outlive the processor (held by a dock or a copy) must not
    // call into it.
    for (const auto& bus : m_inputBuses)
        if (bus->destination() == this)
            bus->setDestination(nullptr);
    // The test for this matters after dock(): a shared bus sits in the lists of two processors,
    // and the end of one must not cut off the other.
    for (const auto& bus : m_outputBuses)
        if (bus->source() == this)
            bus->setSource(nullptr);
}

bool QBLAudioProcessor::init(QBLErrorRef*)
{
    // Buses are made here and not in the constructor, where the virtual newInputBus() and
    // newOutputBus() would not reach a subclass's override. Clearing first lets a second init()
    // start over with one bus each instead of adding more.
    m_inputBuses.clear();
    m_outputBuses.clear();
    std::vector<std::shared_ptr<QBLAudioAutomation>> none;
    replaceAutomations(none);
    m_inputBuses.push_back(newInputBus());
    m_outputBuses.push_back(newOutputBus());
    m_parameters = QVariantMap();
    m_channelConfigurations = QVariantList{QVariant(QVariantList{qint64(-1), qint64(-1)})};
    return true;
}

std::shared_ptr<QBLAudioInputBus> QBLAudioProcessor::newInputBus()
{
    return std::make_shared<QBLAudioInputBus>(this);
}

std::shared_ptr<QBLAudioOutputBus> QBLAudioProcessor::newOutputBus()
{
    return std::make_shared<QBLAudioOutputBus>(this);
}

std::shared_ptr<QBLAudioProcessor> QBLAudioProcessor::processorOfClass(const QString& name, QBLErrorRef* error)
{
    std::shared_ptr<QBLAudioProcessor> processor = ClassRegistry::shared().create<QBLAudioProcessor>(name);
    if (!processor)
        return nullptr;
    if (!processor->init(error))
        return nullptr;
    return processor;
}

std::shared_ptr<QBLAudioProcessor> QBLAudioProcessor::processorWithSettings(const QVariantMap& settings,
                                                                            QBLErrorRef* error)
{
    const QString name = settings.value(QStringLiteral("class")).toString();
    if (name.isEmpty())
        return nullptr;
    std::shared_ptr<QBLAudioProcessor> processor = processorOfClass(name, error);
    if (!processor || !processor->setSettings(settings, error))
        return nullptr;
    return processor;
}

// Goes through the dictionary, so only what settings() writes reaches the copy. The base writes
// neither bus counts nor parameter values: a processor grown to two input buses yields a copy with
// the one from init(), unless a subclass stores the count.
std::shared_ptr<QBLAudioProcessor> QBLAudioProcessor::copy() const
{
    std::shared_ptr<QBLAudioProcessor> processor = processorOfClass(className());
    if (!processor || !processor->setSettings(settings()))
        return nullptr;
    return processor;
}

// Buses

namespace {

// Shared by both directions; make() creates one bus. With one bus and a maximum of 1, asking for 3
// fails with 2 and asking for 1 succeeds without touching the list; once initialized, both fail
// with 1, as that check comes first.
template <class Bus, class Make>
bool setBusCount(std::vector<std::shared_ptr<Bus>>& buses, uint64_t count, uint64_t maximum, bool initialized,
                 const char* action, QBLErrorRef* error, Make make)
{
    if (initialized)
        return QBLFail<QBLAudioProcessorError>(error, 1, QBLLocalizedString(QString::fromLatin1(action)));
    if (count == buses.size())
        return true;
    if (count > maximum)
        return QBLFail<QBLAudioProcessorError>(error, 2, QBLLocalizedString(QString::fromLatin1(action)));
    if (count < buses.size()) {
        // Cuts from the end, so the first bus, which inputBus() and outputBus() return, stays
        // unless count is 0.
        buses.resize(count);
    } else {
        buses.reserve(count);
        while (buses.size() < count)
            buses.push_back(make());
    }
    return true;
}

}  // namespace

bool QBLAudioProcessor::setNumberOfInputBuses(uint64_t count, QBLErrorRef* error)
{
    return setBusCount(m_inputBuses, count, maximumNumberOfInputBuses(), isInitialized(),
                       "QBLAudioProcessor_action_settingNumberOfInputBuses", error, [this] { return newInputBus(); });
}

bool QBLAudioProcessor::setNumberOfOutputBuses(uint64_t count, QBLErrorRef* error)
{
    return setBusCount(m_outputBuses, count, maximumNumberOfOutputBuses(), isInitialized(),
                       "QBLAudioProcessor_action_settingNumberOfOutputBuses", error, [this] { return newOutputBus(); });
}

std::shared_ptr<QBLAudioConnection> QBLAudioProcessor::inputConnection() const
{
    const QBLAudioInputBus* bus = inputBus();
    return bus ? bus->connection() : nullptr;
}

std::shared_ptr<QBLAudioConnection> QBLAudioProcessor::outputConnection() const
{
    const QBLAudioOutputBus* bus = outputBus();
    return bus ? bus->connection() : nullptr;
}

// The bus objects are shared, not copied: `processor` keeps them in its own lists and can route
// them back later, as QBLAudioProcessorDock does in undock(). This processor's former buses are
// dropped, and a side on which `processor` has no bus ends up empty here too.
void QBLAudioProcessor::dock(QBLAudioProcessor& processor)
{
    m_inputBuses.clear();
    m_outputBuses.clear();
    if (!processor.m_inputBuses.empty()) {
        processor.m_inputBuses.front()->setDestination(this);
        m_inputBuses.push_back(processor.m_inputBuses.front());
    }
    if (!processor.m_outputBuses.empty()) {
        processor.m_outputBuses.front()->setSource(this);
        m_outputBuses.push_back(processor.m_outputBuses.front());
    }
    m_stream = processor.m_stream;
}

// Automations

std::shared_ptr<QBLAudioAutomation> QBLAudioProcessor::objectInAutomationsAtIndex(uint64_t index) const
{
    return index < m_automations.size() ? m_automations[index] : nullptr;
}

qsizetype QBLAudioProcessor::indexOfObjectInAutomations(const QBLAudioAutomation* automation) const
{
    for (size_t i = 0; i < m_automations.size(); ++i)
        if (m_automations[i].get() == automation)
            return qsizetype(i);
    return -1;
}

// Positions past the end are skipped, so the result can be shorter than the index set: {0, 5} on a
// list of three yields one automation.
std::vector<std::shared_ptr<QBLAudioAutomation>> QBLAudioProcessor::automationsAtIndexes(const IndexSet& indexes) const
{
    std::vector<std::shared_ptr<QBLAudioAutomation>> result;
    for (IndexSet::Index i : indexes)
        if (size_t(i) < m_automations.size())
            result.push_back(m_automations[size_t(i)]);
    return result;
}

// Render side: announce, then load. A publisher that swapped the pointer
// before the load is seen through its version toggle; one that swaps after
// it waits for this reader to leave.
QBLAudioProcessor::AutomationsReader::AutomationsReader(const QBLAudioProcessor& processor)
    : m_reader(processor.m_automationReaders), m_snapshot(processor.m_published.load())
{
}

// Destroying m_reader withdraws the announcement that a publisher's drain() waits on. It is
// declared before m_snapshot, which is what makes the constructor announce before it loads.
QBLAudioProcessor::AutomationsReader::~AutomationsReader() = default;

// Editing thread. The snapshot is built and the old one freed here, never on
// the render thread.
void QBLAudioProcessor::publishAutomations()
{
    auto* fresh = new QBLAudioAutomationSnapshot(m_automations);
    // The order is fixed: exchange, drain, delete. Before the exchange a new reader could still
    // pick up the old snapshot, and until the drain ends an earlier one may still be walking it.
    const QBLAudioAutomationSnapshot* old = m_published.exchange(fresh);
    // Only a hint: a reader that sees a stale true walks an empty snapshot, one that sees a stale
    // false skips the automations that time.
    m_hasAutomations.store(!m_automations.empty(), std::memory_order_relaxed);
    m_automationReaders.drain();
    delete old;
}

// `automations` receives the old list, which dies after the new one is
// published.
void QBLAudioProcessor::replaceAutomations(std::vector<std::shared_ptr<QBLAudioAutomation>>& automations)
{
    // Held over both swap and publication, so the snapshot published last matches the list.
    std::lock_guard lock(m_automationsEditLock);
    m_automations.swap(automations);
    publishAutomations();
}

void QBLAudioProcessor::automationsDidChange()
{
    std::lock_guard lock(m_automationsEditLock);
    publishAutomations();
}

void QBLAudioProcessor::insertAutomations(const std::vector<std::shared_ptr<QBLAudioAutomation>>& automations,
                                          const IndexSet& indexes)
{
    const std::shared_ptr<QBLAudioProcessor> self = weak_from_this().lock();
    std::vector<std::shared_ptr<QBLAudioAutomation>> list;
    list.reserve(m_automations.size() + automations.size());
    list = m_automations;
    // Indexes are positions in the list after the insertion, ascending.
    size_t next = 0;
    // [A, B] with X and Y at {1, 3} becomes [A, X, B] and then [A, X, B, Y]. An index past the end
    // appends, and automations without an index are left out.
    for (IndexSet::Index i : indexes) {
        if (next >= automations.size())
            break;
        // The position advances before the null test, so a null entry uses up its index and the
        // later ones keep theirs.
        const std::shared_ptr<QBLAudioAutomation>& automation = automations[next++];
        if (!automation)
            continue;
        automation->setProcessor(self);
        const size_t at = std::min(size_t(i), list.size());
        list.insert(list.begin() + qsizetype(at), automation);
    }
    replaceAutomations(list);
}

void QBLAudioProcessor::removeAutomationsAtIndexes(const IndexSet& indexes)
{
    // Indexes refer to the list before the removal; filtering into a second list keeps them valid
    // throughout. {1, 2} on [A, B, C, D] leaves [A, D].
    std::vector<std::shared_ptr<QBLAudioAutomation>> kept;
    kept.reserve(m_automations.size());
    for (size_t i = 0; i < m_automations.size(); ++i) {
        if (indexes.containsIndex(IndexSet::Index(i)))
            m_automations[i]->setProcessor(nullptr);
        else
            kept.push_back(m_automations[i]);
    }
    replaceAutomations(kept);
}

// Settings

QVariantMap QBLAudioProcessor::settings() const
{
    QVariantMap settings;
    settings.insert(QStringLiteral("class"), className());
    QVariantList automations;
    for (const auto& automation : m_automations)
        automations.append(automation->properties());
    // Written even when empty: setSettings() takes a missing key as no change, but an empty list
    // as an order to clear.
    settings.insert(QStringLiteral("automations"), automations);
    if (!m_identifier.isNull())
        settings.insert(QStringLiteral("identifier"), m_identifier);
    if (!m_channelConfigurations.isEmpty())
        settings.insert(QStringLiteral("channelConfigurations"), m_channelConfigurations);
    return settings;
}

// Keys are applied only if present, so a partial dictionary leaves the rest as it was;
// automations, when given, replace the whole list. The processor's own "class" is not looked at
// here, as it matters only when one is made.
bool QBLAudioProcessor::setSettings(const QVariantMap& settings, QBLErrorRef*)
{
    const auto automations = settings.constFind(QStringLiteral("automations"));
    if (automations != settings.cend()) {
        std::vector<std::shared_ptr<QBLAudioAutomation>> list;
        const std::shared_ptr<QBLAudioProcessor> self = weak_from_this().lock();
        for (const QVariant& entry : automations->toList()) {
            const QVariantMap properties = entry.toMap();
            // Falls back to the base automation class for unknown names.
            std::shared_ptr<QBLAudioAutomation> automation =
                QBLAudioAutomation::automation(properties.value(QStringLiteral("class")).toString());
            if (!automation)
                continue;
            automation->setProcessor(self);
            automation->setProperties(properties);
            list.push_back(std::move(automation));
        }
        replaceAutomations(list);
        // After the swap the local list holds the replaced automations; they lose their processor
        // only once the new ones are published.
        for (const auto& automation : list)
            automation->setProcessor(nullptr);
    }
    const auto identifier = settings.constFind(QStringLiteral("identifier"));
    if (identifier != settings.cend())
        m_identifier = identifier->toString();
    const auto configurations = settings.constFind(QStringLiteral("channelConfigurations"));
    if (configurations != settings.cend())
        m_channelConfigurations = configurations->toList();
    // Every subclass applies the base first: whoever keeps the settings
    // (an effect's workspace) hears of every change, whatever made it.
    NotificationCenter::defaultCenter().post(QStringLiteral("QBLAudioProcessorSettingsDidChange"), this);
    return true;
}

// Lifecycle

bool QBLAudioProcessor::initializeForRender(QBLErrorRef* error)
{
    // The return value alone reports failure; the error is built only for a caller that passed a
    // place for it.
    if (error)
        *error = QBLAudioProcessorError::errorWithCode(
            5, cocoaFormat(QBLLocalizedString(QStringLiteral("QBLAudioProcessor_action_initializeForRender")), className()));
    return false;
}

bool QBLAudioProcessor::initializeForInput(QBLErrorRef* error)
{
    if (error)
        *error = QBLAudioProcessorError::errorWithCode(
            6, cocoaFormat(QBLLocalizedString(QStringLiteral("QBLAudioProcessor_action_initializeForInput")), className()));
    return false;
}

bool QBLAudioProcessor::uninitialize(QBLErrorRef*)
{
    return true;
}

bool QBLAudioProcessor::reset(QBLErrorRef*)
{
    return true;
}

// Parameters

QVariant QBLAudioProcessor::valueForParameterKey(const QString&) const
{
    // An invalid QVariant for every key: the base holds descriptions, not values. A subclass with
    // parameters overrides this together with setValue(), which here drops what it is given.
    return {};
}

void QBLAudioProcessor::setValue(const QVariant&, const QString&) {}

void QBLAudioProcessor::postParameterDidChange(const QString& key)
{
    NotificationCenter::defaultCenter().post(QStringLiteral("QBLAudioProcessorParameterDidChange"), this,
                                             {{QStringLiteral("parameterKey"), key}});
}
