#pragma once
// The private graph of an offline job (render, flatten, burn) and the
// snapshot it renders. Model objects and the layer chain belong to the main
// thread, so everything here is made there: copies of the workspace's layers
// and master layer (the copies read the document's asset controller, which
// guards itself), each copy's chain assembled into the job's graph through
// the layer mixer, the master effects after it. The job's thread then only
// initializes, renders and uninitializes. What the assembly added is
// recorded, so tearDown() (main thread) takes exactly that apart, on every
// path.

#include "project/core/QBLError.h"

#include <QList>
#include <QVariantMap>
#include <QMap>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class Layer;
class QBLAudioArrangementAssetController;
class LayerMixerAudioProcessor;
class QBLAudioConnection;
class QBLAudioInputBus;
class QBLAudioOutputBus;
class QBLAudioProcessor;
class QBLAudioStream;
class Workspace;

QBL_DECLARE_ERROR(JobGraphError);

class JobGraph {
public:
    enum Code {
        // The description lacks a node the job needs.
        MissingNode = 1,
        // The workspace is gone, or belongs to no document.
        NoWorkspace = 2,
    };

    // Makes a converter for one layer copy; none (with the error) refuses.
    using ConverterMaker = std::function<std::shared_ptr<QBLAudioProcessor>(QBLErrorRef* error)>;

    struct Options {
        // None: each copy keeps its own converter.
        ConverterMaker converter;
        // Switch hosted units to offline rendering (property 37).
        bool offlineLayerEffects = false;
        bool offlineMasterEffects = false;
    };

    explicit JobGraph(std::shared_ptr<QBLAudioStream> stream);
    // Tears down what is left.
    ~JobGraph();
    JobGraph(const JobGraph&) = delete;
    JobGraph& operator=(const JobGraph&) = delete;

    // The converter named by "converter" of render or burn instructions
    // ("Apple ..." by its ending, "Tellvane ...") with "srcQuality" and
    // "filterType"; none for any other name.
    static ConverterMaker converterMaker(const QVariantMap& instructions);

    // The workspace's channel count, or when that is 0 the most channels of
    // any of its layers (0 without layers).
    static uint64_t channelCount(const Workspace& workspace);
    // The graph of a stream description among the project's resources.
    static std::shared_ptr<QBLAudioStream> streamWithResource(const QString& name, QBLErrorRef* error = nullptr);

    const std::shared_ptr<QBLAudioStream>& stream() const { return m_stream; }

    // Registers a graph writer's sample files "00", "01", ... (32-bit float,
    // little-endian) and gives their keys in order. A refused registration
    // unregisters and deletes them all: nothing stays.
    static bool registerSampleFiles(QBLAudioArrangementAssetController& controller, const QMap<QString, QUrl>& files,
                                    uint64_t count, double rate, QStringList* keys, QBLErrorRef* error = nullptr);
    // Deletes such files and their summaries.
    static void deleteSampleFiles(const QMap<QString, QUrl>& files);

    // Main thread. Copies every layer of the workspace (enabled or not) and
    // its master layer; the copies' arrangements read the document's asset
    // controller.
    bool snapshot(const Workspace& workspace, QBLErrorRef* error = nullptr);
    const QList<std::shared_ptr<Layer>>& layers() const { return m_layers; }
    const std::shared_ptr<Layer>& masterLayer() const { return m_masterLayer; }
    // The effects the copies play that pass their input on, their plug-in
    // not to be had (not installed, refused, or not listed yet by a scan
    // under way), one sentence each naming the effect, its layer and why;
    // effects and layers that are off are not heard and not named.
    const QStringList& leftOutEffects() const { return m_leftOut; }

    // Main thread. The graph's "layerMixer" gets one input bus per copy, each
    // fed by that copy's chain routed to `channels` outputs; then the master
    // effects in order. On success the output bus of the last node (the
    // mixer without master effects) is returned; on failure nothing, and
    // what was added stays recorded for tearDown().
    std::shared_ptr<QBLAudioOutputBus> assemble(uint64_t channels, const Options& options,
                                                QBLErrorRef* error = nullptr);
    // The output bus of effect `index` of a copy (the master copy for a null
    // layer), or of the copy's converter for index -1; none when missing.
    std::shared_ptr<QBLAudioOutputBus> tapOfLayer(const Layer* layer, qsizetype effectIndex) const;

    // Recorded wiring of a tail node.
    void connect(const std::shared_ptr<QBLAudioOutputBus>& bus, const std::shared_ptr<QBLAudioConnection>& connection);
    void connectInput(const std::shared_ptr<QBLAudioInputBus>& bus, const std::shared_ptr<QBLAudioConnection>& connection);
    void addProcessor(const std::shared_ptr<QBLAudioProcessor>& processor);

    // Main thread, the graph stopped and uninitialized: undoes the record.
    void tearDown();

private:
    std::shared_ptr<LayerMixerAudioProcessor> mixer() const;

    std::shared_ptr<QBLAudioStream> m_stream;
    QList<std::shared_ptr<Layer>> m_layers;
    std::shared_ptr<Layer> m_masterLayer;
    QStringList m_leftOut;
    // The record.
    std::vector<std::shared_ptr<Layer>> m_assembledLayers;
    std::vector<std::shared_ptr<QBLAudioProcessor>> m_processors;
    std::vector<std::shared_ptr<QBLAudioConnection>> m_connections;
    std::vector<std::shared_ptr<QBLAudioOutputBus>> m_outputBuses;
    std::vector<std::shared_ptr<QBLAudioInputBus>> m_inputBuses;
    bool m_mixerCollection = false;
};
