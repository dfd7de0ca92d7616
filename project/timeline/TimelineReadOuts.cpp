/*
 * Sets up a time formatter from a document's current state and turns a selection into footer texts
 * with it. The formatter is filled first and then passed to the text function, which only reads
 * it. Nothing is observed here, so a changed tempo or rate needs another fill.
 */
#include "project/timeline/TimelineReadOuts.h"

#include "project/core/QBLTimeFormatter.h"
#include "project/document/Document.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"

void formatTimesOfDocument(QBLTimeFormatter& f, const Document& document)
{
    f.setFormat(document.timeFormat());
    const auto ws = document.currentWorkspace();
    // Without a workspace or layer the values are set to 0, so a reused formatter keeps none from
    // an earlier document.
    f.setTempo(ws ? ws->metadataValueForKey(QStringLiteral("tempo")).toDouble() : 0);
    f.setMeterNumerator(ws ? ws->metadataValueForKey(QStringLiteral("meterNumerator")).toULongLong() : 0);
    const auto layer = ws ? ws->currentLayer() : nullptr;
    f.setSampleRate(layer ? layer->sampleRate() : 0);
}

QString selectionReadOutText(SelectionReadOut part, const QBLTimeFormatter& formatter, std::pair<double, double> selection)
{
    const auto [location, length] = selection;
    switch (part) {
    case SelectionReadOut::Start: return QStringLiteral("S: ") + formatter.stringForObjectValue(QVariant(location));
    // A selection of (2, 3) ends at 5.
    case SelectionReadOut::End: return QStringLiteral("E: ") + formatter.stringForObjectValue(QVariant(location + length));
    case SelectionReadOut::Length: return QStringLiteral("L: ") + formatter.stringForObjectValue(QVariant(length));
    }
    return {};
}
