#pragma once
// A user action as the document runs it: the action list lives with the
// application, which installs the provider (Document::setActionsProvider).

#include <QMetaType>

#include <functional>
#include <memory>

class DocumentAction {
public:
    virtual ~DocumentAction() = default;
    // The command the action is bound to; compared by identity only.
    virtual const void* command() const = 0;
    virtual void run() = 0;
};

using DocumentActionPtr = std::shared_ptr<DocumentAction>;
// The application's actions in list order.
using DocumentActionsProvider = std::function<QList<DocumentActionPtr>()>;

// A menu item's represented object when it runs an action.
Q_DECLARE_METATYPE(DocumentActionPtr)
