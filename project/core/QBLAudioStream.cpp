/*
 * Builds a graph of audio processors joined by connections from a property-list description, and
 * runs it through its life cycle. Processors and connections are each kept in an ordered list and
 * in a set of addresses, which must change together. Two optional head processors drive the graph:
 * the render side is walked upstream from one and the input side downstream from the other, each
 * walk ending at an I/O processor. Starting requires an initialized graph, and uninitializing
 * stops a running one first. A failed build is torn down, and a failed initialization is rolled
 * back.
 */
#include "project/core/QBLAudioStream.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/PropertyList.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLHeadAudioProcessor.h"
#include "project/core/QBLLocalizedString.h"

#include <QFile>

#include <algorithm>
#include <new>

QBL_REGISTER_CLASS(QBLIOAudioProcessor, QBLAudioProcessor);

namespace {

QString action(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

// The text is looked up only for a caller that asked for the error: a stream
// stopped by its destructor during the exit may outlive the strings tables.
bool failWithAction(QBLErrorRef* error, qint64 code, const char* key)
{
    return QBLFail<QBLAudioStreamError>(error, code, error ? action(key) : QString());
}

// From the back: a graph is taken down in the reverse order it was built.
template <class T>
void eraseOne(std::vector<std::shared_ptr<T>>& list, const T* object)
{
    // A reverse iterator's base() points one past its element, so the iterator is advanced before
    // converting. For index 1 of three, `it` is rbegin() + 1, the next is rbegin() + 2, and its
    // base is begin() + 1, the element itself.
    auto it = std::find_if(list.rbegin(), list.rend(), [&](const auto& p) { return p.get() == object; });
    if (it != list.rend())
        list.erase(std::next(it).base());
}

// Follows input bus, connection, output bus and source. A gap at any step, or a source that is not
// a processor, gives null, which the walks treat as the end of the chain.
QBLAudioProcessor* upstreamProcessor(const QBLAudioInputBus& bus)
{
    const auto connection = bus.connection();
    const auto output = connection ? connection->outputBus() : nullptr;
    return output ? dynamic_cast<QBLAudioProcessor*>(output->source()) : nullptr;
}

QBLAudioProcessor* downstreamProcessor(const QBLAudioOutputBus& bus)
{
    const auto connection = bus.connection();
    const auto input = connection ? connection->inputBus() : nullptr;
    return input ? dynamic_cast<QBLAudioProcessor*>(input->destination()) : nullptr;
}

// An object without an identifier matches nothing, not even "".
bool named(const QString& identifier, const QString& wanted)
{
    // Qt compares a null QString equal to an empty one, so the null test is what keeps unnamed
    // objects from matching "".
    return !identifier.isNull() && identifier == wanted;
}

// A bus by its identifier, or a processor's first bus by the processor's.
template <class Bus>
std::shared_ptr<Bus> busWithIdentifier(const std::vector<std::shared_ptr<QBLAudioProcessor>>& processors,
                                       const std::vector<std::shared_ptr<Bus>>& (QBLAudioProcessor::*busesOf)() const,
                                       const QString& identifier)
{
    // Processors are tried in list order, and a processor's own name is tested before those of its
    // buses. Once a processor's name matches, the search ends there, even with null when it has no
    // bus of the wanted kind.
    for (const auto& processor : processors) {
        const auto& buses = (processor.get()->*busesOf)();
        if (named(processor->identifier(), identifier))
            return buses.empty() ? nullptr : buses.front();
        for (const auto& bus : buses)
            if (named(bus->identifier(), identifier))
                return bus;
    }
    return nullptr;
}

bool isIO(const QBLAudioProcessor* processor)
{
    return dynamic_cast<const QBLIOAudioProcessor*>(processor) != nullptr;
}

// The render side of a processor lies upstream through its input buses, the
// input side downstream through its output buses.
struct Upstream {
    // The plain `auto` return type drops any reference, which is what makes the bus list a copy.
    static auto buses(const QBLAudioProcessor& processor) { return processor.inputBuses(); }
    static QBLAudioProcessor* next(const QBLAudioInputBus& bus) { return upstreamProcessor(bus); }
};

struct Downstream {
    static auto buses(const QBLAudioProcessor& processor) { return processor.outputBuses(); }
    static QBLAudioProcessor* next(const QBLAudioOutputBus& bus) { return downstreamProcessor(bus); }
};

using Path = std::vector<const QBLAudioProcessor*>;

bool contains(const Path& path, const QBLAudioProcessor* processor)
{
    return std::find(path.begin(), path.end(), processor) != path.end();
}

// Visits a processor and then, unless it is the I/O processor that ends a
// side, the chain beyond it; stops at the first visit that fails. `path`
// holds the processors the walk came through: meeting one of them again is a
// feedback loop, which ends the walk with failure and `loop` set. The bus
// list is a copy: a processor's visit may not change its buses, but a list
// that a docked processor shares must not be iterated while it could.
template <class Side, class Processor, class Visit>
bool walk(Processor* processor, const Visit& visit, Path& path, bool& loop)
{
    // An unconnected bus leads to null and counts as success, so a branch may simply end without
    // reaching an I/O processor.
    if (!processor)
        return true;
    // The path holds only the processors between the start and here, so a shared branch is not
    // taken for a loop. If A pulls from B and C and both pull from D, B is popped before C is
    // entered, and D is visited twice without failing. A visit must therefore stand being repeated
    // on one processor.
    if (contains(path, processor)) {
        loop = true;
        return false;
    }
    if (!visit(*processor))
        return false;
    // The I/O processor itself is visited, but its buses are not followed, since the other side of
    // the graph lies beyond it.
    if (isIO(processor))
        return true;
    path.push_back(processor);
    const auto buses = Side::buses(*processor);
    for (const auto& bus : buses)
        if (!walk<Side>(Side::next(*bus), visit, path, loop))
            return false;
    path.pop_back();
    return true;
}

// Starts a walk with an empty path. The `loop` result lets the caller tell a feedback loop from a
// visit that returned false.
template <class Side, class Processor, class Visit>
bool walk(Processor* processor, const Visit& visit, bool* loop = nullptr)
{
    Path path;
    bool found = false;
    const bool ok = walk<Side>(processor, visit, path, found);
    if (loop)
        *loop = found;
    return ok;
}

// Whether the chain from `processor` along `Side` comes back to itself. Each
// processor is explored once (`done`), so shared branches cost nothing twice.
using Seen = std::unordered_set<const QBLAudioProcessor*>;

// A depth-first search that reports any loop reachable from the processor, including one the
// processor itself is not part of. It calls nothing on the processors beyond reading their wiring,
// so it can run before anything is initialized.
template <class Side>
bool hasLoop(const QBLAudioProcessor* processor, Path& path, Seen& done)
{
    if (!processor || done.count(processor))
        return false;
    if (contains(path, processor))
        return true;
    // An I/O processor is never put on the path, so a chain that passes through one and returns to
    // it is not a loop.
    if (!isIO(processor)) {
        path.push_back(processor);
        for (const auto& bus : Side::buses(*processor))
            if (hasLoop<Side>(Side::next(*bus), path, done))
                return true;
        path.pop_back();
    }
    // Marked only once everything beyond it was found free of loops. Marking on entry would make
    // the test at the top return false for a processor still on the path and hide the loop.
    done.insert(processor);
    return false;
}

template <class Side>
bool hasLoop(const QBLAudioProcessor* processor)
{
    Path path;
    Seen done;
    return hasLoop<Side>(processor, path, done);
}

bool failWithLoop(QBLErrorRef* error)
{
    return failWithAction(error, 10, "QBLAudioStream_action_initializing");
}

}  // namespace

QBLAudioStream::QBLAudioStream() = default;

QBLAudioStream::~QBLAudioStream()
{
    // The heads stop before processors are uninitialized, and processors lose their stream last.
    // They are shared objects and may outlive this one, so they must not keep referring to it.
    stop();
    uninitialize();
    for (const auto& processor : m_processors)
        processor->setStream(nullptr);
}

QString QBLAudioStream::resourcePathForClass(const QString& className)
{
    return QStringLiteral(":/resources/%1.plist").arg(className);
}

bool QBLAudioStream::init(QBLErrorRef* error)
{
    QVariantMap description;
    const QString path = resourcePathForClass(className());
    // Without a resource for the class the description stays empty, which initWithDescription
    // reports as error 2.
    if (QFile::exists(path))
        description = PropertyList::readFile(path).toMap();
    return initWithDescription(description, error);
}

bool QBLAudioStream::initWithDescription(const QVariantMap& description, QBLErrorRef* error)
{
    // The earlier graph is dropped before the description is checked, so even an empty description
    // leaves the stream without processors.
    tearDown();
    if (description.isEmpty())
        return failWithAction(error, 2, "QBLAudioStream_action_construct");

    // Null when no shared_ptr owns the stream; the processors then get no stream to refer to.
    const std::shared_ptr<QBLAudioStream> self = weak_from_this().lock();
    // Every failure below goes through here, so a half-built graph is never left behind. Code 0
    // means that the failing call was given `error` itself, and nothing is written over it.
    auto fail = [&](QBLErrorRef* err, qint64 code, const QString& text) {
        tearDown();
        if (code)
            return QBLFail<QBLAudioStreamError>(err, code, text);
        return false;
    };

    for (const QVariant& value : description.value(QStringLiteral("processors")).toList()) {
        const QVariantMap entry = value.toMap();
        const QString className = entry.value(QStringLiteral("class")).toString();
        if (className.isEmpty())
            return fail(error, 3, action("QBLAudioStream_action_findingProcessorClass"));
        const ClassRegistry& registry = ClassRegistry::shared();
        const auto descriptor = registry.descriptor(className);
        // The class must be known, constructible and derived from QBLAudioProcessor, so a
        // description cannot create an object of some other registered class.
        if (!descriptor || !descriptor->factory || !registry.isSubclass(className, QBLAudioProcessor::staticClassName()))
            return fail(error, 4, cocoaFormat(action("QBLAudioStream_action_creatingProcessor"), className));
        const std::shared_ptr<QBLAudioProcessor> processor = QBLAudioProcessor::processorOfClass(className, error);
        if (!processor)
            return fail(error, 0, {});
        // The processor joins the graph before its buses and settings are applied, so tearDown
        // also detaches it when one of those steps fails.
        processor->setStream(self);
        m_processors.push_back(processor);
        m_processorSet.insert(processor.get());

        const auto inputs = entry.constFind(QStringLiteral("inputBuses"));
        // A missing key leaves the processor's own bus count alone, while an empty list sets it to
        // zero. The buses must exist before the loop below can name them by index.
        if (inputs != entry.cend()) {
            const QVariantList buses = inputs->toList();
            if (!processor->setNumberOfInputBuses(uint64_t(buses.size()), error))
                return fail(error, 0, {});
            for (qsizetype i = 0; i < buses.size(); ++i)
                processor->inputBuses()[size_t(i)]->setIdentifier(buses[i].toMap().value(QStringLiteral("identifier")).toString());
        }
        const auto outputs = entry.constFind(QStringLiteral("outputBuses"));
        if (outputs != entry.cend()) {
            const QVariantList buses = outputs->toList();
            if (!processor->setNumberOfOutputBuses(uint64_t(buses.size()), error))
                return fail(error, 0, {});
            for (qsizetype i = 0; i < buses.size(); ++i)
                processor->outputBuses()[size_t(i)]->setIdentifier(buses[i].toMap().value(QStringLiteral("identifier")).toString());
        }
        // Settings receive the whole entry, and only after the buses have been made and named.
        if (!processor->setSettings(entry, error))
            return fail(error, 0, {});
    }

    // Connections come after all processors, so the order of processors in the description does
    // not limit what can be joined.
    for (const QVariant& value : description.value(QStringLiteral("connections")).toList()) {
        const QVariantMap entry = value.toMap();
        auto connection = std::make_shared<QBLAudioConnection>();
        connection->setIdentifier(entry.value(QStringLiteral("identifier")).toString());
        m_connections.push_back(connection);
        m_connectionSet.insert(connection.get());

        // "input" is the connection's input end, so it names a bus that a processor outputs to.
        // With input "a" and output "b", both processor names, the first output bus of a feeds the
        // first input bus of b. An empty name leaves that end open.
        const QString input = entry.value(QStringLiteral("input")).toString();
        if (!input.isEmpty()) {
            const auto bus = outputBusWithIdentifier(input);
            if (!bus)
                return fail(error, 6, cocoaFormat(action("QBLAudioStream_action_connectingBus"), input));
            // A bus holds one connection, so naming it a second time fails with code 7 instead of
            // replacing the first. An unknown name gives code 6.
            if (bus->connection())
                return fail(error, 7, cocoaFormat(action("QBLAudioStream_action_connectingBus"), input));
            connectOutputBus(bus, connection);
        }
        const QString output = entry.value(QStringLiteral("output")).toString();
        if (!output.isEmpty()) {
            const auto bus = inputBusWithIdentifier(output);
            if (!bus)
                return fail(error, 6, cocoaFormat(action("QBLAudioStream_action_connectingBus"), output));
            if (bus->connection())
                return fail(error, 7, cocoaFormat(action("QBLAudioStream_action_connectingBus"), output));
            connectInputBus(bus, connection);
        }
    }
    return true;
}

void QBLAudioStream::tearDown()
{
    // Both ends are unlinked while the connections are still listed, so a bus held elsewhere does
    // not keep a connection of the dropped graph.
    for (const auto& connection : m_connections) {
        if (const auto bus = connection->inputBus())
            bus->setConnection(nullptr);
        if (const auto bus = connection->outputBus())
            bus->setConnection(nullptr);
    }
    m_connections.clear();
    m_connectionSet.clear();
    for (const auto& processor : m_processors)
        processor->setStream(nullptr);
    m_processors.clear();
    m_processorSet.clear();
}

// Lookups

std::shared_ptr<QBLAudioProcessor> QBLAudioStream::processorWithIdentifier(const QString& identifier) const
{
    for (const auto& processor : m_processors)
        if (named(processor->identifier(), identifier))
            return processor;
    return nullptr;
}

std::shared_ptr<QBLAudioConnection> QBLAudioStream::connectionWithIdentifier(const QString& identifier) const
{
    for (const auto& connection : m_connections)
        if (named(connection->identifier(), identifier))
            return connection;
    return nullptr;
}

std::shared_ptr<QBLAudioInputBus> QBLAudioStream::inputBusWithIdentifier(const QString& identifier) const
{
    return busWithIdentifier(m_processors, &QBLAudioProcessor::inputBuses, identifier);
}

std::shared_ptr<QBLAudioOutputBus> QBLAudioStream::outputBusWithIdentifier(const QString& identifier) const
{
    return busWithIdentifier(m_processors, &QBLAudioProcessor::outputBuses, identifier);
}

std::shared_ptr<QBLHeadAudioProcessor> QBLAudioStream::renderHeadProcessor() const
{
    // The head role is a flag on the processor, not a member of the stream, so it is searched for
    // on each call and the first match wins. The returned pointer shares ownership with the list's
    // entry while pointing at its head interface.
    for (const auto& processor : m_processors)
        if (auto* head = processor->asHead(); head && head->isRenderHead())
            return std::shared_ptr<QBLHeadAudioProcessor>(processor, head);
    return nullptr;
}

std::shared_ptr<QBLHeadAudioProcessor> QBLAudioStream::inputHeadProcessor() const
{
    for (const auto& processor : m_processors)
        if (auto* head = processor->asHead(); head && head->isInputHead())
            return std::shared_ptr<QBLHeadAudioProcessor>(processor, head);
    return nullptr;
}

void QBLAudioStream::setRenderHeadProcessor(const std::shared_ptr<QBLHeadAudioProcessor>& head)
{
    // The old head gives up the role first. Setting the current head again clears and then
    // restores its flag, and null just leaves the role empty.
    if (const auto current = renderHeadProcessor())
        current->setIsRenderHead(false);
    if (head)
        head->setIsRenderHead(true);
}

void QBLAudioStream::setInputHeadProcessor(const std::shared_ptr<QBLHeadAudioProcessor>& head)
{
    if (const auto current = inputHeadProcessor())
        current->setIsInputHead(false);
    if (head)
        head->setIsInputHead(true);
}

// Membership

std::shared_ptr<QBLAudioProcessor> QBLAudioStream::memberOfProcessors(const QBLAudioProcessor* processor) const
{
    // The address is looked up before the pointer is used, so one that is not a member is never
    // dereferenced.
    if (!m_processorSet.count(processor))
        return nullptr;
    return std::const_pointer_cast<QBLAudioProcessor>(processor->shared_from_this());
}

void QBLAudioStream::addProcessorsObject(const std::shared_ptr<QBLAudioProcessor>& processor)
{
    if (!processor || memberOfProcessors(processor.get()))
        return;
    processor->setStream(weak_from_this().lock());
    m_processors.push_back(processor);
    m_processorSet.insert(processor.get());
}

void QBLAudioStream::removeProcessorsObject(const std::shared_ptr<QBLAudioProcessor>& processor)
{
    if (!processor || !memberOfProcessors(processor.get()))
        return;
    processor->setStream(nullptr);
    m_processorSet.erase(processor.get());
    eraseOne(m_processors, processor.get());
}

std::shared_ptr<QBLAudioConnection> QBLAudioStream::memberOfConnections(const QBLAudioConnection* connection) const
{
    if (!m_connectionSet.count(connection))
        return nullptr;
    return std::const_pointer_cast<QBLAudioConnection>(connection->shared_from_this());
}

void QBLAudioStream::addConnectionsObject(const std::shared_ptr<QBLAudioConnection>& connection)
{
    // The insert is also the duplicate test: `second` is false for a connection already held, and
    // the list stays as it is.
    if (connection && m_connectionSet.insert(connection.get()).second)
        m_connections.push_back(connection);
}

void QBLAudioStream::removeConnectionsObject(const std::shared_ptr<QBLAudioConnection>& connection)
{
    // Only membership changes here; buses joined through the connection are not disconnected.
    if (connection && m_connectionSet.erase(connection.get()))
        eraseOne(m_connections, connection.get());
}

void QBLAudioStream::addProcessorsObjects(const std::vector<std::shared_ptr<QBLAudioProcessor>>& processors)
{
    const auto self = weak_from_this().lock();
    for (const auto& processor : processors) {
        // Inserting first also drops repeats within the given list, so each processor is appended
        // once.
        if (!processor || !m_processorSet.insert(processor.get()).second)
            continue;
        processor->setStream(self);
        m_processors.push_back(processor);
    }
}

void QBLAudioStream::removeProcessorsObjects(const std::vector<std::shared_ptr<QBLAudioProcessor>>& processors)
{
    size_t removed = 0;
    for (const auto& processor : processors) {
        if (!processor || !m_processorSet.erase(processor.get()))
            continue;
        processor->setStream(nullptr);
        ++removed;
    }
    // The set already lacks the removed processors, so one pass over the list keeps whatever is
    // still in the set. This avoids a separate search for every removed entry.
    if (removed)
        std::erase_if(m_processors, [&](const auto& p) { return !m_processorSet.count(p.get()); });
}

void QBLAudioStream::addConnectionsObjects(const std::vector<std::shared_ptr<QBLAudioConnection>>& connections)
{
    for (const auto& connection : connections)
        addConnectionsObject(connection);
}

void QBLAudioStream::removeConnectionsObjects(const std::vector<std::shared_ptr<QBLAudioConnection>>& connections)
{
    size_t removed = 0;
    for (const auto& connection : connections)
        if (connection && m_connectionSet.erase(connection.get()))
            ++removed;
    if (removed)
        std::erase_if(m_connections, [&](const auto& c) { return !m_connectionSet.count(c.get()); });
}

// Wiring

void QBLAudioStream::connectOutputBus(const std::shared_ptr<QBLAudioOutputBus>& bus,
                                      const std::shared_ptr<QBLAudioConnection>& connection)
{
    // The connection and the bus refer to each other, and both links must be set: the walks go
    // from bus to connection to the far bus. The connection's input end is a processor's output
    // bus.
    connection->setInput(bus);
    bus->setConnection(connection);
}

void QBLAudioStream::connectInputBus(const std::shared_ptr<QBLAudioInputBus>& bus,
                                     const std::shared_ptr<QBLAudioConnection>& connection)
{
    connection->setOutput(bus);
    bus->setConnection(connection);
}

void QBLAudioStream::disconnectOutputBus(const std::shared_ptr<QBLAudioOutputBus>& bus)
{
    // Fetched before the bus lets go of it, since afterwards the bus can no longer lead to the
    // connection whose other link must be cleared.
    const auto connection = bus->connection();
    bus->setConnection(nullptr);
    if (connection)
        connection->setInput(nullptr);
}

void QBLAudioStream::disconnectInputBus(const std::shared_ptr<QBLAudioInputBus>& bus)
{
    const auto connection = bus->connection();
    bus->setConnection(nullptr);
    if (connection)
        connection->setOutput(nullptr);
}

// Lifecycle

// Every processor before the processors it pulls from, so that nothing is
// released while a processor downstream of it could still pull through it
// (a hinge's worker renders its branch on a thread of its own).
std::vector<QBLAudioProcessor*> QBLAudioStream::processorsDownstreamFirst() const
{
    Seen seen;
    std::vector<QBLAudioProcessor*> order;  // upstream first, reversed below
    const auto visit = [&](const auto& self, QBLAudioProcessor* processor) -> void {
        // Marking on entry visits a shared processor once and also ends the recursion if the
        // wiring forms a loop.
        if (!processor || !seen.insert(processor).second)
            return;
        if (!isIO(processor))
            for (const auto& bus : Upstream::buses(*processor))
                self(self, Upstream::next(*bus));
        // A processor is appended after everything upstream of it. If C pulls from B and B from A,
        // the order is A, B, C whichever is visited first, and C, B, A once reversed. A processor
        // that is wired in but not a member is walked through yet left out.
        if (memberOfProcessors(processor))
            order.push_back(processor);
    };
    // Starting from every member, not just the heads, brings in processors that no head reaches.
    for (const auto& processor : m_processors)
        visit(visit, processor.get());
    std::reverse(order.begin(), order.end());
    return order;
}

bool QBLAudioStream::initialize(QBLErrorRef* error)
{
    if (isRunning())
        return failWithAction(error, 9, "QBLAudioStream_action_initializing");
    // A graph that fails to initialize often does so because memory or
    // threads ran out: the clean-up order is made before anything starts,
    // and the clean-up itself allocates nothing.
    QBLErrorRef failure;
    std::vector<QBLAudioProcessor*> order;
    try {
        const auto inputHead = inputHeadProcessor();
        const auto renderHead = renderHeadProcessor();
        // A feedback loop would pull (or push) round it for ever.
        if (hasLoop<Downstream>(inputHead.get()) || hasLoop<Upstream>(renderHead.get()))
            return failWithLoop(error);
        order = processorsDownstreamFirst();
        // The input side goes first, and the render side is not tried if it fails. A missing head
        // counts as success for its side.
        if (initializeForInput(inputHead.get(), &failure) && initializeForRender(renderHead.get(), &failure))
            return true;
    } catch (const std::bad_alloc&) {
        try {
            failure = QBLAudioStreamError::errorWithCode(11, action("QBLAudioStream_action_initializing"));
        } catch (const std::bad_alloc&) {
            failure = nullptr;  // too little memory left even for the error
        }
    }
    // If memory ran out before the order was made, the list is empty, and nothing had been
    // initialized by this call either.
    for (QBLAudioProcessor* processor : order) {
        if (processor->isInitialized()) {
            // One that cannot let go for want of memory still counts as
            // taken down, and the others are still taken down after it.
            try {
                processor->uninitialize();
            } catch (const std::bad_alloc&) {
            }
            processor->setInitialized(false);
        }
    }
    for (const auto& connection : m_connections)
        connection->clear();
    // The caller's error is left untouched when there is none to give, as when memory was too
    // short to build it.
    if (error && failure)
        *error = failure;
    return false;
}

bool QBLAudioStream::initializeForRender(QBLAudioProcessor* processor, QBLErrorRef* error)
{
    bool loop = false;
    // The given processor is initialized first, then those it pulls from. Each is marked only
    // after its own call succeeds, so the clean-up passes over one that failed and was not marked
    // before.
    const bool ok = walk<Upstream>(processor, [&](QBLAudioProcessor& p) {
        if (!p.initializeForRender(error))
            return false;
        p.setInitialized(true);
        return true;
    }, &loop);
    // A loop ends the walk without any processor having set an error, so one is made here.
    return loop ? failWithLoop(error) : ok;
}

bool QBLAudioStream::initializeForInput(QBLAudioProcessor* processor, QBLErrorRef* error)
{
    bool loop = false;
    const bool ok = walk<Downstream>(processor, [&](QBLAudioProcessor& p) {
        if (!p.initializeForInput(error))
            return false;
        p.setInitialized(true);
        return true;
    }, &loop);
    return loop ? failWithLoop(error) : ok;
}

bool QBLAudioStream::isProcessorInitializedForRender(const QBLAudioProcessor* processor) const
{
    // True only if every processor the walk reaches is marked. A null processor gives true and a
    // loop gives false.
    return walk<Upstream>(processor, [](const QBLAudioProcessor& p) { return p.isInitialized(); });
}

bool QBLAudioStream::isProcessorInitializedForInput(const QBLAudioProcessor* processor) const
{
    return walk<Downstream>(processor, [](const QBLAudioProcessor& p) { return p.isInitialized(); });
}

bool QBLAudioStream::isInitialized() const
{
    return isProcessorInitializedForInput(inputHeadProcessor().get())
        && isProcessorInitializedForRender(renderHeadProcessor().get());
}

bool QBLAudioStream::isRunning() const
{
    // Checks every head processor in the graph, not only the two holding the render and input
    // roles.
    for (const auto& processor : m_processors)
        if (const auto* head = dynamic_cast<const QBLHeadAudioProcessor*>(processor.get()); head && head->isRunning())
            return true;
    return false;
}

bool QBLAudioStream::uninitialize(QBLErrorRef* error)
{
    if (isRunning() && !stop(error))
        return false;
    // A processor that fails ends the call with those before it already down and the connections
    // not yet cleared. Calling again skips the ones already unmarked and carries on from the one
    // that failed.
    for (QBLAudioProcessor* processor : processorsDownstreamFirst()) {
        if (!processor->isInitialized())
            continue;
        if (!processor->uninitialize(error))
            return false;
        processor->setInitialized(false);
    }
    for (const auto& connection : m_connections)
        connection->clear();
    return true;
}

bool QBLAudioStream::reset(QBLErrorRef* error)
{
    if (isRunning())
        return failWithAction(error, 9, "QBLAudioStream_action_resetting");
    // Goes in list order and stops at the first failure, leaving the later processors as they
    // were.
    for (const auto& processor : m_processors)
        if (!processor->reset(error))
            return false;
    return true;
}

bool QBLAudioStream::start(QBLErrorRef* error)
{
    if (!isInitialized())
        return failWithAction(error, 8, "QBLAudioStream_action_starting");
    const auto inputHead = inputHeadProcessor();
    const auto renderHead = renderHeadProcessor();
    if (inputHead && !inputHead->start(error))
        return false;
    // One processor can hold both roles; the comparison keeps it from being started twice.
    if (renderHead && renderHead != inputHead && !renderHead->start(error))
        return false;
    // isInitialized() is true for a graph without heads, because each missing side counts as
    // ready, so that case gets this far and is reported here as code 1.
    if (!inputHead && !renderHead)
        return failWithAction(error, 1, "QBLAudioStream_action_starting");
    return true;
}

// Mirrors start: input head first, and a processor holding both roles is stopped once. A graph
// with no head reports failure, so uninitialize calls this only when something is running.
bool QBLAudioStream::stop(QBLErrorRef* error)
{
    const auto inputHead = inputHeadProcessor();
    const auto renderHead = renderHeadProcessor();
    if (inputHead && !inputHead->stop(error))
        return false;
    if (renderHead && renderHead != inputHead && !renderHead->stop(error))
        return false;
    if (!inputHead && !renderHead)
        return failWithAction(error, 1, "QBLAudioStream_action_stopping");
    return true;
}
