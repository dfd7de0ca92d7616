/*
 * Holds one layer's arrangement, labels and effects, and builds the processors that play it.
 * Undoable setters follow one path: ignore an equal value, record the reverse call, store, then
 * signal. List edits check their input, record the opposite edit, change the list and signal once.
 * Undo steps and owner links use self(), so a layer has to be owned by a shared pointer before it
 * is edited. properties() and setProperties() turn the layer into a map and back, with the
 * arrangement's map cached between saves. A layer without an arrangement has no channels and no
 * processor chain.
 */
#include "project/document/Layer.h"

#include "project/document/Asset.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/UndoManager.h"
#include "platform/foundation/UserDefaults.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLAudioArrangementAudioGenerator.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLHingeAudioProcessor.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLRouterAudioProcessor.h"
#include "project/processors/APLConverterAudioProcessor.h"
#include "project/processors/TNZConverterAudioProcessor.h"
#include "project/processors/QBLFaderAudioProcessor.h"
#include "project/core/QBLAudioAutomation.h"
#include "project/document/Effect.h"
#include "project/document/DocumentModel.h"
#include "project/document/Label.h"
#include "project/document/MasterLayer.h"
#include "project/document/ModelValues.h"
#include "project/document/ReadDamage.h"
#include "project/document/SavedForm.h"
#include "project/document/Workspace.h"

#include <cmath>
#include <limits>

QBL_REGISTER_CLASS(Layer, ScriptableObject);

namespace {

// Keys that setProperties reads itself. Other keys go to m_otherProperties and are written back on
// saving, so unknown entries survive a round trip. A new saved property belongs in this list too,
// or its value would also be kept among the unknown ones.
const QStringList OwnKeys{QStringLiteral("name"),        QStringLiteral("current"),    QStringLiteral("destination"),
                          QStringLiteral("enabled"),     QStringLiteral("expanded"),   QStringLiteral("colorIndex"),
                          QStringLiteral("level"),       QStringLiteral("layeringType"), QStringLiteral("preSpacing"),
                          QStringLiteral("postSpacing"), QStringLiteral("arrangement"), QStringLiteral("labels"),
                          QStringLiteral("effects")};

const QString AntiClickOnStart = QStringLiteral("playbackAntiClickOnStart");
const QString AntiClickOnStop = QStringLiteral("playbackAntiClickOnStop");

// Both sides have to be told: the connection learns its source bus and the bus learns its
// connection.
void wire(const std::shared_ptr<QBLAudioOutputBus>& from, const std::shared_ptr<QBLAudioConnection>& connection)
{
    connection->setInput(from);
    from->setConnection(connection);
}

// The same for the receiving side, where the connection ends at an input bus.
void wire(const std::shared_ptr<QBLAudioConnection>& connection, const std::shared_ptr<QBLAudioInputBus>& to)
{
    connection->setOutput(to);
    to->setConnection(connection);
}

// The initializer runs while the program loads and registers how scripts count, read, insert and
// remove channels and effects; the flag exists to make it run. The casts to Layer rely on the
// registration being under Layer's own class name.
const bool s_layerBound = [] {
    ScriptableObject::registerToMany(
        Layer::staticClassName(), QStringLiteral("channels"),
        {[](const ScriptableObject& o) { return static_cast<const Layer&>(o).countOfChannels(); },
         [](const ScriptableObject& o, qsizetype i) -> std::shared_ptr<ScriptableObject> {
             return static_cast<const Layer&>(o).objectInChannelsAtIndex(i);
         },
         [](ScriptableObject& o, const std::shared_ptr<ScriptableObject>& object, qsizetype i) {
             auto channel = std::dynamic_pointer_cast<Channel>(object);
             auto& layer = static_cast<Layer&>(o);
             // An index equal to the count appends. The conditions are tested here because
             // insertChannels returns nothing, and the script has to learn of a refusal through
             // false.
             if (!channel || !layer.arrangement() || i < 0 || i > layer.countOfChannels())
                 return false;
             layer.insertChannels({channel}, IndexSet(i));
             return true;
         },
         [](ScriptableObject& o, qsizetype i) {
             auto& layer = static_cast<Layer&>(o);
             if (i < 0 || i >= layer.countOfChannels())
                 return false;
             layer.removeChannelsAtIndexes(IndexSet(i));
             return true;
         }});
    ScriptableObject::registerToMany(
        Layer::staticClassName(), QStringLiteral("effects"),
        {[](const ScriptableObject& o) { return static_cast<const Layer&>(o).countOfEffects(); },
         [](const ScriptableObject& o, qsizetype i) -> std::shared_ptr<ScriptableObject> {
             return static_cast<const Layer&>(o).objectInEffectsAtIndex(i);
         },
         [](ScriptableObject& o, const std::shared_ptr<ScriptableObject>& object, qsizetype i) {
             auto effect = std::dynamic_pointer_cast<Effect>(object);
             auto& layer = static_cast<Layer&>(o);
             // An effect that has a layer is refused, even before insertEffects looks for it in
             // that layer's list.
             if (!effect || effect->layer() || i < 0 || i > layer.countOfEffects())
                 return false;
             layer.insertEffects({effect}, IndexSet(i));
             return true;
         },
         [](ScriptableObject& o, qsizetype i) {
             auto& layer = static_cast<Layer&>(o);
             if (i < 0 || i >= layer.countOfEffects())
                 return false;
             layer.removeEffectsAtIndexes(IndexSet(i));
             return true;
         }});
    return true;
}();

}  // namespace

Layer::Layer()
    : Layer(true)
{
}

// Without an arrangement the chain is not built either, and the methods below test for both. The
// arrangement does not learn its layer here: self() needs an owning shared pointer, which does not
// exist during construction, so layer() and setWorkspace() make that link.
Layer::Layer(bool withArrangement)
    : m_name(QBLLocalizedString(QStringLiteral("Layer_newLayer")))
{
    // Registered before the reads below, so that the spacings have defaults to fall back on.
    DocumentModel::registerDefaults();
    const UserDefaults& defaults = UserDefaults::standard();
    for (auto [key, field] : {std::pair{"layerArrangeSpacingBefore", &m_preSpacing},
                              std::pair{"layerArrangeSpacingAfter", &m_postSpacing}}) {
        const double seconds = defaults.doubleForKey(QString::fromLatin1(key));
        *field = std::isfinite(seconds) ? seconds : 0;
    }
    if (withArrangement) {
        m_arrangement = Arrangement::arrangement();
        // Comes after the arrangement is made, since the generator is handed it.
        buildChain();
    }
}

