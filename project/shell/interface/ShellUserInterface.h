#pragma once
// The documents' questions and the errors of the whole program, shown to
// the user. A document's question is the program's one modal loop (an
// application-modal message box run to its answer); errors are alerts that
// do not wait, and those raised before the event loop runs are held until
// it does.

#include "project/document/DocumentBase.h"

class QBLError;

class ShellUserInterface : public DocumentUserInterface {
public:
    int runModalAlert(const QString& message, const QString& informativeText, const QStringList& buttons) override;
    void presentError(const PlatformError& error) override;
    // On the shared file panel, run to its answer.
    std::optional<OpenPanelResult> runOpenPanel(const OpenPanelRequest& request) override;
    // The sheet "RenderPanel" on the document's first window.
    void runRenderSheet(DocumentBase& document, const std::shared_ptr<Workspace>& workspace) override;
    // The sheet "BurnPanel" on the document's first window.
    void runBurnSheet(DocumentBase& document, const std::shared_ptr<Workspace>& workspace,
                      std::function<void(const QVariantMap& instructions)> confirmed) override;

    // The hook QBLError::alert() calls.
    static void alert(const QBLError& error);
    static void showAlert(const QString& message, const QString& informativeText);
    // The description as the message; the reason and suggestion below it.
    static void showError(const PlatformError& error);
    // The loop runs: held alerts are shown now.
    static void loopStarted();
};
