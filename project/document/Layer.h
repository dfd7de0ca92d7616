#pragma once
// A track of a workspace: its settings (name, enabled, colour, level,
// layering type, arrange spacing; undoable), the arrangement with its
// channels (undoable insertion and removal), labels and effects, the channel
// selection, the current, destination and expanded flags, the owner link
// (layer -> workspace) that every undo lookup of its contents walks, and the
// fixed processing chain that the graph owners assemble (LayerChain.h):
// generator -> converter, fader input -> fader -> router -> router output,
// hinge -> hinge output. The accessors the master layer redefines are
// virtual. Saved keys this class does not read are kept and written back
// unchanged.

#include "platform/foundation/BlockList.h"
#include "platform/foundation/IndexSet.h"
#include "platform/foundation/Observation.h"
#include "platform/scripting/ScriptableObject.h"
#include "project/document/Arrangement.h"
#include "project/document/UndoRecording.h"

#include <QVariantMap>

#include <atomic>
#include <memory>
#include <optional>

class Asset;
class Effect;
class Label;
class Pasteboard;
class QBLAudioArrangementAudioGenerator;
class QBLAudioConnection;
class QBLAudioProcessor;
class QBLConverterAudioProcessor;
class QBLFaderAudioProcessor;
class QBLHingeAudioProcessor;
class QBLRouterAudioProcessor;
class ScriptCommand;
class UndoManager;
class Workspace;

class Layer : public ScriptableObject, public UndoRecorder<Layer> {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(bool current READ isCurrent WRITE setCurrent NOTIFY currentChanged)
    Q_PROPERTY(bool destination READ isDestination WRITE setDestination NOTIFY destinationChanged)
    Q_PROPERTY(QString layeringType READ layeringType WRITE setLayeringType NOTIFY layeringTypeChanged)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(float level READ level WRITE setLevel NOTIFY levelChanged)
    Q_PROPERTY(quint64 colorIndex READ colorIndex WRITE setColorIndex NOTIFY colorIndexChanged)
    Q_PROPERTY(bool expanded READ isExpanded WRITE setExpanded NOTIFY expandedChanged)
    Q_PROPERTY(double preSpacing READ preSpacing WRITE setPreSpacing NOTIFY preSpacingChanged)
    Q_PROPERTY(double postSpacing READ postSpacing WRITE setPostSpacing NOTIFY postSpacingChanged)
    Q_PROPERTY(double location READ location WRITE setLocation)
    Q_PROPERTY(double length READ length)
public:
    QBL_CLASS(Layer)
    Layer();
    ~Layer() override;
    static std::shared_ptr<Layer> layer();
    // Independent, from this one's properties; neither current nor destination.
    std::shared_ptr<Layer> copy() const;
    std::shared_ptr<ScriptableObject> scriptingCopy() const override { return copy(); }

    std::shared_ptr<Workspace> workspace() const { return m_workspace.lock(); }
    void setWorkspace(const std::shared_ptr<Workspace>& workspace);
    // Every change of the layer or its contents (channels, their edits) looks
    // it up, so each lookup also marks the saved form of the arrangement stale.
    UndoManager* undoManager() const;
    // A model change no object claimed (the document's anonymous change
    // count): every layer's kept saved form is taken afresh.
    static void noteUnattributedChange();

    virtual QString name() const { return m_name; }
    // Undoable.
    virtual void setName(const QString& name);
    bool isCurrent() const { return m_current; }
    // Clearing it deselects the layer's edits.
    void setCurrent(bool current);
    bool isDestination() const { return m_destination; }
    virtual void setDestination(bool destination);
    QString layeringType() const { return m_layeringType; }
    // "add", "subtract" or "ring"; undoable.
    void setLayeringType(const QString& type);
    bool isEnabled() const { return m_enabled; }
    // Undoable.
    void setEnabled(bool enabled);
    float level() const { return m_level; }
    // Linear gain for the fader; undoable unless suspendUndo is set. A
    // non-finite level is ignored.
    void setLevel(float level);
    // An index into the "colorTitles" default; undoable.
    virtual quint64 colorIndex() const { return m_colorIndex; }
    virtual void setColorIndex(quint64 index);
    // The "colorTitles" entry at the index; empty beyond the list. Setting an
    // unknown title changes nothing.
    QString colorTitle() const;
    void setColorTitle(const QString& title);
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    // Kept for the labels pane across its reloads; not saved.
    bool wasDisplayingLabels() const { return m_wasDisplayingLabels; }
    void setWasDisplayingLabels(bool displaying) { m_wasDisplayingLabels = displaying; }
    // Seconds left before and after the layer's content when the layers are
    // arranged one after another; undoable. Non-finite values are ignored.
    double preSpacing() const { return m_preSpacing; }
    void setPreSpacing(double seconds);
    double postSpacing() const { return m_postSpacing; }
    void setPostSpacing(double seconds);
    bool suspendUndo() const { return m_suspendUndo; }
    void setSuspendUndo(bool suspend) { m_suspendUndo = suspend; }