// An effect can outlive the layer through another owner, so it is detached: editor closed, tap
// off, layer link cleared. The defaults observers have to go as well, because one of them holds a
// bare pointer to this layer.
Layer::~Layer()
{
    for (const auto& effect : std::as_const(m_effects)) {
        effect->closeEditor();
        effect->setTap(false);
        effect->setLayer(nullptr);
    }
    for (const int id : std::as_const(m_defaultsObservers))
        UserDefaults::standard().removeObserver(id);
}

// Makes two separate paths and the hinge: the generator feeds the converter, the fader feeds the
// router. The converter's output, the hinge's input and the far ends of the hinge output, router
// output and fader input connections are not joined here.
void Layer::buildChain()
{
    m_hinge = QBLAudioProcessor::create<QBLHingeAudioProcessor>();
    m_router = QBLAudioProcessor::create<QBLRouterAudioProcessor>();
    m_fader = QBLAudioProcessor::create<QBLFaderAudioProcessor>();
    auto converter = QBLAudioProcessor::create<APLConverterAudioProcessor>();
    m_generator = QBLAudioProcessor::create<QBLAudioArrangementAudioGenerator>();
    if (!m_hinge || !m_router || !m_fader || !converter || !m_generator) {
        // Built-in processors do not refuse to initialize; should one, the
        // layer keeps no half chain that a graph owner would trip over.
        m_hinge.reset();
        m_router.reset();
        m_fader.reset();
        m_generator.reset();
        // The connections are still unset at this point, so setConverterProcessor refuses later,
        // and latencyOfEffects finds neither converter nor hinge.
        return;
    }
    converter->setLatencyCompensationEnabled(true);
    // Taken before the move below empties the local pointer. It does not own the converter, so it
    // has to change together with m_converter, as setConverterProcessor does.
    m_converterInterface = converter.get();
    m_converter = std::move(converter);
    m_generator->setArrangement(m_arrangement);
    m_hingeOutputConnection = std::make_shared<QBLAudioConnection>();
    m_routerOutputConnection = std::make_shared<QBLAudioConnection>();
    m_faderToRouterConnection = std::make_shared<QBLAudioConnection>();
    m_faderInputConnection = std::make_shared<QBLAudioConnection>();
    m_arrangementToConverterConnection = std::make_shared<QBLAudioConnection>();
    wire(m_hinge->outputBuses().at(0), m_hingeOutputConnection);
    wire(m_router->outputBuses().at(0), m_routerOutputConnection);
    wire(m_faderToRouterConnection, m_router->inputBuses().at(0));
    wire(m_fader->outputBuses().at(0), m_faderToRouterConnection);
    wire(m_faderInputConnection, m_fader->inputBuses().at(0));
    wire(m_arrangementToConverterConnection, m_converter->inputBuses().at(0));
    wire(m_generator->outputBuses().at(0), m_arrangementToConverterConnection);
    // Last, because it sets flags on the generator and the converter made above.
    observeAntiClickDefaults();
}

// Applies the present settings first, then observes changes; an observer alone would leave the
// processors without the stored values until the next change.
void Layer::observeAntiClickDefaults()
{
    UserDefaults& defaults = UserDefaults::standard();
    m_generator->setAntiClickOnStart(defaults.boolForKey(AntiClickOnStart));
    applyAntiClickOnStop();
    // The generator's flags are atomics, so a change from any thread is safe.
    const std::weak_ptr<QBLAudioArrangementAudioGenerator> generator = m_generator;
    // Holds the generator weakly, so the observer neither keeps it alive nor needs the layer.
    m_defaultsObservers.append(defaults.addObserver(AntiClickOnStart, [generator](const QString& key, const QVariant&) {
        if (const auto g = generator.lock())
            g->setAntiClickOnStart(UserDefaults::standard().boolForKey(key));
    }));
    // Defaults change on the main thread, where the converter is replaced;
    // the observer goes with the layer.
    m_defaultsObservers.append(
        defaults.addObserver(AntiClickOnStop, [this](const QString&, const QVariant&) { applyAntiClickOnStop(); }));
}

// The generator fades the block after a stop; a resampling converter, which
// holds input it pulled ahead, fades its own output of that block instead.
void Layer::applyAntiClickOnStop()
{
    const bool on = UserDefaults::standard().boolForKey(AntiClickOnStop);
    if (m_generator)
        m_generator->setAntiClickOnStop(on);
    // The fade is set through the concrete class, so the two known kinds are tried in turn.
    // Another kind, or no converter at all, is left as it is.
    if (const auto converter = std::dynamic_pointer_cast<APLConverterAudioProcessor>(m_converter))
        converter->setFadesOutOnStop(on);
    else if (const auto other = std::dynamic_pointer_cast<TNZConverterAudioProcessor>(m_converter))
        other->setFadesOutOnStop(on);
}

// Replaces the converter behind the generator. Refused are null, a processor that is not a
// converter or has no input bus, and a layer without a chain. Handing in the present converter
// succeeds and changes nothing.
bool Layer::setConverterProcessor(const std::shared_ptr<QBLAudioProcessor>& converter)
{
    auto* interface = dynamic_cast<QBLConverterAudioProcessor*>(converter.get());
    if (!interface || !m_arrangementToConverterConnection || converter->inputBuses().empty())
        return false;
    if (converter == m_converter)
        return true;
    m_converter = converter;
    m_converterInterface = interface;
    // The existing connection is kept and pointed at the new converter, so the generator's side
    // needs no change. The converter's output is not joined here.
    wire(m_arrangementToConverterConnection, m_converter->inputBuses().at(0));
    // The new converter has not been told of the stop setting yet.
    applyAntiClickOnStop();
    return true;
}

