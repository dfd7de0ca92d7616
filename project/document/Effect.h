#pragma once
// One slot of a layer's effects: a processor, the connection that feeds it
// (its output side is the processor's input bus; graph owners set the other
// side), the processor's parameters as scriptable objects, its automations
// as an undoable collection, a name, the editor's saved state and a tap flag.
// Saved as the processor's settings plus "effectName", "expanded",
// "editorWindowOpen" and "editorWindowTopLeft". Main thread only, except that
// the processor's parameter notices may come from any thread.

#include "platform/foundation/IndexSet.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Observation.h"
#include "platform/scripting/ScriptableObject.h"
#include "project/core/QBLError.h"
#include "project/document/Automation.h"
#include "project/document/DocumentModel.h"
#include "project/document/Shape.h"
#include "project/document/UndoRecording.h"
#include "project/processors/EditedEffect.h"

#include <QPointF>
#include <QVariantMap>

#include <memory>

class EffectParameter;
class Layer;
class Pasteboard;
class QBLAudioAutomation;
class QBLAudioConnection;
class QBLAudioProcessor;
class ScriptCommand;
class UndoManager;

// The processor's editor as the effect sees it. The interface adapts its
// editor view controllers to this, so the model needs no Widgets.
class EffectEditor {
public:
    virtual ~EffectEditor() = default;
    // Editors that show the effect (channel names) take it; others ignore it.
    virtual void setEffect(const std::shared_ptr<EditedEffect>& effect) = 0;
    virtual void setProcessor(const std::shared_ptr<QBLAudioProcessor>& processor) = 0;
    // Closes the window or popover; the editor posts
    // "QBLAudioProcessorEditorWillClose" with {"editor": noticeObject()}.
    virtual void close() = 0;
    // True when shown in a window, false in a popover.
    virtual bool isInWindow() const = 0;
    // What the editor's close notice carries under "editor".
    virtual const QObject* noticeObject() const = 0;
};

class Effect : public ScriptableObject,
               public AutomationHolder,
               public ShapeEffectTarget,
               public EditedEffect,
               public UndoRecorder<Effect> {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool expanded READ isExpanded WRITE setExpanded NOTIFY expandedChanged)
    Q_PROPERTY(bool tap READ tap WRITE setTap NOTIFY tapChanged)
