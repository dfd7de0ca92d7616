/*
 * Wraps one audio processor as a named, scriptable item of a layer, with parameters, automations,
 * an on/off switch and the state of its editor window. setSettings() makes the processor if there
 * is none, and setProcessor() wires it to the effect's connection, builds the parameter objects
 * and listens for notices that mark the workspace changed. An audio unit waiting for the component
 * scan is followed through the registry until it can be bound or the scan ends without it. Undo
 * manager and workspace are reached through a weak reference to the layer, so outside a layer
 * there is neither. A shared_ptr must own the effect before it is given a processor.
 */
#include "project/document/Effect.h"

#include "platform/audiounits/AudioComponent.h"
#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/UndoManager.h"
#include "project/arrangement/QBLValueMap.h"
#include "project/core/QBLAudioAutomation.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioProcessor.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/EffectParameter.h"
#include "project/document/Layer.h"
#include "project/document/ModelValues.h"
#include "project/document/Workspace.h"
#include "project/processors/APLAudioUnitAudioProcessor.h"
#include "project/processors/QBLFaderAudioProcessor.h"
#include "project/processors/TNZConverterAudioProcessor.h"

QBL_REGISTER_CLASS(Effect, ScriptableObject);
QBL_DECLARE_ERROR(EffectError);

namespace {

// The first four keys are the effect's own and share one flat map with the processor's settings,
// so a processor must not use the same names. EnabledKey belongs to the processor; the effect
// reads and writes it there.
const QString EffectNameKey = QStringLiteral("effectName");
const QString ExpandedKey = QStringLiteral("expanded");
const QString EditorWindowOpenKey = QStringLiteral("editorWindowOpen");
const QString EditorWindowTopLeftKey = QStringLiteral("editorWindowTopLeft");
const QString EnabledKey = QStringLiteral("enabled");

// The initializer runs while the library's statics are set up and exists for its side effect, the
// two registrations. The static_casts inside rely on being registered under Effect's own class
// name. Parameters get no insert or remove handler, as their list follows the processor.
const bool s_bound = [] {
    ScriptableObject::registerToMany(
        Effect::staticClassName(), QStringLiteral("parameters"),
        {[](const ScriptableObject& o) { return static_cast<const Effect&>(o).countOfParameters(); },
         [](const ScriptableObject& o, qsizetype i) -> std::shared_ptr<ScriptableObject> {
             return static_cast<const Effect&>(o).objectInParametersAtIndex(i);
         },
         {},
         {}});
    ScriptableObject::registerToMany(
        Effect::staticClassName(), QStringLiteral("automations"),
        {[](const ScriptableObject& o) { return static_cast<const Effect&>(o).countOfAutomations(); },
         [](const ScriptableObject& o, qsizetype i) -> std::shared_ptr<ScriptableObject> {
             // An automation that is not of the document's class comes back as null to the script.
             return std::dynamic_pointer_cast<Automation>(static_cast<const Effect&>(o).objectInAutomationsAtIndex(i));
         },
         [](ScriptableObject& o, const std::shared_ptr<ScriptableObject>& object, qsizetype i) {
             auto automation = std::dynamic_pointer_cast<Automation>(object);
             auto& effect = static_cast<Effect&>(o);
             // The checks are repeated here because insertAutomations() returns nothing, while the
             // script has to learn of a refusal. An index equal to the count appends: with 3
             // automations, 3 is accepted and 4 refused.
             if (!automation || !effect.processor() || i < 0 || i > effect.countOfAutomations())
                 return false;
             effect.insertAutomations(QList<AutomationPtr>{automation}, IndexSet(i));
             return true;
         },
         [](ScriptableObject& o, qsizetype i) {
             auto& effect = static_cast<Effect&>(o);
             if (i < 0 || i >= effect.countOfAutomations())
                 return false;
             effect.removeAutomationsAtIndexes(IndexSet(i));
             return true;
         }});
    return true;
}();

}  // namespace