// The rate of the asset behind the first edit of the first channel that has edits. Empty channels
// are passed over, but the search ends at the first filled one: if its asset is missing the answer
// is 0, even when a later channel could give a rate. 0 also stands for a layer without edits.
double Layer::sampleRate() const
{
    if (!m_arrangement)
        return 0;
    const auto controller = m_arrangement->assetController();
    // Asked for every lane at every frame: no list of channels is made.
    for (const auto& each : m_arrangement->channels()) {
        const auto* channel = dynamic_cast<const Channel*>(each.get());
        // The first edit alone: a long channel is not copied for it.
        if (!channel || channel->countOfEdits() == 0)
            continue;
        const auto first = channel->objectInEditsAtIndex(0);
        const auto asset = controller && first ? controller->assetForKey(first->assetKey()) : nullptr;
        return asset ? asset->sampleRate() : 0;
    }
    return 0;
}

// Adds up more than the effects: a converter with 64, a hinge with 0 and effects with 128 and 256
// give 448. Effects without a processor add nothing, and the generator, fader and router are not
// asked.
uint64_t Layer::latencyOfEffects() const
{
    uint64_t latency = 0;
    if (m_converter)
        latency += m_converter->latency();
    if (m_hinge)
        latency += m_hinge->latency();
    for (const auto& effect : m_effects)
        if (const auto processor = effect->processor())
            latency += processor->latency();
    return latency;
}

// The way to make a layer whose arrangement knows it from the start; the link needs the shared
// pointer made on the line below.
std::shared_ptr<Layer> Layer::layer()
{
    auto layer = std::make_shared<Layer>();
    layer->adoptArrangement();
    return layer;
}

// Works only while a shared pointer owns the layer; called from a constructor, shared_from_this()
// would throw. The undo steps capture this strong pointer, so a recorded step keeps the layer
// alive.
std::shared_ptr<Layer> Layer::self() const
{
    return std::static_pointer_cast<Layer>(std::const_pointer_cast<ScriptableObject>(shared_from_this()));
}

// Sets the link only if it is missing or names another layer, so repeated calls do no harm.
void Layer::adoptArrangement()
{
    if (m_arrangement && m_arrangement->layer().get() != this)
        m_arrangement->setLayer(self());
}

// Copies by way of the property map, so the copy has its own channels, labels and effects. A layer
// without an arrangement is copied as a master layer. The copy has no workspace, hence nothing
// here is recorded for undo.
std::shared_ptr<Layer> Layer::copy() const
{
    std::shared_ptr<Layer> result;
    if (m_arrangement)
        result = std::make_shared<Layer>();
    else
        result = std::make_shared<MasterLayer>();
    result->setProperties(properties());
    // The map carries both flags over, and the copy must not become a second current or
    // destination layer beside this one.
    result->m_current = false;
    result->m_destination = false;
    return result;
}

void Layer::setWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    m_workspace = workspace;
    // Covers layers that were not made through layer(), such as the result of copy().
    if (workspace)
        adoptArrangement();
}

// Each lookup is counted, also without a workspace. arrangementProperties takes an unchanged count
// as the sign that no undoable change has passed through here since its map was built, so the
// count must stay on this path. Returns null for a layer outside a workspace.
UndoManager* Layer::undoManager() const
{
    m_undoLookups.fetch_add(1, std::memory_order_relaxed);
    const auto workspace = m_workspace.lock();
    return workspace ? workspace->undoManager() : nullptr;
}

void Layer::setName(const QString& name)
{
    // Qt treats a null and an empty string as equal, but the two are saved differently: a null
    // name is left out of the map. The second test lets a change between them through.
    if (name == m_name && name.isNull() == m_name.isNull())
        return;
    // Recorded before the store, with the old value. Undo runs the same setter again, which
    // records the step for redo and signals.
    record([layer = self(), old = m_name] { layer->setName(old); });
    m_name = name;
    emit nameChanged();
}

void Layer::setColorIndex(quint64 index)
{
    if (index == m_colorIndex)
        return;
    record([layer = self(), old = m_colorIndex] { layer->setColorIndex(old); });
    m_colorIndex = index;
    emit colorIndexChanged();
}

// An index beyond the list of titles gives an empty string.
QString Layer::colorTitle() const
{
    const QVariantList titles = UserDefaults::standard().arrayForKey(QStringLiteral("colorTitles"));
    const quint64 index = colorIndex();
    return index < quint64(titles.size()) ? titles[qsizetype(index)].toString() : QString();
}

// Picks the first title that matches: with the titles Red and Blue, Blue sets index 1. An unknown
// title changes nothing, and entries that are not strings are not converted for the comparison.
void Layer::setColorTitle(const QString& title)
{
    const QVariantList titles = UserDefaults::standard().arrayForKey(QStringLiteral("colorTitles"));
    for (qsizetype i = 0; i < titles.size(); ++i)
        if (titles[i].typeId() == QMetaType::QString && titles[i].toString() == title) {
            setColorIndex(quint64(i));
            return;
        }
}

// Signalled but not recorded for undo, unlike the name or the colour.
void Layer::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    emit expandedChanged();
}

void Layer::setPreSpacing(double seconds)
{
    // Negative spacing is accepted; a value that is not finite is dropped, which also keeps NaN
    // from passing as a change forever.
    if (!std::isfinite(seconds) || seconds == m_preSpacing)
        return;
    record([layer = self(), old = m_preSpacing] { layer->setPreSpacing(old); });
    m_preSpacing = seconds;
    emit preSpacingChanged();
}

void Layer::setPostSpacing(double seconds)
{
    if (!std::isfinite(seconds) || seconds == m_postSpacing)
        return;
    record([layer = self(), old = m_postSpacing] { layer->setPostSpacing(old); });
    m_postSpacing = seconds;
    emit postSpacingChanged();
}

// A layer that stops being current also deselects its edits, before the signal, so receivers see
// the cleared selection. Neither change is undoable.
void Layer::setCurrent(bool current)
{
    if (current == m_current)
        return;
    m_current = current;
    if (!current && m_arrangement)
        for (const auto& edit : m_arrangement->documentEdits())
            edit->setSelected(false);
    emit currentChanged();
}

void Layer::setDestination(bool destination)
{
    if (destination == m_destination)
        return;
    m_destination = destination;
    emit destinationChanged();
}

