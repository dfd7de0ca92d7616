// The first byte chooses what the rest is. Even: the effects database file
// itself (in /dev/shm): start-up, loading and "add" of each collection to a
// test layer. Odd: one entry of the legacy "Custom Effects" folder beside a
// good database: its import, loading and "add" likewise. Nothing may crash
// or hang; a failed start-up leaves no collections, or the built-in ones
// with the file untouched when the file is damaged.

#include "project/document/Channel.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/shell/EffectsDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

QString scratch()
{
    static const QString path = [] {
        const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        const QString dir = base + QStringLiteral("/fuzz_effects_db-%1").arg(QCoreApplication::applicationPid());
        QDir().mkpath(dir);
        return dir;
    }();
    return path;
}

// A database as the program leaves it after its first start.
const QByteArray& goodDatabase()
{
    static const QByteArray bytes = [] {
        QTemporaryDir dir(scratch() + QStringLiteral("/seed-XXXXXX"));
        EffectsDatabase db(QUrl::fromLocalFile(dir.path()));
        if (!db.startup())
            abort();
        db.shutdown();
        QFile file(dir.filePath(QStringLiteral("effects.db")));
        if (!file.open(QIODevice::ReadOnly))
            abort();
        return file.readAll();
    }();
    return bytes;
}

// A new file each time, so no connection of an earlier input is reused.
void place(const QString& path, const char* data, qsizetype size)
{
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        abort();
    file.write(data, size);
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void exercise(EffectsDatabase& db, const QString& path)
{
    const QByteArray before = contents(path);
    const bool started = db.startup();
    if (!started && db.hasCollections() && contents(path) != before)
        abort();
    auto layer = Layer::layer();
    layer->insertChannels({Channel::channel(), Channel::channel()}, IndexSet(IndexSet::Range{0, 2}));
    for (const auto& collection : db.effectsCollections()) {
        QList<std::shared_ptr<Effect>> added;
        QString message;
        collection->addToLayer(layer, &added, &message);
        for (const auto& effect : collection->effects())
            db.snapshotForEffect(*effect);
        // Edits are written back to whatever the file is.
        collection->setFavorite(!collection->isFavorite());
    }
    db.shutdown();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    // The built-in units only: no plug-ins of the machine.
    qputenv("LV2_PATH", QFile::encodeName(scratch() + QStringLiteral("/no-plugins")));
    goodDatabase();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const auto* bytes = reinterpret_cast<const char*>(data) + 1;
    const auto length = qsizetype(size - 1);
    const QString support = scratch() + QStringLiteral("/support");
    QDir(support).removeRecursively();
    QDir().mkpath(support);
    const QString file = support + QStringLiteral("/effects.db");
    if ((data[0] & 1) == 0) {
        place(file, bytes, length);
    } else {
        place(file, goodDatabase().constData(), goodDatabase().size());
        QDir().mkpath(support + QStringLiteral("/Custom Effects"));
        place(support + QStringLiteral("/Custom Effects/entry.plist"), bytes, length);
    }
    EffectsDatabase db(QUrl::fromLocalFile(support));
    exercise(db, file);
    return 0;
}