Effect::Effect()
    : m_connection(std::make_shared<QBLAudioConnection>())
{
    // Another effect's editor closing is ignored in the handler.
    m_editorObserver = ScopedObserver(editorWillCloseNotification, nullptr,
                                      [this](const Notification& notification) { editorWillClose(notification); });
}

Effect::~Effect()
{
    // The editor observer's handler holds a bare this, so it has to be gone before the members it
    // uses are destroyed.
    m_editorObserver.reset();
    m_parameterObserver.reset();
    m_settingsObserver.reset();
    m_availabilityObserver.reset();
    if (m_scanObserver)
        AudioComponentRegistry::shared().removeObserver(m_scanObserver);
    if (m_editor)
        m_editor->setProcessor(nullptr);
    // The processor may outlive the effect through other owners, so its bus must not keep a
    // connection to it. The comparison leaves the bus alone when this connection does not lead to
    // it.
    if (m_processor && !m_processor->inputBuses().empty() && m_connection->inputBus() == m_processor->inputBuses().at(0)) {
        m_processor->inputBuses().at(0)->setConnection(nullptr);
        m_connection->setOutput(nullptr);
    }
}

std::shared_ptr<Effect> Effect::effect()
{
    return std::make_shared<Effect>();
}

std::shared_ptr<Effect> Effect::self() const
{
    // Throws std::bad_weak_ptr in the constructor, in the destructor and for an effect no
    // shared_ptr owns, so callers of it cannot be used there.
    return std::static_pointer_cast<Effect>(std::const_pointer_cast<ScriptableObject>(shared_from_this()));
}

std::shared_ptr<Effect> Effect::copy() const
{
    // Made by class name, so that an effect of a derived class is copied as that class; a plain
    // Effect is the fallback when the registry gives nothing.
    auto result = std::static_pointer_cast<Effect>(ClassRegistry::shared().create<ScriptableObject>(className()));
    if (!result)
        result = effect();
    // The new effect has no processor, so this makes a separate one from the settings. If that
    // fails there is no copy at all rather than an empty one.
    if (!result->setSettings(settings()))
        return nullptr;
    // Set directly as well, because settings() leaves out a null name.
    result->setName(m_name);
    return result;
}

UndoManager* Effect::undoManager() const
{
    const auto layer = m_layer.lock();
    return layer ? layer->undoManager() : nullptr;
}

void Effect::markDocumentChanged() const
{
    // Only this effect's workspace is written afresh at the next save.
    const auto layer = m_layer.lock();
    // Does nothing for an effect outside a layer or a layer outside a workspace.
    if (const auto workspace = layer ? layer->workspace() : nullptr)
        workspace->markChanged();
}

void Effect::setName(const QString& name)
{
    // Null and empty names compare equal in Qt but are saved differently, since settings() skips
    // only the null one.
    if (name == m_name && name.isNull() == m_name.isNull())
        return;
    record([effect = self(), old = m_name] { effect->setName(old); });
    m_name = name;
    emit nameChanged();
}

void Effect::setTap(bool tap)
{
    if (tap == m_tap)
        return;
    // Neither recorded for undo nor part of settings(); those who passed observeTapped() a
    // callback hear of it through the signal.
    m_tap = tap;
    emit tapChanged();
}

void Effect::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    // Kept in settings(), yet not recorded for undo.
    m_expanded = expanded;
    emit expandedChanged();
}

