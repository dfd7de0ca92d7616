/*
 * Routes named menu and command actions to a document. Undo and redo are handled first, through
 * the document's undo manager, and work for any document type; the other actions need the document
 * to be a Document and are looked up by name in one table. Validation takes its own path: waveform
 * bar settings are answered from the bar's present values, and the rest is left to the document's
 * validateMenuItem(). Performing does not validate first, so a caller that wants disabled actions
 * held back must ask validateAction() itself.
 */
#include "project/shell/DocumentActions.h"

#include "platform/foundation/UndoManager.h"
#include "project/document/Document.h"
#include "project/document/WaveformBarControl.h"

#include <functional>
#include <optional>

namespace {

// One row of the action table: the exact action name, with its trailing colon, and the call it
// stands for. Each callback gets the whole sender and picks the part its method needs, such as the
// tag, the command or the represented object, or ignores it.
struct ModelAction {
    const char* name;
    std::function<void(Document&, const ActionSender&)> perform;
};

// Adding a row makes the action both answered by respondsToAction() and run by performAction(),
// since both search this table. The name need not equal the method: "import:" calls importFiles(),
// and the waveform bar toggles share toggleWaveformBarFlag() with a different key each. A new
// toggle also needs a row in kWaveformBarToggles with the same key, or its item will not show the
// flag it flips. Undo and redo are absent because they go to the undo manager.
const ModelAction kModelActions[] = {
    {"playback:", [](Document& d, const ActionSender& s) { d.playback(s.representedObject); }},
    {"flushUndo:", [](Document& d, const ActionSender&) { d.flushUndo(); }},
    {"changeTimeFormat:", [](Document& d, const ActionSender& s) { d.changeTimeFormat(s.tag); }},
    {"changeDepthFormat:", [](Document& d, const ActionSender& s) { d.changeDepthFormat(s.tag); }},
    {"saveLayout:", [](Document& d, const ActionSender&) { d.saveLayout(); }},
    {"newLayer:", [](Document& d, const ActionSender&) { d.newLayer(); }},
    {"makePreviousLayerCurrent:", [](Document& d, const ActionSender&) { d.makePreviousLayerCurrent(); }},
    {"makeNextLayerCurrent:", [](Document& d, const ActionSender&) { d.makeNextLayerCurrent(); }},
    {"makePreviousWorkspaceCurrent:", [](Document& d, const ActionSender&) { d.makePreviousWorkspaceCurrent(); }},
    {"makeNextWorkspaceCurrent:", [](Document& d, const ActionSender&) { d.makeNextWorkspaceCurrent(); }},
    {"movePlaybackLocationToPreviousInterestingLocation:", [](Document& d, const ActionSender&) { d.movePlaybackLocationToPreviousInterestingLocation(); }},
    {"movePlaybackLocationToNextInterestingLocation:", [](Document& d, const ActionSender&) { d.movePlaybackLocationToNextInterestingLocation(); }},
    {"movePlaybackLocationToSelectionStart:", [](Document& d, const ActionSender&) { d.movePlaybackLocationToSelectionStart(); }},
    {"movePlaybackLocationToSelectionEnd:", [](Document& d, const ActionSender&) { d.movePlaybackLocationToSelectionEnd(); }},
    {"movePlaybackLocationToBeginning:", [](Document& d, const ActionSender&) { d.movePlaybackLocationToBeginning(); }},
    {"clearTaps:", [](Document& d, const ActionSender&) { d.clearTaps(); }},
    {"addLabelAtPlaybackHead:", [](Document& d, const ActionSender& s) { d.addLabelAtPlaybackHead(s.representedObject); }},
    {"addLabelAtSelectionStart:", [](Document& d, const ActionSender& s) { d.addLabelAtSelectionStart(s.representedObject); }},
    {"addLabelAtSelectionEnd:", [](Document& d, const ActionSender& s) { d.addLabelAtSelectionEnd(s.representedObject); }},
    {"addLabelAtSelectionRange:", [](Document& d, const ActionSender& s) { d.addLabelAtSelectionRange(s.representedObject); }},
    {"nudgeSelectionPointLeft:", [](Document& d, const ActionSender&) { d.nudgeSelectionPointLeft(); }},
    {"nudgeSelectionPointRight:", [](Document& d, const ActionSender&) { d.nudgeSelectionPointRight(); }},
    {"extendSelectionLeft:", [](Document& d, const ActionSender&) { d.extendSelectionLeft(); }},
    {"extendSelectionRight:", [](Document& d, const ActionSender&) { d.extendSelectionRight(); }},
    {"extendSelectionToNextLabel:", [](Document& d, const ActionSender&) { d.extendSelectionToNextLabel(); }},
    {"extendSelectionToPreviousLabel:", [](Document& d, const ActionSender&) { d.extendSelectionToPreviousLabel(); }},
    {"extendSelectionToStart:", [](Document& d, const ActionSender&) { d.extendSelectionToStart(); }},
    {"extendSelectionToEnd:", [](Document& d, const ActionSender&) { d.extendSelectionToEnd(); }},
    {"extendSelectionToPlaybackHead:", [](Document& d, const ActionSender&) { d.extendSelectionToPlaybackHead(); }},
    {"extendSelectionToPreviousZeroCross:", [](Document& d, const ActionSender&) { d.extendSelectionToPreviousZeroCross(); }},
    {"extendSelectionToNextZeroCross:", [](Document& d, const ActionSender&) { d.extendSelectionToNextZeroCross(); }},
    {"moveSelectionToNextLabel:", [](Document& d, const ActionSender&) { d.moveSelectionToNextLabel(); }},
    {"moveSelectionToPreviousLabel:", [](Document& d, const ActionSender&) { d.moveSelectionToPreviousLabel(); }},
    {"moveSelectionToStart:", [](Document& d, const ActionSender&) { d.moveSelectionToStart(); }},
    {"moveSelectionToEnd:", [](Document& d, const ActionSender&) { d.moveSelectionToEnd(); }},
    {"moveSelectionToPlaybackHead:", [](Document& d, const ActionSender&) { d.moveSelectionToPlaybackHead(); }},
    {"moveSelectionToPreviousZeroCross:", [](Document& d, const ActionSender&) { d.moveSelectionToPreviousZeroCross(); }},
    {"moveSelectionToNextZeroCross:", [](Document& d, const ActionSender&) { d.moveSelectionToNextZeroCross(); }},
    {"moveSelectionToMaximum:", [](Document& d, const ActionSender&) { d.moveSelectionToMaximum(); }},
    {"halveSelectionFromStart:", [](Document& d, const ActionSender&) { d.halveSelectionFromStart(); }},
    {"halveSelectionFromEnd:", [](Document& d, const ActionSender&) { d.halveSelectionFromEnd(); }},
    {"doubleSelectionFromStart:", [](Document& d, const ActionSender&) { d.doubleSelectionFromStart(); }},
    {"doubleSelectionFromEnd:", [](Document& d, const ActionSender&) { d.doubleSelectionFromEnd(); }},
    {"toggleSelectionRangeStartLocked:", [](Document& d, const ActionSender&) { d.toggleSelectionRangeStartLocked(); }},
    {"toggleSelectionRangeEndLocked:", [](Document& d, const ActionSender&) { d.toggleSelectionRangeEndLocked(); }},
    {"toggleSelectionRangeSmartLock:", [](Document& d, const ActionSender&) { d.toggleSelectionRangeSmartLock(); }},
    {"clearSelectionRangeLocks:", [](Document& d, const ActionSender&) { d.clearSelectionRangeLocks(); }},
    {"zoomInIncrementHorizontal:", [](Document& d, const ActionSender&) { d.zoomInIncrementHorizontal(); }},
    {"zoomInMaximumHorizontal:", [](Document& d, const ActionSender&) { d.zoomInMaximumHorizontal(); }},
    {"zoomOutIncrementHorizontal:", [](Document& d, const ActionSender&) { d.zoomOutIncrementHorizontal(); }},
    {"zoomOutMaximumHorizontal:", [](Document& d, const ActionSender&) { d.zoomOutMaximumHorizontal(); }},
    {"zoomInIncrementVertical:", [](Document& d, const ActionSender&) { d.zoomInIncrementVertical(); }},
    {"zoomInMaximumVertical:", [](Document& d, const ActionSender&) { d.zoomInMaximumVertical(); }},
    {"zoomOutIncrementVertical:", [](Document& d, const ActionSender&) { d.zoomOutIncrementVertical(); }},
    {"zoomOutMaximumVertical:", [](Document& d, const ActionSender&) { d.zoomOutMaximumVertical(); }},
    {"zoomOutMaximum:", [](Document& d, const ActionSender&) { d.zoomOutMaximum(); }},
    {"zoomToSelection:", [](Document& d, const ActionSender&) { d.zoomToSelection(); }},
    {"zoomToDefault:", [](Document& d, const ActionSender&) { d.zoomToDefault(); }},
    {"scrollPageLeft:", [](Document& d, const ActionSender&) { d.scrollPageLeft(); }},
    {"scrollPageRight:", [](Document& d, const ActionSender&) { d.scrollPageRight(); }},
    {"scrollToSelectionStart:", [](Document& d, const ActionSender&) { d.scrollToSelectionStart(); }},
    {"scrollToSelectionEnd:", [](Document& d, const ActionSender&) { d.scrollToSelectionEnd(); }},
    {"scrollVerticalCenter:", [](Document& d, const ActionSender&) { d.scrollVerticalCenter(); }},
    {"exportFCPXML:", [](Document& d, const ActionSender&) { d.exportFCPXML(); }},
    {"import:", [](Document& d, const ActionSender&) { d.importFiles(); }},
    {"importDDP:", [](Document& d, const ActionSender&) { d.importDDP(); }},
    {"importRaw:", [](Document& d, const ActionSender&) { d.importRaw(); }},
    {"importVideo:", [](Document& d, const ActionSender&) { d.importVideo(); }},
    {"render:", [](Document& d, const ActionSender&) { d.render(); }},
    {"burnDisc:", [](Document& d, const ActionSender&) { d.burnDisc(); }},
    {"compact:", [](Document& d, const ActionSender&) { d.compact(); }},
    {"setWaveformBarCursorMode:", [](Document& d, const ActionSender& s) { d.setWaveformBarCursorMode(s.representedObject); }},
    {"setWaveformBarSnap:", [](Document& d, const ActionSender& s) { d.setWaveformBarSnap(s.representedObject); }},
    {"setWaveformBarAutoscroll:", [](Document& d, const ActionSender& s) { d.setWaveformBarAutoscroll(s.representedObject); }},
    {"toggleWaveformBarRuler:", [](Document& d, const ActionSender&) { d.toggleWaveformBarFlag(QStringLiteral("showRuler")); }},
    {"toggleWaveformBarGrid:", [](Document& d, const ActionSender&) { d.toggleWaveformBarFlag(QStringLiteral("showGrid")); }},
    {"toggleWaveformBarEdits:", [](Document& d, const ActionSender&) { d.toggleWaveformBarFlag(QStringLiteral("showEdits")); }},
    {"toggleWaveformBarCrosshairs:", [](Document& d, const ActionSender&) { d.toggleWaveformBarFlag(QStringLiteral("showCrosshairs")); }},
    {"toggleWaveformBarBackgroundLayers:", [](Document& d, const ActionSender&) { d.toggleWaveformBarFlag(QStringLiteral("showBackgroundLayers")); }},
    {"toggleWaveformBarAllowSeparateChannelSelection:", [](Document& d, const ActionSender&) { d.toggleWaveformBarFlag(QStringLiteral("allowSeparateChannelSelection")); }},
    {"toggleWaveformBarAllowSeparateChannelEditing:", [](Document& d, const ActionSender&) { d.toggleWaveformBarFlag(QStringLiteral("allowSeparateChannelEditing")); }},
    {"runActionForCommand:", [](Document& d, const ActionSender& s) { d.runActionForCommand(s.command); }},
    {"runActionForMenuItem:", [](Document& d, const ActionSender& s) { d.runActionForMenuItem(s.representedObject); }},
};

// The layout key each waveform bar toggle flips.
const std::pair<const char*, const char*> kWaveformBarToggles[] = {
    {"toggleWaveformBarRuler:", "showRuler"},
    {"toggleWaveformBarGrid:", "showGrid"},
    {"toggleWaveformBarEdits:", "showEdits"},
    {"toggleWaveformBarCrosshairs:", "showCrosshairs"},
    {"toggleWaveformBarBackgroundLayers:", "showBackgroundLayers"},
    {"toggleWaveformBarAllowSeparateChannelSelection:", "allowSeparateChannelSelection"},
    {"toggleWaveformBarAllowSeparateChannelEditing:", "allowSeparateChannelEditing"},
};

// The waveform bar's settings as their items show them: checked on the
// bar's present value; without a bar they do nothing.
std::optional<ActionValidation> validateWaveformBarAction(const Document& document, const QString& action,
                                                          const ActionSender& sender)
{
    // The name's prefix decides whether the action belongs here. An empty result means "not a
    // waveform bar action, ask elsewhere", which differs from a result that says disabled.
    const bool setting = action.startsWith(QLatin1String("setWaveformBar"));
    if (!setting && !action.startsWith(QLatin1String("toggleWaveformBar")))
        return std::nullopt;
    const WaveformBarControl* bar = document.waveformBar();
    // Disabled, with no checked state given, because there is no value to compare with.
    if (!bar)
        return ActionValidation{false, std::nullopt};
    // For the three "set" actions the sender carries the value its item would choose. Items that
    // share one action thus differ only by this value, and the one equal to the bar's setting is
    // shown as checked.
    const QString value = sender.representedObject.toString();
    // The item stays enabled even when it is the checked one, so the first field is true and only
    // the second depends on the comparison.
    if (action == QLatin1String("setWaveformBarCursorMode:"))
        return ActionValidation{true, bar->cursorMode() == value};
    if (action == QLatin1String("setWaveformBarSnap:"))
        return ActionValidation{true, bar->snap() == value};
    if (action == QLatin1String("setWaveformBarAutoscroll:"))
        return ActionValidation{true, bar->autoscroll() == value};
    // Toggles carry no value, so the name alone selects the flag: "toggleWaveformBarGrid:" finds
    // "showGrid", and the item is checked while that flag is set. The key must match the one in
    // the kModelActions row, which is the flag the action flips.
    for (const auto& [name, key] : kWaveformBarToggles)
        if (action == QLatin1String(name))
            return ActionValidation{true, bar->flag(QString::fromLatin1(key))};
    // A name with a matching prefix but no entry here falls through to the document's general
    // validation instead of being disabled.
    return std::nullopt;
}

// Finds the row by exact, case-sensitive comparison, going through the table in order, and returns
// null for an unknown name. The pointer refers to the static table, so callers neither own nor
// free it.
const ModelAction* modelAction(const QString& action)
{
    for (const ModelAction& a : kModelActions)
        if (action == QLatin1String(a.name))
            return &a;
    return nullptr;
}

}  // namespace

