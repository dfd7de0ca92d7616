// Bytes as a stored window layout (a property list given to setLayout) and
// as a saved-frame string, on one offscreen window: the layout read back
// holds only finite numbers and is a fixed point of setLayout.

#include "platform/foundation/PropertyList.h"
#include "platform/ui/UiClock.h"
#include "project/window/SavedFrame.h"
#include "project/window/WindowController.h"

#include <QApplication>

#include <cmath>
#include <cstdlib>

namespace {

bool finiteEverywhere(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return std::isfinite(value.toDouble());
    case QMetaType::QVariantMap:
        for (const QVariant& v : value.toMap())
            if (!finiteEverywhere(v))
                return false;
        return true;
    case QMetaType::QVariantList:
        for (const QVariant& v : value.toList())
            if (!finiteEverywhere(v))
                return false;
        return true;
    default:
        return true;
    }
}

WindowController& window()
{
    static int argc = 1;
    static char name[] = "fuzz_window_layout";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        UiClock::setDurationsZeroed(true);
        return new QApplication(argc, argv);
    }();
    (void)app;
    static WindowController* window = new WindowController;
    return *window;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WindowController& w = window();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    SavedFrame::setWindowFrame(w, QString::fromUtf8(bytes));
    const QVariant layout = PropertyList::read(bytes);
    w.setLayout(layout.typeId() == QMetaType::QVariantMap ? layout.toMap() : QVariantMap());
    const QVariantMap once = w.layout();
    if (!finiteEverywhere(once))
        abort();
    w.setLayout(once);
    if (w.layout() != once)
        abort();
    return 0;
}
