// Bytes as a stored waveform bar layout (a property list given to
// setLayout): the layout read back holds sets of strings only, finite
// numbers only, and is a fixed point of setLayout.

#include "platform/foundation/PropertyList.h"
#include "platform/ui/UiClock.h"
#include "project/waveform/WaveformBar.h"

#include <QApplication>

#include <cmath>
#include <cstdlib>

namespace {

// Looks at the top level of the map: numbers inside nested lists or maps are not checked. A
// missing set passes, and so does an empty one.
bool sound(const QVariantMap& layout)
{
    for (auto it = layout.cbegin(); it != layout.cend(); ++it) {
        const QVariant& v = it.value();
        if ((v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) && !std::isfinite(v.toDouble()))
            return false;
        if (it.key() == QLatin1String("labelTypes") || it.key() == QLatin1String("snapIdentifiers")) {
            if (v.typeId() != QMetaType::QVariantList)
                return false;
            for (const QVariant& member : v.toList())
                if (member.typeId() != QMetaType::QString)
                    return false;
        }
    }
    return true;
}

WaveformBar& bar()
{
    static int argc = 1;
    static char name[] = "fuzz_waveform_layout";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // Must be set before the QApplication is made, which picks its platform plugin then.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        UiClock::setDurationsZeroed(true);
        return new QApplication(argc, argv);
    }();
    (void)app;
    // Made after the application, which every widget needs. The same bar serves all inputs, so
    // each layout is applied over the state the previous one left.
    static WaveformBar* bar = new WaveformBar;
    return *bar;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WaveformBar& b = bar();
    const QVariant layout = PropertyList::read(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    // Bytes that are not a map at the top level still reach setLayout, as an empty map.
    b.setLayout(layout.typeId() == QMetaType::QVariantMap ? layout.toMap() : QVariantMap());
    const QVariantMap once = b.layout();
    if (!sound(once))
        abort();
    // The input itself may be changed on the way in, so the fixed point is tested on what the bar
    // gave back.
    b.setLayout(once);
    if (b.layout() != once)
        abort();
    return 0;
}