void Effect::setProcessor(const std::shared_ptr<QBLAudioProcessor>& processor)
{
    if (processor == m_processor)
        return;
    // Notices of the old processor must stop before it is let go, or its changes would still mark
    // this document.
    m_parameterObserver.reset();
    m_settingsObserver.reset();
    m_availabilityObserver.reset();
    // The one connection is reused for each processor, so the old bus has to be released while
    // m_processor still names its owner.
    if (m_processor && !m_processor->inputBuses().empty() && m_connection->inputBus() == m_processor->inputBuses().at(0))
        m_processor->inputBuses().at(0)->setConnection(nullptr);
    m_processor = processor;
    if (!processor || processor->inputBuses().empty()) {
        // Without a processor, or with one that takes no input, the connection leads nowhere.
        m_connection->setOutput(nullptr);
    } else {
        const auto& bus = processor->inputBuses().at(0);
        m_connection->setOutput(bus);
        // Bus and connection point at each other, so both sides are set; the test in the
        // destructor relies on the connection's side.
        bus->setConnection(m_connection);
    }
    // Done before the early return, so that losing the processor also drops the registry observer:
    // without a processor isWaitingForScan() is false.
    followScan();
    if (!processor)
        return;
    makeParameters();
    const auto me = self();
    // Notices come on the posting thread (render listeners, jobs); the
    // document is marked on the main thread, where the effect lives: at
    // once from there, so that a save right after the change writes it.
    const std::weak_ptr<Effect> weak = me;
    const auto mark = [weak](const Notification&) {
        const auto marking = [weak] {
            if (const auto effect = weak.lock())
                effect->markDocumentChanged();
        };
        if (isMainThread())
            marking();
        else
            dispatchToMainThread(marking);
    };
    m_parameterObserver = ScopedObserver(parameterDidChangeNotification, processor.get(), mark);
    m_settingsObserver = ScopedObserver(settingsDidChangeNotification, processor.get(), mark);
    // Only an audio unit's processor is watched for this notice, and the handler follows the same
    // thread rule as the marking above.
    if (dynamic_cast<const APLAudioUnitAudioProcessor*>(processor.get()))
        m_availabilityObserver = ScopedObserver(APLAudioUnitAudioProcessor::availabilityDidChangeNotification,
                                                processor.get(), [weak](const Notification&) {
                                                    const auto changed = [weak] {
                                                        if (const auto effect = weak.lock())
                                                            effect->availabilityDidChange();
                                                    };
                                                    if (isMainThread())
                                                        changed();
                                                    else
                                                        dispatchToMainThread(changed);
                                                });
}

void Effect::makeParameters()
{
    // The list is rebuilt whole in the order of the processor's keys, so parameter objects handed
    // out earlier are no longer in it. Needs a processor and an effect owned by a shared_ptr.
    m_parameters.clear();
    const auto me = self();
    for (const QString& key : m_processor->parameterKeys()) {
        auto parameter = EffectParameter::effectParameter();
        parameter->setKey(key);
        parameter->setName(m_processor->descriptionOfParameterWithKey(key).value(QStringLiteral("name")).toString());
        parameter->setEffect(me);
        m_parameters.append(parameter);
    }
}

QString Effect::knownName() const
{
    // The user's name wins; an unnamed audio unit shows the unit's name, while other unnamed
    // processors give an empty one. m_name itself is not filled in, so the borrowed name is not
    // saved.
    if (const auto* unit = dynamic_cast<const APLAudioUnitAudioProcessor*>(m_processor.get()); m_name.isEmpty() && unit)
        return unit->name();
    return m_name;
}

bool Effect::isWaitingForScan() const
{
    const auto* unit = dynamic_cast<const APLAudioUnitAudioProcessor*>(m_processor.get());
    return unit && unit->isWaitingForScan();
}

void Effect::followScan()
{
    auto& registry = AudioComponentRegistry::shared();
    const bool waiting = isWaitingForScan();
    // An id of 0 stands for no observer. Waiting without an observer adds one, an observer without
    // waiting is removed, and the two matching cases end here, so this can be called after any
    // change.
    if (waiting == (m_scanObserver != 0))
        return;
    if (!waiting) {
        // The field is zeroed in the same step, so the id cannot be removed twice.
        registry.removeObserver(std::exchange(m_scanObserver, 0));
        return;
    }
    // weak_from_this() does not throw as self() would, and the registry's callback does not keep
    // the effect alive.
    const std::weak_ptr<ScriptableObject> weak = weak_from_this();
    m_scanObserver = registry.addObserver([weak] {
        if (const auto effect = std::static_pointer_cast<Effect>(weak.lock()))
            effect->scanDidChange();
    });
}