void Layer::setLayeringType(const QString& type)
{
    if (type == m_layeringType)
        return;
    record([layer = self(), old = m_layeringType] { layer->setLayeringType(old); });
    m_layeringType = type;
    emit layeringTypeChanged();
}

double Layer::location() const
{
    return m_arrangement ? m_arrangement->range().location : 0;
}

double Layer::length() const
{
    return m_arrangement ? m_arrangement->range().length : 0;
}

void Layer::setLocation(double seconds)
{
    if (!std::isfinite(seconds))
        return;
    const double rate = sampleRate();
    // Without a rate there is no frame to round to: move as asked.
    const double target = rate > 0 && std::isfinite(rate) ? std::round(seconds * rate) / rate : seconds;
    // Worked out once before the loops, because location() follows the edits and changes as soon
    // as they move.
    const double delta = target - location();
    if (delta == 0 || !std::isfinite(delta))
        return;
    if (m_arrangement)
        for (const auto& edit : m_arrangement->documentEdits())
            edit->setLocation(edit->location() + delta);
    // A label that would pass below 0 stops there, since its setter stores 0 for negative values.
    for (const auto& label : std::as_const(m_labels))
        label->setLocation(label->location() + delta);
    // Automations hold times of their own and would otherwise stay behind the audio.
    for (const auto& effect : std::as_const(m_effects))
        for (qsizetype i = 0; i < effect->countOfAutomations(); ++i)
            if (const auto automation = std::dynamic_pointer_cast<Automation>(effect->objectInAutomationsAtIndex(i)))
                automation->setLocation(automation->location() + delta);
}

// Asks each channel for the crossings before and after the time and keeps the smallest signed
// distance. For 2.0 with candidates 1.9 and 2.05, the distances are -0.1 and 0.05, so the result
// is 2.05. A crossing in a single channel is enough.
double Layer::locationOfZeroCrossingNearestTo(double seconds) const
{
    constexpr double none = std::numeric_limits<double>::max();
    double best = none;
    if (m_arrangement)
        for (const auto& channel : m_arrangement->documentChannels()) {
            for (const double candidate :
                 {channel->locationOfZeroCrossingBefore(seconds), channel->locationOfZeroCrossingAfter(seconds)}) {
                const double d = candidate - seconds;
                // A candidate that is NaN or infinite fails this test and drops out. On equal
                // distances the one found first stays.
                if (std::abs(d) < std::abs(best))
                    best = d;
            }
        }
    // No usable crossing was found, so the time is returned unchanged.
    return best == none ? seconds : seconds + best;
}

QList<ChannelPtr> Layer::selectionRangeChannels() const
{
    QList<ChannelPtr> result;
    const qsizetype count = countOfChannels();
    // An empty selection stands for the whole layer.
    if (m_selectionRangeChannelIndexes.isEmpty()) {
        for (qsizetype i = 0; i < count; ++i)
            result.append(objectInChannelsAtIndex(i));
        return result;
    }
    for (const auto i : m_selectionRangeChannelIndexes)
        if (qsizetype(i) < count)
            result.append(objectInChannelsAtIndex(qsizetype(i)));
    return result;
}

// Disconnects first, so that a channel observed again does not report each change twice.
void Layer::observeChannelEdits(const ChannelPtr& channel)
{
    disconnect(channel.get(), &QBLAudioArrangementChannel::editsChanged, this, nullptr);
    connect(channel.get(), &QBLAudioArrangementChannel::editsChanged, this, [this] { noteSampleRate(); });
}

// Compares with the rate last signalled, so callers can run it after a change without knowing
// whether the rate was touched. A rate that is not finite signals on each call.
void Layer::noteSampleRate()
{
    const double rate = sampleRate();
    if (rate == m_knownSampleRate && std::isfinite(rate))
        return;
    m_knownSampleRate = rate;
    emit sampleRateChanged();
}

void Layer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    record([layer = self(), old = m_enabled] { layer->setEnabled(old); });
    m_enabled = enabled;
    emit enabledChanged();
}

void Layer::setLevel(float level)
{
    if (!std::isfinite(level) || level == m_level)
        return;
    // While undo is suspended, a change of level records no step but is still counted, so the
    // manager knows that something changed.
    if (!m_suspendUndo)
        record([layer = self(), old = m_level] { layer->setLevel(old); });
    else if (UndoManager* manager = undoManager())
        manager->noteChange();
    m_level = level;
    emit levelChanged();
}

qsizetype Layer::countOfChannels() const
{
    return m_arrangement ? m_arrangement->countOfChannels() : 0;
}

ChannelPtr Layer::objectInChannelsAtIndex(qsizetype index) const
{
    // addAsset takes a null result as a channel that does not exist yet.
    return m_arrangement ? m_arrangement->channelAt(index) : nullptr;
}

qsizetype Layer::indexOfObjectInChannels(const QBLAudioArrangementChannel* channel) const
{
    return m_arrangement ? m_arrangement->indexOfObjectInChannels(channel) : -1;
}

// The indexes are places in the finished list: with three channels, two more may go to at most
// index 4. Distinct indexes below that bound cannot leave a gap. A null channel or a count that
// does not fit refuses the whole call before anything is recorded.
void Layer::insertChannels(const QList<ChannelPtr>& channels, const IndexSet& indexes)
{
    if (!m_arrangement || channels.isEmpty() || indexes.count() != channels.size() || channels.contains(nullptr)
        || indexes.lastIndex() >= countOfChannels() + channels.size())
        return;
    record([layer = self(), indexes] { layer->removeChannelsAtIndexes(indexes); });
    const auto me = self();
    QList<std::shared_ptr<QBLAudioArrangementChannel>> list;
    for (const auto& channel : channels) {
        // The owner is set before the insertion, so receivers of the arrangement's change find the
        // channel already linked to its layer and no longer to an asset.
        channel->setLayer(me);
        channel->setAsset(nullptr);
        observeChannelEdits(channel);
        list.append(channel);
    }
    m_arrangement->insertChannels(list, indexes);
    // The new channel may now be the first one with edits, which decides the layer's rate.
    noteSampleRate();
}

