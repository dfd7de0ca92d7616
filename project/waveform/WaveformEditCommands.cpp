/*
 * Carries out the editing commands on the workspace's current layer, and for range commands and
 * splices on the workspace's layers when the master is current. A command arrives as an action
 * string, is checked by validate and sent on by perform. Copy, remove and delete take the selected
 * edits if there are some, otherwise the selection range. After a range change, labels and
 * automations are adjusted through follow rules, for a layer only if all its channels took part.
 * Paste finishes its checks of the clipboard before its first change to the layer.
 */
#include "project/waveform/WaveformEditCommands.h"

#include "platform/foundation/IndexSet.h"
#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/AlertPresenter.h"
#include "project/arrangement/QBLAudioArrangementAsset.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Arrangement.h"
#include "project/document/Automation.h"
#include "project/document/Channel.h"
#include "project/document/Edit.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/ModelPasteboard.h"
#include "project/document/Shape.h"
#include "project/document/Workspace.h"

#include <QApplication>
#include <QObject>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

Q_LOGGING_CATEGORY(lcWaveformEdits, "sonavel.waveform.edits")

namespace {

// Times beyond this many seconds (about 115 days) come only from damaged
// or hostile clipboard content.
constexpr double MaximumTime = 1e7;

// False for NaN and both infinities; the bound holds for negative times as well, and the callers
// apply it to lengths too.
bool sane(double t) { return std::isfinite(t) && std::abs(t) <= MaximumTime; }

IndexSet allIndexes(qsizetype count)
{
    return count > 0 ? IndexSet(IndexSet::Range{0, count}) : IndexSet();
}

// The layer's chosen channels: its selection's, or all when that is empty.
IndexSet chosenChannels(const Layer& layer)
{
    // Indexes past the last channel are dropped, so a selection that names only channels the layer
    // does not have counts as empty and means all of them.
    IndexSet chosen;
    for (const auto i : layer.selectionRangeChannelIndexes())
        if (i < layer.countOfChannels())
            chosen.addIndex(i);
    return chosen.isEmpty() ? allIndexes(layer.countOfChannels()) : chosen;
}

QList<std::shared_ptr<Edit>> editsOf(const Layer& layer)
{
    const auto arrangement = layer.arrangement();
    return arrangement ? arrangement->documentEdits() : QList<std::shared_ptr<Edit>>();
}

bool isLocked(const Label& label)
{
    // A label without the key counts as unlocked, since an invalid variant converts to false.
    return label.valueForKey(QStringLiteral("locked")).toBool();
}

// Indexes of the channel's edits whose selection is `selected`.
IndexSet editIndexes(const Channel& channel, bool selected)
{
    IndexSet indexes;
    for (qsizetype i = 0; i < channel.countOfEdits(); ++i)
        if (const auto edit = channel.editAt(i); edit && edit->isSelected() == selected)
            indexes.addIndex(i);
    return indexes;
}

}  // namespace

// A rule maps one label or automation to what happens to it.
struct WaveformEditCommands::FollowRules {
    // Keep changes nothing, Move puts the start at the value and SetEnd moves only the end to it.
    // Remove ignores the value.
    enum Kind { Keep, Remove, Move, SetEnd };
    struct Result {
        Kind kind = Keep;
        double value = 0;
    };
    struct Item {
        double start;
        double end;
        bool locked;  // labels only
        bool point;   // a point label, whose start and end stay equal
    };
    // Either function may be left unset; items of that kind are then not visited at all.
    std::function<Result(const Item&)> labels;
    std::function<Result(const Item&)> automations;
};

// One layer a range command works on, with the channels it touches. The flag says that these are
// all of the layer's channels, which is the condition for its labels and automations to follow.
struct WaveformEditCommands::Scope {
    std::shared_ptr<Layer> layer;
    IndexSet channels;
    bool allChannels = false;
};

WaveformEditCommands::WaveformEditCommands(std::shared_ptr<Workspace> workspace, std::shared_ptr<Pasteboard> pasteboard)
    : m_workspace(std::move(workspace)), m_pasteboard(std::move(pasteboard))
{
}

// ---- edit matching

QList<std::shared_ptr<Edit>> WaveformEditCommands::selectedEdits(const Workspace* workspace)
{
    // Looks only in the current layer. The order is that of the arrangement's edits, and the
    // selection range plays no part.
    QList<std::shared_ptr<Edit>> result;
    const auto layer = workspace ? workspace->currentLayer() : nullptr;
    if (!layer)
        return result;
    for (const auto& edit : editsOf(*layer))
        if (edit->isSelected())
            result.append(edit);
    return result;
}

QList<std::shared_ptr<Edit>> WaveformEditCommands::editsMatchingEdit(const Edit& e)
{
    // Finds the edits with the same place, length and fades across all channels of the
    // arrangement, the given one among them. An edit with a null fade type matches nothing, not
    // even itself.
    QList<std::shared_ptr<Edit>> result;
    const auto channel = e.channel();
    const auto arrangement = channel ? std::dynamic_pointer_cast<Arrangement>(channel->arrangement()) : nullptr;
    if (!arrangement)
        return result;
    // Exact comparisons, in this order: boxes line up only when equal to the bit.
    for (const auto& x : arrangement->documentEdits()) {
        if (x->location() != e.location() || x->length() != e.length() || x->startFadeLength() != e.startFadeLength()
            || x->endFadeLength() != e.endFadeLength())
            continue;
        if (x->startFadeType().isNull() || e.startFadeType().isNull() || x->startFadeType() != e.startFadeType())
            continue;
        if (x->endFadeType().isNull() || e.endFadeType().isNull() || x->endFadeType() != e.endFadeType())
            continue;
        result.append(x);
    }
    return result;
}

