#pragma once
// An object on the path an action travels: the focus widget and its
// ancestors, the window's controller, its document (else the front one),
// the application delegate and the application. The first that responds to
// an action's name is its target.

#include <QPointer>
#include <QString>
#include <QVariant>

#include <optional>

class QAction;
class QBLCommand;

// Who sends an action: a command (a key command), or a menu item (with the
// command it shows).
struct ActionSender {
    QBLCommand* command = nullptr;
    QAction* menuItem = nullptr;
    qint64 tag = 0;
    QVariant representedObject;
};

struct ActionValidation {
    bool enabled = true;
    std::optional<bool> on = std::nullopt;  // the check mark, for items that show one
    // A toggle over several objects that differ: shown unchecked with a dash,
    // whatever `on` says.
    bool mixed = false;
    std::optional<QString> title = std::nullopt;  // a title that follows the state (Show/Hide)
};

class Responder {
public:
    virtual ~Responder() = default;
    virtual bool respondsToAction(const QString& action) const = 0;
    // Asked only of a responder that responds; enabled by default.
    virtual ActionValidation validateAction(const QString& action, const ActionSender& sender)
    {
        (void)action;
        (void)sender;
        return {};
    }
    virtual void performAction(const QString& action, const ActionSender& sender) = 0;
};
