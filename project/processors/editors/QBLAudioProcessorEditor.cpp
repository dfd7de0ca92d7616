/*
 * Creates editors by class name, binds them to a processor and runs the life of their container.
 * Both setContainer() overloads go through clearContainer() first, so an editor has at most one
 * panel or popover. A close may start in close() or with the panel itself; both ways check
 * hasContainer() before they announce, so one close is posted once.
 */
#include "project/processors/editors/QBLAudioProcessorEditor.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Popover.h"
#include "project/core/QBLAudioProcessor.h"
#include "project/processors/EditedEffect.h"

#include <QCoreApplication>
#include <QVariant>

QBL_REGISTER_CLASS(QBLAudioProcessorEditor, ViewController);

QBLAudioProcessorEditor::QBLAudioProcessorEditor() = default;

QBLAudioProcessorEditor::~QBLAudioProcessorEditor()
{
    // The panel is shared and may outlive the editor, so it must not keep a pointer to it. A
    // delegate set by someone else since then is left in place.
    if (m_panel && m_panel->delegate() == this)
        m_panel->setDelegate(nullptr);
}

std::shared_ptr<QBLAudioProcessorEditor> QBLAudioProcessorEditor::editorWithClass(
    const QString& className, const std::shared_ptr<QBLAudioProcessor>& processor)
{
    auto editor = ClassRegistry::shared().create<QBLAudioProcessorEditor>(className);
    if (!editor || !editor->initForProcessor(processor))
        return nullptr;
    return editor;
}

std::shared_ptr<QBLAudioProcessorEditor> QBLAudioProcessorEditor::editorForProcessor(
    const std::shared_ptr<QBLAudioProcessor>& processor)
{
    if (!processor)
        return nullptr;
    const QString name = processor->editorClass();
    return name.isEmpty() ? nullptr : editorWithClass(name, processor);
}

bool QBLAudioProcessorEditor::initForProcessor(const std::shared_ptr<QBLAudioProcessor>& processor)
{
    setProcessor(processor);
    return true;
}

std::shared_ptr<QBLAudioProcessor> QBLAudioProcessorEditor::processor() const
{
    // The lock guards the weak pointer against a setProcessor() on another thread. The returned
    // pointer keeps the processor alive while the caller uses it, and is null once the processor
    // is gone.
    std::lock_guard lock(m_processorLock);
    return m_processor.lock();
}

void QBLAudioProcessorEditor::setProcessor(const std::shared_ptr<QBLAudioProcessor>& processor)
{
    std::lock_guard lock(m_processorLock);
    m_processor = processor;
}

void QBLAudioProcessorEditor::setContainer(std::shared_ptr<Panel> panel)
{
    clearContainer();
    m_panel = std::move(panel);
    if (m_panel)
        m_panel->setDelegate(this);
    containerDidChange();
}

void QBLAudioProcessorEditor::setContainer(std::shared_ptr<Popover> popover)
{
    clearContainer();
    m_popover = std::move(popover);
    containerDidChange();
}

void QBLAudioProcessorEditor::clearContainer()
{
    // The hook runs while the old container is still set, so an override can still reach it
    // through panel() or popover().
    containerWillChange();
    if (m_panel && m_panel->delegate() == this)
        m_panel->setDelegate(nullptr);
    // The container may be closing on the stack right now (this runs from its
    // delegate call): let it go on the next pass of the event loop.
    releaseOnNextPass(std::move(m_panel));
    releaseOnNextPass(std::move(m_popover));
}

void QBLAudioProcessorEditor::announceClose()
{
    NotificationCenter::defaultCenter().post(willCloseNotification, nullptr,
                                             {{QStringLiteral("editor"), QVariant::fromValue<QObject*>(this)}});
}

void QBLAudioProcessorEditor::close()
{
    if (m_panel)
        m_panel->close();  // tells windowWillClose, which announces and clears
    else if (m_popover)
        m_popover->close();
    // A panel's close has by now come back through windowWillClose(), which announced it and
    // cleared the container; going on would announce it twice. With a container still set, the
    // steps below finish the close.
    if (!hasContainer())
        return;
    announceClose();
    clearContainer();
}

void QBLAudioProcessorEditor::performClose(QObject*) { close(); }

bool QBLAudioProcessorEditor::cancelOperation()
{
    close();
    return true;
}

void QBLAudioProcessorEditor::windowWillClose(Panel&)
{
    if (!hasContainer())
        return;
    announceClose();
    clearContainer();
}
