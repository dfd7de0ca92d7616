#pragma once
// A document's playback graph: the fixed nodes of ":/resources/Stream.plist"
// (scrubber, conductor, tapper, volume, varispeeds, router, device head) plus,
// for the current workspace only, one chain per layer into the layer mixer
// and the master layer's effects after it. The graph stays initialized for as
// long as a workspace is assembled, but the device runs only while something
// plays or scrubs, and after a stop until the output has died away (effect
// tails, meters falling): a stopped program has no audio thread waking it.
// Playing starts and stops the conductor and, with it, the device.
//
// Main thread, except: conductorDidStop (render thread) only marks the stop
// for a main-thread timer to pick up, and midiInput (MIDI thread) hands over
// to the main thread; devicesChanged hops there too.
//
// Everything the stream adds to the graph for a workspace is recorded as it
// goes (processors, connections, wired buses), and disassembly undoes exactly
// that record, so a half-built graph tears down cleanly and nothing is added
// twice.

#include "project/core/QBLAudioStream.h"
#include "project/core/QBLConductorAudioProcessor.h"
#include "platform/foundation/NotificationCenter.h"
#include "project/core/QBLMIDIEndpoint.h"
#include "project/document/Document.h"
#include "project/document/PlaybackInstructions.h"
#include "project/document/PlaybackLandmarks.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

class Channel;
class Effect;
class EndContentLandmark;
class Landmark;
class Label;
class Layer;
class LayerMixerAudioProcessor;
class PlaybackLoopLandmarks;
class ObservationScope;
using PlaybackObservations = ObservationScope;
class QBLAudioConnection;
class QBLAudioDevice;
class QBLAudioInputBus;
class QBLAudioOutputBus;
class QBLOSXHardwareAudioProcessor;
class QBLRouterAudioProcessor;
class QTimer;
class SelectionEndLandmark;
class SelectionStartLandmark;
class Workspace;

