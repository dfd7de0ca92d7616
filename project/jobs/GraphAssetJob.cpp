/*
 * Runs a prepared graph through its writer and turns the written files into an arrangement.
 * prepare() lets the derived class build the graph and records either success or one error; main()
 * later refuses to run without that step, renders, registers the files and builds the channel list
 * from what the derived class left behind. The graph and writer pointers are shared between
 * threads under m_graphLock, which is held just long enough to copy or replace them. However
 * main() ends, the graph is handed back to the main thread.
 */
#include "project/jobs/GraphAssetJob.h"

#include "platform/foundation/MainThread.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLAudioWriterAudioProcessor.h"
#include "project/core/QBLAudioStream.h"
#include "project/jobs/AssetSampleFiles.h"
#include "project/jobs/JobGraph.h"

#include <QScopeGuard>
#include <QUuid>

#include <cmath>

GraphAssetJob::~GraphAssetJob() = default;

// Gives 0 before a writer is adopted and again once the graph has been released.
float GraphAssetJob::progress() const
{
    std::lock_guard lock(m_graphLock);
    return m_writer ? m_writer->progress() : 0.0f;
}

std::shared_ptr<JobGraph> GraphAssetJob::graph() const
{
    std::lock_guard lock(m_graphLock);
    return m_graph;
}

bool GraphAssetJob::finiteNumber(const QVariantMap& map, const QString& key, double* value)
{
    // Text is refused even when it holds a number. A missing value leaves *value untouched, but an
    // infinite one is written before false is returned, so callers must go by the result.
    const QVariant v = map.value(key);
    bool ok = false;
    if (!v.isValid() || v.typeId() == QMetaType::QString)
        return false;
    *value = v.toDouble(&ok);
    return ok && std::isfinite(*value);
}

void GraphAssetJob::prepare()
{
    QBLErrorRef failure;
    // A refusal without an error of its own gets the derived class's general one. An error that
    // was set counts as a failure even if prepareGraph returned true.
    if (!prepareGraph(&failure) && !failure)
        failure = refusedWithoutError();
    m_prepareError = failure;
    m_prepared = true;
    // A half-built graph is dropped right here, while still on the main thread.
    if (failure) {
        std::lock_guard lock(m_graphLock);
        m_writer.reset();
        m_graph.reset();
    }
}

std::shared_ptr<JobGraph> GraphAssetJob::makeGraph(const QString& resource, QBLErrorRef* error)
{
    auto graph = std::make_shared<JobGraph>(JobGraph::streamWithResource(resource, error));
    // Without a stream the job keeps no graph, and the error is the one streamWithResource()
    // reported.
    if (!graph->stream())
        return nullptr;
    std::lock_guard lock(m_graphLock);
    m_graph = graph;
    return graph;
}

void GraphAssetJob::adoptWriter(const std::shared_ptr<QBLAudioWriterAudioProcessor>& writer, double rate,
                                uint64_t channels)
{
    // Passed weakly because the job holds the writer. weak_from_this() is empty unless the job is
    // already owned by a shared_ptr.
    writer->setOperation(weak_from_this());
    writer->setWaveformClasses(AssetSampleFiles::summaryClasses());
    // A fresh UUID keeps the files of two jobs in the same folder from sharing a name.
    writer->setBaseFilename(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    writer->setSampleRate(rate);
    writer->setNumberOfChannels(channels);
    writer->setRenderFrames(256);
    AssetSampleFiles::recordFilesOf(*writer);
    // The writer is published after it is fully set up, so progress() on another thread cannot
    // meet it half configured.
    std::lock_guard lock(m_graphLock);
    m_writer = writer;
}

void GraphAssetJob::main()
{
    // The graph goes to the main thread once the locals that share it are
    // gone, so its last reference never drops here.
    const auto release = qScopeGuard([this] { releaseGraph(); });
    // The model is read only on the main thread: an unprepared job has
    // nothing to render.
    if (!m_prepared)
        return setError(notPrepared());
    if (m_prepareError)
        return setError(m_prepareError);
    std::shared_ptr<JobGraph> graph;
    std::shared_ptr<QBLAudioWriterAudioProcessor> writer;
    {
        // Copies are taken so that the lock is free during the render; otherwise progress() would
        // wait until it ended.
        std::lock_guard lock(m_graphLock);
        graph = m_graph;
        writer = m_writer;
    }
    if (!graph || !writer)
        return;
    const auto controller = assetController();
    // The folder as it is now: a save may have moved the package.
    writer->setBaseDirectory(controller->assetDirectory());
    auto& stream = *graph->stream();
    QBLErrorRef failure;
    // start() is skipped when initialize() fails, but stop() here and uninitialize() at the end
    // run in either case.
    const bool written = stream.initialize(&failure) && stream.start(&failure);
    stream.stop();
    QStringList keys;
    if (written && !isCancelled()
        && JobGraph::registerSampleFiles(*controller, writer->resultURLs(), uint64_t(m_channels.size()), m_rate, &keys,
                                         &failure)) {
        QVariantList channels;
        // keys and m_channels run in parallel: file c belongs to the names and outputs the derived
        // class put at index c.
        for (qsizetype c = 0; c < m_channels.size(); ++c)
            channels.append(AssetSampleFiles::channelProperties(keys[c], m_length, m_channels[c][0].toString(),
                                                                m_channels[c][1].toString(), m_channels[c][2].toList()));
        setArrangement({{QStringLiteral("channels"), channels}});
        setError(nullptr);
    } else {
        // A cancelled run is no error; its files go either way.
        if (written && isCancelled())
            JobGraph::deleteSampleFiles(writer->resultURLs());
        // Cancelling wins over a failure that came with it, so the user sees no error for a run
        // they ended.
        setError(isCancelled() ? nullptr : failure);
    }
    stream.uninitialize();
}

void GraphAssetJob::releaseGraph()
{
    std::shared_ptr<JobGraph> graph;
    {
        std::lock_guard lock(m_graphLock);
        // The job lets go of the writer and the graph under one lock, so no reader finds one
        // without the other. After the move graph() returns null.
        m_writer.reset();
        graph = std::move(m_graph);
    }
    // The lambda owns the last reference taken here and drops it when it runs on the main thread.
    if (graph)
        dispatchToMainThread([graph = std::move(graph)]() mutable { graph.reset(); });
}
