#pragma once
// The base of every processor's editor: a view controller bound weakly to
// one processor and shown in a floating panel or a popover, its container.
// It closes its container and announces each close once with
// "QBLAudioProcessorEditorWillClose" (no object, {"editor": the editor as a
// QObject*}), after which its owner lets it go.
//
// Editors are registered classes named "<processor class>Editor"; a
// subclass builds its view in loadView(). Main thread only.

#include "platform/ui/Panel.h"
#include "platform/ui/ViewController.h"

#include <memory>
#include <mutex>

class EditedEffect;
class Popover;
class QBLAudioProcessor;

class QBLAudioProcessorEditor : public ViewController, public PanelDelegate {
    Q_OBJECT

public:
    QBL_CLASS(QBLAudioProcessorEditor)

    static inline const QString willCloseNotification = QStringLiteral("QBLAudioProcessorEditorWillClose");

    QBLAudioProcessorEditor();
    ~QBLAudioProcessorEditor() override;

    // A new editor of the registered editor class `className` (a subclass of
    // this class) for `processor`; none for any other name or when
    // initForProcessor refuses.
    static std::shared_ptr<QBLAudioProcessorEditor> editorWithClass(const QString& className,
                                                                   const std::shared_ptr<QBLAudioProcessor>& processor);
    // The editor the processor names (its editorClass()); none without one.
    static std::shared_ptr<QBLAudioProcessorEditor> editorForProcessor(const std::shared_ptr<QBLAudioProcessor>& processor);
    // Binds the processor; false refuses it (no editor is made).
    virtual bool initForProcessor(const std::shared_ptr<QBLAudioProcessor>& processor);

    // Hosts make the editor's window resizable only when this is true.
    virtual bool isUserResizable() const { return false; }

    // Held weakly: the editor never keeps its processor alive.
    std::shared_ptr<QBLAudioProcessor> processor() const;
    virtual void setProcessor(const std::shared_ptr<QBLAudioProcessor>& processor);

    // The effect whose processor is edited, held weakly; set by the effect
    // that opens the editor.
    std::shared_ptr<EditedEffect> effect() const { return m_effect.lock(); }
    virtual void setEffect(const std::shared_ptr<EditedEffect>& effect) { m_effect = effect; }

    // The container, held strongly while the editor is shown. The editor
    // becomes a panel's delegate. Containers are owned through shared_ptr,
    // never by a Qt parent.
    std::shared_ptr<Panel> panel() const { return m_panel; }
    std::shared_ptr<Popover> popover() const { return m_popover; }
    bool hasContainer() const { return m_panel || m_popover; }
    void setContainer(std::shared_ptr<Panel> panel);
    void setContainer(std::shared_ptr<Popover> popover);
    void clearContainer();

    // Closes the container; announces the close unless the panel's own
    // close did; then forgets the container. Nothing without a container.
    void close();
    // The close button's action.
    void performClose(QObject* sender);
    // Escape: closes.
    bool cancelOperation() override;

    void windowWillClose(Panel& panel) override;

protected:
    // Before every change of container (a new one, or none after a close),
    // and after a new one is set.
    virtual void containerWillChange() {}
    virtual void containerDidChange() {}

private:
    void announceClose();

    std::shared_ptr<Panel> m_panel;
    std::shared_ptr<Popover> m_popover;
    mutable std::mutex m_processorLock;
    std::weak_ptr<QBLAudioProcessor> m_processor;
    std::weak_ptr<EditedEffect> m_effect;
};
