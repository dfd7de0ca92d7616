// A workspace read from a property list, written, read back into a second
// workspace (the two saved forms must be equal), then edited: the first input
// byte seeds random changes that are undone and redone. Undoing everything
// must give back the saved form that was read. Nothing may crash, hang or
// touch freed memory.

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UndoManager.h"
#include "project/document/Label.h"
#include "project/document/Workspace.h"
#include "project/jobs/Analysis.h"

#include "fuzz/support/FuzzInput.h"

#include <QCoreApplication>

#include <cstdlib>
#include <random>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// Makes one random edit. All choices come from the passed generator, so the same seed byte and the
// same saved form give the same run of edits.
void change(Workspace& w, std::mt19937& random)
{
    // An empty collection gives index 0 without drawing a number, so the cases below test for null
    // or for a count before they use what was picked.
    auto pick = [&](qsizetype n) { return n > 0 ? qsizetype(random() % quint64(n)) : 0; };
    // Runs from -10 to 89.999 in steps of 0.001, so negative times are tried as well; a draw of
    // 12345 gives 2.345.
    const double t = double(random() % 100000) / 1000.0 - 10.0;
    const LayerPtr layer = w.objectInLayersAtIndex(pick(w.countOfLayers()));
    const ChannelPtr channel = layer ? layer->objectInChannelsAtIndex(pick(layer->countOfChannels())) : nullptr;
    const EditPtr edit = channel ? channel->editAt(pick(channel->countOfEdits())) : nullptr;
    switch (random() % 15) {
    case 0: if (edit) edit->setLocation(t); break;
    case 1: if (edit) edit->setLength(t); break;
    case 2: if (edit) edit->setStart(t); break;
    case 3: if (edit) edit->setEndFadeLength(t / 10); break;
    // The extra 1 allows insertion after the last edit: with two edits the index is 0, 1 or 2.
    case 4: if (channel) channel->insertObjectInEditsAtIndex(Edit::edit(), pick(channel->countOfEdits() + 1)); break;
    case 5: if (channel && channel->countOfEdits()) channel->removeObjectFromEditsAtIndex(pick(channel->countOfEdits())); break;
    // The start may be negative but the length may not: -9 gives a range at -9 of length 3.
    case 6: if (channel) channel->deleteRange({t, std::abs(t) / 3}); break;
    case 7: if (channel) channel->resetCrossfadesForEditsAtIndexes(IndexSet(IndexSet::Range{0, channel->countOfEdits()})); break;
    case 8: if (layer) layer->setName(QString::number(t)); break;
    case 9: w.insertLayers({Layer::layer()}, IndexSet(pick(w.countOfLayers() + 1))); break;
    case 10: if (w.countOfLayers()) w.removeLayersAtIndexes(IndexSet(pick(w.countOfLayers()))); break;
    case 11: if (layer && layer->countOfLabels()) layer->objectInLabelsAtIndex(0)->setValueForUndefinedKey(t, QStringLiteral("isrc")); break;
    case 12: w.setMetadataValue(QString::number(t), QStringLiteral("title")); break;
    case 13: w.setSelectionRange({t, t}); break;
    case 14:
        // Saved analyses come back as analysis records, whose names undo.
        if (const auto records = w.records(Workspace::Kind::Analysis); !records.isEmpty())
            if (const auto analysis = std::dynamic_pointer_cast<Analysis>(records[pick(records.size())]))
                analysis->setName(QString::number(t));
        break;
    }
    // Posted events run after each change, so deferred work meets the state that this change left
    // and not the result of all thirty.
    QCoreApplication::processEvents();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzApplication();
    static bool once = [] {
        qInstallMessageHandler(quiet);
        return true;
    }();
    (void)once;
    // The first byte is the seed, so it must exist before it is read and before 1 is taken from
    // the size.
    if (size < 1)
        return 0;
    const QVariant root = PropertyList::read(QByteArray(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1)));
    if (root.typeId() != QMetaType::QVariantMap)
        return 0;
    auto workspace = Workspace::workspace();
    // Reading must leave nothing to undo. Otherwise the undo loop below would go back past the
    // state that was read and the final comparison would fail.
    workspace->undoManager()->disableUndoRegistration();
    workspace->setProperties(root.toMap());
    workspace->undoManager()->enableUndoRegistration();
    // Taken from the workspace, not from the input, because reading may drop or change entries.
    // Later comparisons use this form.
    const QVariantMap saved = workspace->properties();
    const QByteArray written = PropertyList::write(saved);
    auto second = Workspace::workspace();
    second->undoManager()->disableUndoRegistration();
    second->setProperties(PropertyList::read(written).toMap());
    // An empty result gives nothing to compare, so both checks pass over it.
    if (!written.isEmpty() && PropertyList::write(second->properties()) != written)
        std::abort();

    std::mt19937 random(data[0]);
    for (int i = 0; i < 30; ++i)
        change(*workspace, random);
    // Undoes until the stack is empty rather than thirty times, since a change whose object is
    // missing does nothing.
    while (workspace->undoManager()->canUndo())
        workspace->undoManager()->undo();
    if (!written.isEmpty() && PropertyList::write(workspace->properties()) != written)
        std::abort();
    // Redo is run just to see that it gets through; the form it ends in is not compared.
    while (workspace->undoManager()->canRedo())
        workspace->undoManager()->redo();
    return 0;
}