QList<std::shared_ptr<Edit>> WaveformEditCommands::actionEditsForEdit(const std::shared_ptr<Edit>& edit,
                                                                      const Workspace* workspace,
                                                                      bool allowSeparateChannelEditing)
{
    if (!edit)
        return {};
    // A selected edit stands for the whole selection, so an action on one goes to all of them. An
    // unselected one stands alone if channels may be edited separately, otherwise for its matches
    // on all channels.
    if (edit->isSelected())
        return selectedEdits(workspace);
    if (allowSeparateChannelEditing)
        return {edit};
    return editsMatchingEdit(*edit);
}

QList<std::shared_ptr<Edit>> WaveformEditCommands::editsImmediatelyPrecedingEdits(const QList<std::shared_ptr<Edit>>& edits)
{
    QList<std::shared_ptr<Edit>> result;
    for (const auto& s : edits) {
        const auto channel = s ? std::dynamic_pointer_cast<Channel>(s->channel()) : nullptr;
        if (!channel)
            continue;
        // The neighbour must start earlier, reach or touch the edit's start and end before the
        // edit does. For an edit from 10 to 20, one from 5 to 10 counts, one from 5 to 9 leaves a
        // gap and one from 5 to 25 encloses it. A neighbour of two given edits is listed twice.
        for (const auto& p : channel->documentEdits())
            if (p->start() < s->start() && p->end() >= s->start() && p->end() < s->end())
                result.append(p);
    }
    return result;
}

QList<std::shared_ptr<Edit>> WaveformEditCommands::editsImmediatelyFollowingEdits(const QList<std::shared_ptr<Edit>>& edits)
{
    QList<std::shared_ptr<Edit>> result;
    for (const auto& s : edits) {
        const auto channel = s ? std::dynamic_pointer_cast<Channel>(s->channel()) : nullptr;
        if (!channel)
            continue;
        // The mirror of the preceding case: for an edit from 10 to 20, one from 20 to 30 counts,
        // while one from 15 to 18 ends too early.
        for (const auto& p : channel->documentEdits())
            if (p->start() > s->start() && p->start() <= s->end() && p->end() > s->end())
                result.append(p);
    }
    return result;
}

// ---- validation

const QStringList& WaveformEditCommands::actions()
{
    // Each name here has a branch in perform. A new command needs both, and also a test in
    // validate, which otherwise lets it through whenever there is a workspace.
    static const QStringList list{
        QStringLiteral("cut:"),          QStringLiteral("cutInPlace:"),   QStringLiteral("copy:"),
        QStringLiteral("paste:"),        QStringLiteral("duplicate:"),    QStringLiteral("remove:"),
        QStringLiteral("delete:"),       QStringLiteral("removeOthers:"), QStringLiteral("deleteOthers:"),
        QStringLiteral("crop:"),         QStringLiteral("cropInPlace:"),  QStringLiteral("splice:"),
        QStringLiteral("selectAll:"),    QStringLiteral("addShape:"),     QStringLiteral("nudgeSelectedSmartEditsLeft:"),
        QStringLiteral("nudgeSelectedSmartEditsRight:")};
    return list;
}

std::shared_ptr<Layer> WaveformEditCommands::layer() const
{
    return m_workspace ? m_workspace->currentLayer() : nullptr;
}

bool WaveformEditCommands::isMasterCurrent() const
{
    const auto current = layer();
    return current && std::dynamic_pointer_cast<MasterLayer>(current) != nullptr;
}

bool WaveformEditCommands::validate(const QString& action) const
{
    if (!m_workspace)
        return false;
    // A NaN length fails each of the tests for more than 0 below, so the range commands are then
    // disabled.
    const double L = m_workspace->selectionRange().length;
    const bool edits = m_workspace->hasSelectedEdits();
    const bool master = isMasterCurrent();
    // These need a range of some length even when edits are selected, and are off while the master
    // is current.
    if (action == QLatin1String("cut:") || action == QLatin1String("cutInPlace:") || action == QLatin1String("copy:"))
        return layer() && !master && L > 0;
    if (action == QLatin1String("paste:")) {
        if (!layer() || master || !m_pasteboard)
            return false;
        // Only the types are looked at, not the data, so paste can still refuse what is enabled
        // here. A clipboard with labels but no arrangement does not enable it.
        for (qsizetype i = 0; i < m_pasteboard->itemCount(); ++i)
            if (m_pasteboard->types(i).contains(QString::fromLatin1(Arrangement::pasteboardType)))
                return true;
        return false;
    }
    if (action == QLatin1String("duplicate:"))
        return edits;
    if (action == QLatin1String("remove:") || action == QLatin1String("delete:") || action == QLatin1String("crop:")
        || action == QLatin1String("cropInPlace:"))
        return L > 0;
    if (action == QLatin1String("removeOthers:") || action == QLatin1String("deleteOthers:"))
        return edits && L > 0;
    if (action == QLatin1String("splice:"))
        return !edits;
    // Select all, the shapes and the nudges end up here. Adding a shape and nudging test their own
    // conditions and do nothing when these are not met.
    return true;
}

