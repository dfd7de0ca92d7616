#include "project/shell/DocumentActions.h"

#include "platform/foundation/UndoManager.h"
#include "project/document/Document.h"

#include <functional>

namespace {

struct DocumentAction {
    const char* name;
    std::function<void(Document&, const ActionSender&)> perform;
};

const DocumentAction kModelActions[] = {
    {"playback:", [](Document& d, const ActionSender& s) { d.playback(s.representedObject); }},
    {"flushUndo:", [](Document& d, const ActionSender&) { d.flushUndo(); }},
    {"changeTimeFormat:", [](Document& d, const ActionSender& s) { d.changeTimeFormat(s.tag); }},
    {"changeDepthFormat:", [](Document& d, const ActionSender& s) { d.changeDepthFormat(s.tag); }},
    {"saveLayout:", [](Document& d, const ActionSender&) { d.saveLayout(); }},
};

const DocumentAction* modelAction(const QString& action)
{
    for (const DocumentAction& a : kModelActions)
        if (action == QLatin1String(a.name))
            return &a;
    return nullptr;
}

}  // namespace

bool DocumentActions::respondsToAction(const QString& action) const
{
    if (action == QLatin1String("undo:") || action == QLatin1String("redo:"))
        return true;
    return modelAction(action) && dynamic_cast<Document*>(m_document.get());
}

ActionValidation DocumentActions::validateAction(const QString& action, const ActionSender& sender)
{
    UndoManager* um = m_document->undoManager();
    if (action == QLatin1String("undo:"))
        return {um && um->canUndo(), std::nullopt};
    if (action == QLatin1String("redo:"))
        return {um && um->canRedo(), std::nullopt};
    if (auto* document = dynamic_cast<Document*>(m_document.get())) {
        const auto state = document->validateMenuItem(action, sender.tag);
        return {state.enabled, state.on};
    }
    return {};
}

void DocumentActions::performAction(const QString& action, const ActionSender& sender)
{
    UndoManager* um = m_document->undoManager();
    if (action == QLatin1String("undo:")) {
        if (um && um->canUndo())
            um->undo();
        return;
    }
    if (action == QLatin1String("redo:")) {
        if (um && um->canRedo())
            um->redo();
        return;
    }
    auto* document = dynamic_cast<Document*>(m_document.get());
    if (const DocumentAction* a = modelAction(action); a && document)
        a->perform(*document, sender);
}