void Effect::scanDidChange()
{
    auto* unit = dynamic_cast<APLAudioUnitAudioProcessor*>(m_processor.get());
    // The processor was replaced or has stopped waiting since the observer was added; followScan()
    // then removes it.
    if (!unit || !unit->isWaitingForScan())
        return followScan();
    // A component not yet listed may still turn up while the scan runs, so the effect keeps
    // waiting. Only once the scan is over does the unit give up.
    if (!unit->isNamedComponentListed()) {
        if (!AudioComponentRegistry::shared().isScanning())
            unit->stopWaitingForScan();
        return;
    }
    const auto graph = m_processor->stream();
    if (!graph) {
        // Nothing renders it; a chain kept set up out of the graph takes the
        // unit set up as it was.
        unit->bindNamedComponent();
        return;
    }
    // Only the document's playback graph is rebuilt; a job's copy renders
    // as it was prepared, and its note says the effect was left out.
    const auto layer = m_layer.lock();
    const auto workspace = layer ? layer->workspace() : nullptr;
    // Each step up from layer to workspace to document may be missing; the chain then ends in a
    // null playback stream.
    const auto* document = workspace ? dynamic_cast<const Document*>(workspace->document().get()) : nullptr;
    const auto playback = document ? document->stream() : nullptr;
    // Getting past this line also proves that layer is set, which is why it is used unchecked
    // below.
    if (!playback || dynamic_cast<const QBLAudioStream*>(playback.get()) != graph.get())
        return;
    // Has to precede the signal: the rebuild that the signal sets off initializes the unit, and
    // the request to bind must be in place by then.
    unit->bindNamedComponentAtInitialization();
    // The graph rebuilds the layer's chain behind its hinge, as for any
    // change of its effects, and initializes the effect, which binds it.
    if (const qsizetype index = layer->indexOfObjectInEffects(this); index >= 0)
        emit layer->effectsChanged({ToManyChange::Kind::Replacement, IndexSet(index)});
}

void Effect::availabilityDidChange()
{
    if (!m_processor)
        return;
    // The set of parameter keys may differ now that the unit has come or gone, so the objects are
    // made anew and the automations tied to the effect again. The signals come last, so that
    // listeners find the new state.
    makeParameters();
    adoptAutomations();
    followScan();
    emit unavailableReasonChanged();
    // The automations reach their parameters now (or are known not to): the
    // views of the effect and its automations show them again.
    emit automationsChanged({ToManyChange::Kind::Setting, {}});
}

QVariantMap Effect::settings() const
{
    // The processor's map is the base and the effect's entries go in afterwards, replacing entries
    // of the same name. A null name is left out, which keeps it apart from an empty one.
    QVariantMap settings = m_processor ? m_processor->settings() : QVariantMap();
    if (!m_name.isNull())
        settings.insert(EffectNameKey, m_name);
    settings.insert(ExpandedKey, m_expanded);
    settings.insert(EditorWindowOpenKey, m_editorWindowOpen);
    settings.insert(EditorWindowTopLeftKey, QBLValueMap::stringFromPoint(m_editorWindowTopLeft));
    return settings;
}

bool Effect::setSettings(const QVariantMap& settings, QBLErrorRef* error)
{
    // An existing processor is kept and given the new settings. A failure on either path returns
    // before the effect's own name, flags and window place are touched.
    if (m_processor) {
        if (!m_processor->setSettings(settings, error))
            return false;
    } else {
        // A local error is used so that a factory that fails without saying why can be told apart;
        // code 1 with the class name from the settings then stands in. A caller that passes no
        // error pointer just gets false.
        QBLErrorRef made;
        auto processor = QBLAudioProcessor::processorWithSettings(settings, &made);
        if (!processor) {
            if (error)
                *error = made ? made
                              : EffectError::errorWithCode(
                                    1, cocoaFormat(QBLLocalizedString(QStringLiteral("Effect_action_makeProcessor")),
                                                   settings.value(QStringLiteral("class")).toString()));
            return false;
        }
        setProcessor(processor);
    }
    // New settings can bring new automations, which do not know their effect yet.
    adoptAutomations();
    QString s;
    bool b = false;
    // Each entry is optional: one that is missing or of the wrong type leaves its field as it was.
    if (auto it = settings.constFind(EffectNameKey); it != settings.constEnd() && ModelValues::string(*it, &s))
        setName(s);
    if (auto it = settings.constFind(ExpandedKey); it != settings.constEnd() && ModelValues::flag(*it, &b))
        setExpanded(b);
    if (auto it = settings.constFind(EditorWindowOpenKey); it != settings.constEnd() && ModelValues::flag(*it, &b)
        && b != m_editorWindowOpen) {
        // Written straight to the field, as this restores the flag and opens no window.
        m_editorWindowOpen = b;
        emit editorWindowOpenChanged();
    }
    if (auto it = settings.constFind(EditorWindowTopLeftKey); it != settings.constEnd() && ModelValues::string(*it, &s))
        m_editorWindowTopLeft = QBLValueMap::pointFromString(s);
    // The window's place records no undo and tells no one else.
    markDocumentChanged();
    // The settings may have named a component that is still to be scanned, or ended such a wait.
    followScan();
    return true;
}