    // The rate of the asset of the first edit of the first channel that has
    // edits; 0 when none has.
    virtual double sampleRate() const;
    // The arrangement's range in seconds; {0, 0} when empty.
    virtual double location() const;
    virtual double length() const;
    // Moves every edit, label and effect automation (each through its own
    // setter, with its own undo) so that the layer starts at `seconds`,
    // rounded to a frame of the layer's rate; unrounded while the layer has
    // no rate. Non-finite targets are ignored.
    void setLocation(double seconds);
    // The nearest zero crossing of any channel; ties keep the earlier
    // candidate (before over after, earlier channel over later).
    double locationOfZeroCrossingNearestTo(double seconds) const;
    // The channels of the selection (indexes beyond the count are skipped),
    // or all channels when it is empty.
    QList<ChannelPtr> selectionRangeChannels() const;
    // Frames: the converter's and the hinge's latency and every effect's.
    uint64_t latencyOfEffects() const;

    // The chain; none for the master layer.
    std::shared_ptr<QBLAudioArrangementAudioGenerator> arrangementGenerator() const { return m_generator; }
    std::shared_ptr<QBLAudioProcessor> converterProcessor() const { return m_converter; }
    QBLConverterAudioProcessor* converter() const { return m_converterInterface; }
    // Rewires the arrangement-to-converter connection onto the new
    // converter's input bus. False, nothing changed, for a processor that
    // is no converter.
    bool setConverterProcessor(const std::shared_ptr<QBLAudioProcessor>& converter);
    std::shared_ptr<QBLFaderAudioProcessor> faderProcessor() const { return m_fader; }
    std::shared_ptr<QBLRouterAudioProcessor> routerProcessor() const { return m_router; }
    std::shared_ptr<QBLHingeAudioProcessor> hingeProcessor() const { return m_hinge; }
    std::shared_ptr<QBLAudioConnection> faderInputConnection() const { return m_faderInputConnection; }
    std::shared_ptr<QBLAudioConnection> faderToRouterConnection() const { return m_faderToRouterConnection; }
    std::shared_ptr<QBLAudioConnection> routerOutputConnection() const { return m_routerOutputConnection; }
    std::shared_ptr<QBLAudioConnection> hingeOutputConnection() const { return m_hingeOutputConnection; }
    std::shared_ptr<QBLAudioConnection> arrangementToConverterConnection() const { return m_arrangementToConverterConnection; }

    // None for the master layer.
    ArrangementPtr arrangement() const { return m_arrangement; }

    // channels (to-many, forwarded to the arrangement)
    qsizetype countOfChannels() const;
    ChannelPtr objectInChannelsAtIndex(qsizetype index) const;
    qsizetype indexOfObjectInChannels(const QBLAudioArrangementChannel* channel) const;
    void insertChannels(const QList<ChannelPtr>& channels, const IndexSet& indexes);
    void removeChannelsAtIndexes(const IndexSet& indexes);
    // Nothing when they already stand there; undoable on the layer's own
    // workspace (not the current one).
    void moveChannels(const QList<ChannelPtr>& channels, const IndexSet& indexes);
    // The first channel with that name; none when no channel has it.
    ChannelPtr channelWithName(const QString& name) const;
    // "<name> <suffix>", then "<name> <suffix> 1", 2, ... until no channel
    // has it; a name that already carries the suffix keeps its base.
    QString nameForDuplicateOfChannel(const Channel& channel) const;
    // No effect's processor lists a channel configuration other than
    // [-1, -1] or [n, n]; a malformed configuration (not a list of two
    // numbers) counts as one that does not fit.
    bool supportsNumberOfChannels(uint64_t n) const;
    // Copies of the asset's edits on the channels of the same index (made
    // as needed), shifted by `location` seconds; its labels, shifted, when
    // it includes them; its metadata into the workspace when it includes it.
    void addAsset(const std::shared_ptr<Asset>& asset, double location);