public:
    QBL_CLASS(Effect)
    static inline const QString parameterDidChangeNotification = QStringLiteral("QBLAudioProcessorParameterDidChange");
    static inline const QString editorWillCloseNotification = QStringLiteral("QBLAudioProcessorEditorWillClose");
    static inline const QString settingsDidChangeNotification = QStringLiteral("QBLAudioProcessorSettingsDidChange");

    Effect();
    ~Effect() override;
    static std::shared_ptr<Effect> effect();
    // From this one's settings, with its name; none when they are refused.
    std::shared_ptr<Effect> copy() const;
    std::shared_ptr<ScriptableObject> scriptingCopy() const override { return copy(); }

    std::shared_ptr<Layer> layer() const { return m_layer.lock(); }
    void setLayer(const std::shared_ptr<Layer>& layer) { m_layer = layer; }
    // The layer's workspace's; none without one.
    UndoManager* undoManager() const;

    QString name() const { return m_name; }
    // The name a user knows it by: its own, else its plug-in's.
    QString knownName() const;
    // Undoable.
    void setName(const QString& name);
    bool tap() const { return m_tap; }
    void setTap(bool tap);
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    bool isEditorWindowOpen() const { return m_editorWindowOpen; }
    QPointF editorWindowTopLeft() const { return m_editorWindowTopLeft; }

    std::shared_ptr<QBLAudioProcessor> processor() const { return m_processor; }
    // Wires the connection's output side to the processor's input bus (none:
    // detached), rebuilds the parameters in the processor's key order and
    // listens to that processor's parameter notices only.
    void setProcessor(const std::shared_ptr<QBLAudioProcessor>& processor);
    std::shared_ptr<QBLAudioConnection> connection() const { return m_connection; }

    // The processor's settings plus the effect's own four keys.
    QVariantMap settings() const;
    // Applied to the processor there is (whatever "class" says), else to a
    // new one of the registered class "class" names. The effect's own keys
    // apply only when that succeeds.
    bool setSettings(const QVariantMap& settings, QBLErrorRef* error = nullptr);

    // The processor's "enabled" setting; a processor without one is always on.
    bool isEnabled() const;
    // Undoable; nothing for a processor without the setting.
    void setEnabled(bool enabled);
    bool isLatencyCompensationEnabled() const;
    // Only for processors that compensate their latency; no undo.
    void setLatencyCompensationEnabled(bool enabled);
    bool isFade() const;
    // Why its processor's plug-in cannot be had (see QBLAudioProcessor);
    // empty when it can. Such an effect passes its input on and is saved as
    // it was read. One whose plug-in a scan under way may still list waits
    // for it and comes alive in place when it is listed: bound at once where
    // no graph renders it, else in the rebuild of its layer's chain that it
    // asks of the playback graph (its layer's effects change, replaced by
    // themselves). A job's copy renders as it was prepared.
    QString unavailableReason() const;
    bool isWaitingForScan() const;
    // Some parameter description has a true "isSettable".
    bool isAutomatable() const;
    QStringList parameterKeys() const;

    // parameters (read-only to-many)
    QList<std::shared_ptr<EffectParameter>> parameters() const { return m_parameters; }
    qsizetype countOfParameters() const { return m_parameters.size(); }
    std::shared_ptr<EffectParameter> objectInParametersAtIndex(qsizetype index) const;
    qsizetype indexOfObjectInParameters(const EffectParameter* parameter) const;

    // automations (to-many, the processor's list; undoable). Insertion and
    // removal publish a new list to the render thread, never edit it there.
    qsizetype countOfAutomations() const override;
    std::shared_ptr<QBLAudioAutomation> objectInAutomationsAtIndex(qsizetype index) const;
    qsizetype indexOfObjectInAutomations(const Automation* automation) const override;
    QList<std::shared_ptr<QBLAudioAutomation>> automationsAtIndexes(const IndexSet& indexes) const;
    void insertAutomations(const QList<std::shared_ptr<QBLAudioAutomation>>& automations, const IndexSet& indexes);
    void insertAutomations(const QList<AutomationPtr>& automations, const IndexSet& indexes) override;
    void removeAutomationsAtIndexes(const IndexSet& indexes);

    // Editor state. attachEditor keeps the editor the interface opened for
    // this effect (the one kept from an earlier opening is replaced only by
    // another object); a window opening sets editorWindowOpen and marks the
    // document changed.
    std::shared_ptr<EffectEditor> editor() const { return m_editor; }
    void attachEditor(const std::shared_ptr<EffectEditor>& editor);
    // Detaches the effect from the editor and asks it to close.
    void closeEditor();
    // A new top-left point of the editor window, in screen coordinates.
    void editorWindowDidMove(QPointF topLeft);

    // Jobs (EffectJobs.cpp): the effect is measured and flattened at its
    // output, through its layer's chain up to and including it.
    // {"start", "end", "channelIndexes", "analogSimulation", "scriptCommand"},
    // each optional; an empty range starts nothing and ends a waiting
    // command without a result.
    void analyzeWithInstructions(const QVariantMap& instructions);
    void handleAnalyzeScriptCommand(ScriptCommand& command);
    void handleFlattenScriptCommand(ScriptCommand& command);
    // Runs the script that bakes the effect and those before it into the
    // layer's audio. Nothing for a master layer's effect, which the script
    // cannot put back.
    void flatten();
    // A fade with a curve: flattening covers only the curve's range.
    bool flattensOverItsCurve() const;

    // AutomationHolder
    std::shared_ptr<Layer> automationLayer() const override { return layer(); }
    std::shared_ptr<const ScriptSpecifier> automationContainerSpecifier() const override { return objectSpecifier(); }
    // ShapeEffectTarget
    std::shared_ptr<QBLAudioProcessor> effectProcessor() const override { return m_processor; }
    // EditedEffect
    QString layerChannelName(uint64_t index) const override;
    bool isTapped() const override { return tap(); }
    void setTapped(bool tapped) override { setTap(tapped); }
    std::shared_ptr<void> observeTapped(std::function<void()> changed) override;
    std::optional<bool> effectEnabled() const override { return isEnabled(); }
    void setEffectEnabled(bool enabled) override { setEnabled(enabled); }
    std::shared_ptr<void> observeEffectEnabled(std::function<void()> changed) override;
    std::optional<std::pair<double, double>> workspaceSelectionRange() const override;
    void flattenEffect() override { flatten(); }
    void analyzeEffect(const QVariantMap& instructions) override { analyzeWithInstructions(instructions); }

    ScriptSpecifierRef objectSpecifier() const override;
    // An effect stands in its layer's "effects" however a script reached it
    // (it may have moved to another layer since).
    std::shared_ptr<ScriptableObject> scriptingContainer() const override;
    QString scriptingContainerKey() const override { return QStringLiteral("effects"); }

    // Pasteboard (ModelPasteboard.cpp): a reference by index path on the drag
    // pasteboard, else the keyed archive of the settings.
    static constexpr const char* indexPathType = "com.kestrelle.sonavel.effect.indexPath";
    static constexpr const char* settingsType = "com.kestrelle.sonavel.effect.settings";
    static QStringList readableTypesForPasteboard(const Pasteboard& pasteboard);
    QStringList writableTypesForPasteboard(const Pasteboard& pasteboard) const;
    // Null for another type, or a path of an effect outside a document.
    QByteArray pasteboardPropertyListForType(const QString& type) const;
    // A new effect from settings its processor class accepts (refused
    // settings alert and give none); the dragged effect itself from a path
    // that still names it; a new effect for another type.
    static std::shared_ptr<Effect> objectWithPasteboardPropertyList(const QByteArray& data, const QString& type,
                                                                    const Pasteboard& pasteboard,
                                                                    const std::shared_ptr<const void>& source);

signals:
    void nameChanged();
    void enabledChanged();
    void expandedChanged();
    void tapChanged();
    void editorWindowOpenChanged();
    void automationsChanged(const ToManyChange& change);
    // The plug-in came, or the scan ended without it.
    void unavailableReasonChanged();

private:
    std::shared_ptr<Effect> self() const;
    friend class UndoRecorder<Effect>;
    void markDocumentChanged() const;
    void editorWillClose(const Notification& notification);
    void adoptAutomations();
    void makeParameters();
    // Follows the plug-in scan while the processor waits for it.
    void followScan();
    void scanDidChange();
    void availabilityDidChange();

    std::weak_ptr<Layer> m_layer;
    QString m_name;
    QList<std::shared_ptr<EffectParameter>> m_parameters;
    bool m_tap = false;
    bool m_expanded = false;
    bool m_editorWindowOpen = false;
    QPointF m_editorWindowTopLeft;
    std::shared_ptr<QBLAudioProcessor> m_processor;
    std::shared_ptr<EffectEditor> m_editor;
    std::shared_ptr<QBLAudioConnection> m_connection;
    ScopedObserver m_parameterObserver;
    ScopedObserver m_settingsObserver;
    ScopedObserver m_editorObserver;
    ScopedObserver m_availabilityObserver;
    int m_scanObserver = 0;
};

using EffectPtr = std::shared_ptr<Effect>;