void WaveformEditCommands::perform(const QString& action, const QVariant& representedObject)
{
    // Keys and scripts reach here too: a disabled command does nothing.
    if (!m_workspace || !validate(action))
        return;
    if (action == QLatin1String("cut:"))
        cut();
    else if (action == QLatin1String("cutInPlace:"))
        cutInPlace();
    else if (action == QLatin1String("copy:"))
        copy();
    else if (action == QLatin1String("paste:"))
        paste();
    else if (action == QLatin1String("duplicate:"))
        duplicate();
    else if (action == QLatin1String("remove:"))
        remove();
    else if (action == QLatin1String("delete:"))
        deleteSelection();
    else if (action == QLatin1String("removeOthers:"))
        removeOthers();
    else if (action == QLatin1String("deleteOthers:"))
        deleteOthers();
    else if (action == QLatin1String("crop:"))
        cropWithPlace(false);
    else if (action == QLatin1String("cropInPlace:"))
        cropWithPlace(true);
    else if (action == QLatin1String("splice:"))
        splice();
    else if (action == QLatin1String("selectAll:"))
        selectAll();
    else if (action == QLatin1String("addShape:"))
        addShape(qobject_cast<Shape*>(representedObject.value<QObject*>()));
    else if (action == QLatin1String("nudgeSelectedSmartEditsLeft:"))
        nudgeSelectedEdits(-1);
    else if (action == QLatin1String("nudgeSelectedSmartEditsRight:"))
        nudgeSelectedEdits(1);
}

// ---- shared rules

void WaveformEditCommands::applyFollowRules(Layer& layer, const FollowRules& rules) const
{
    using R = FollowRules;
    if (rules.labels) {
        // Removals are collected and made in one call after the loop, so none of them shifts the
        // indexes of the labels still to be visited.
        IndexSet gone;
        const auto labels = layer.labels();
        for (qsizetype i = 0; i < labels.size(); ++i) {
            const auto& label = labels[i];
            const R::Result r = rules.labels({label->start(), label->end(), isLocked(*label), !label->isRangeLabel()});
            if (r.kind == R::Remove)
                gone.addIndex(i);
            else if (r.kind == R::Move)
                label->setLocation(r.value);
            else if (r.kind == R::SetEnd)
                label->setEnd(r.value);
        }
        if (!gone.isEmpty())
            layer.removeLabelsAtIndexes(gone);
    }
    if (rules.automations) {
        IndexSet goneEffects;
        const auto effects = layer.effects();
        for (qsizetype j = 0; j < effects.size(); ++j) {
            const auto& effect = effects[j];
            IndexSet gone;
            for (qsizetype k = 0; k < effect->countOfAutomations(); ++k) {
                const auto automation = std::dynamic_pointer_cast<Automation>(effect->objectInAutomationsAtIndex(k));
                // Automations of another class than the document's own are skipped and stay as
                // they are.
                if (!automation)
                    continue;
                const double a = automation->location();
                // Automations have no lock and are not points, so a rule sees both flags as false
                // and treats them like an unlocked range label.
                const R::Result r = rules.automations({a, a + automation->length(), false, false});
                if (r.kind == R::Remove) {
                    // A fade is its curve: without it the effect goes too.
                    if (effect->isFade())
                        goneEffects.addIndex(j);
                    else
                        gone.addIndex(k);
                } else if (r.kind == R::Move) {
                    automation->setLocation(r.value);
                } else if (r.kind == R::SetEnd) {
                    automation->setEnd(r.value);
                }
            }
            // An effect that is about to go as a whole does not need its automations taken out
            // first.
            if (!gone.isEmpty() && !goneEffects.containsIndex(j))
                effect->removeAutomationsAtIndexes(gone);
        }
        if (!goneEffects.isEmpty())
            layer.removeEffectsAtIndexes(goneEffects);
    }
}

QList<WaveformEditCommands::Scope> WaveformEditCommands::rangeScope() const
{
    QList<Scope> scope;
    // With the master current every layer the workspace lists is in scope with all its channels,
    // whatever channels are chosen in it. Otherwise only the current layer is, with its chosen
    // channels. A layer without channels still counts as complete, so its labels and automations
    // follow.
    if (isMasterCurrent()) {
        for (const auto& layer : m_workspace->layers())
            scope.append({layer, allIndexes(layer->countOfChannels()), true});
    } else if (const auto current = layer()) {
        const IndexSet chosen = chosenChannels(*current);
        scope.append({current, chosen, chosen.count() == current->countOfChannels()});
    }
    return scope;
}

// ---- clipboard

