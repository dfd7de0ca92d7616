// Bytes as what the effect collection popover reads from a damaged effects
// database. The first two bytes give the length of the part that is a
// property list: the first effect's settings (a fader's value map drawn as
// its picture); the rest is that effect's stored snapshot. A second byte
// pair, taken from the end, picks how many effects the collection holds
// (none included). The popover must show a picture, the fitted snapshot
// exactly the view's size, and details naming every effect.

#include "platform/foundation/PropertyList.h"
#include "platform/ui/UiClock.h"
#include "project/shell/EffectsCollection.h"
#include "project/shell/libraries/LibraryPopoverContents.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void setUp()
{
    static int argc = 1;
    static char name[] = "fuzz_collection_popover";
    static char* argv[] = {name, nullptr};
    static QTemporaryDir* home = [] {
        auto* dir = new QTemporaryDir;
        qputenv("HOME", QFile::encodeName(dir->path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir->path() + QStringLiteral("/.config")));
        return dir;
    }();
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        UiClock::setDurationsZeroed(true);
        qInstallMessageHandler(quiet);
        return new QApplication(argc, argv);
    }();
    (void)home;
    (void)app;
}

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setUp();
    if (size < 3)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = std::min<qsizetype>((quint8(bytes[0]) << 8 | quint8(bytes[1])), bytes.size() - 3);
    const int count = quint8(bytes[bytes.size() - 1]) % 4;
    const QVariant list = PropertyList::read(bytes.mid(2, split));
    const QByteArray snapshot = bytes.mid(2 + split, bytes.size() - 3 - split);

    auto collection = std::make_shared<EffectsCollection>();
    collection->setName(QStringLiteral("Fuzz"));
    QList<EffectsCollectionEffectPtr> effects;
    for (int i = 0; i < count; ++i) {
        auto effect = std::make_shared<EffectsCollectionEffect>();
        effect->setTitle(QStringLiteral("Effect %1").arg(i));
        if (i == 0)
            effect->setSettings(list.toMap());
        effects.append(effect);
    }
    if (!effects.isEmpty())
        collection->insertEffects(effects, IndexSet(IndexSet::Range{0, effects.size()}));
    const auto previous =
        EffectLibraryPopoverContent::setSnapshotSource([snapshot](const EffectsCollectionEffect&) { return snapshot; });
    {
        EffectLibraryPopoverContent content;
        content.setCollection(collection);
        content.view();
        content.updateSnapshot();
        content.updateDetails();
        check(content.picture() != EffectLibraryPopoverContent::Picture::None);
        const QPixmap picture = content.snapshotView()->pixmap();
        check(!picture.isNull());
        if (content.picture() == EffectLibraryPopoverContent::Picture::Snapshot)
            check(picture.deviceIndependentSize().toSize()
                  == QSize(EffectLibraryPopoverContent::SnapshotWidth, EffectLibraryPopoverContent::SnapshotHeight));
        for (const auto& effect : effects)
            check(content.detailsText()->text().contains(effect->title()));
        content.setCollection(nullptr);
    }
    EffectLibraryPopoverContent::setSnapshotSource(previous);
    return 0;
}
