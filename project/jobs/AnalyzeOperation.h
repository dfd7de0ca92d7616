#pragma once
// The offline job that measures a range of a workspace, of one layer, or of
// the signal after one effect. setInstructions() does everything that reads
// the model, on the main thread before the job is queued: copies of every
// layer and of the master layer, the rate and channel count, the channels'
// titles and loudness roles, and the private graph built from
// "AnalyzeStream" with the copies assembled and the tap connected. The job's
// thread only initializes and runs that graph; the graph and the copies are
// taken apart on the main thread once the job has finished.
//
// A failed run leaves results() empty and error() set; a cancelled one
// leaves both empty.

#include "platform/foundation/Operation.h"
#include "project/core/QBLError.h"

#include <QList>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

QBL_DECLARE_ERROR(AnalyzeOperationError);

class AnalyzerAudioProcessor;
class Layer;
class LUMeterAudioProcessor;
class QBLAudioArrangementAssetController;
class QBLAudioStream;
class ScriptCommand;
class ScriptableObject;

class AnalyzeOperation : public Operation {
public:
    enum ErrorCode { BrokenDescription = 1, AssemblyRefused = 2, StartFailed = 3, NoSampleRate = 4, NoSource = 5 };

    AnalyzeOperation();
    ~AnalyzeOperation() override;

    // Main thread, once, before the job is queued. "source" (a workspace,
    // layer or effect, as a ScriptableObjectPtr), "start" and "end"
    // (seconds), "channelIndexes" (an IndexSet or a list of numbers),
    // "analogSimulation", "beatDetectionSensitivity" (0 when absent),
    // "scriptCommand". A source of the wrong type, or none, is an error of
    // the run.
    void setInstructions(const QVariantMap& instructions);
    QVariantMap instructions() const;
    std::shared_ptr<ScriptCommand> scriptCommand() const;

    // Of the signal measured, known once the instructions are set.
    double sampleRate() const { return m_sampleRate; }
    double analysisSampleRate() const { return m_analysisRate; }
    uint64_t numberOfChannels() const { return m_numberOfChannels; }

    // The analyzer's progress while the graph exists; 0 before, 1 after a
    // run that reached the end.
    float progress() const override;
    // Empty until a run has reached the end.
    std::optional<QVariantMap> results() const;
    QBLErrorRef error() const;

protected:
    void main() override;

private:
    struct Graph;
    bool build(const QVariantMap& instructions, QBLErrorRef* error);
    void fail(int code);
    // Main thread: takes the graph apart and lets the copies go.
    static void tearDown(std::unique_ptr<Graph> graph);

    QVariantMap m_instructions;
    double m_sampleRate = 0;
    double m_analysisRate = 0;
    uint64_t m_numberOfChannels = 0;
    QList<qsizetype> m_channelIndexes;
    QStringList m_titles;         // per measured channel
    QStringList m_abbreviations;  // per measured channel

    std::unique_ptr<Graph> m_graph;
    std::shared_ptr<AnalyzerAudioProcessor> m_analyzer;  // kept for progress
    std::shared_ptr<LUMeterAudioProcessor> m_meter;
    std::atomic<bool> m_reachedEnd{false};

    mutable std::mutex m_lock;
    std::optional<QVariantMap> m_results;
    QBLErrorRef m_error;
};
