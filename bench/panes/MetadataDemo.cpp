// A document window with metadata set in the metadata pane: metadata_demo
// [--dark] [--shots <folder>]. It shows the set items, hovers a row, saves
// the screen, opens the popover of a text item and then of the artwork,
// saving the screen each time, and quits.

#include "bench/support/DemoPalette.h"
#include "platform/audiodevice/AudioHardware.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/MetadataItem.h"
#include "project/document/Workspace.h"
#include "project/panes/MetadataPane.h"
#include "project/panes/MetadataPaneTableCells.h"
#include "project/window/DetailsArea.h"
#include "project/window/WindowController.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    AudioHardware::setPortAudioEnabled(false);
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    const bool dark = args.contains(QStringLiteral("--dark"));
    const qsizetype shotsAt = args.indexOf(QStringLiteral("--shots"));
    const QString shots = shotsAt >= 0 && shotsAt + 1 < args.size() ? args[shotsAt + 1] : QString();
    if (dark)
        QApplication::setPalette(demoDarkPalette());

    auto document = Document::document();
    DocumentController::shared().addDocument(document);
    auto window = std::make_shared<WindowController>();
    document->addWindowController(window);
    window->show();
    window->detailsArea()->setCurrentPaneIdentifier(QStringLiteral("metadata"));

    QImage art(600, 600, QImage::Format_RGB32);
    {
        QPainter painter(&art);
        QLinearGradient gradient(0, 0, 600, 600);
        gradient.setColorAt(0, QColor(200, 60, 40));
        gradient.setColorAt(1, QColor(40, 60, 200));
        painter.fillRect(art.rect(), gradient);
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    art.save(&buffer, "JPEG");
    Workspace& workspace = *document->currentWorkspace();
    const QList<std::pair<const char*, QVariant>> values = {
        {"title", QStringLiteral("Harbour Lights")},
        {"artist", QStringLiteral("The Quiet Tides")},
        {"tempo", 121.5},
        {"musicalKey", QStringLiteral("Db")},
        {"instrument", QStringLiteral("Keyboards>Electric Piano")},
        {"imageData", buffer.data()},
        {"smpteUMID", QByteArray::fromHex("060A2B340101010501010D4313000000")},
        {"trackList", QVariantList{QVariantMap{{"name", "L"}}, QVariantMap{{"name", "R"}}}},
        {"year", qint64(2026)},
    };
    for (const auto& [key, value] : values)
        if (auto item = workspace.objectInMetadataForKey(QString::fromLatin1(key)))
            item->setValue(value);

    auto* pane = dynamic_cast<MetadataPane*>(window->detailsArea()->paneForIdentifier(QStringLiteral("metadata")));
    pane->setFormat(QStringLiteral("utilized"));
    pane->updateWithAnimation(false);
    const QString suffix = dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png");
    auto shoot = [&](const char* name) {
        if (shots.isEmpty())
            return;
        QDir().mkpath(shots);
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
        shot.save(QDir(shots).filePath(QString::fromLatin1(name) + suffix));
        std::printf("saved %s%s\n", name, qPrintable(suffix));
    };
    auto rowOf = [&](const char* key) -> MetadataPaneTableCellView* {
        for (int i = 0; i < pane->displayedItems().size(); ++i)
            if (pane->displayedItems()[i]->key() == QLatin1String(key))
                return dynamic_cast<MetadataPaneTableCellView*>(pane->table()->viewAtRow(i, true));
        return nullptr;
    };

    QTimer::singleShot(600, [&] {
        pane->table()->selectRowIndexes(IndexSet(0), false);
        if (auto* row = rowOf("title")) {
            row->setMouseIn(true);
            row->updateFrames(false);
        }
    });
    QTimer::singleShot(1400, [&] { shoot("metadata-pane"); });
    QTimer::singleShot(1600, [&] {
        if (auto* row = rowOf("title"))
            row->openPopover();
    });
    QTimer::singleShot(2400, [&] { shoot("metadata-popover-text"); });
    QTimer::singleShot(2600, [&] {
        window->popover()->close();
        if (auto* row = rowOf("imageData"))
            row->openPopover();
    });
    QTimer::singleShot(3400, [&] { shoot("metadata-popover-image"); });
    QTimer::singleShot(3600, [&] {
        window->popover()->close();
        if (auto* row = rowOf("musicalKey"))
            row->openPopover();
    });
    QTimer::singleShot(4400, [&] { shoot("metadata-popover-key"); });
    QTimer::singleShot(4600, [&] {
        document->close();
        app.quit();
    });
    return app.exec();
}
