// The pane base classes' registrations and their default layouts.

#include "project/window/Panes.h"

#include "platform/foundation/ClassRegistry.h"

QBL_REGISTER_CLASS(SourcesPane, ViewController);
QBL_REGISTER_CLASS(DetailsPane, ViewController);

QVariantMap defaultLayoutOfClass(const QString& className)
{
    const auto hook = ClassRegistry::shared().hook<std::function<QVariantMap()>>(className, QStringLiteral("defaultLayout"));
    return hook ? (*hook)() : QVariantMap();
}
