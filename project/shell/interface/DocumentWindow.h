#pragma once
// A document's window until the full document window exists: titled with
// the document's name, showing the application's menus, bringing its
// document to the front when it becomes active, and asking before it
// closes it.

#include "platform/foundation/Observation.h"
#include "project/document/DocumentBase.h"
#include "project/shell/Responder.h"

#include <QMainWindow>

class QLabel;

class DocumentWindow : public QMainWindow, public DocumentWindowController, public Responder {
    Q_OBJECT
public:
    explicit DocumentWindow(const std::shared_ptr<DocumentBase>& document);
    ~DocumentWindow() override;

    std::shared_ptr<DocumentBase> document() const { return m_document.lock(); }

    // DocumentWindowController
    void setDocument(DocumentBase* document) override;
    QVariantMap layout() const override { return {}; }
    QString windowFrameString() const override;

    // Responder: performClose:, performMiniaturize:.
    bool respondsToAction(const QString& action) const override;
    void performAction(const QString& action, const ActionSender& sender) override;

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void updateTitle();

    std::weak_ptr<DocumentBase> m_document;
    QLabel* m_summary = nullptr;
    bool m_detached = false;
};