void WaveformEditCommands::copy()
{
    const auto layer = this->layer();
    if (!layer || !m_pasteboard)
        return;
    const _NSDoubleRange selection = m_workspace->selectionRange();
    const double S = selection.location, L = selection.length, E = S + L;
    auto arrangement = Arrangement::arrangement();
    // Adds an empty channel with the source's name, abbreviation and outputs. Every channel of the
    // layer gets one, even if nothing of it is copied, so the clipboard keeps the layer's channel
    // count, by which paste pairs channels.
    auto addChannel = [&](const Channel& source) {
        auto channel = Channel::channel();
        arrangement->insertObjectInChannelsAtIndex(channel, arrangement->countOfChannels());
        channel->setName(source.name());
        channel->setAbbreviation(source.abbreviation());
        channel->setOutputChannelIndexes(source.outputChannelIndexes());
        return channel;
    };
    auto fill = [](Channel& channel, const QList<std::shared_ptr<Edit>>& edits) {
        if (!edits.isEmpty())
            channel.insertEdits(edits, allIndexes(edits.size()));
    };
    QList<std::shared_ptr<Label>> labels;
    bool rangeItem = false;
    if (m_workspace->hasSelectedEdits()) {
        for (qsizetype i = 0; i < layer->countOfChannels(); ++i) {
            const auto source = layer->objectInChannelsAtIndex(i);
            auto channel = addChannel(*source);
            QList<std::shared_ptr<Edit>> copies;
            for (const auto& edit : source->documentEdits())
                if (edit->isSelected()) {
                    auto copy = edit->copy();
                    // Copies go in unselected, so that pasted edits do not join the selection.
                    copy->setSelected(false);
                    copies.append(copy);
                }
            fill(*channel, copies);
        }
    } else {
        // An empty, NaN or infinite range ends here, before the clipboard is touched.
        if (!(L > 0) || !std::isfinite(L))
            return;
        const IndexSet chosen = chosenChannels(*layer);
        for (qsizetype i = 0; i < layer->countOfChannels(); ++i) {
            const auto source = layer->objectInChannelsAtIndex(i);
            auto channel = addChannel(*source);
            if (!chosen.containsIndex(i))
                continue;
            QList<std::shared_ptr<Edit>> copies;
            for (const auto& edit : source->editsForRange({S, L}))
                if (auto copy = std::dynamic_pointer_cast<Edit>(edit))
                    copies.append(copy);
            fill(*channel, copies);
        }
        // Nothing audible in the range: the clipboard keeps what it had.
        if (arrangement->range().length == 0)
            return;
        // Labels are copied only when all channels are, and only those lying wholly within the
        // range; one that touches its edges from inside still counts.
        if (chosen.count() == layer->countOfChannels())
            for (const auto& label : layer->labels())
                if (label->start() >= S && label->end() <= E)
                    labels.append(label);
        rangeItem = true;
    }

    // Cleared only now, after the last early return, so a copy that finds nothing leaves the old
    // content in place.
    m_pasteboard->clearContents();
    // Each object becomes one clipboard item holding its data in every type it can write, and the
    // object itself goes along as the item's source.
    auto add = [&](const auto& object) {
        QList<std::pair<QString, QByteArray>> data;
        for (const QString& type : object->writableTypesForPasteboard(*m_pasteboard))
            data.append({type, object->pasteboardPropertyListForType(type)});
        m_pasteboard->addItem(data, std::static_pointer_cast<const void>(object));
    };
    add(arrangement);
    for (const auto& label : labels)
        add(label);
    // Keeps the silence around the audio. With a selection from 10 to 20 and an edit from 12 to
    // 15, paste learns that the content began at 10 and is 10 long, so the edit lands 2 after the
    // paste position and not right on it.
    if (rangeItem)
        m_pasteboard->addItem({{QString::fromLatin1(selectionRangeType),
                                PropertyList::write(QVariantMap{{QStringLiteral("location"), S},
                                                                {QStringLiteral("length"), L}})}});
}

void WaveformEditCommands::cut()
{
    // The copy must come first, since the next call takes the content away. This cut closes the
    // gap, while the one in place leaves it open.
    copy();
    deleteSelection();
}

void WaveformEditCommands::cutInPlace()
{
    copy();
    remove();
}