    // ---- script jobs (main thread): the job's asset or analysis is added
    // at once and ends a waiting command once when the job ends; refusals
    // come before the command is suspended, and an empty range starts
    // nothing and ends the command at once.
    void handleProcessScriptCommand(ScriptCommand& command);
    void handleAnalyzeScriptCommand(ScriptCommand& command);
    void handleFlattenScriptCommand(ScriptCommand& command);
    // Instructions may lack any key ("start", "end", "channelIndexes",
    // "analogSimulation", "beatDetectionSensitivity", "scriptCommand").
    void analyzeWithInstructions(const QVariantMap& instructions);
    // Runs the script that replaces the layer's content by its flattened sound.
    void flatten();
    // The indexes of the channels a "channels" argument names (a channel or
    // a list; other items are passed over); none with the refusal when one
    // is not this layer's.
    std::optional<IndexSet> channelIndexesForArgument(const QVariant& channels, QString* refusal) const;
    std::optional<QVariantMap> processInstructions(const QVariantMap& arguments, int* errorNumber, QString* errorText) const;
    std::optional<QVariantMap> analyzeInstructions(const QVariantMap& given) const;
    std::optional<QVariantMap> flattenInstructions(const QVariantMap& arguments, QString* refusal) const;

    IndexSet selectionRangeChannelIndexes() const { return m_selectionRangeChannelIndexes; }
    void setSelectionRangeChannelIndexes(const IndexSet& indexes);

    // labels (to-many, undoable)
    // A list made at each call: observers of one change read labelList().
    QList<std::shared_ptr<Label>> labels() const { return m_labels.toList(); }
    // The labels as kept, in blocks so that one insertion or removal among a
    // hundred thousand moves a few hundred entries.
    const BlockList<std::shared_ptr<Label>>& labelList() const { return m_labels; }
    qsizetype countOfLabels() const { return m_labels.size(); }
    std::shared_ptr<Label> objectInLabelsAtIndex(qsizetype index) const;
    qsizetype indexOfObjectInLabels(const Label* label) const;
    void insertLabels(const QList<std::shared_ptr<Label>>& labels, const IndexSet& indexes);
    void removeLabelsAtIndexes(const IndexSet& indexes);
    // The type's name and one more than the highest number that ends the
    // name of a label of that type ("Marker 7b" counts as 7).
    QString nameForNewLabelOfType(const QString& type) const;

    // effects (to-many, undoable). Graph owners rewire the chain when they
    // change (LayerChain).
    // Const: a loop over it shares the list, not a copy of it.
    const QList<std::shared_ptr<Effect>> effects() const { return m_effects; }
    qsizetype countOfEffects() const { return m_effects.size(); }
    std::shared_ptr<Effect> objectInEffectsAtIndex(qsizetype index) const;
    QList<std::shared_ptr<Effect>> effectsAtIndexes(const IndexSet& indexes) const;
    qsizetype indexOfObjectInEffects(const Effect* effect) const;
    void insertEffects(const QList<std::shared_ptr<Effect>>& effects, const IndexSet& indexes);
    // Closes their editors and clears their taps.
    void removeEffectsAtIndexes(const IndexSet& indexes);

    virtual QVariantMap properties() const;
    virtual void setProperties(const QVariantMap& properties);
    // Whether properties() equals `saved`, found without building the
    // arrangement's part. Where that part is written alike, the layer keeps
    // it as its saved arrangement, so a document just read holds its
    // largest part once.
    bool matchesSavedForm(const QVariantMap& saved) const;

    ScriptSpecifierRef objectSpecifier() const override;
    // Scripts reach a layer by any path (the current layer, a name): it
    // stands in its workspace's "layers".
    std::shared_ptr<ScriptableObject> scriptingContainer() const override;
    QString scriptingContainerKey() const override { return QStringLiteral("layers"); }