class Stream : public QObject,
               public QBLAudioStream,
               public DocumentStream,
               public LandmarkStream,
               public QBLConductorAudioProcessorDelegate,
               public QBLMIDIReceiver {
    Q_OBJECT
    Q_PROPERTY(bool playing READ isPlaying WRITE setPlaying NOTIFY playingChanged)
    Q_PROPERTY(double scrubRate READ scrubRate WRITE setScrubRate NOTIFY scrubRateChanged)
public:
    QBL_CLASS(Stream)
    Stream();
    ~Stream() override;

    // ---- construction (DocumentStream)
    // Builds the fixed graph, inserts the landmarks, selects the output
    // device and starts following the devices and the defaults. The graph is
    // not initialized yet.
    bool init(PlatformError* error) override;
    bool initStream(QBLErrorRef* error = nullptr);
    // Binds the stream to the document's workspaces, varispeed and volume;
    // null unbinds.
    void setDocument(const std::shared_ptr<Document>& document) override;
    // The render thread calls into the graph, which then stays as it is.
    void stopForExit() override { QBLAudioStream::stop(); }
    std::shared_ptr<Document> document() const override { return m_document.lock(); }
    // Builds and initializes the chains of layers about to join the
    // assembled workspace, so that the insertion only hands them to the
    // mixer; false, with an alert, when one cannot be initialized.
    bool prepareLayers(const Workspace& workspace, const QList<std::shared_ptr<Layer>>& layers) override;

    // ---- assembly
    // Build or tear down the workspace part of the graph; failures alert.
    // An assembly's initialization (every processor's buffers) goes through
    // the deferral when one is set, which runs it now or later (the program
    // holds it until its first window is on the screen); playing or
    // scrubbing before then initializes first.
    using InitializationDeferral = std::function<void(QObject* context, std::function<void()> work)>;
    static void setInitializationDeferral(InitializationDeferral defer);
    void assemble(const std::shared_ptr<Workspace>& workspace);
    void disassemble(const std::shared_ptr<Workspace>& workspace);
    bool assembleLayer(Layer& layer, QBLErrorRef* error = nullptr);
    void disassembleLayer(Layer& layer);
    // The head follows the default "outputDeviceUID"; restarts only when the
    // graph was running.
    bool updateOutputDevice(QBLErrorRef* error = nullptr);
    void updateRouterChannels();
    void updateRouter();
    void updateEnabledForLayer(Layer& layer);
    void updateLevelForLayer(Layer& layer);
    void updateRoutingForLayer(Layer& layer);
    // The workspace the graph is assembled for, none between assemblies.
    std::shared_ptr<Workspace> assembledWorkspace() const { return m_assembled.lock(); }
    // How long a workspace's chains stay assembled, out of the graph and
    // suspended, after it stops being current; a switch back within that
    // time puts them back instead of building them again.
    static constexpr int KeepMilliseconds = 30000;
    // Tests: another keep time (0 keeps nothing); a negative one restores it.
    static void setKeepTimeForTesting(int milliseconds);

    // ---- observation
    void devicesChanged();
    void updateVarispeed();
    void updateVolume();

    // ---- transport
    // Seconds on the current workspace's time line.
    double location() const;
    // Every main-thread move of the playhead (this, a start, a stop and its
    // jump, a landmark's stop, the end of a scrub) tells locationChanged; a
    // move made by rendering does not, so a view that follows playback polls.
    // Held to where playback can go: from 0 on, past the end of the content
    // as a run that does not stop there goes.
    void setLocation(double seconds);
    // None logs and does nothing.
    void playWithInstructions(const std::optional<PlaybackInstructions>& instructions);
    void pause();
    void unpause();
    // Playback's stop: the transport halts and the playhead jumps as the
    // instructions say. (QBLAudioStream::stop stops the graph.)
    void stopPlayback();
    void conductorDidStop(QBLConductorAudioProcessor* conductor) override;
    // Runs the stop a landmark made, unless a newer start came since. A
    // timer calls it while playing.
    void deliverLandmarkStop();
    bool scrubEnabled() const;
    void setScrubEnabled(bool enabled);
    void setMaximumScrubRate(double rate);
    double scrubRate() const { return m_scrubRate; }
    void setScrubRate(double rate);
    void midiInput(QBLMIDIEndpoint* input, const QBLMIDIMessageRef& message) override;
    void midiNoteOn(int note);
    void midiNoteOff(int note);
    bool isPlaying() const { return m_playing; }
    void setPlaying(bool playing);
    // After a stop the device runs on until the output has been silent this
    // long (in the device's frames), and no longer than the limit.
    static constexpr double SettleSilence = 3.0;  // seconds
    static constexpr double SettleLimit = 30.0;   // seconds

    // ---- the parts other code reads
    const std::shared_ptr<QBLConductorAudioProcessor>& conductor() const { return m_conductor; }
    const std::shared_ptr<EndContentLandmark>& endContentLandmark() const { return m_endContentLandmark; }
    const std::shared_ptr<SelectionStartLandmark>& selectionStartLandmark() const { return m_selectionStartLandmark; }
    const std::shared_ptr<SelectionEndLandmark>& selectionEndLandmark() const { return m_selectionEndLandmark; }
    const std::shared_ptr<QBLConductorLandmark>& stopLandmark() const { return m_stopLandmark; }
    std::shared_ptr<QBLOSXHardwareAudioProcessor> hardware() const;
    std::shared_ptr<QBLRouterAudioProcessor> router() const;
    std::shared_ptr<LayerMixerAudioProcessor> layerMixer() const;
    // The head's device, else the default output device it takes.
    std::shared_ptr<QBLAudioDevice> outputDevice() const;

    // The user default that keeps a device's router.
    static QString outputDeviceRouterKey(uint32_t deviceID);
    // A stored router with only the ties whose channels are integers within
    // the counts.
    static QVariantMap sanitizedRouterProperties(const QVariant& stored, uint64_t inputs, uint64_t outputs);
    PlaybackInstructions playbackInstructions() const { return m_playbackInstructions; }
    double previousStartLocation() const { return m_previousStartLocation; }

signals:
    void playingChanged();
    void scrubRateChanged();
    void locationChanged();

private:
    // What one assembly added, in the order added: the layers (each
    // layer's chain is its own), and beside them the master effects and the
    // wiring the stream did itself.
    struct Assembly {
        std::vector<std::shared_ptr<Layer>> layers;
        std::unordered_set<const Layer*> layerSet;  // beside `layers`, so that membership is no search
        std::vector<std::shared_ptr<QBLAudioProcessor>> processors;
        std::vector<std::shared_ptr<QBLAudioConnection>> connections;
        std::vector<std::shared_ptr<QBLAudioOutputBus>> outputBuses;
        std::vector<std::shared_ptr<QBLAudioInputBus>> inputBuses;
        bool mixerCollection = false;
    };
    bool assembleLayer(Layer& layer, const std::shared_ptr<QBLAudioInputBus>& mixerInput, uint64_t outputChannels,
                       QBLErrorRef* error);
    // Rebuilds one layer's chain behind its hinge while the rest of the graph
    // plays on; false (nothing done) where only a whole reassembly will do.
    // A change of the layer's channels may change the graph's channel count.
    enum class LayerChange { Effects, SampleRate, Channels };
    bool reassembleLayer(Layer& layer, LayerChange change);
    // Layers joining or leaving the assembled workspace while the rest of
    // the graph stays as it is (and plays on): only their chains are wired,
    // initialized or taken down. False where only a whole reassembly will
    // do (the graph's channel count changes).
    bool canChangeLayersInPlace() const;
    bool changeLayersInPlace(const ToManyChange& change);
    // Adds the layer's chain on a new mixer bus (not yet in the mixer) and
    // initializes it when the graph is; on failure nothing stays, and
    // `outOfResources` says whether memory or threads ran out.
    bool addChainInPlace(Layer& layer, std::shared_ptr<QBLAudioInputBus>& bus, uint64_t outputChannels,
                         QBLErrorRef* error, bool* outOfResources = nullptr);
    // Uninitializes the chain, downstream first, and takes it out of the graph.
    void takeDownChain(Layer& layer);
    void dropLooseChains();
    // The hinges' rings and workers, made when playback is first prepared
    // (a graph that never plays makes none; chains set up after it start
    // theirs as they initialize); alerts when they cannot be.
    void startHingeWorkers();
    bool hasAssembly() const;
    bool stopAndUninitialize(QBLErrorRef* error = nullptr);
    // Initializes an assembly whose initialization was deferred; before
    // anything plays, scrubs or starts the device.
    void initializeIfDeferred();
    void addProcessor(const std::shared_ptr<QBLAudioProcessor>& processor);
    void addConnection(const std::shared_ptr<QBLAudioConnection>& connection);
    void wireOutput(const std::shared_ptr<QBLAudioOutputBus>& bus, const std::shared_ptr<QBLAudioConnection>& connection);
    void tearDownAssembly();
    uint64_t workspaceChannelCount() const;
    // Mixer output -> the master layer's effects -> "scrubberInput".
    void wireMasterEffects(const Workspace& workspace);

    // A workspace left within the keep time: its layers' chains as they
    // were wired, initialized and out of the graph (the processors and
    // connections are no members), the hinges suspended, the mixer inputs
    // that fed the mixer, and what the graph around them was then. What a
    // switch back checks against the model, which it no longer follows.
    struct KeptChain {
        std::shared_ptr<Layer> layer;
        std::vector<std::shared_ptr<QBLAudioProcessor>> processors;  // downstream first
        std::vector<std::shared_ptr<QBLAudioConnection>> connections;
        std::vector<const QBLAudioProcessor*> effects;  // of the layer's effects, in order
        double sampleRate = 0;
        std::vector<std::pair<const Channel*, QVariantList>> routing;
    };
    struct KeptAssembly {
        uint64_t id = 0;
        std::weak_ptr<Workspace> workspace;
        const Workspace* owner = nullptr;
        Assembly assembly;  // the layers, and the master effects unwired
        std::vector<KeptChain> chains;
        std::vector<std::shared_ptr<QBLAudioInputBus>> mixerInputs;
        std::vector<const QBLAudioProcessor*> masterEffects;
        uint64_t channels = 0;
        double sampleRate = 0;
        uint64_t maxFrames = 0;
        // False once a layer of it has gone into another assembly.
        bool intact = true;
    };
    // At most this many workspaces are kept; the oldest goes first.
    static constexpr size_t KeptLimit = 2;
    // Leaving: keeps the assembly instead of taking it down; false (nothing
    // done) where it cannot be kept.
    bool keepAssembly(const std::shared_ptr<Workspace>& workspace);
    // Becoming current: puts a kept assembly back; false when there is none
    // or it no longer fits the model or the graph (then it is taken down).
    bool reconnectKept(const std::shared_ptr<Workspace>& workspace);
    bool keptStillFits(const KeptAssembly& kept, const Workspace& workspace) const;
    // Uninitializes what a kept assembly holds, hinges first, except what
    // the graph or another workspace now uses.
    void takeDownKept(KeptAssembly& kept);
    void takeDownKeptChain(const KeptChain& chain);
    void dropKept(uint64_t id);
    void dropAllKept();
    // A layer joining this assembly leaves any kept one.
    void releaseKeptLayer(const Layer& layer);

    // Observation (StreamObservation.cpp). Every observed change goes
    // through observeValue, on the main thread.
    enum class Observed {
        OutputDeviceUID,
        OutputDeviceRouter,
        MIDIEnabled,
        MIDIPort,
        DocumentWorkspaces,
        Varispeed,
        Volume,
        WorkspaceCurrent,
        LayersPrior,
        Layers,
        NumberOfChannels,
        LayerEnabled,
        LayerLevel,
        LayerSampleRate,
        LayerEffects,
        LayerChannels,
        ChannelEnabled,
        ChannelOutputIndexes,
        EffectTap,
    };
    void observeValue(Observed key, const std::shared_ptr<QObject>& object, const ToManyChange* change);
    void onMainThread(std::function<void(Stream&)> f);
    QList<std::shared_ptr<Landmark>> workspaceLandmarks() const;
    void syncWorkspaceObservations();
    void beginObservingWorkspace(const std::shared_ptr<Workspace>& workspace);
    void workspaceCurrentDidChange(const std::shared_ptr<Workspace>& workspace);
    void leaveCurrentWorkspace(const std::shared_ptr<Workspace>& workspace);
    void beginObservingCurrentWorkspace(const std::shared_ptr<Workspace>& workspace);
    void endObservingCurrentWorkspace();
    void syncLayerObservations();
    void beginObservingLayer(const std::shared_ptr<Layer>& layer);
    void endObservingLayer(const Layer* layer);
    void syncEffectObservations(const std::shared_ptr<Layer>& layer);
    void syncChannelObservations(const std::shared_ptr<Layer>& layer);
    void reassemble();
    void channelEnabledDidChange(const std::shared_ptr<Layer>& layer);
    void tapDidChange(const std::shared_ptr<Effect>& effect);
    void detachTapper();
    void observeDefaults();
    void observeOutputDeviceRouter();
    void updateMIDIReceiver();
    void removeMIDIReceiver();

    // ---- fields
    std::weak_ptr<Document> m_document;
    std::shared_ptr<EndContentLandmark> m_endContentLandmark;
    std::shared_ptr<SelectionStartLandmark> m_selectionStartLandmark;
    std::shared_ptr<SelectionEndLandmark> m_selectionEndLandmark;
    std::shared_ptr<QBLConductorLandmark> m_stopLandmark;
    std::shared_ptr<QBLConductorAudioProcessor> m_conductor;
    bool m_playing = false;
    double m_scrubRate = 0;
    PlaybackInstructions m_playbackInstructions;
    double m_previousStartLocation = 0;

    // An assembly waiting for its deferred initialization.
    bool m_initializationDeferred = false;

    // Assembly record.
    std::weak_ptr<Workspace> m_assembled;
    Assembly m_assembly;
    // Chains in the graph but not in the mixer: layers on their way in
    // (prepared before the insertion; `fresh`) or out (a move takes them
    // back at once). What no insertion takes goes at the next turn of the
    // event loop.
    struct LooseChain {
        std::shared_ptr<Layer> layer;
        std::shared_ptr<QBLAudioInputBus> bus;
        bool fresh = false;
    };
    std::vector<LooseChain> m_looseChains;
    bool m_looseDropScheduled = false;
    // Playback was prepared: hinges set up from now on start their workers.
    bool m_hingeWorkersWanted = false;
    // Between a layer change's two notices: whether it is made in place, and
    // the layers a removal takes.
    bool m_layersChangeInPlace = false;
    std::vector<std::shared_ptr<Layer>> m_leavingLayers;
    std::vector<KeptAssembly> m_kept;
    uint64_t m_lastKeptID = 0;

    // Observations: each group is one scope, so ending is dropping it.
    std::unique_ptr<PlaybackObservations> m_defaultsObservations;
    std::unique_ptr<PlaybackObservations> m_routerObservation;
    std::unique_ptr<PlaybackObservations> m_documentObservations;
    struct ObservedWorkspace {
        std::weak_ptr<Workspace> workspace;
        std::unique_ptr<PlaybackObservations> scope;
    };
    struct ObservedLayer {
        std::weak_ptr<Layer> layer;
        std::map<const Effect*, std::unique_ptr<PlaybackObservations>> effects;
        std::map<const Channel*, std::unique_ptr<PlaybackObservations>> channels;
        std::unique_ptr<PlaybackObservations> scope;
    };
    std::map<const Workspace*, ObservedWorkspace> m_workspaceObservations;
    std::weak_ptr<Workspace> m_current;
    std::unique_ptr<PlaybackObservations> m_currentObservations;
    std::map<const Layer*, ObservedLayer> m_layerObservations;
    std::unique_ptr<PlaybackLoopLandmarks> m_loopLandmarks;
    std::shared_ptr<Effect> m_tappedEffect;
    std::shared_ptr<QBLAudioOutputBus> m_tappedBus;
    std::shared_ptr<QBLMIDIEndpoint> m_midiInput;
    ScopedObserver m_devicesObserver;

    // ---- transport state (StreamTransport.cpp)
    // Counts starts; a stop made by a landmark carries the count it was
    // made under and is dropped after a newer start.
    std::atomic<uint64_t> m_startCount{0};
    // The render thread cannot allocate, so it queues nothing: it leaves the
    // start count of its stop here (0 for none) for the main thread's poll.
    std::atomic<uint64_t> m_landmarkStop{0};
    QTimer* m_landmarkStopPoll = nullptr;  // a child of the stream
    // Polls for landmark stops until the stream stops playing.
    void pollLandmarkStops();

    // ---- the device (StreamTransport.cpp)
    // Starts the device for playing, or lets it settle after a stop.
    void updateDevice();
    // A main-thread timer's check while settling: stops the device once the
    // output is quiet.
    void checkSettled();
    bool wantsDevice() const { return m_playing || m_settling; }
    bool m_settling = false;
    uint64_t m_settleStart = 0;     // the head's frames at the stop
    uint64_t m_deviceStart = 0;     // the head's frames when playing started the device
    QTimer* m_settlePoll = nullptr;  // a child of the stream
};