bool WaveformEditCommands::paste()
{
    using R = FollowRules;
    const auto layer = this->layer();
    if (!layer || !m_pasteboard)
        return false;

    std::shared_ptr<Arrangement> arrangement;
    QList<std::shared_ptr<Label>> labels;
    // P is where the content stood when it was copied and N how long it is. Each pasted time t
    // becomes t - P + S, with S the start of the selection.
    double P = 0, N = 0;
    const QString arrangementType = QString::fromLatin1(Arrangement::pasteboardType);
    const QString labelType = QString::fromLatin1(QBLAudioLabel::pasteboardType);
    const QString rangeType = QString::fromLatin1(selectionRangeType);
    for (qsizetype i = 0; i < m_pasteboard->itemCount(); ++i) {
        const QStringList types = m_pasteboard->types(i);
        // An item is read as the first of the three types it offers, so an arrangement wins over a
        // label and a label over a range. If several items hold an arrangement, the last readable
        // one is used.
        if (types.contains(arrangementType)) {
            const QByteArray data = m_pasteboard->dataForType(i, arrangementType);
            if (!data.isNull())
                if (auto pasted = Arrangement::objectWithPasteboardPropertyList(data, arrangementType, *m_pasteboard,
                                                                                m_pasteboard->source(i)))
                    arrangement = pasted;
        } else if (types.contains(labelType)) {
            const QByteArray data = m_pasteboard->dataForType(i, labelType);
            if (!data.isNull())
                if (auto label = Label::objectWithPasteboardPropertyList(data, labelType, *m_pasteboard, m_pasteboard->source(i)))
                    labels.append(label);
        } else if (types.contains(rangeType)) {
            const QVariantMap range = PropertyList::read(m_pasteboard->dataForType(i, rangeType)).toMap();
            P = range.value(QStringLiteral("location")).toDouble();
            N = range.value(QStringLiteral("length")).toDouble();
        }
    }
    // A damaged range item is treated like a missing one, which leads to the fallback below.
    if (!sane(P) || !sane(N) || N < 0)
        P = N = 0;
    // Copies of selected edits carry no range item. The arrangement's own extent takes its place:
    // edits reaching from 12 to 15 give P = 12 and N = 3.
    if (N == 0) {
        const _NSDoubleRange r = arrangement ? arrangement->range() : _NSDoubleRange{0, 0};
        P = r.location;
        N = r.length;
    }
    // Damaged content: nothing of it may reach the model.
    if (!sane(P) || !sane(N) || N < 0) {
        qCWarning(lcWaveformEdits, "nothing to paste");
        return false;
    }
    const auto pastedEdits = arrangement ? arrangement->documentEdits() : QList<std::shared_ptr<Edit>>();
    // All edits and labels are checked before any of them is moved or inserted, so one bad time
    // refuses the whole paste and the layer stays unchanged.
    for (const auto& edit : pastedEdits)
        if (!sane(edit->location()) || !sane(edit->length())) {
            qCWarning(lcWaveformEdits, "nothing to paste");
            return false;
        }
    for (const auto& label : labels)
        if (!sane(label->location()) || !sane(label->length())) {
            qCWarning(lcWaveformEdits, "nothing to paste");
            return false;
        }
    // Edits whose sample files the document no longer holds would play
    // silence: nothing is pasted, and the user is told what is missing.
    if (arrangement) {
        const auto controller = layer->arrangement()->assetController();
        if (const QStringList missing = ModelPasteboard::missingAssetKeys({arrangement}, controller.get());
            !missing.isEmpty()) {
            qCWarning(lcWaveformEdits, "pasted audio is missing");
            const auto told = ModelPasteboard::missingAudio(QString(), missing);
            Alert alert;
            alert.messageText = told.message;
            alert.informativeText = told.informative;
            AlertPresenter::shared().present(alert, QApplication::activeWindow(), [](int) {});
            return false;
        }
    }

    // A layer without channels takes over the pasted channels themselves, names and outputs
    // included. There is nothing to pair, replace or push aside, so the rate and channel checks
    // are not needed.
    if (layer->countOfChannels() == 0) {
        if (!arrangement) {
            qCWarning(lcWaveformEdits, "nothing to paste");
            return false;
        }
        const double S = m_workspace->selectionRange().location;
        // With P = 10 and the selection starting at 30, an edit at 12 goes to 32.
        for (const auto& edit : pastedEdits)
            edit->setLocation(edit->location() - P + S);
        const auto channels = arrangement->documentChannels();
        if (!channels.isEmpty()) {
            // The channels leave the temporary arrangement before the layer gets them, so they do
            // not belong to two owners at once.
            arrangement->removeChannelsAtIndexes(allIndexes(channels.size()));
            layer->insertChannels(channels, allIndexes(channels.size()));
        }
        for (const auto& label : labels)
            label->setLocation(label->location() - P + S);
        if (!labels.isEmpty())
            layer->insertLabels(labels, allIndexes(labels.size()));
    } else {
        // Labels alone are not enough here: without a pasted edit there is no rate to compare and
        // nothing to fill the channels with.
        if (pastedEdits.isEmpty()) {
            qCWarning(lcWaveformEdits, "nothing to paste");
            return false;
        }
        // From here on R is the sample rate of the first pasted edit's asset. R::Item and
        // R::Result below still name the rules type, because a lookup before :: passes over
        // variables. An unknown asset leaves the rate at 0.
        double R = 0;
        // The layer's own controller: the document's, unless the layer was given one.
        if (const auto assets = layer->arrangement()->assetController())
            if (const auto asset = assets->assetForKey(pastedEdits.first()->assetKey()))
                R = asset->sampleRate();
        if (!std::isfinite(R) || R < 0)
            R = 0;
        // A layer that has no rate yet accepts any. One that has a rate refuses a different one,
        // and also an unknown one, which is 0 here.
        if (layer->sampleRate() != 0 && layer->sampleRate() != R) {
            qCWarning(lcWaveformEdits, "pasting sample rate mismatch");
            return false;
        }
        const IndexSet targets = chosenChannels(*layer);
        IndexSet sources;
        IndexSet filled;
        for (qsizetype i = 0; i < arrangement->countOfChannels(); ++i)
            if (arrangement->objectInChannelsAtIndex(i)->countOfEdits() != 0)
                filled.addIndex(i);
        // Equal counts pair the channels in order, empty ones included. Otherwise the empty source
        // channels are left out: a copy from a four-channel layer with audio on two of them fits
        // two chosen channels. If neither count fits, nothing is pasted.
        if (arrangement->countOfChannels() == targets.count())
            sources = allIndexes(arrangement->countOfChannels());
        else if (filled.count() == targets.count())
            sources = filled;
        else {
            qCWarning(lcWaveformEdits, "pasting channel count mismatch");
            return false;
        }

        const _NSDoubleRange selection = m_workspace->selectionRange();
        const double S = selection.location, L = selection.length, E = S + L;
        const QList<IndexSet::Index> sourceList(sources.begin(), sources.end());
        const QList<IndexSet::Index> targetList(targets.begin(), targets.end());
        for (qsizetype k = 0; k < sourceList.size(); ++k) {
            const auto source = arrangement->channelAt(sourceList[k]);
            const auto target = layer->objectInChannelsAtIndex(targetList[k]);
            if (!source || !target)
                continue;
            // The selected span goes first and room for N is made after it, so the paste replaces
            // the selection. With S = 10, L = 4 and N = 6, what stood at 14 ends up at 16.
            if (m_workspace->selectionRange().length > 0)
                target->deleteRange({S, L});
            if (N > 0)
                target->insertRange({S, N});
            const auto edits = source->documentEdits();
            for (const auto& edit : edits) {
                double location = edit->location() - P + S;
                // Without a known rate there is no grid to land on.
                if (R > 0)
                    location = std::round(location * R) / R;
                edit->setLocation(location);
            }
            if (!edits.isEmpty()) {
                // The edits are taken out of the source before the target gets them. Naming the
                // class calls that class's own version directly, past any override.
                source->QBLAudioArrangementChannel::removeEditsAtIndexes(allIndexes(edits.size()));
                target->insertEdits(edits, allIndexes(edits.size()));
            }
        }
        // Labels and automations belong to the whole layer, so they follow, and pasted labels are
        // added, only when every channel received the paste.
        if (sourceList.size() == layer->countOfChannels()) {
            const double D = N - L;
            // True when the span shares more than an edge with the selection. An item ending
            // exactly at S or starting exactly at E does not overlap.
            auto overlaps = [&](double a, double b) { return (a > S || b > S) && (a < E || b < E); };
            // The covering case has to come first, because such an item also overlaps and would be
            // removed. With S = 10, E = 14 and D = 2, a range from 8 to 20 grows to 22, one from
            // 11 to 12 goes and one starting at 15 moves to 17. With an empty selection, a range
            // starting exactly at S grows and is not moved.
            auto follow = [&](const R::Item& item) -> R::Result {
                if (item.start <= S && item.end >= E)
                    // A point keeps its place: only a range can grow.
                    return item.point ? R::Result{} : R::Result{R::SetEnd, item.end + D};
                if (overlaps(item.start, item.end))
                    return {R::Remove};
                if (item.start >= E)
                    return {R::Move, item.start + D};
                return {};
            };
            FollowRules rules;
            rules.labels = [&](const R::Item& item) { return item.locked ? R::Result{} : follow(item); };
            rules.automations = follow;
            applyFollowRules(*layer, rules);
            // The pasted labels come in after the rules have run, so they are not moved or removed
            // by the very paste that brings them.
            for (const auto& label : labels)
                label->setLocation(label->location() - P + S);
            if (!labels.isEmpty())
                layer->insertLabels(labels, allIndexes(labels.size()));
        }
    }

    // A selection with a length is fitted to the pasted length; an insertion point stays as it is.
    const _NSDoubleRange now = m_workspace->selectionRange();
    if (now.length > 0)
        m_workspace->setSelectionRange({now.location, N});
    return true;
}