void Layer::removeChannelsAtIndexes(const IndexSet& indexes)
{
    if (!m_arrangement || indexes.isEmpty() || indexes.lastIndex() >= countOfChannels())
        return;
    // Collected before the removal, because the undo step needs the channel objects themselves to
    // put them back.
    QList<ChannelPtr> removed;
    for (const auto i : indexes)
        removed.append(objectInChannelsAtIndex(i));
    if (removed.contains(nullptr))
        return;
    record([layer = self(), removed, indexes] { layer->insertChannels(removed, indexes); });
    for (const auto& channel : removed) {
        // A removed channel may live on in the undo step, and its edits no longer concern this
        // layer's rate.
        disconnect(channel.get(), &QBLAudioArrangementChannel::editsChanged, this, nullptr);
        channel->setLayer(nullptr);
    }
    m_arrangement->removeChannelsAtIndexes(indexes);
    noteSampleRate();
    if (m_selectionRangeChannelIndexes.containsIndexes(indexes)) {
        IndexSet kept = m_selectionRangeChannelIndexes;
        kept.removeIndexesInRange({countOfChannels(), IndexSet::MaxIndex - countOfChannels()});
        setSelectionRangeChannelIndexes(kept);
    }
}

// The indexes are places after the move. With channels A, B, C and D, moving A to 2 takes it out,
// leaving B, C and D, and puts it back as B, C, A, D. The undo moves A to 0 in the same way.
void Layer::moveChannels(const QList<ChannelPtr>& channels, const IndexSet& indexes)
{
    if (!m_arrangement || channels.isEmpty() || indexes.count() != channels.size()
        || indexes.lastIndex() >= countOfChannels())
        return;
    IndexSet from;
    for (const auto& channel : channels) {
        const qsizetype at = channel ? indexOfObjectInChannels(channel.get()) : -1;
        // A null channel, one from elsewhere or one listed twice refuses the whole move.
        if (at < 0 || from.containsIndex(at))
            return;
        from.addIndex(at);
    }
    if (from == indexes)
        return;
    // Back to where they stand now, in the order they stand there.
    QList<ChannelPtr> before;
    for (const auto i : from)
        before.append(objectInChannelsAtIndex(i));
    record([layer = self(), before, from] { layer->moveChannels(before, from); });
    // Goes to the arrangement directly: the channels stay with this layer, so their links and
    // connections remain, and the one step recorded above covers both halves.
    m_arrangement->removeChannelsAtIndexes(from);
    QList<std::shared_ptr<QBLAudioArrangementChannel>> list(channels.begin(), channels.end());
    m_arrangement->insertChannels(list, indexes);
    noteSampleRate();
}

// The first match in channel order; null if there is none, which nameForDuplicateOfChannel reads
// as a free name.
ChannelPtr Layer::channelWithName(const QString& name) const
{
    if (m_arrangement)
        for (const auto& channel : m_arrangement->documentChannels())
            if (channel->name() == name)
                return channel;
    return nullptr;
}

// With the suffix copy, Vocals copy 2 is first cut back to Vocals. Then Vocals copy is tried, and
// after it Vocals copy 1, Vocals copy 2 and so on until a name is free.
QString Layer::nameForDuplicateOfChannel(const Channel& channel) const
{
    const QString suffix = QBLLocalizedString(QStringLiteral("Layer_duplicateSuffix"));
    QString base = channel.name();
    // The name before the space that precedes the suffix; a name that starts
    // with the suffix is kept whole.
    if (const qsizetype at = base.indexOf(suffix); at > 0)
        base = base.left(at - 1);
    const QString candidate = QStringLiteral("%1 %2").arg(base, suffix);
    if (!channelWithName(candidate))
        return candidate;
    // Only as many names as channels can be taken, so this ends.
    for (qint64 k = 1;; ++k) {
        const QString numbered = QStringLiteral("%1 %2 %3").arg(base, suffix).arg(k);
        if (!channelWithName(numbered))
            return numbered;
    }
}

bool Layer::supportsNumberOfChannels(uint64_t n) const
{
    for (const auto& effect : m_effects) {
        const auto processor = effect->processor();
        // An effect without a processor sets no limit.
        if (!processor)
            continue;
        for (const QVariant& entry : processor->channelConfigurations()) {
            if (entry.typeId() != QMetaType::QVariantList)
                return false;
            const QVariantList pair = entry.toList();
            double in = 0, out = 0;
            if (pair.size() != 2 || !ModelValues::number(pair[0], &in) || !ModelValues::number(pair[1], &out))
                return false;
            if (in == -1 && out == -1)
                continue;
            if (in != double(n) || out != double(n))
                return false;
        }
    }
    return true;
}

// Indexes at or past the channel count are dropped first: with two channels, 0, 1 and 5 become 0
// and 1. The comparison uses the reduced set, so a request that differs only in dropped indexes
// does not signal.
void Layer::setSelectionRangeChannelIndexes(const IndexSet& indexes)
{
    IndexSet reduced = indexes;
    if (countOfChannels() < IndexSet::MaxIndex)
        reduced.removeIndexesInRange({countOfChannels(), IndexSet::MaxIndex - countOfChannels()});
    if (reduced == m_selectionRangeChannelIndexes)
        return;
    m_selectionRangeChannelIndexes = reduced;
    emit selectionRangeChannelIndexesChanged();
}

std::shared_ptr<Label> Layer::objectInLabelsAtIndex(qsizetype index) const
{
    // Null for an index out of range.
    return index >= 0 && index < m_labels.size() ? m_labels[index] : nullptr;
}

// Finds the very same object, not one with equal contents; -1 if it is not here.
qsizetype Layer::indexOfObjectInLabels(const Label* label) const
{
    qsizetype i = 0;
    for (const auto& each : m_labels) {
        if (each.get() == label)
            return i;
        ++i;
    }
    return -1;
}