    // Pasteboard (ModelPasteboard.cpp): a reference by index path on the drag
    // pasteboard, else the keyed archive of the properties.
    static constexpr const char* indexPathType = "com.kestrelle.sonavel.layer.indexPath";
    static constexpr const char* propertiesType = "com.kestrelle.sonavel.layer.properties";
    static QStringList readableTypesForPasteboard(const Pasteboard& pasteboard);
    QStringList writableTypesForPasteboard(const Pasteboard& pasteboard) const;
    // Null for another type, or a path of a layer outside a document.
    QByteArray pasteboardPropertyListForType(const QString& type) const;
    // A new layer (new processors) from the properties type; the dragged
    // layer itself from a path that still names it; a new layer for another type.
    static std::shared_ptr<Layer> objectWithPasteboardPropertyList(const QByteArray& data, const QString& type,
                                                                   const Pasteboard& pasteboard,
                                                                   const std::shared_ptr<const void>& source);

signals:
    void nameChanged();
    void currentChanged();
    void destinationChanged();
    void layeringTypeChanged();
    void enabledChanged();
    void levelChanged();
    void colorIndexChanged();
    void expandedChanged();
    void preSpacingChanged();
    void postSpacingChanged();
    // The rate changed through edits coming or going, or channel insertion.
    void sampleRateChanged();
    void selectionRangeChannelIndexesChanged();
    void labelsChanged(const ToManyChange& change);
    // After the label's own signal, with its key ("type", "location",
    // "length", "selected" or "metadata", a literal): a view of many labels
    // follows them all through their layers rather than through each.
    void labelChanged(Label* label, const char* key);
    void effectsChanged(const ToManyChange& change);

protected:
    explicit Layer(bool withArrangement);

private:
    std::shared_ptr<Layer> self() const;
    friend class UndoRecorder<Layer>;
    void adoptArrangement();
    void buildChain();
    void observeAntiClickDefaults();
    void applyAntiClickOnStop();
    void observeChannelEdits(const ChannelPtr& channel);
    void noteSampleRate();

    std::weak_ptr<Workspace> m_workspace;
    QString m_name;
    bool m_current = false;
    bool m_destination = false;
    QString m_layeringType = QStringLiteral("add");
    bool m_enabled = true;
    float m_level = 1.0f;
    quint64 m_colorIndex = 0;
    bool m_expanded = false;
    bool m_wasDisplayingLabels = false;
    double m_preSpacing = 0;
    double m_postSpacing = 0;
    bool m_suspendUndo = false;
    double m_knownSampleRate = 0;
    ArrangementPtr m_arrangement;
    std::shared_ptr<QBLAudioArrangementAudioGenerator> m_generator;
    std::shared_ptr<QBLAudioProcessor> m_converter;
    QBLConverterAudioProcessor* m_converterInterface = nullptr;
    std::shared_ptr<QBLFaderAudioProcessor> m_fader;
    std::shared_ptr<QBLRouterAudioProcessor> m_router;
    std::shared_ptr<QBLHingeAudioProcessor> m_hinge;
    std::shared_ptr<QBLAudioConnection> m_hingeOutputConnection;
    std::shared_ptr<QBLAudioConnection> m_routerOutputConnection;
    std::shared_ptr<QBLAudioConnection> m_faderToRouterConnection;
    std::shared_ptr<QBLAudioConnection> m_faderInputConnection;
    std::shared_ptr<QBLAudioConnection> m_arrangementToConverterConnection;
    QList<int> m_defaultsObservers;
    IndexSet m_selectionRangeChannelIndexes;
    BlockList<std::shared_ptr<Label>> m_labels;
    QList<std::shared_ptr<Effect>> m_effects;
    QVariantMap m_otherProperties;  // keys read by the layer's full model
    // The arrangement's saved form as it stood at the count of undo lookups
    // (and with the names the arrangement keeps outside the undo history):
    // a save of a large workspace rebuilds only the layers changed since.
    QVariantMap arrangementProperties() const;
    // properties() less "arrangement".
    QVariantMap propertiesBesideArrangement() const;
    mutable std::atomic<quint64> m_undoLookups{0};
    struct SavedArrangement {
        quint64 undoLookups = 0;
        quint64 unattributedChanges = 0;
        QString name;
        QString waveformClassName;
        QVariantMap properties;
    };
    mutable std::optional<SavedArrangement> m_savedArrangement;
};

using LayerPtr = std::shared_ptr<Layer>;
