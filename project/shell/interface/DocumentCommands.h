#pragma once
// The platform's own document commands with the questions they ask: save
// (a save panel for an untitled document), save as, revert, and the close
// review. Completions run on the main thread.

#include "project/shell/DocumentActions.h"

#include <QString>

#include <functional>
#include <memory>

class DocumentBase;
class QWidget;

namespace DocumentCommands {

// The file's name, else "Untitled".
QString displayName(const DocumentBase& document);
void save(const std::shared_ptr<DocumentBase>& document, QWidget* window, std::function<void(bool saved)> done = {});
void saveAs(const std::shared_ptr<DocumentBase>& document, QWidget* window, std::function<void(bool saved)> done = {});
void revert(const std::shared_ptr<DocumentBase>& document);

}  // namespace DocumentCommands

// The document on the responder chain: its model actions, undo and redo,
// and save, save as, revert and close.
class DocumentResponder : public DocumentActions {
public:
    DocumentResponder(std::shared_ptr<DocumentBase> document, QWidget* window)
        : DocumentActions(std::move(document)), m_window(window) {}
    bool respondsToAction(const QString& action) const override;
    ActionValidation validateAction(const QString& action, const ActionSender& sender) override;
    void performAction(const QString& action, const ActionSender& sender) override;

private:
    QWidget* m_window;
};