// Places an asset's contents at a time in the layer. The asset's first channel goes into the
// layer's first channel, the second into the second, and missing channels are made. Edits and
// labels are copied, so the asset keeps its own.
void Layer::addAsset(const std::shared_ptr<Asset>& asset, double location)
{
    if (!asset || !m_arrangement || !std::isfinite(location))
        return;
    const auto channels = asset->arrangement()->documentChannels();
    for (qsizetype c = 0; c < channels.size(); ++c) {
        const ChannelPtr& source = channels[c];
        ChannelPtr target = objectInChannelsAtIndex(c);
        // Names and output indexes are taken over for new channels; an existing channel keeps its
        // own.
        const bool isNew = !target;
        if (isNew) {
            target = Channel::channel();
            target->setName(source->name());
            target->setAbbreviation(source->abbreviation());
            target->setOutputChannelIndexes(source->outputChannelIndexes());
        }
        for (const auto& edit : source->documentEdits()) {
            auto placed = edit->copy();
            placed->setLocation(edit->location() + location);
            // Kept in order of location.
            qsizetype index = target->countOfEdits();
            // Walks back from the end past later edits: with edits at 0, 4 and 9, one at 5 gets
            // index 2. An edit at an equal location goes after those already there.
            while (index > 0 && target->editAt(index - 1)->location() > placed->location())
                --index;
            target->insertObjectInEditsAtIndex(placed, index);
        }
        // Appended last: the insertion gives the channel the layer and
        // registers one undo for it and its edits.
        if (isNew)
            insertChannels({target}, IndexSet(countOfChannels()));
    }
    if (asset->includeLabels() && !asset->labels().isEmpty()) {
        QList<std::shared_ptr<Label>> labels;
        for (const auto& label : asset->labels()) {
            auto placed = Label::labelWithProperties(label->properties());
            // Moved before it has a layer, so undo needs just the insertion of the labels below.
            placed->setLocation(label->location() + location);
            labels.append(placed);
        }
        // The asset's labels go to the front of the list, not to the end.
        insertLabels(labels, IndexSet(IndexSet::Range{0, labels.size()}));
    }
    const auto workspace = this->workspace();
    if (asset->includeMetadata() && workspace) {
        const QVariantMap metadata = asset->metadata();
        // Empty entries are skipped, so they do not wipe a value the workspace already has.
        for (auto it = metadata.cbegin(); it != metadata.cend(); ++it)
            if (it.value().isValid() && !it.value().isNull())
                workspace->setMetadataValue(it.value(), it.key());
    }
}

// The indexes are places in the finished list, under the same conditions as for channels; a call
// that does not fit changes and records nothing.
void Layer::insertLabels(const QList<std::shared_ptr<Label>>& labels, const IndexSet& indexes)
{
    if (labels.isEmpty() || indexes.count() != labels.size() || labels.contains(nullptr)
        || indexes.lastIndex() >= m_labels.size() + labels.size())
        return;
    record([layer = self(), indexes] { layer->removeLabelsAtIndexes(indexes); });
    const auto me = self();
    qsizetype k = 0;
    // Runs through the indexes upwards, so each label lands on its final place and later
    // insertions do not shift it.
    for (const auto i : indexes) {
        labels[k]->setLayer(me);
        m_labels.insert(i, labels[k++]);
    }
    emit labelsChanged({ToManyChange::Kind::Insertion, indexes});
}

void Layer::removeLabelsAtIndexes(const IndexSet& indexes)
{
    if (indexes.isEmpty() || indexes.lastIndex() >= m_labels.size())
        return;
    QList<std::shared_ptr<Label>> removed;
    for (const auto i : indexes)
        removed.append(m_labels[i]);
    // The step holds the label objects, so undo brings back the same labels and not copies.
    record([layer = self(), removed, indexes] { layer->insertLabels(removed, indexes); });
    const QList<IndexSet::Index> list = indexes.toList();
    // From the back, since a removal shifts the labels behind it and would make the later indexes
    // wrong.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        m_labels[*it]->setLayer(nullptr);
        m_labels.removeAt(*it);
    }
    emit labelsChanged({ToManyChange::Kind::Removal, indexes});
}

// Numbers a new label one past the highest number that ends a name of the same type. Names ending
// in 3 and 12b give 13; a name without a number at the end is passed over, and without numbered
// names the result is 1.
QString Layer::nameForNewLabelOfType(const QString& type) const
{
    // Read as a leading integer, as "7b" reads 7; long digit runs saturate.
    constexpr qint64 ceiling = std::numeric_limits<qint64>::max() - 1;
    qint64 highest = 0;
    for (const auto& label : m_labels) {
        if (label->type() != type)
            continue;
        const QVariant name = label->valueForKey(QStringLiteral("name"));
        if (name.typeId() != QMetaType::QString)
            continue;
        const QString last = name.toString().split(QLatin1Char(' ')).constLast();
        // Also passes over a name that ends in a space, whose last part is empty.
        if (last.isEmpty() || last.front() < QLatin1Char('0') || last.front() > QLatin1Char('9'))
            continue;
        qint64 value = 0;
        for (const QChar c : last) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                break;
            // Tests before multiplying whether another digit still fits. Once the ceiling is
            // reached, further digits leave it there.
            value = value > (ceiling - (c.unicode() - '0')) / 10 ? ceiling : value * 10 + (c.unicode() - '0');
        }
        highest = std::max(highest, value);
    }
    const QString typeName = QBLLocalizedString(QStringLiteral("QBLAudioLabel_type_%1").arg(type));
    return cocoaFormat(QStringLiteral("%@ %ld"), typeName, highest + 1);
}

std::shared_ptr<Effect> Layer::objectInEffectsAtIndex(qsizetype index) const
{
    return index >= 0 && index < m_effects.size() ? m_effects[index] : nullptr;
}

// Indexes out of range are dropped, so the result can be shorter than the set;
// removeEffectsAtIndexes checks the range first and gets one effect per index.
QList<std::shared_ptr<Effect>> Layer::effectsAtIndexes(const IndexSet& indexes) const
{
    QList<std::shared_ptr<Effect>> result;
    for (const auto i : indexes)
        if (qsizetype(i) < m_effects.size())
            result.append(m_effects[qsizetype(i)]);
    return result;
}

qsizetype Layer::indexOfObjectInEffects(const Effect* effect) const
{
    for (qsizetype i = 0; i < m_effects.size(); ++i)
        if (m_effects[i].get() == effect)
            return i;
    return -1;
}