bool DocumentActions::respondsToAction(const QString& action) const
{
    // Answered before the document's type is looked at, and without asking whether there is
    // anything to undo; that question belongs to validateAction().
    if (action == QLatin1String("undo:") || action == QLatin1String("redo:"))
        return true;
    // Both conditions must hold: the name is in the table and the document is a Document, since
    // the callbacks take that type. Another kind of document therefore answers to undo and redo
    // only.
    return modelAction(action) && dynamic_cast<Document*>(m_document.get());
}

ActionValidation DocumentActions::validateAction(const QString& action, const ActionSender& sender)
{
    // The document must be set, as it is used here without a test. The undo manager may be null,
    // in which case undo and redo come out disabled.
    UndoManager* um = m_document->undoManager();
    if (action == QLatin1String("undo:"))
        return {um && um->canUndo(), std::nullopt};
    if (action == QLatin1String("redo:"))
        return {um && um->canRedo(), std::nullopt};
    if (auto* document = dynamic_cast<Document*>(m_document.get())) {
        // The waveform bar is asked first, and an answer from it is final, even a disabled one.
        // Only an empty result goes on to validateMenuItem().
        if (const auto state = validateWaveformBarAction(*document, action, sender))
            return *state;
        // The action table is not consulted here, so a name that respondsToAction() rejects still
        // reaches the document's own validation.
        const auto state = document->validateMenuItem(action, sender.tag);
        return {state.enabled, state.on};
    }
    // Reached when the document is not a Document and the action is neither undo nor redo; the
    // result is a default ActionValidation.
    return {};
}

void DocumentActions::performAction(const QString& action, const ActionSender& sender)
{
    UndoManager* um = m_document->undoManager();
    if (action == QLatin1String("undo:")) {
        // Repeats the test from validateAction(), so a call that was not validated beforehand does
        // nothing when there is no manager or no step to undo.
        if (um && um->canUndo())
            um->undo();
        // Returns even when nothing was undone, so the name is not looked up in the table; redo
        // does the same.
        return;
    }
    if (action == QLatin1String("redo:")) {
        if (um && um->canRedo())
            um->redo();
        return;
    }
    // Gives null for other document types, which the next condition checks along with the lookup.
    auto* document = dynamic_cast<Document*>(m_document.get());
    // An unknown name or another document type is ignored without a report. For a known one the
    // row's callback runs at once: "changeTimeFormat:" with tag 2 becomes changeTimeFormat(2).
    // Whether the action is enabled is not checked here, so a waveform bar action reaches the
    // Document method even when there is no bar.
    if (const ModelAction* a = modelAction(action); a && document)
        a->perform(*document, sender);
}