void WaveformEditCommands::duplicate()
{
    const auto selected = selectedEdits(m_workspace.get());
    if (selected.isEmpty())
        return;
    double start = std::numeric_limits<double>::infinity(), end = -std::numeric_limits<double>::infinity();
    for (const auto& edit : selected) {
        start = std::min(start, edit->start());
        end = std::max(end, edit->end());
    }
    // All copies move by the extent of the whole group, so they keep their spacing and start where
    // the group ends. Edits from 2 to 4 and from 5 to 8 give 6, and the copies lie from 8 to 10
    // and from 11 to 14.
    const double U = end - start;
    if (!std::isfinite(U))
        return;
    for (const auto& edit : selected) {
        const auto channel = edit->documentChannel();
        if (!channel)
            continue;
        auto copy = edit->copy();
        // The originals stay selected and the copies are not, so repeating the command starts from
        // the same edits.
        copy->setSelected(false);
        copy->setLocation(edit->location() + U);
        channel->insertObjectInEditsAtIndex(copy, channel->countOfEdits());
    }
}

// ---- remove, delete, crop, splice

void WaveformEditCommands::remove()
{
    using R = FollowRules;
    const auto layer = this->layer();
    if (!layer)
        return;
    // With selected edits only these go; the selection range, the labels and the automations are
    // left alone.
    if (m_workspace->hasSelectedEdits()) {
        for (const auto& channel : layer->arrangement()->documentChannels()) {
            const IndexSet selected = editIndexes(*channel, true);
            if (selected.isEmpty())
                continue;
            // Has to come before the removal, while the indexes still name these edits.
            channel->resetCrossfadesForEditsAtIndexes(selected);
            channel->removeEditsAtIndexes(selected);
        }
        return;
    }
    const _NSDoubleRange selection = m_workspace->selectionRange();
    const double S = selection.location, L = selection.length, E = S + L;
    if (!(L > 0))
        return;
    // Touching is not enough: with a range from 10 to 20, a label from 5 to 10 stays and one from
    // 5 to 11 goes. A point label exactly at 10 or at 20 stays too.
    auto overlapping = [&](const R::Item& item) -> R::Result {
        if ((item.start > S || item.end > S) && (item.start < E || item.end < E))
            return {R::Remove};
        return {};
    };
    // Locked labels go too: a removed span leaves nothing to label.
    const FollowRules rules{overlapping, overlapping};
    // The master's own labels and automations are handled here, in addition to those of the layers
    // in the loop below.
    if (isMasterCurrent())
        applyFollowRules(*layer, rules);
    for (const Scope& scope : rangeScope()) {
        for (const auto i : scope.channels)
            scope.layer->objectInChannelsAtIndex(i)->removeRange({S, L});
        if (scope.allChannels)
            applyFollowRules(*scope.layer, rules);
    }
}