void Layer::insertEffects(const QList<std::shared_ptr<Effect>>& effects, const IndexSet& indexes)
{
    if (effects.isEmpty() || indexes.count() != effects.size() || effects.contains(nullptr)
        || indexes.lastIndex() >= m_effects.size() + effects.size())
        return;
    // An effect in a layer already (a path pasted back, a script) or listed
    // twice would put one processor in two places of the graph.
    for (qsizetype k = 0; k < effects.size(); ++k) {
        const auto owner = effects[k]->layer();
        // The position of the first equal entry differs from k when an effect is listed twice. One
        // such effect refuses the whole list before anything is recorded.
        if ((owner && owner->indexOfObjectInEffects(effects[k].get()) >= 0) || effects.indexOf(effects[k]) != k)
            return;
    }
    record([layer = self(), indexes] { layer->removeEffectsAtIndexes(indexes); });
    const auto me = self();
    qsizetype k = 0;
    for (const auto i : indexes) {
        effects[k]->setLayer(me);
        m_effects.insert(i, effects[k++]);
    }
    emit effectsChanged({ToManyChange::Kind::Insertion, indexes});
}

void Layer::removeEffectsAtIndexes(const IndexSet& indexes)
{
    if (indexes.isEmpty() || indexes.lastIndex() >= m_effects.size())
        return;
    const QList<std::shared_ptr<Effect>> removed = effectsAtIndexes(indexes);
    record([layer = self(), removed, indexes] { layer->insertEffects(removed, indexes); });
    // The effect object stays in the undo step with its settings, but its editor and tap are
    // closed down, and insertEffects does not open them again.
    for (const auto& effect : removed) {
        effect->closeEditor();
        effect->setTap(false);
        effect->setLayer(nullptr);
    }
    const QList<IndexSet::Index> list = indexes.toList();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        m_effects.removeAt(*it);
    emit effectsChanged({ToManyChange::Kind::Removal, indexes});
}

QVariantMap Layer::properties() const
{
    // Built in two parts, so that matchesSavedForm can compare the small part without making the
    // arrangement's map.
    QVariantMap p = propertiesBesideArrangement();
    if (m_arrangement)
        p.insert(QStringLiteral("arrangement"), arrangementProperties());
    return p;
}

QVariantMap Layer::propertiesBesideArrangement() const
{
    // Starts from the unknown entries, so the layer's own values overwrite them should a key be in
    // both.
    QVariantMap p = m_otherProperties;
    // An empty name is written and a null one left out, which is the difference setName preserves.
    if (const QString name = this->name(); !name.isNull())
        p.insert(QStringLiteral("name"), name);
    p.insert(QStringLiteral("current"), m_current);
    p.insert(QStringLiteral("destination"), isDestination());
    p.insert(QStringLiteral("enabled"), m_enabled);
    p.insert(QStringLiteral("expanded"), m_expanded);
    p.insert(QStringLiteral("colorIndex"), colorIndex());
    p.insert(QStringLiteral("level"), m_level);
    p.insert(QStringLiteral("layeringType"), m_layeringType);
    p.insert(QStringLiteral("preSpacing"), m_preSpacing);
    p.insert(QStringLiteral("postSpacing"), m_postSpacing);
    QVariantList labels;
    for (const auto& label : m_labels)
        labels.append(label->properties());
    p.insert(QStringLiteral("labels"), labels);
    QVariantList effects;
    for (const auto& effect : m_effects)
        effects.append(effect->settings());
    p.insert(QStringLiteral("effects"), effects);
    return p;
}

namespace {
// One counter for all layers: a change that cannot be tied to a layer makes the cached arrangement
// map of each of them stale.
std::atomic<quint64> unattributedChanges{0};

}

// The arrangement, most of a layer, is compared in place instead of being
// built again.
bool Layer::matchesSavedForm(const QVariantMap& saved) const
{
    // Tells whether the layer would save as the given map. Without an arrangement the two maps are
    // simply compared.
    const QString arrangementKey = QStringLiteral("arrangement");
    QVariantMap mine = propertiesBesideArrangement();
    if (!m_arrangement)
        return mine == saved;
    mine.remove(arrangementKey);
    const auto read = saved.constFind(arrangementKey);
    // The saved map must hold exactly one entry more than mine, the arrangement. With that
    // settled, finding each of my keys in it proves that it has no extra ones.
    if (read == saved.constEnd() || read->typeId() != QMetaType::QVariantMap || saved.size() != mine.size() + 1)
        return false;
    for (auto it = mine.cbegin(); it != mine.cend(); ++it) {
        const auto other = saved.constFind(it.key());
        if (other == saved.constEnd() || !(*other == *it))
            return false;
    }
    savedform::Match match;
    // Refers to the map inside the variant without converting it; the type test above makes the
    // cast valid.
    const auto& readArrangement = *static_cast<const QVariantMap*>(read->constData());
    m_arrangement->matchSavedForm(readArrangement, match);
    if (!match.equal)
        return false;
    // The map that was read then serves as the cached one, stamped with the present counters, so
    // the next save need not build it again.
    if (match.alike) {
        m_savedArrangement = SavedArrangement{m_undoLookups.load(std::memory_order_relaxed),
                                              unattributedChanges.load(std::memory_order_relaxed),
                                              m_arrangement->name(), m_arrangement->waveformClassName(),
                                              readArrangement};
    }
    return true;
}

// Has to be called for a change to an arrangement that does not look up its layer's undo manager;
// otherwise arrangementProperties would go on returning the old map.
void Layer::noteUnattributedChange()
{
    unattributedChanges.fetch_add(1, std::memory_order_relaxed);
}

QVariantMap Layer::arrangementProperties() const
{
    // The counters are read before the map is built. A change that arrives during the building
    // raises them, so the stored map counts as stale next time and is built again.
    const quint64 lookups = m_undoLookups.load(std::memory_order_relaxed);
    const quint64 unattributed = unattributedChanges.load(std::memory_order_relaxed);
    const QString name = m_arrangement->name();
    const QString waveformClassName = m_arrangement->waveformClassName();
    const auto& saved = m_savedArrangement;
    // The name and the waveform class are compared by value, so a change to them that left both
    // counters alone still leads to a new map. Null and empty strings count as different here too.
    if (saved && saved->undoLookups == lookups && saved->unattributedChanges == unattributed && saved->name == name && saved->name.isNull() == name.isNull()
        && saved->waveformClassName == waveformClassName
        && saved->waveformClassName.isNull() == waveformClassName.isNull())
        return saved->properties;
    m_savedArrangement = SavedArrangement{lookups, unattributed, name, waveformClassName, m_arrangement->properties()};
    return m_savedArrangement->properties;
}