void Effect::adoptAutomations()
{
    if (!m_processor)
        return;
    const auto me = self();
    for (const auto& automation : m_processor->automations())
        if (auto* document = dynamic_cast<Automation*>(automation.get()))
            document->setEffect(me);
}

bool Effect::isEnabled() const
{
    if (!m_processor)
        return false;
    // A fader keeps its flag at hand (its settings always hold it); any
    // other processor builds its whole settings for the one key.
    if (const auto* fader = dynamic_cast<const QBLFaderAudioProcessor*>(m_processor.get()))
        return fader->isEnabled();
    const QVariantMap settings = m_processor->settings();
    const auto it = settings.constFind(EnabledKey);
    // A processor without the key cannot be switched off, so it counts as enabled.
    return it == settings.constEnd() || it->toBool();
}

void Effect::setEnabled(bool enabled)
{
    if (!m_processor || enabled == isEnabled())
        return;
    // Refuses processors that do not have the switch. A fader always has it, so its settings need
    // not be built for the test.
    if (!dynamic_cast<const QBLFaderAudioProcessor*>(m_processor.get()) && !m_processor->settings().contains(EnabledKey))
        return;
    // Past the first check the new value differs from the current one, so the old value is simply
    // its opposite.
    record([effect = self(), old = !enabled] { effect->setEnabled(old); });
    m_processor->setSettings({{EnabledKey, enabled}});
    emit enabledChanged();
}

bool Effect::isLatencyCompensationEnabled() const
{
    // Two kinds of processor have this switch. For others this answers false and the setter does
    // nothing.
    if (const auto* unit = dynamic_cast<const APLAudioUnitAudioProcessor*>(m_processor.get()))
        return unit->isLatencyCompensationEnabled();
    if (const auto* converter = dynamic_cast<const TNZConverterAudioProcessor*>(m_processor.get()))
        return converter->isLatencyCompensationEnabled();
    return false;
}

void Effect::setLatencyCompensationEnabled(bool enabled)
{
    if (auto* unit = dynamic_cast<APLAudioUnitAudioProcessor*>(m_processor.get()))
        unit->setLatencyCompensationEnabled(enabled);
    else if (auto* converter = dynamic_cast<TNZConverterAudioProcessor*>(m_processor.get()))
        converter->setLatencyCompensationEnabled(enabled);
}

bool Effect::isFade() const
{
    return dynamic_cast<const QBLFaderAudioProcessor*>(m_processor.get()) != nullptr;
}

QString Effect::unavailableReason() const
{
    return m_processor ? m_processor->unavailableReason() : QString();
}

bool Effect::isAutomatable() const
{
    if (!m_processor)
        return false;
    // One settable parameter is enough. A missing or unreadable "isSettable" counts as not
    // settable.
    for (const QString& key : m_processor->parameterKeys()) {
        bool settable = false;
        if (ModelValues::flag(m_processor->descriptionOfParameterWithKey(key).value(QStringLiteral("isSettable")), &settable)
            && settable)
            return true;
    }
    return false;
}

QStringList Effect::parameterKeys() const
{
    return m_processor ? m_processor->parameterKeys() : QStringList();
}