void WaveformEditCommands::deleteSelection()
{
    using R = FollowRules;
    const auto layer = this->layer();
    if (!layer)
        return;
    if (m_workspace->hasSelectedEdits()) {
        for (const auto& channel : layer->arrangement()->documentChannels()) {
            const IndexSet selected = editIndexes(*channel, true);
            if (selected.isEmpty())
                continue;
            // As in remove, the crossfades are reset while the indexes still fit.
            channel->resetCrossfadesForEditsAtIndexes(selected);
            channel->deleteEditsAtIndexes(selected);
        }
        return;
    }
    const _NSDoubleRange selection = m_workspace->selectionRange();
    const double S = selection.location, L = selection.length, E = S + L;
    if (!(L > 0))
        return;
    // What overlaps goes and what starts at or after the end moves up by L. For a range from 10 to
    // 20, an item at 25 moves to 15 and one at 20 to 10.
    auto follow = [&](const R::Item& item) -> R::Result {
        if ((item.start > S || item.end > S) && (item.start < E || item.end < E))
            return {R::Remove};
        if (item.start >= E)
            return {R::Move, item.start - L};
        return {};
    };
    FollowRules rules;
    // Locked labels are neither moved nor removed, unlike in remove, where the lock does not
    // count.
    rules.labels = [&](const R::Item& item) { return item.locked ? R::Result{} : follow(item); };
    rules.automations = follow;
    if (isMasterCurrent())
        applyFollowRules(*layer, rules);
    for (const Scope& scope : rangeScope()) {
        for (const auto i : scope.channels)
            scope.layer->objectInChannelsAtIndex(i)->deleteRange({S, L});
        if (scope.allChannels)
            applyFollowRules(*scope.layer, rules);
    }
    // The selected span no longer exists, so the selection shrinks to the point where it began.
    m_workspace->setSelectionRange({S, 0});
}

void WaveformEditCommands::removeOthers()
{
    const auto layer = this->layer();
    if (!layer)
        return;
    for (const auto& channel : layer->arrangement()->documentChannels()) {
        // Channels without a selected edit are emptied too, as all their edits count as others.
        const IndexSet others = editIndexes(*channel, false);
        if (others.isEmpty())
            continue;
        channel->resetCrossfadesForEditsAtIndexes(others);
        channel->removeEditsAtIndexes(others);
    }
}

void WaveformEditCommands::deleteOthers()
{
    using R = FollowRules;
    const auto layer = this->layer();
    if (!layer)
        return;
    removeOthers();
    // Read after the removal, so it is the location of what is left and not of the former content.
    // At 0 there is nothing to shift.
    const double O = layer->location();
    if (!std::isfinite(O) || O == 0)
        return;
    for (const auto& edit : editsOf(*layer))
        edit->setLocation(edit->location() - O);
    // With O = 5 an item at 7 moves to 2. One that starts before 5 is removed even if it reaches
    // past it, so no unlocked item gets a negative start.
    auto follow = [&](const R::Item& item) -> R::Result {
        if (item.start < O)
            return {R::Remove};
        return {R::Move, item.start - O};
    };
    FollowRules rules;
    rules.labels = [&](const R::Item& item) { return item.locked ? R::Result{} : follow(item); };
    rules.automations = follow;
    applyFollowRules(*layer, rules);
}

