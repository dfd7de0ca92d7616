/*
 * Shows one document in a main window with a title and a workspace count, and ties the window's
 * closing to the document's. The window holds the document weakly, so each use locks it first. A
 * user's close is refused and passed to the delegate; setDocument with null later marks the window
 * detached and hides it, after which a close is accepted.
 */
#include "project/shell/interface/DocumentWindow.h"

#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/shell/interface/ApplicationDelegate.h"
#include "project/shell/interface/DocumentCommands.h"
#include "project/shell/interface/QBLApplication.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>

DocumentWindow::DocumentWindow(const std::shared_ptr<DocumentBase>& document) : m_document(document)
{
    QBLApplication::instance()->attachMainMenu(menuBar());
    m_summary = new QLabel(this);
    m_summary->setAlignment(Qt::AlignCenter);
    setCentralWidget(m_summary);
    resize(900, 560);
    connect(document.get(), &DocumentBase::documentEditedChanged, this, &DocumentWindow::updateTitle);
    // Only a Document has workspaces; for another kind of DocumentBase the label stays empty.
    if (auto* model = dynamic_cast<Document*>(document.get()))
        connect(model, &Document::workspacesChanged, this, &DocumentWindow::updateTitle);
    updateTitle();
}

DocumentWindow::~DocumentWindow() = default;

void DocumentWindow::updateTitle()
{
    const auto document = m_document.lock();
    if (!document)
        return;
    // Qt replaces [*] with its modified marker when setWindowModified is true, so the placeholder
    // has to stay in the title.
    setWindowTitle(DocumentCommands::displayName(*document) + QStringLiteral("[*]"));
    setWindowModified(document->isDocumentEdited());
    if (auto* model = dynamic_cast<Document*>(document.get()))
        m_summary->setText(tr("%n workspace(s)", nullptr, int(model->countOfWorkspaces())));
}

void DocumentWindow::setDocument(DocumentBase* document)
{
    // Only null has an effect.
    if (document)
        return;
    // Detached (the document closed): the window goes.
    m_detached = true;
    m_document.reset();
    hide();
}

QString DocumentWindow::windowFrameString() const
{
    // geometry() leaves out the window frame. A window at 40, 60 with the initial size gives "40
    // 60 900 560".
    const QRect frame = geometry();
    return QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

bool DocumentWindow::respondsToAction(const QString& action) const
{
    return action == QLatin1String("performClose:") || action == QLatin1String("performMiniaturize:");
}

void DocumentWindow::performAction(const QString& action, const ActionSender&)
{
    // close() leads to closeEvent, so the menu command and the title bar button take the same
    // path.
    if (action == QLatin1String("performMiniaturize:"))
        showMinimized();
    else if (action == QLatin1String("performClose:"))
        close();
}

void DocumentWindow::changeEvent(QEvent* event)
{
    // This event also arrives when the window loses activation, hence the second test.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        if (const auto document = m_document.lock())
            DocumentController::shared().bringToFront(document.get());
    QMainWindow::changeEvent(event);
}

void DocumentWindow::closeEvent(QCloseEvent* event)
{
    const auto document = m_document.lock();
    if (m_detached || !document) {
        event->accept();
        return;
    }
    // The document decides: it closes (and detaches this window) once
    // reviewed.
    event->ignore();
    QBLApplication::instance()->delegate()->closeDocument(document);
}