// Applies the entries that are present and of the right type; the rest of the layer stays as it
// was. The simple values go through the setters and signal real changes, while labels and effects
// are replaced directly without an undo step.
void Layer::setProperties(const QVariantMap& p)
{
    // The cached map may not describe the arrangement after this call, whatever the counters say.
    m_savedArrangement.reset();
    for (auto it = p.constBegin(); it != p.constEnd(); ++it)
        if (!OwnKeys.contains(it.key()))
            m_otherProperties.insert(it.key(), it.value());
    QString s;
    bool b;
    if (auto it = p.constFind(QStringLiteral("name")); it != p.constEnd() && ModelValues::string(*it, &s))
        setName(s);
    if (auto it = p.constFind(QStringLiteral("current")); it != p.constEnd() && ModelValues::flag(*it, &b))
        setCurrent(b);
    if (auto it = p.constFind(QStringLiteral("destination")); it != p.constEnd() && ModelValues::flag(*it, &b))
        setDestination(b);
    if (auto it = p.constFind(QStringLiteral("enabled")); it != p.constEnd() && ModelValues::flag(*it, &b))
        setEnabled(b);
    if (auto it = p.constFind(QStringLiteral("expanded")); it != p.constEnd() && ModelValues::flag(*it, &b))
        setExpanded(b);
    double n = 0;
    // Whole numbers only: a fraction or a negative index names no colour.
    if (auto it = p.constFind(QStringLiteral("colorIndex"));
        it != p.constEnd() && ModelValues::number(*it, &n) && n >= 0 && n < 1e15 && n == std::floor(n))
        setColorIndex(quint64(n));
    if (auto it = p.constFind(QStringLiteral("level")); it != p.constEnd() && ModelValues::number(*it, &n))
        setLevel(float(n));
    if (auto it = p.constFind(QStringLiteral("layeringType")); it != p.constEnd() && ModelValues::string(*it, &s))
        setLayeringType(s);
    if (auto it = p.constFind(QStringLiteral("preSpacing")); it != p.constEnd() && ModelValues::number(*it, &n))
        setPreSpacing(ReadDamage::signedTime("preSpacing", n, m_preSpacing));
    if (auto it = p.constFind(QStringLiteral("postSpacing")); it != p.constEnd() && ModelValues::number(*it, &n))
        setPostSpacing(ReadDamage::signedTime("postSpacing", n, m_postSpacing));
    if (auto it = p.constFind(QStringLiteral("arrangement"));
        m_arrangement && it != p.constEnd() && it->typeId() == QMetaType::QVariantMap) {
        // The arrangement gets its owner before its contents are read, also when the layer was not
        // made through layer().
        adoptArrangement();
        // Reading can replace the channels. The old ones must stop reporting to this layer, and
        // the new ones are connected afterwards, so the rate is checked once at the end and not
        // for each edit read.
        for (const auto& channel : m_arrangement->documentChannels())
            disconnect(channel.get(), &QBLAudioArrangementChannel::editsChanged, this, nullptr);
        m_arrangement->setProperties(it->toMap());
        for (const auto& channel : m_arrangement->documentChannels())
            observeChannelEdits(channel);
        noteSampleRate();
    }
    if (auto it = p.constFind(QStringLiteral("labels")); it != p.constEnd() && it->typeId() == QMetaType::QVariantList) {
        // Old labels may be held elsewhere, so they are told that they left the layer.
        for (const auto& label : m_labels)
            label->setLayer(nullptr);
        m_labels.clear();
        const auto me = self();
        const QVariantList saved = it->toList();
        for (qsizetype i = 0; i < saved.size(); ++i) {
            const QVariant& value = saved[i];
            // An entry that is not a map is skipped; the labels after it are still read.
            if (value.typeId() != QMetaType::QVariantMap)
                continue;
            const ReadDamage::Item item("ReadDamage_label", i);
            auto label = Label::labelWithProperties(value.toMap());
            // Set after the properties are in place, so reading a label records nothing for undo.
            label->setLayer(me);
            m_labels.append(label);
        }
        // Sent once for the new list, with no indexes, because the whole list was replaced.
        emit labelsChanged({ToManyChange::Kind::Setting, {}});
    }
    if (auto it = p.constFind(QStringLiteral("effects")); it != p.constEnd() && it->typeId() == QMetaType::QVariantList) {
        for (const auto& effect : m_effects) {
            effect->closeEditor();
            effect->setLayer(nullptr);
        }
        m_effects.clear();
        const auto me = self();
        for (const QVariant& value : it->toList()) {
            auto effect = Effect::effect();
            QBLErrorRef error;
            // An effect that cannot be restored is logged and left out, and the others still load.
            // The settings are applied before the effect gets its layer.
            if (value.typeId() != QMetaType::QVariantMap || !effect->setSettings(value.toMap(), &error)) {
                qWarning().noquote() << cocoaFormat(QStringLiteral("%@"), error ? error->description()
                                                                              : QStringLiteral("not an effect"));
                continue;
            }
            effect->setLayer(me);
            m_effects.append(effect);
        }
        emit effectsChanged({ToManyChange::Kind::Setting, {}});
    }
}

std::shared_ptr<ScriptableObject> Layer::scriptingContainer() const
{
    // Null for a layer outside a workspace.
    return m_workspace.lock();
}

// Describes the layer by its place in its workspace. Null if it has no workspace, is not in its
// list, or the workspace itself cannot be described.
ScriptSpecifierRef Layer::objectSpecifier() const
{
    const auto workspace = m_workspace.lock();
    const ScriptSpecifierRef container = workspace ? workspace->objectSpecifier() : nullptr;
    const qsizetype index = workspace ? workspace->indexOfObjectInLayers(this) : -1;
    if (!container || index < 0)
        return nullptr;
    // Script indexes start at 1, so the first layer, at 0 here, is layer 1 to a script.
    return ScriptSpecifier::index(container, QStringLiteral("layers"), {}, index + 1);
}