std::shared_ptr<EffectParameter> Effect::objectInParametersAtIndex(qsizetype index) const
{
    // Null outside the range, so a script's stale index gives no object instead of a crash.
    return index >= 0 && index < m_parameters.size() ? m_parameters[index] : nullptr;
}

qsizetype Effect::indexOfObjectInParameters(const EffectParameter* parameter) const
{
    // Compared by identity; a parameter from before the last rebuild of the list gives -1.
    for (qsizetype i = 0; i < m_parameters.size(); ++i)
        if (m_parameters[i].get() == parameter)
            return i;
    return -1;
}

qsizetype Effect::countOfAutomations() const
{
    return m_processor ? qsizetype(m_processor->countOfAutomations()) : 0;
}

std::shared_ptr<QBLAudioAutomation> Effect::objectInAutomationsAtIndex(qsizetype index) const
{
    // The sign is tested before the cast, which would turn -1 into 18446744073709551615.
    return m_processor && index >= 0 ? m_processor->objectInAutomationsAtIndex(uint64_t(index)) : nullptr;
}

qsizetype Effect::indexOfObjectInAutomations(const Automation* automation) const
{
    return m_processor ? m_processor->indexOfObjectInAutomations(automation) : -1;
}

QList<std::shared_ptr<QBLAudioAutomation>> Effect::automationsAtIndexes(const IndexSet& indexes) const
{
    QList<std::shared_ptr<QBLAudioAutomation>> result;
    if (m_processor)
        for (auto& automation : m_processor->automationsAtIndexes(indexes))
            result.append(std::move(automation));
    return result;
}

void Effect::insertAutomations(const QList<AutomationPtr>& automations, const IndexSet& indexes)
{
    // The list is converted to the core's type, and the other overload does the checks, the undo
    // record and the signal.
    QList<std::shared_ptr<QBLAudioAutomation>> list;
    for (const auto& automation : automations)
        list.append(automation);
    insertAutomations(list, indexes);
}

void Effect::insertAutomations(const QList<std::shared_ptr<QBLAudioAutomation>>& automations, const IndexSet& indexes)
{
    // Indexes are places in the finished list. With 3 automations present, two go in at {3, 4},
    // since 4 is below 3 + 2, while {4, 5} is refused. A refused call changes nothing and sends no
    // signal.
    if (!m_processor || automations.isEmpty() || indexes.count() != automations.size() || automations.contains(nullptr)
        || indexes.lastIndex() >= countOfAutomations() + automations.size())
        return;
    // Because the indexes are final places, removing at the same indexes is the exact inverse.
    record([effect = self(), indexes] { effect->removeAutomationsAtIndexes(indexes); });
    const auto me = self();
    for (const auto& automation : automations)
        if (auto* document = dynamic_cast<Automation*>(automation.get()))
            document->setEffect(me);
    // The processor builds the new list aside and swaps it in whole.
    m_processor->insertAutomations({automations.begin(), automations.end()}, indexes);
    emit automationsChanged({ToManyChange::Kind::Insertion, indexes});
}

void Effect::removeAutomationsAtIndexes(const IndexSet& indexes)
{
    if (!m_processor || indexes.isEmpty() || indexes.lastIndex() >= countOfAutomations())
        return;
    // Fetched before the removal, while the indexes still fit. The undo closure holds these
    // pointers, so undoing puts the very same objects back with their contents.
    const QList<std::shared_ptr<QBLAudioAutomation>> removed = automationsAtIndexes(indexes);
    record([effect = self(), removed, indexes] { effect->insertAutomations(removed, indexes); });
    for (const auto& automation : removed)
        if (auto* document = dynamic_cast<Automation*>(automation.get()))
            document->setEffect(nullptr);
    m_processor->removeAutomationsAtIndexes(indexes);
    emit automationsChanged({ToManyChange::Kind::Removal, indexes});
}

void Effect::attachEditor(const std::shared_ptr<EffectEditor>& editor)
{
    if (!editor)
        return;
    m_editor = editor;
    m_editor->setEffect(self());
    // An editor already in a window sets the saved flag, so the window's state is part of the
    // document. One shown elsewhere leaves it alone.
    if (m_editor->isInWindow() && !m_editorWindowOpen) {
        m_editorWindowOpen = true;
        emit editorWindowOpenChanged();
        markDocumentChanged();
    }
}