void WaveformEditCommands::cropWithPlace(bool inPlace)
{
    using R = FollowRules;
    const auto layer = this->layer();
    if (!layer)
        return;
    const _NSDoubleRange selection = m_workspace->selectionRange();
    const double S = selection.location, L = selection.length, E = S + L;
    if (!(L > 0))
        return;
    const bool master = isMasterCurrent();
    // The span of the content that the crop cuts from: for the master the whole workspace from 0,
    // otherwise just the layer's own extent.
    const _NSDoubleRange C = master ? _NSDoubleRange{0, m_workspace->length()}
                                    : _NSDoubleRange{layer->location(), layer->length()};
    // A selection starting before the content keeps the content where it is.
    const double H = std::max(0.0, S - C.location);
    const _NSDoubleRange B{C.location, H};
    // The length is negative when the selection reaches past the content; the test before the
    // removal then skips this part.
    const _NSDoubleRange A{E, C.location + C.length - E};

    // An item survives only if it lies wholly within the selection, edges included.
    auto outside = [&](const R::Item& item) -> R::Result {
        if (item.start > E || item.end > E || item.start < S || item.end < S)
            return {R::Remove};
        return {};
    };
    auto shift = [&](const R::Item& item) -> R::Result { return {R::Move, item.start - H}; };
    // Stays without rules when cropping in place or when nothing lies before the selection;
    // applying it then changes nothing.
    FollowRules moves;
    if (!inPlace && H > 0) {
        moves.labels = [&](const R::Item& item) { return item.locked ? R::Result{} : shift(item); };
        moves.automations = shift;
    }
    if (master) {
        FollowRules removals;
        removals.labels = [&](const R::Item& item) { return item.locked ? R::Result{} : outside(item); };
        removals.automations = outside;
        // Removal comes before the shift, because the test compares with S and E, which are times
        // from before the shift. On the master, locked labels are kept in both steps.
        applyFollowRules(*layer, removals);
        applyFollowRules(*layer, moves);
    }
    for (const Scope& scope : rangeScope()) {
        for (const auto i : scope.channels) {
            const auto channel = scope.layer->objectInChannelsAtIndex(i);
            // The part after the selection has to go first: deleting the part before it pulls
            // everything later forward, and A would then name the wrong times.
            if (A.length > 0)
                channel->removeRange(A);
            if (B.length > 0) {
                if (inPlace)
                    channel->removeRange(B);
                else
                    channel->deleteRange(B);
            }
        }
        // Only a layer cropped on all its channels gets here. A locked label inside the kept span
        // stays at its old time, since the shift leaves it out.
        if (scope.allChannels) {
            // Locked labels outside the kept span go: their audio is gone.
            applyFollowRules(*scope.layer, FollowRules{outside, outside});
            applyFollowRules(*scope.layer, moves);
        }
    }
    if (!inPlace)
        m_workspace->setSelectionRange({S, 0});
}

void WaveformEditCommands::splice()
{
    const auto layer = this->layer();
    if (!layer)
        return;
    // With the master current every layer is spliced, each on its own chosen channels, not on all
    // channels as the range commands do.
    const QList<std::shared_ptr<Layer>> layers = isMasterCurrent() ? m_workspace->layers() : QList<std::shared_ptr<Layer>>{layer};
    for (const auto& each : layers)
        for (const auto i : chosenChannels(*each)) {
            const auto channel = each->objectInChannelsAtIndex(i);
            const _NSDoubleRange selection = m_workspace->selectionRange();
            channel->spliceAtLocation(selection.location);
            // A selection with a length is cut at both ends, an insertion point only once.
            if (selection.length > 0)
                channel->spliceAtLocation(selection.location + selection.length);
        }
}

// ---- select all, shapes, nudges

void WaveformEditCommands::selectAll()
{
    m_workspace->setSelectionRange({0, m_workspace->length()});
}

void WaveformEditCommands::addShape(const Shape* shape)
{
    const auto layer = this->layer();
    const _NSDoubleRange selection = m_workspace->selectionRange();
    // Validation lets this command through without a look at the selection, so a missing layer or
    // shape and an empty or absurd range have to be caught here.
    if (!layer || !shape || !(selection.length > 0) || !sane(selection.location) || !sane(selection.length))
        return;
    const auto effect = shape->fadeEffect(selection.location, selection.length);
    // The index is the present number of effects, so the new one goes to the end. A shape that
    // yields no effect adds nothing.
    if (effect)
        layer->insertEffects({effect}, IndexSet(layer->countOfEffects()));
}

void WaveformEditCommands::nudgeSelectedEdits(int direction)
{
    const auto layer = this->layer();
    const auto selected = selectedEdits(m_workspace.get());
    if (!layer || selected.isEmpty())
        return;
    const double rate = layer->sampleRate();
    // The step is one sample or one unit of the view's width, whichever is longer, so that a nudge
    // can be seen. With 10 seconds shown over a width of 500 it is 0.02. Without a rate the view
    // alone decides.
    double step = rate > 0 ? 1.0 / rate : 0.0;
    const double width = m_workspace->waveformDisplayViewWidth();
    if (width > 0)
        step = std::max(step, m_workspace->waveformDisplayLength() / width);
    if (direction < 0) {
        // The group stops together at 0 instead of bunching up there.
        double earliest = std::numeric_limits<double>::infinity();
        for (const auto& edit : selected)
            earliest = std::min(earliest, edit->location());
        // Edits at 0.005 and 3 with a step of 0.02 both move by 0.005, to 0 and 2.995. If the
        // earliest is at 0 already, the step becomes 0 and nothing moves.
        step = std::min(step, earliest);
    }
    // Also ends the command when neither a rate nor a view width gave a step.
    if (!(step > 0) || !std::isfinite(step))
        return;
    for (const auto& edit : selected)
        edit->setLocation(edit->location() + direction * step);
}
