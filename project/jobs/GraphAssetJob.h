#pragma once
// The base of the asset jobs that render a job graph into new sample files
// (flatten, process). The main thread fills the graph while preparing; the
// job's thread runs it through the one writer, registers the files and
// hands back one arrangement channel per written channel. The graph is
// always released on the main thread.

#include "project/core/QBLError.h"
#include "project/document/Document.h"
#include "project/document/OfflineJobs.h"

#include <QList>
#include <QVariantList>

#include <memory>
#include <mutex>

class JobGraph;
class QBLAudioWriterAudioProcessor;

// A save waits for it: it adds files to the asset folder.
class GraphAssetJob : public PreparedAssetJob, public DocumentImportJob {
public:
    using PreparedAssetJob::PreparedAssetJob;
    ~GraphAssetJob() override;

    void prepare() override;
    float progress() const override;
    std::shared_ptr<JobGraph> graph() const;

protected:
    // Main thread: fills the graph. False without an error fails with
    // `refusedWithoutError()`.
    virtual bool prepareGraph(QBLErrorRef* error) = 0;
    virtual QBLErrorRef refusedWithoutError() const = 0;
    // The job ran without being prepared.
    virtual QBLErrorRef notPrepared() const = 0;
    void main() override;

    // The job's graph from a stream resource; none (and the error) when it
    // cannot be read.
    std::shared_ptr<JobGraph> makeGraph(const QString& resource, QBLErrorRef* error);
    // The writer's shared settings (this job's progress and cancellation,
    // fresh file names, summaries, rate, width, 256-frame blocks); the job
    // renders through it from now on.
    void adoptWriter(const std::shared_ptr<QBLAudioWriterAudioProcessor>& writer, double rate, uint64_t channels);
    static bool finiteNumber(const QVariantMap& map, const QString& key, double* value);

    mutable std::mutex m_graphLock;
    // Per written channel: name, abbreviation, output channel indexes.
    QList<QVariantList> m_channels;
    double m_rate = 0;
    // Seconds written per channel.
    double m_length = 0;

private:
    void releaseGraph();

    std::shared_ptr<JobGraph> m_graph;
    std::shared_ptr<QBLAudioWriterAudioProcessor> m_writer;
    QBLErrorRef m_prepareError;
    bool m_prepared = false;
};
