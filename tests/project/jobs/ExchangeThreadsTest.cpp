#include "platform/foundation/MainThread.h"
#include "project/document/Asset.h"
#include "project/jobs/ExportFCPXMLOperation.h"
#include "project/jobs/ImportFCPXMLOperation.h"

#include "FCPXMLTestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace FCPXMLTest;

// The thread sanitizer's test of the exchange files: both jobs run on the
// document's queue while the main thread polls their progress and edits the
// workspace; assets and layers are made on the main thread.
TEST(ExchangeThreads, ExportAndImportRunWhileTheMainThreadPollsAndEdits)
{
    QTemporaryDir out;
    SavedDocument source("Source");
    for (int l = 0; l < 3; ++l)
        source.addLayer(QStringLiteral("Layer %1").arg(l), {sine(0.01 * (l + 1), 0.5f), sine(0.02, 0.3f)}, 48000, 2.0,
                        0.5 * l);
    auto exporter = ExchangeJob::make(ExchangeJob::ExportClassName);
    exporter->setDocument(source.document);
    exporter->setDestinationURL(QUrl::fromLocalFile(out.path()));
    source.document->addOperation(exporter);
    float progress = 0;
    int edits = 0;
    JobsTest::pumpUntil([&] {
        progress = std::max(progress, exporter->progress());
        // The live layers change under the job, which renders its copies.
        const auto layer = source.workspace()->objectInLayersAtIndex(edits % 3);
        layer->setName(QStringLiteral("Edited %1").arg(edits));
        layer->setLevel(float(edits % 5) / 5);
        ++edits;
        return exporter->isFinished();
    });
    exporter->waitUntilFinished();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    ASSERT_FALSE(exporter->error());
    EXPECT_LE(progress, 1.0f);

    // Outlives the target, whose closing still sends changes to the watcher.
    bool offMain = false;
    SavedDocument target("Target");
    QObject::connect(target.document.get(), &Document::assetsChanged, target.document.get(),
                     [&](const ToManyChange&) { offMain = offMain || !isMainThread(); }, Qt::DirectConnection);
    auto importer = ExchangeJob::make(ExchangeJob::ImportClassName);
    importer->setSourceURL(QUrl::fromLocalFile(QDir(out.path()).filePath("Source.fcpxml")));
    importer->setDocument(target.document);
    target.document->addOperation(importer);
    JobsTest::pumpUntil([&] {
        (void)importer->progress();
        (void)target.document->countOfAssets();
        target.workspace()->setName(QStringLiteral("Polled"));
        return importer->isFinished();
    });
    importer->waitUntilFinished();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    ASSERT_FALSE(importer->error());
    EXPECT_FALSE(offMain);
    EXPECT_EQ(target.document->countOfAssets(), 3);
    EXPECT_EQ(importer->layers().size(), 3);
}