void Effect::closeEditor()
{
    if (!m_editor)
        return;
    // The editor lets go of the effect before it closes. m_editor stays set, since
    // editorWillClose() compares the sender of the notice with it.
    m_editor->setEffect(nullptr);
    m_editor->close();
}

void Effect::editorWindowDidMove(QPointF topLeft)
{
    // QPointF compares with a small tolerance, so a move of next to nothing does not mark the
    // document as changed.
    if (topLeft == m_editorWindowTopLeft)
        return;
    m_editorWindowTopLeft = topLeft;
    markDocumentChanged();
}

void Effect::editorWillClose(const Notification& notification)
{
    // Editors close on the main thread; the editor is compared by identity.
    const auto* sender = notification.userInfo.value(QStringLiteral("editor")).value<QObject*>();
    // The observer hears of editors of other effects too. A notice without an "editor" entry gives
    // a null sender and is ignored like a foreign one.
    if (!m_editor || !sender || sender != m_editor->noticeObject())
        return;
    if (m_editorWindowOpen) {
        m_editorWindowOpen = false;
        emit editorWindowOpenChanged();
    }
    if (m_editor->isInWindow())
        markDocumentChanged();
}

QString Effect::layerChannelName(uint64_t index) const
{
    const auto layer = m_layer.lock();
    // Compared unsigned first, so the cast back to a signed index happens only for values below
    // the channel count.
    const auto channel = layer && index < uint64_t(layer->countOfChannels()) ? layer->objectInChannelsAtIndex(qsizetype(index))
                                                                             : nullptr;
    return channel ? channel->name() : QString();
}

std::shared_ptr<void> Effect::observeTapped(std::function<void()> changed)
{
    // The connection lives as long as the token; the editor drops it when it
    // is given another effect.
    auto connection = std::make_shared<QMetaObject::Connection>(
        connect(this, &Effect::tapChanged, this, [changed = std::move(changed)] { changed(); }));
    // The token's deleter holds its own copy of the connection, which therefore lasts until the
    // last copy of the token goes and disconnects it. If the effect went first, Qt has already cut
    // the connection and the call does nothing.
    return std::shared_ptr<void>(connection.get(), [connection](void*) { QObject::disconnect(*connection); });
}

std::shared_ptr<void> Effect::observeEffectEnabled(std::function<void()> changed)
{
    auto connection = std::make_shared<QMetaObject::Connection>(
        connect(this, &Effect::enabledChanged, this, [changed = std::move(changed)] { changed(); }));
    // Same kind of token as in observeTapped(): the caller has to keep it for as long as it wants
    // to be told.
    return std::shared_ptr<void>(connection.get(), [connection](void*) { QObject::disconnect(*connection); });
}

std::optional<std::pair<double, double>> Effect::workspaceSelectionRange() const
{
    const auto layer = m_layer.lock();
    const auto workspace = layer ? layer->workspace() : nullptr;
    if (!workspace)
        return std::nullopt;
    // Given as location and length, not as start and end; no value at all means the effect is in
    // no workspace.
    const auto range = workspace->selectionRange();
    return std::make_pair(range.location, range.length);
}

std::shared_ptr<ScriptableObject> Effect::scriptingContainer() const
{
    return m_layer.lock();
}

ScriptSpecifierRef Effect::objectSpecifier() const
{
    const auto layer = m_layer.lock();
    const ScriptSpecifierRef container = layer ? layer->objectSpecifier() : nullptr;
    const qsizetype index = layer ? layer->indexOfObjectInEffects(this) : -1;
    // Null as soon as the layer cannot be named itself or does not list this effect; a specifier
    // without its container would lead nowhere.
    if (!container || index < 0)
        return nullptr;
    // Scripts count from 1, so the effect at index 0 is effect 1.
    return ScriptSpecifier::index(container, QStringLiteral("effects"), {}, index + 1);
}
