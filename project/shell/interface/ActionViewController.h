#pragma once
// The parameter sheet of an action: a view controller that asks for values
// which replace the "%<key>%" placeholders of the action's script. Only
// registered subclasses of this class are made for an action's sheet.

#include "platform/ui/ViewController.h"

#include <QVariantMap>

class ActionViewController : public ViewController {
    Q_OBJECT
public:
    QBL_CLASS(ActionViewController)

    // Argument key -> text value.
    virtual QVariantMap arguments() const { return {}; }
};
