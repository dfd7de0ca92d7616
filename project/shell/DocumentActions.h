#pragma once
// The document's actions by name, for the responder chain: the document
// machinery's own (undo, redo) and the model document's commands, validated
// by the document. Saving, reverting and closing ask the user and live with
// the interface.

#include "platform/ui/Responder.h"

#include <memory>

class DocumentBase;

class DocumentActions : public Responder {
public:
    explicit DocumentActions(std::shared_ptr<DocumentBase> document) : m_document(std::move(document)) {}
    bool respondsToAction(const QString& action) const override;
    ActionValidation validateAction(const QString& action, const ActionSender& sender) override;
    void performAction(const QString& action, const ActionSender& sender) override;

protected:
    std::shared_ptr<DocumentBase> m_document;
};
