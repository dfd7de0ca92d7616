/*
 * Holds one collection's editable details and its ordered effects, and builds new effects on a
 * layer from them. The script command "add" reaches addToLayer through a handler registered below.
 * addToLayer reads each entry's settings, which decodes an archived entry on its first read, and
 * hands the finished effects to the layer in a single insertion. The setters signal only a real
 * change, so a listener that writes on each signal does no needless work.
 */
#include "project/shell/EffectsCollection.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/IndexSet.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/scripting/ScriptCommand.h"
#include "platform/scripting/ScriptingEnvironment.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"

#include <QDebug>

QVariantMap EffectsCollectionEffect::settings() const
{
    // The archive is dropped even when it does not decode, so the warning comes once and later
    // calls return the empty map. The members are mutable: this const call writes, and two threads
    // must not make it on one effect at once.
    if (m_archive) {
        PlatformError error;
        const QVariant settings = KeyedArchive::unarchive(*m_archive, &error);
        m_archive.reset();
        if (settings.typeId() == QMetaType::QVariantMap)
            m_settings = settings.toMap();
        else
            qWarning().noquote() << "the effect" << m_title
                                 << "has settings that do not decode:" << error.localizedDescription();
    }
    return m_settings;
}

QBL_REGISTER_CLASS(EffectsCollection, ScriptableObject);

namespace {

// Initialising this constant registers the handler, so no start-up code has to call it.
const bool s_handler = [] {
    ScriptHandlers::shared().registerHandler(
        EffectsCollection::staticClassName(), QStringLiteral("add"), [](ScriptCommand& command) {
            const auto collection = std::dynamic_pointer_cast<EffectsCollection>(command.receiver());
            const auto target = command.evaluatedArguments().value(QStringLiteral("to")).value<ScriptableObjectPtr>();
            const auto layer = std::dynamic_pointer_cast<Layer>(target);
            // Both casts give null for a wrong type or an absent "to", so this one test covers
            // them all.
            if (!collection || !layer) {
                command.setScriptErrorNumber(-1728);
                return ScriptValue();
            }
            QList<std::shared_ptr<Effect>> added;
            QString errorString;
            if (!collection->addToLayer(layer, &added, &errorString)) {
                command.setScriptErrorNumber(EffectsCollection::addErrorNumber);
                command.setScriptErrorString(errorString);
                return ScriptValue();
            }
            ScriptValue::List items;
            for (const auto& effect : added)
                items.push_back(ScriptValue::object(effect));
            return ScriptValue::list(items);
        });
    return true;
}();

}  // namespace

void EffectsCollection::setName(const QString& name)
{
    if (name == m_name)
        return;
    m_name = name;
    emit nameChanged();
}

void EffectsCollection::setCategory(const QString& category)
{
    if (category == m_category)
        return;
    m_category = category;
    emit categoryChanged();
}

void EffectsCollection::setFavorite(bool favorite)
{
    if (favorite == m_favorite)
        return;
    m_favorite = favorite;
    emit favoriteChanged();
}

void EffectsCollection::setLastUsed(const QDateTime& lastUsed)
{
    // Validity is compared as well, so going from never used to a date, or back, counts as a
    // change.
    if (lastUsed == m_lastUsed && lastUsed.isValid() == m_lastUsed.isValid())
        return;
    m_lastUsed = lastUsed;
    emit lastUsedChanged();
}

qsizetype EffectsCollection::indexOfObjectInEffects(const EffectsCollectionEffect* effect) const
{
    for (qsizetype i = 0; i < m_effects.size(); ++i)
        if (m_effects.at(i).get() == effect)
            return i;
    return -1;
}

void EffectsCollection::insertEffects(const QList<EffectsCollectionEffectPtr>& effects, const IndexSet& indexes)
{
    qsizetype next = 0;
    // Each index counts the effects inserted before it: X and Y at 0 and 2 in A, B give X, A, Y,
    // B. An index past the end appends.
    for (const IndexSet::Index index : indexes)
        if (next < effects.size())
            m_effects.insert(std::min<qsizetype>(index, m_effects.size()), effects.at(next++));
}

void EffectsCollection::removeEffectsAtIndexes(const IndexSet& indexes)
{
    const QList<IndexSet::Index> list = indexes.toList();
    // The highest index goes first, so a removal never shifts one still to come: of 1 and 3, 3 is
    // removed before 1.
    for (auto it = list.crbegin(); it != list.crend(); ++it)
        if (*it < m_effects.size())
            m_effects.removeAt(*it);
}

bool EffectsCollection::isAvailable() const
{
    for (const auto& effect : m_effects)
        if (effect->isAvailable())
            return true;
    return false;
}

QString EffectsCollection::unavailableReason() const
{
    QStringList reasons;
    for (const auto& effect : m_effects)
        if (!effect->isAvailable())
            reasons.append(effect->unavailableReason());
    return reasons.join(QLatin1Char('\n'));
}

bool EffectsCollection::hasMissingEffects() const
{
    for (const auto& effect : m_effects)
        if (effect->isMissing())
            return true;
    return false;
}

QStringList EffectsCollection::manufacturers() const
{
    QStringList list;
    for (const auto& effect : m_effects)
        list.append(effect->manufacturer());
    return list;
}

QString EffectsCollection::firstManufacturer() const
{
    return m_effects.isEmpty() ? QString() : m_effects.first()->manufacturer();
}

bool EffectsCollection::addToLayer(const std::shared_ptr<Layer>& layer, QList<std::shared_ptr<Effect>>* added,
                                   QString* errorString) const
{
    QList<std::shared_ptr<Effect>> effects;
    for (const auto& entry : m_effects) {
        // Settings come from a file other programs write: only registered
        // processor classes are made, through the effect itself.
        auto effect = Effect::effect();
        // The layer is untouched until every effect is made. If the third fails, the first two are
        // dropped and the caller's list stays as it was.
        if (!effect->setSettings(entry->settings())) {
            if (errorString)
                *errorString = cocoaFormat(
                    QStringLiteral("The effect \u201C%@\u201D could not be constructed from the description."), m_name);
            return false;
        }
        effects.append(effect);
    }
    if (layer && !effects.isEmpty()) {
        const qsizetype start = layer->countOfEffects();
        // With two effects on the layer and three new ones, the range covers indexes 2 to 4.
        layer->insertEffects(effects, IndexSet(IndexSet::Range{start, effects.size()}));
    }
    if (added)
        *added = effects;
    return true;
}
