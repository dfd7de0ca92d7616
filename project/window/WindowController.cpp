/*
 * Runs a document's main window: a strip of workspaces, and three areas side by side with a
 * draggable splitter at each inner edge. setDocument() attaches a document, builds the views once
 * and applies the current workspace's layout; switching workspaces stores the live layout in the
 * one left and applies that of the one entered. Layouts, collapsing and dragging all edit the same
 * frames, so each first ends the running animations. Commands arrive by name, and those that add,
 * duplicate or delete workspaces run as script text. Closing is left to the document, which lets
 * the window go through setDocument(nullptr).
 */
#include "project/window/WindowController.h"

#include "project/document/WaveformBarControl.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UndoManager.h"
#include "platform/scripting/Script.h"
#include "platform/scripting/ScriptQuoting.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/GraphicsLayer.h"
#include "platform/ui/Popover.h"
#include "platform/ui/Sheets.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/ReadDamage.h"
#include "project/document/Workspace.h"
#include "project/window/Bar.h"
#include "project/window/ContentArea.h"
#include "project/window/DetailsArea.h"
#include "project/window/DrawnWidget.h"
#include "project/window/FrameView.h"
#include "project/window/LayoutValues.h"
#include "project/window/ResizeCursors.h"
#include "project/window/SavedFrame.h"
#include "project/window/SourcesArea.h"
#include "project/window/ViewAnimation.h"

#include <QDebug>
#include <QApplication>
#include <QBuffer>
#include <QToolBar>
#include <QCloseEvent>
#include <QDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

// The window's layout default is ours to give as soon as the library loads.
const bool s_defaultLayoutInstalled = [] {
    Workspace::setDefaultLayoutProvider([] { return WindowController::defaultLayout(); });
    // The value is not read; the static exists so that its initializer runs.
    return true;
}();

// respondsToAction() searches this list, while performAction() has a branch for each name. A new
// command needs both, and the strings must match whole, with the trailing colon.
const QString kViewActions[] = {
    QStringLiteral("toggleWorkspaces:"),  QStringLiteral("toggleSources:"),    QStringLiteral("toggleDetails:"),
    QStringLiteral("toggleContentBar:"),  QStringLiteral("showLibraryPane:"),  QStringLiteral("showDetailsPane:"),
    QStringLiteral("addNewWorkspace:"),   QStringLiteral("duplicateWorkspace:"), QStringLiteral("closeWorkspace:"),
    QStringLiteral("openWorkspaceSettingsPanel:"), QStringLiteral("toggleFullScreen:"), QStringLiteral("performClose:"),
    QStringLiteral("performMiniaturize:"),
};

// A splitter: a transparent strip that hands its presses to the controller.
class AreaResizeView final : public DrawnWidget {
public:
    explicit AreaResizeView(WindowController& controller) : m_controller(controller) {}

protected:
    void mouseDown(const MouseEvent& event) override { m_controller.splitterMouseDown(*this, event); }

private:
    WindowController& m_controller;
};

bool isModifierKey(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta
           || key == Qt::Key_CapsLock || key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R;
}

} // namespace

// One set shared by all windows. Each hook is tested before it is called, so an unset one is
// simply skipped. attachMainMenu is read only in the constructor, so it has to be set before a
// window is made.
WindowController::Hooks& WindowController::hooks()
{
    static Hooks hooks;
    return hooks;
}

bool WindowController::sendAction(QWidget* from, const QString& action, const ActionSender& sender)
{
    return hooks().sendAction && hooks().sendAction(from, action, sender);
}

WindowController::WindowController()
{
    m_contentView = new FrameView;
    m_contentView->setBoundsSize({ContentWidth, ContentHeight});
    setCentralWidget(m_contentView);
    m_sourcesArea = std::make_shared<SourcesArea>();
    m_contentArea = std::make_shared<ContentArea>();
    m_detailsArea = std::make_shared<DetailsArea>();
    // The toolbar and the workspaces strip are made by class name and may come back null, so later
    // code tests them. The three areas above are made directly and are used without a test.
    m_toolbarArea = ViewController::create(QStringLiteral("ToolbarArea"));
    m_workspacesArea = ViewController::create(QStringLiteral("WorkspacesArea"));
    if (m_toolbarArea)
        if (auto* toolbar = qobject_cast<QToolBar*>(m_toolbarArea->view()))
            addToolBar(Qt::TopToolBarArea, toolbar);
    if (hooks().attachMainMenu)
        hooks().attachMainMenu(*this);
    // The filter sits on the application, not on this window, because eventFilter() has to see key
    // events sent to child widgets.
    qApp->installEventFilter(this);
    // The content view starts 1200 x 800 whatever the menus and toolbars take.
    QMainWindow::layout()->activate();
    // What the window needs beyond its central widget. The layout has to be activated first, or
    // the central widget's size would not be settled yet. A window of 640 x 480 around a central
    // widget of 640 x 420 gives 0 x 60, so the window becomes 1200 x 860. Negative differences
    // count as zero.
    const QSize chrome = size() - centralWidget()->size();
    resize(QSize(int(ContentWidth), int(ContentHeight)) + QSize(std::max(0, chrome.width()), std::max(0, chrome.height())));
}

WindowController::~WindowController()
{
    qApp->removeEventFilter(this);
    // The end handlers call back into this window, so they run while its members still exist. The
    // erasures they queue will not be delivered after destruction, hence the clear() that follows.
    finishAnimations();
    m_animations.clear();
    for (const auto& c : m_workspaceConnections)
        disconnect(c);
}

QVariantMap WindowController::defaultLayout()
{
    // Same keys as layout() writes and setLayout() reads. Inserting a map replaces keys that are
    // already there, so an area that used one of these four names would overwrite it. The strip's
    // state is absent because it belongs to the window, not to a workspace.
    QVariantMap layout{{QStringLiteral("sourcesAreaWidth"), SourcesArea::minimumWidth()},
                       {QStringLiteral("sourcesAreaIsCollapsed"), false},
                       {QStringLiteral("detailsAreaWidth"), DetailsArea::minimumWidth()},
                       {QStringLiteral("detailsAreaIsCollapsed"), false}};
    layout.insert(SourcesArea::defaultLayout());
    layout.insert(ContentArea::defaultLayout());
    layout.insert(DetailsArea::defaultLayout());
    return layout;
}

QWidget* WindowController::workspacesAreaView() const { return m_strip; }

void WindowController::loadWindow()
{
    if (m_loaded)
        return;
    // Set before windowDidLoad(), so that a nested call returns at once instead of building the
    // views twice.
    m_loaded = true;
    windowDidLoad();
}

// Builds the geometry by hand, in an order that matters: the strip first, since its y is the
// height of everything else, then the two side areas, then the content area in the gap between
// them, and last the splitters over the edges. The areas hear of the load once all the frames are
// set.
void WindowController::windowDidLoad()
{
    m_popover = new Popover(this);
    connect(SheetAnnouncer::forWindow(this), &SheetAnnouncer::willBeginSheet, this, [this] {
        if (m_popover)
            m_popover->performClose(this);
    });
    // setDocument() stores the document before it loads the window, which is why its saved window
    // layout can be found at this point.
    if (const auto document = m_document.lock()) {
        const QVariantMap saved = document->savedWindowLayout();
        if (const auto frame = LayoutValues::string(saved, QStringLiteral("windowFrame")))
            SavedFrame::setWindowFrame(*this, *frame);
        // A layout without the key counts as not expanded, so the strip starts hidden, just as it
        // does without a document.
        m_workspacesAreaCollapsed = !LayoutValues::boolean(saved, QStringLiteral("workspacesAreaExpanded")).value_or(false);
    } else {
        m_workspacesAreaCollapsed = true;
    }
    // Read after the saved window frame has been applied, so that the frames below start from the
    // restored size.
    const QSizeF c = m_contentView->boundsSize();
    m_strip = m_workspacesArea ? m_workspacesArea->view() : new FrameView;
    // Hidden means placed just outside the view, not made invisible. With a content height of 800
    // and a strip 30 high, y is 800 when collapsed and 770 when expanded, and the areas take that
    // same number as their height.
    const double stripY = m_workspacesAreaCollapsed ? c.height() : c.height() - StripHeight;
    m_contentView->setFrame(m_strip, QRectF(0, stripY, c.width(), StripHeight));
    // The width stretches and the margin on the low-y side gives way, so on a resize the strip
    // keeps its distance to the far edge, whether that shows it or hides it.
    m_contentView->setAutoresizingMask(m_strip, kCALayerWidthSizable | kCALayerMinYMargin);

    QWidget* sources = m_sourcesArea->view();
    m_contentView->setFrame(sources, QRectF(0, 0, FrameView::frameOf(sources).width(), stripY));
    m_contentView->setAutoresizingMask(sources, kCALayerHeightSizable | kCALayerMaxXMargin);
    QWidget* details = m_detailsArea->view();
    const double detailsWidth = FrameView::frameOf(details).width();
    m_contentView->setFrame(details, QRectF(c.width() - detailsWidth, 0, detailsWidth, stripY));
    // The margin at its left gives way, which keeps the details area against the right edge; the
    // sources area does the reverse.
    m_contentView->setAutoresizingMask(details, kCALayerHeightSizable | kCALayerMinXMargin);
    const QRectF s = m_contentView->frame(sources), d = m_contentView->frame(details);
    QWidget* content = m_contentArea->view();
    // Fills what the side areas leave. In a view 1200 wide with sources of 200 and details of 250,
    // content starts at 200 and is 950 - 200 = 750 wide.
    m_contentView->setFrame(content, QRectF(s.x() + s.width(), 0, d.x() - (s.width() + s.x()), stripY));
    m_contentView->setAutoresizingMask(content, kCALayerWidthSizable | kCALayerHeightSizable);

    auto* sourcesSplitter = new AreaResizeView(*this);
    auto* detailsSplitter = new AreaResizeView(*this);
    m_sourcesSplitter = sourcesSplitter;
    m_detailsSplitter = detailsSplitter;
    // The strip straddles the edge, starting 3 before it: sources 200 wide put it at 197. The
    // details splitter starts 2 before its edge. The same offsets recur in setLayout(), the
    // collapse methods and the drag, and have to change together.
    m_contentView->setFrame(sourcesSplitter, QRectF(s.x() + s.width() - 3, 0, SplitterWidth, stripY));
    m_contentView->setAutoresizingMask(sourcesSplitter, kCALayerHeightSizable | kCALayerMaxXMargin);
    m_contentView->setFrame(detailsSplitter, QRectF(d.x() - 2, 0, SplitterWidth, stripY));
    m_contentView->setAutoresizingMask(detailsSplitter, kCALayerHeightSizable | kCALayerMinXMargin);
    // The splitters go above the areas they overlap, or presses on the overlap would reach the
    // areas. The strip is raised last and so ends up above the splitters.
    sourcesSplitter->raise();
    detailsSplitter->raise();
    m_strip->raise();

    if (m_workspacesArea)
        m_workspacesArea->windowDidLoad();
    m_sourcesArea->windowDidLoad();
    m_contentArea->windowDidLoad();
    m_detailsArea->windowDidLoad();
    updateSplitterCursors();
}

namespace {

// Tells, once the window is on the screen, what reading its document had to
// change in damaged values; the document's notes go with the telling.
void presentReadDamage(WindowController& window)
{
    // Called both when a document is set and when the window is shown, because either can come
    // last. Whichever call comes too early finds no document or no visible window and does
    // nothing.
    const auto document = window.document();
    if (!document || !window.isVisible())
        return;
    // After the turn that shows the window, so that the sheet has it.
    QMetaObject::invokeMethod(
        &window,
        [&window, weak = std::weak_ptr<Document>(document)] {
            // Things may have changed by the time the queued call runs: the document may be gone
            // or replaced, or the window hidden. The weak pointer keeps the queued call from
            // prolonging the document's life.
            const auto document = weak.lock();
            if (!document || window.document() != document || !window.isVisible())
                return;
            // Taken only after the checks above, so that notes are not used up by a window that
            // cannot show them. A second queued call finds the list empty and stops.
            const QStringList notes = ReadDamage::take(document.get());
            if (notes.isEmpty())
                return;
            // A long list would push the button off the screen.
            constexpr qsizetype MostNotes = 12;
            // An introduction, then at most 12 notes. With 15 notes the list shows 12 and a
            // closing line that counts the other 3.
            QStringList lines{QBLLocalizedString(QStringLiteral("ReadDamage_informative"))};
            lines += notes.mid(0, MostNotes);
            if (notes.size() > MostNotes)
                lines.append(cocoaFormat(QBLLocalizedString(QStringLiteral("ReadDamage_more")), notes.size() - MostNotes));
            Alert alert;
            alert.messageText =
                cocoaFormat(QBLLocalizedString(QStringLiteral("ReadDamage_message")), document->displayName());
            alert.informativeText = lines.join(QLatin1Char('\n'));
            AlertPresenter::shared().present(alert, &window, [](int) {});
        },
        Qt::QueuedConnection);
}

}  // namespace

// Null detaches the window, anything else attaches it. A document that is not a Document still
// gets a title, a window and closing, but no workspaces: m_document stays empty and the methods
// that lock it do nothing.
void WindowController::setDocument(DocumentBase* base)
{
    auto* document = dynamic_cast<Document*>(base);
    if (!base) {
        const auto previous = m_document.lock();
        if (auto* area = dynamic_cast<WindowArea*>(m_toolbarArea.get()))
            area->setWindowController(nullptr);
        if (auto* area = dynamic_cast<WindowArea*>(m_workspacesArea.get()))
            area->setWindowController(nullptr);
        m_sourcesArea->setWindowController(nullptr);
        m_contentArea->setWindowController(nullptr);
        m_detailsArea->setWindowController(nullptr);
        // Keeps the live layout with the workspace that was current. This has to come before
        // setLayout({}) and before m_document is reset, since afterwards there is nowhere to put
        // it.
        if (previous)
            if (const auto current = previous->currentWorkspace())
                current->setLayout(layout());
        setLayout({});
        for (const auto& c : m_workspaceConnections)
            disconnect(c);
        m_workspaceConnections.clear();
        disconnect(m_workspacesConnection);
        disconnect(m_editedConnection);
        disconnect(m_fileURLConnection);
        // Leaves no animation running on behalf of the document being let go.
        finishAnimations();
        // A document reading its package again lets its windows go only
        // while it reads: they stay its own, and on screen.
        const auto base = m_documentBase.lock();
        // Tells a reread from a close: during a reread the document is not closed and still lists
        // this window among its controllers. This has to be worked out before the pointers are
        // reset below.
        const auto listed = base ? base->windowControllers() : QList<std::shared_ptr<DocumentWindowController>>();
        const bool rereading = base && !base->isClosed()
                               && std::any_of(listed.cbegin(), listed.cend(), [this](const auto& c) { return c.get() == this; });
        m_document.reset();
        m_documentBase.reset();
        // The window stays visible and m_detached stays false, ready for the setDocument() call
        // that brings the document back.
        if (rereading)
            return;
        // The document closed: the window goes.
        m_detached = true;
        hide();
        return;
    }
    m_detached = false;
    // Needs a document that is owned by a shared_ptr; shared_from_this() throws otherwise. Only
    // weak references are kept, so the window does not hold its document open.
    m_documentBase = std::static_pointer_cast<DocumentBase>(base->shared_from_this());
    if (document)
        m_document = std::static_pointer_cast<Document>(base->shared_from_this());
    m_editedConnection = connect(base, &DocumentBase::documentEditedChanged, this, &WindowController::updateTitle);
    m_fileURLConnection = connect(base, &DocumentBase::fileURLChanged, this, &WindowController::updateTitle);
    updateTitle();
    if (document) {
        const auto current = document->currentWorkspace();
        // Comes after m_document is set, because windowDidLoad() reads the saved window layout
        // from it, and before the layout is applied, because that needs the splitters and the
        // strip.
        loadWindow();
        setLayout(current ? current->layout() : QVariantMap());
        observeWorkspaces();
        // A change in the list of workspaces means new objects to watch. It also brings the strip
        // into view, even if it had been collapsed.
        m_workspacesConnection = connect(document, &Document::workspacesChanged, this, [this] {
            observeWorkspaces();
            setWorkspacesAreaCollapsed(false);
        });
    } else {
        loadWindow();
        setLayout({});
    }
    if (auto* area = dynamic_cast<WindowArea*>(m_toolbarArea.get()))
        area->setWindowController(this);
    if (auto* area = dynamic_cast<WindowArea*>(m_workspacesArea.get()))
        area->setWindowController(this);
    // The areas get their controller only after the layout has been applied, so they start with
    // their frames in place.
    m_sourcesArea->setWindowController(this);
    m_contentArea->setWindowController(this);
    m_detailsArea->setWindowController(this);
    presentReadDamage(*this);
}

void WindowController::observeWorkspaces()
{
    // Starts over on each call instead of comparing lists, so a workspace never ends up connected
    // twice and removed ones are let go. The raw pointer in the lambda is good for as long as the
    // connection, which ends when the workspace is destroyed.
    for (const auto& c : m_workspaceConnections)
        disconnect(c);
    m_workspaceConnections.clear();
    const auto document = m_document.lock();
    if (!document)
        return;
    for (const auto& workspace : document->workspaces()) {
        Workspace* w = workspace.get();
        m_workspaceConnections.push_back(connect(w, &Workspace::currentChanged, this, [this, w] { currentChanged(w); }));
    }
}

void WindowController::currentChanged(Workspace* workspace)
{
    // One signal serves both directions. The workspace that stops being current has to report
    // before the one that takes over: in the reverse order the new layout would already be on
    // screen and would be stored in the old workspace.
    if (workspace->isCurrent()) {
        setLayout(workspace->layout());
        return;
    }
    workspace->setLayout(layout());
    setLayout({});
}

void WindowController::updateTitle()
{
    const auto document = m_documentBase.lock();
    if (!document)
        return;
    // Qt shows the [*] placeholder as the modified mark, or as nothing, according to
    // setWindowModified().
    setWindowTitle(document->displayName() + QStringLiteral("[*]"));
    setWindowModified(document->isDocumentEdited());
}

void WindowController::markDocumentChanged()
{
    if (const auto document = m_documentBase.lock())
        document->updateChangeCount(DocumentBase::ChangeKind::Done);
}

// ---- layouts

QVariantMap WindowController::layout() const
{
    // Widths are recorded for collapsed areas too. Collapsing slides an area out without narrowing
    // it, so its width is still there to be saved and used again when it opens.
    QVariantMap layout{{QStringLiteral("sourcesAreaWidth"), m_contentView->frame(m_sourcesArea->view()).width()},
                       {QStringLiteral("sourcesAreaIsCollapsed"), m_sourcesAreaCollapsed},
                       {QStringLiteral("detailsAreaWidth"), m_contentView->frame(m_detailsArea->view()).width()},
                       {QStringLiteral("detailsAreaIsCollapsed"), m_detailsAreaCollapsed}};
    layout.insert(m_sourcesArea->layout());
    layout.insert(m_contentArea->layout());
    layout.insert(m_detailsArea->layout());
    return layout;
}

// Applies a layout at once, without animation. Keys that are missing leave the matching width or
// flag as it stands, so an empty map only realigns the frames. The flags are set directly: this
// method emits no collapse signal and does not itself mark the document as changed.
void WindowController::setLayout(const QVariantMap& l)
{
    loadWindow();
    finishAnimations();
    QWidget* sources = m_sourcesArea->view();
    QWidget* details = m_detailsArea->view();
    QWidget* content = m_contentArea->view();
    const double right = m_contentView->boundsSize().width();
    if (const auto width = LayoutValues::number(l, QStringLiteral("sourcesAreaWidth")))
        m_contentView->setWidth(sources, *width);
    if (const auto collapsed = LayoutValues::boolean(l, QStringLiteral("sourcesAreaIsCollapsed"))) {
        // Uses the width set just above, so the order matters. Sources 220 wide go to x = -220
        // when collapsed and to 0 when open.
        m_contentView->setXOrigin(sources, *collapsed ? -m_contentView->frame(sources).width() : 0);
        m_sourcesAreaCollapsed = *collapsed;
    }
    if (const auto width = LayoutValues::number(l, QStringLiteral("detailsAreaWidth")))
        m_contentView->setWidth(details, *width);
    if (const auto collapsed = LayoutValues::boolean(l, QStringLiteral("detailsAreaIsCollapsed"))) {
        // In a view 1200 wide, details of 250 start at 950 when open and at 1200, just past the
        // edge, when collapsed.
        m_contentView->setXOrigin(details, *collapsed ? right : right - m_contentView->frame(details).width());
        m_detailsAreaCollapsed = *collapsed;
    }
    // The strip's position is not part of a workspace's layout; it is read from the window and
    // sets the height of the areas.
    const double stripY = m_contentView->frame(m_strip).y();
    m_contentView->setHeight(sources, stripY);
    m_contentView->setHeight(details, stripY);
    const QRectF s = m_contentView->frame(sources), d = m_contentView->frame(details);
    m_contentView->setFrame(content, QRectF(s.x() + s.width(), 0, d.x() - (s.width() + s.x()), stripY));
    m_contentView->setXOrigin(m_sourcesSplitter, s.x() + s.width() - 3);
    m_contentView->setXOrigin(m_detailsSplitter, d.x() - 2);
    // The areas arrange their own contents last, when their frames are final.
    m_sourcesArea->setLayout(l);
    m_contentArea->setLayout(l);
    m_detailsArea->setLayout(l);
    updateSplitterCursors();
}

// ---- collapsing

void WindowController::finishAnimations()
{
    // Those that have already ended ignore the call. The end handler queues its removal from
    // m_animations, so the list does not change under this loop.
    for (const auto& animation : m_animations)
        animation->stopAnimation();
}

// Takes ownership of the animation and keeps it until it has ended. Callers set their flag after
// this returns, so the end handler may run before the flag changes when durations are zeroed.
void WindowController::run(std::unique_ptr<ViewAnimation> animation, double duration)
{
    ViewAnimation* raw = animation.get();
    raw->setDuration(duration);
    raw->setAnimationDidEnd([this, raw] {
        updateSplitterCursors();
        // Removal waits for the event loop, because the handler is called from inside the
        // animation and from loops over m_animations. Erasing at once would destroy the object in
        // use and upset those loops.
        QMetaObject::invokeMethod(this, [this, raw] {
            std::erase_if(m_animations, [raw](const auto& a) { return a.get() == raw; });
        }, Qt::QueuedConnection);
    });
    // Stored before it starts: with a zero duration the animation ends inside startAnimation().
    m_animations.push_back(std::move(animation));
    raw->startAnimation();
}

void WindowController::setWorkspacesAreaCollapsed(bool collapsed)
{
    loadWindow();
    // Brings moving frames to their end first. Otherwise the frames read below would be halfway
    // ones, and the new animation would aim at wrong sizes.
    finishAnimations();
    const double top = m_contentView->boundsSize().height();
    const double stripY = m_contentView->frame(m_strip).y();
    // Goes by where the strip is, not by the flag. If it is already in place nothing happens at
    // all: no signal, and no change mark on the document.
    if (collapsed ? stripY >= top : stripY < top)
        return;
    const double target = collapsed ? top : top - StripHeight;
    auto animation = std::make_unique<ViewAnimation>();
    QRectF strip = m_contentView->frame(m_strip);
    strip.moveTop(target);
    animation->addEntry(ViewAnimation::frameEntry(m_strip, strip));
    for (QWidget* view : {m_sourcesArea->view(), m_detailsArea->view(), m_contentArea->view(),
                          static_cast<QWidget*>(m_sourcesSplitter), static_cast<QWidget*>(m_detailsSplitter)}) {
        QRectF f = m_contentView->frame(view);
        // The other five views end where the strip begins. Opening a strip 30 high in a view of
        // 800 takes their height from 800 to 770.
        f.setHeight(target);
        animation->addEntry(ViewAnimation::frameEntry(view, f));
    }
    run(std::move(animation), StripAnimationDuration);
    m_workspacesAreaCollapsed = collapsed;
    emit workspacesAreaCollapsedChanged();
    markDocumentChanged();
}

void WindowController::setSourcesAreaCollapsedFlag(bool collapsed)
{
    // Does not look at the old value: the signal and the change mark go out even when the flag
    // stays the same.
    m_sourcesAreaCollapsed = collapsed;
    emit sourcesAreaCollapsedChanged();
    markDocumentChanged();
}

void WindowController::setDetailsAreaCollapsedFlag(bool collapsed)
{
    m_detailsAreaCollapsed = collapsed;
    emit detailsAreaCollapsedChanged();
    markDocumentChanged();
}

// The frames are read after finishAnimations(), so they are resting positions. The sources area,
// the content area and the splitter move in one animation, which keeps their edges together
// throughout.
void WindowController::setSourcesAreaCollapsed(bool collapsed)
{
    loadWindow();
    finishAnimations();
    QWidget* sources = m_sourcesArea->view();
    QWidget* content = m_contentArea->view();
    const QRectF s = m_contentView->frame(sources), c = m_contentView->frame(content);
    const double detailsX = m_contentView->frame(m_detailsArea->view()).x();
    QRectF splitter = m_contentView->frame(m_sourcesSplitter);
    auto animation = std::make_unique<ViewAnimation>();
    if (collapsed) {
        if (s.x() + s.width() > 0) {
            // Moves out by its full width and keeps that width, so that opening can bring it back.
            // The content area grows leftward to 0 and stops at the details area.
            animation->addEntry(ViewAnimation::frameEntry(sources, QRectF(-s.width(), s.y(), s.width(), s.height())));
            animation->addEntry(ViewAnimation::frameEntry(content, QRectF(0, c.y(), detailsX, c.height())));
            splitter.moveLeft(-3);
            animation->addEntry(ViewAnimation::frameEntry(m_sourcesSplitter, splitter));
            run(std::move(animation), AreaAnimationDuration);
        }
    } else if (s.x() < 0) {
        // Opens at the remembered width, or narrower if the content area would fall below its
        // minimum. With details at 600, a content minimum of 400 and a remembered width of 250,
        // the sources area gets 200.
        const double w = std::min(s.width(), detailsX - ContentArea::minimumWidth());
        // Too little room even for the smallest sources area: it stays collapsed, and flag, signal
        // and document are left alone.
        if (SourcesArea::minimumWidth() > w)
            return;
        animation->addEntry(ViewAnimation::frameEntry(sources, QRectF(0, s.y(), w, s.height())));
        animation->addEntry(ViewAnimation::frameEntry(content, QRectF(w, c.y(), detailsX - w, c.height())));
        splitter.moveLeft(w - 3);
        animation->addEntry(ViewAnimation::frameEntry(m_sourcesSplitter, splitter));
        run(std::move(animation), AreaAnimationDuration);
    }
    // Also reached when the area was already in place and no animation ran.
    setSourcesAreaCollapsedFlag(collapsed);
}

// Mirrors setSourcesAreaCollapsed() at the right edge. The difference is that x has to be worked
// out from the view's width, since the details area is placed by its left edge.
void WindowController::setDetailsAreaCollapsed(bool collapsed)
{
    loadWindow();
    finishAnimations();
    QWidget* details = m_detailsArea->view();
    QWidget* content = m_contentArea->view();
    const QRectF d = m_contentView->frame(details), c = m_contentView->frame(content);
    const double W = m_contentView->boundsSize().width();
    QRectF splitter = m_contentView->frame(m_detailsSplitter);
    auto animation = std::make_unique<ViewAnimation>();
    if (collapsed) {
        if (W > d.x()) {
            animation->addEntry(ViewAnimation::frameEntry(details, QRectF(W, d.y(), d.width(), d.height())));
            animation->addEntry(ViewAnimation::frameEntry(content, QRectF(c.x(), c.y(), W - c.x(), c.height())));
            splitter.moveLeft(W - 2);
            animation->addEntry(ViewAnimation::frameEntry(m_detailsSplitter, splitter));
            run(std::move(animation), AreaAnimationDuration);
        }
    } else if (d.x() + d.width() > W) {
        // Takes the remembered width unless that squeezes the content area. With W = 1200, a width
        // of 300, content at 200 and a content minimum of 800, x is max(900, 1000) = 1000 and the
        // details area opens 200 wide.
        const double x = std::max(W - d.width(), c.x() + ContentArea::minimumWidth());
        const double w = W - x;
        if (DetailsArea::minimumWidth() > w)
            return;
        animation->addEntry(ViewAnimation::frameEntry(details, QRectF(x, d.y(), w, d.height())));
        animation->addEntry(ViewAnimation::frameEntry(content, QRectF(c.x(), c.y(), x - c.x(), c.height())));
        splitter.moveLeft(x - 2);
        animation->addEntry(ViewAnimation::frameEntry(m_detailsSplitter, splitter));
        run(std::move(animation), AreaAnimationDuration);
    }
    setDetailsAreaCollapsedFlag(collapsed);
}

// ---- splitters

void WindowController::updateSplitterCursors()
{
    // The splitters do not exist until windowDidLoad() has made them.
    if (!m_sourcesSplitter)
        return;
    const double sourcesWidth = m_contentView->frame(m_sourcesArea->view()).width();
    const double detailsWidth = m_contentView->frame(m_detailsArea->view()).width();
    // An area at its minimum can only be widened, so the cursor points one way. Exact comparison
    // works after a drag because the drag clamps to this very value.
    m_sourcesSplitter->setCursor(sourcesWidth == SourcesArea::minimumWidth()
                                     ? ResizeCursors::oneWay(ResizeCursors::Direction::Right)
                                     : ResizeCursors::leftRight());
    m_detailsSplitter->setCursor(detailsWidth == DetailsArea::minimumWidth()
                                     ? ResizeCursors::oneWay(ResizeCursors::Direction::Left)
                                     : ResizeCursors::leftRight());
}

void WindowController::splitterMouseDown(DrawnWidget& splitter, const MouseEvent& event)
{
    (void)event;
    // A drag and an animation would otherwise write the same frames in turn.
    finishAnimations();
    const bool sourcesEdge = &splitter == m_sourcesSplitter;
    if (!sourcesEdge && &splitter != m_detailsSplitter)
        return;
    QPointer<WindowController> self(this);
    QPointer<DrawnWidget> host(&splitter);
    TrackingSession session;
    // Frames are set directly on each move, and flags and the document are left for the release.
    session.dragged = [this, sourcesEdge, host](const MouseEvent& e) {
        if (!host)
            return;
        const QPointF inContent = host->mapTo(m_contentView, host->widgetPointFromLayer(e.point));
        // Whole units keep the edges from landing between pixels: 210.4 becomes 210 and 210.5
        // becomes 211.
        double x = double(std::round(float(inContent.x())));
        const double W = m_contentView->boundsSize().width();
        QWidget* sources = m_sourcesArea->view();
        QWidget* details = m_detailsArea->view();
        QWidget* content = m_contentArea->view();
        if (sourcesEdge) {
            const double detailsX = m_contentView->frame(details).x();
            x = std::min(x, detailsX - ContentArea::minimumWidth());
            // Applied after the limit for the content area, so the sources minimum wins when the
            // two cannot both be met; the content area then gets less than its own minimum.
            x = std::max(SourcesArea::minimumWidth(), x);
            QRectF s = m_contentView->frame(sources);
            // Setting x to 0 opens a collapsed area with the first move of the drag. The flag
            // catches up on release.
            m_contentView->setFrame(sources, QRectF(0, s.y(), x, s.height()));
            QRectF c = m_contentView->frame(content);
            m_contentView->setFrame(content, QRectF(x, c.y(), detailsX - x, c.height()));
            m_contentView->setXOrigin(m_sourcesSplitter, x - 3);
        } else {
            const double contentX = m_contentView->frame(content).x();
            x = std::max(x, contentX + ContentArea::minimumWidth());
            // Applied last, so that the details minimum wins over that of the content area.
            x = std::min(x, W - DetailsArea::minimumWidth());
            const QRectF d = m_contentView->frame(details);
            const double detailsX = std::min(x, W);
            m_contentView->setFrame(details, QRectF(detailsX, d.y(), std::max(DetailsArea::minimumWidth(), W - x), d.height()));
            QRectF c = m_contentView->frame(content);
            c.setWidth(x - contentX);
            m_contentView->setFrame(content, c);
            m_contentView->setXOrigin(m_detailsSplitter, detailsX - 2);
        }
        updateSplitterCursors();
    };
    // Settles the flags by where the frames ended up. It holds the window through a QPointer and
    // checks it first, since the session may outlast the window.
    auto release = [self, sourcesEdge] {
        if (!self)
            return;
        WindowController& w = *self;
        if (sourcesEdge) {
            const double x = w.m_contentView->frame(w.m_sourcesArea->view()).x();
            // After a drag x is 0, so this catches a press and release without movement on a
            // collapsed area. Sources 200 wide rest at -200; with a minimum of 180 that is below
            // -90, and the area stays collapsed.
            if (x < -SourcesArea::minimumWidth() / 2) {
                w.setSourcesAreaCollapsed(true);
            } else if (x < 0) {
                w.setSourcesAreaCollapsed(false);
            } else {
                // The drag has already moved the frames, so only the flag and its signal are still
                // due; setSourcesAreaCollapsed() would start from frames that need no animation.
                if (w.m_sourcesAreaCollapsed) {
                    w.m_sourcesAreaCollapsed = false;
                    emit w.sourcesAreaCollapsedChanged();
                }
                w.markDocumentChanged();
            }
        } else {
            const QRectF d = w.m_contentView->frame(w.m_detailsArea->view());
            const double W = w.m_contentView->boundsSize().width();
            // The same test measured by how far the area reaches past the right edge: more than
            // half its minimum keeps it collapsed, less opens it fully.
            if (d.x() + d.width() > W + DetailsArea::minimumWidth() / 2) {
                w.setDetailsAreaCollapsed(true);
            } else if (d.x() + d.width() > W) {
                w.setDetailsAreaCollapsed(false);
            } else {
                if (w.m_detailsAreaCollapsed) {
                    w.m_detailsAreaCollapsed = false;
                    emit w.detailsAreaCollapsedChanged();
                }
                w.markDocumentChanged();
            }
        }
    };
    session.released = [release](const MouseEvent&) { release(); };
    // A cancelled drag is settled like a finished one: the widths reached so far stay, and nothing
    // goes back to where the drag began.
    session.cancelled = release;
    splitter.beginTracking(std::move(session));
}

// ---- commands

bool WindowController::respondsToAction(const QString& action) const
{
    for (const QString& a : kViewActions)
        if (a == action)
            return true;
    return false;
}

ActionValidation WindowController::validateAction(const QString& action, const ActionSender& sender)
{
    ActionValidation result;
    auto title = [&](const char* key) { result.title = QBLLocalizedString(QString::fromLatin1(key)); };
    if (action == QLatin1String("closeWorkspace:")) {
        const auto document = m_document.lock();
        // The last workspace cannot be closed by this command.
        result.enabled = document && document->countOfWorkspaces() > 1;
    } else if (action == QLatin1String("toggleWorkspaces:")) {
        // A toggle is titled by what it will do, so the title is the opposite of the present
        // state.
        title(m_workspacesAreaCollapsed ? "Commands_viewMenu_showWorkspaces" : "Commands_viewMenu_hideWorkspaces");
    } else if (action == QLatin1String("toggleSources:")) {
        title(m_sourcesAreaCollapsed ? "Commands_viewMenu_showSources" : "Commands_viewMenu_hideSources");
    } else if (action == QLatin1String("toggleDetails:")) {
        title(m_detailsAreaCollapsed ? "Commands_viewMenu_showDetails" : "Commands_viewMenu_hideDetails");
    } else if (action == QLatin1String("toggleContentBar:")) {
        const QString name = sender.representedObject.toString();
        // May be null for an unknown name, which is then titled as something to show. An expanded
        // bar named WaveformBar gives the key Commands_viewMenu_hideWaveformBar.
        const Bar* bar = m_contentArea->barForClassName(name);
        result.title = QBLLocalizedString(QStringLiteral("Commands_viewMenu_%1%2")
                                              .arg(bar && bar->isExpanded() ? QStringLiteral("hide") : QStringLiteral("show"), name));
    } else if (action == QLatin1String("showLibraryPane:")) {
        // Checked for the library on screen.
        result.on = !m_sourcesAreaCollapsed
            && m_sourcesArea->currentLibraryIdentifier() == sender.representedObject.toString();
    } else if (action == QLatin1String("showDetailsPane:")) {
        result.on = !m_detailsAreaCollapsed
            && m_detailsArea->currentPaneIdentifier() == sender.representedObject.toString();
    }
    return result;
}

// Names without a branch are ignored. The toggles start from the flags, which change as soon as an
// animation has been started, so a second toggle during the movement goes back.
void WindowController::performAction(const QString& action, const ActionSender& sender)
{
    const QString represented = sender.representedObject.toString();
    if (action == QLatin1String("toggleWorkspaces:")) {
        setWorkspacesAreaCollapsed(!m_workspacesAreaCollapsed);
    } else if (action == QLatin1String("toggleSources:")) {
        setSourcesAreaCollapsed(!m_sourcesAreaCollapsed);
    } else if (action == QLatin1String("toggleDetails:")) {
        setDetailsAreaCollapsed(!m_detailsAreaCollapsed);
    } else if (action == QLatin1String("toggleContentBar:")) {
        if (Bar* bar = m_contentArea->barForClassName(represented))
            bar->setExpanded(!bar->isExpanded());
    } else if (action == QLatin1String("showLibraryPane:")) {
        // Opens the area before choosing the library, and only if it is collapsed: the setter
        // would otherwise signal and mark the document for nothing. If there is no room to open,
        // the library is still chosen.
        if (m_sourcesAreaCollapsed)
            setSourcesAreaCollapsed(false);
        m_sourcesArea->setCurrentLibraryIdentifier(represented);
    } else if (action == QLatin1String("showDetailsPane:")) {
        if (m_detailsAreaCollapsed)
            setDetailsAreaCollapsed(false);
        m_detailsArea->setCurrentPaneIdentifier(represented);
    } else if (action == QLatin1String("addNewWorkspace:")) {
        addNewWorkspace();
    } else if (action == QLatin1String("duplicateWorkspace:")) {
        duplicateWorkspace();
    } else if (action == QLatin1String("closeWorkspace:")) {
        closeWorkspace();
    } else if (action == QLatin1String("openWorkspaceSettingsPanel:")) {
        openWorkspaceSettingsPanel();
    } else if (action == QLatin1String("toggleFullScreen:")) {
        toggleFullScreen();
    } else if (action == QLatin1String("performMiniaturize:")) {
        showMinimized();
    } else if (action == QLatin1String("performClose:")) {
        // Passes through closeEvent(), so the document still has its say.
        close();
    }
}

QString WindowController::documentReference() const
{
    // By place, not "front document": another window may be in front when
    // the text runs.
    return referenceForDocument(m_documentBase.lock().get());
}

QString WindowController::referenceForDocument(const DocumentBase* document)
{
    if (!document)
        return {};
    const auto documents = DocumentController::shared().orderedDocuments();
    // Script positions count from 1, so the second document in order becomes "document 2". A
    // document that is not in the list gives an empty text, which the script builders take as a
    // reason to build nothing.
    for (qsizetype i = 0; i < documents.size(); ++i)
        if (documents[i].get() == document)
            return QStringLiteral("document %1").arg(i + 1);
    return {};
}

QString WindowController::addNewWorkspaceScript() const
{
    const auto document = m_document.lock();
    const QString reference = documentReference();
    if (!document || reference.isEmpty())
        return {};
    // Both arguments go into a single arg() call, which fills them in one pass. With chained
    // calls, a workspace name that contains %2 would be replaced as well.
    return QStringLiteral("make workspace with properties {name:%1} at %2")
        .arg(appleScriptQuoted(document->nameForNewWorkspace()), reference);
}

QString WindowController::duplicateWorkspaceScript() const
{
    const auto document = m_document.lock();
    const QString reference = documentReference();
    const auto current = document ? document->currentWorkspace() : nullptr;
    // A missing document leaves current null, so this one test covers both.
    if (!current || reference.isEmpty())
        return {};
    return QStringLiteral("duplicate current workspace of %1 with properties {name:%2} to %1\n")
        .arg(reference, appleScriptQuoted(document->nameForDuplicateOfWorkspace(*current)));
}

QString WindowController::closeWorkspaceScript(qsizetype workspaceIndex) const
{
    const QString reference = documentReference();
    if (reference.isEmpty() || workspaceIndex < 0)
        return {};
    // Takes an index from 0 and writes it from 1: index 0 in the first document gives "delete
    // workspace 1 in document 1". A negative index, as for a workspace that is no longer found,
    // gives no script.
    return QStringLiteral("delete workspace %1 in %2").arg(workspaceIndex + 1).arg(reference);
}

// Empty text and source that yields no script end quietly, so callers can pass on what the
// builders return without a check.
void WindowController::runWorkspaceScript(const QString& text, bool makeCurrent)
{
    if (text.isEmpty())
        return;
    const auto script = Script::scriptWithSource(text);
    if (!script)
        return;
    const auto results = script->executeSynchronously();
    if (!makeCurrent || results.empty())
        return;
    // The document is looked up after the run, since the script may have changed what is open.
    // Only the first result counts, and only if it is a workspace.
    if (const auto document = m_document.lock())
        if (auto workspace = std::dynamic_pointer_cast<Workspace>(results.front()))
            document->setCurrentWorkspace(workspace);
}

void WindowController::addNewWorkspace() { runWorkspaceScript(addNewWorkspaceScript(), true); }

void WindowController::duplicateWorkspace() { runWorkspaceScript(duplicateWorkspaceScript(), true); }

void WindowController::closeWorkspace()
{
    const auto document = m_document.lock();
    if (const auto current = document ? document->currentWorkspace() : nullptr)
        closeWorkspace(current);
}

void WindowController::closeWorkspace(const std::shared_ptr<Workspace>& current)
{
    const auto document = m_document.lock();
    if (!document || !current)
        return;
    // With nothing to undo, the workspace goes without a question. The alert below is only for one
    // whose undo manager still holds changes.
    if (!current->undoManager() || !current->undoManager()->canUndo()) {
        runWorkspaceScript(closeWorkspaceScript(document->indexOfObjectInWorkspaces(current.get())), false);
        return;
    }
    Alert alert;
    alert.messageText = QBLLocalizedString(QStringLiteral("Document_removeWorkspace_title")).replace(QStringLiteral("%@"), current->name());
    alert.informativeText = QBLLocalizedString(QStringLiteral("Document_removeWorkspace_message"));
    // The order matters: the handler takes the first button as the consent to delete.
    alert.buttons = {QBLLocalizedString(QStringLiteral("Document_removeWorkspace_delete")),
                     QBLLocalizedString(QStringLiteral("Document_removeWorkspace_cancel"))};
    QPointer<WindowController> self(this);
    // The alert may stay up for long, so it keeps neither the window nor the workspace alive. If
    // either is gone when the answer comes, nothing is deleted.
    std::weak_ptr<Workspace> weak = current;
    AlertPresenter::shared().present(alert, this, [self, weak](int response) {
        constexpr int NSAlertFirstButtonReturn = 1000;
        const auto workspace = weak.lock();
        if (!self || !workspace || response != NSAlertFirstButtonReturn)
            return;
        const auto document = self->m_document.lock();
        // Read when answered: the workspace may have moved, or gone.
        const qsizetype index = document ? document->indexOfObjectInWorkspaces(workspace.get()) : -1;
        if (index < 0)
            return;
        self->runWorkspaceScript(self->closeWorkspaceScript(index), false);
    });
}

void WindowController::openWorkspaceSettingsPanel()
{
    const auto document = m_document.lock();
    const auto current = document ? document->currentWorkspace() : nullptr;
    auto panel = ViewController::create(QStringLiteral("WorkspaceSettingsPanel"));
    auto* settings = dynamic_cast<WorkspaceSettingsSheet*>(panel.get());
    // Tested before any state is set, so a missing workspace, panel or sheet leaves nothing to
    // undo.
    if (!current || !settings || !settings->sheet())
        return;
    settings->setWorkspace(current);
    QDialog* sheet = settings->sheet();
    // The lambda's copy of panel keeps the panel alive while the sheet is up; the raw settings
    // pointer refers to that same object and depends on it.
    beginSheet(this, sheet, [panel, settings, sheet](int) {
        // Lets go of the workspace before the sheet closes, whatever the result was.
        settings->setWorkspace(nullptr);
        sheet->close();
    });
}

// Returns the panel so that the caller can reach it while the sheet is open, or null when no sheet
// was begun.
std::shared_ptr<ViewController> WindowController::beginRenderSheet(const std::shared_ptr<Workspace>& workspace)
{
    auto panel = ViewController::create(QStringLiteral("RenderPanel"));
    auto* render = dynamic_cast<RenderSheet*>(panel.get());
    if (!workspace || !render) {
        qWarning() << "No render sheet to open";
        return nullptr;
    }
    // Before the panes load: they read the workspace as they are made.
    render->setWorkspace(workspace);
    QDialog* sheet = render->sheet();
    if (!sheet)
        return nullptr;
    beginSheet(this, sheet, [panel, render, sheet](int) {
        render->setWorkspace(nullptr);
        sheet->close();
    });
    return panel;
}

// Calls confirmed with the instructions if the sheet ends with code 1, and not at all otherwise.
// Null is returned when there is no workspace, panel or sheet.
std::shared_ptr<ViewController> WindowController::beginBurnSheet(const std::shared_ptr<Workspace>& workspace,
                                                                 std::function<void(const QVariantMap&)> confirmed)
{
    auto panel = ViewController::create(QStringLiteral("BurnPanel"));
    auto* burn = dynamic_cast<BurnSheet*>(panel.get());
    if (!workspace || !burn) {
        qWarning() << "No burn sheet to open";
        return nullptr;
    }
    burn->setWorkspace(workspace);
    QDialog* sheet = burn->sheet();
    if (!sheet)
        return nullptr;
    beginSheet(this, sheet, [panel, burn, sheet, confirmed = std::move(confirmed)](int code) {
        // Read first, while the panel still has its device and workspace; the lines below take
        // both away.
        const QVariantMap instructions = burn->instructions();
        burn->releaseDevice();
        burn->setWorkspace(nullptr);
        sheet->close();
        // Comes last, so that the device has been released and the sheet closed before the caller
        // acts on the instructions.
        if (code == 1 && confirmed)
            confirmed(instructions);
    });
    return panel;
}

void WindowController::toggleFullScreen()
{
    // While this is set, closeEvent() refuses to close the window, which keeps it from going in
    // the middle of the transition.
    m_animatingFullScreen = true;
    if (QWindow* handle = windowHandle()) {
        // The transition ends when the window system says the state changed.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(handle, &QWindow::windowStateChanged, this, [this, connection] {
            m_animatingFullScreen = false;
            // Makes the connection serve once. It is held by a shared_ptr because the lambda is
            // made before connect() returns the handle it has to disconnect.
            disconnect(*connection);
        });
    }
    if (isFullScreen())
        showNormal();
    else
        showFullScreen();
    if (!windowHandle())
        m_animatingFullScreen = false;
}

// ---- window

QString WindowController::windowFrameString() const { return SavedFrame::stringForWindow(*this); }

WaveformBarControl* WindowController::waveformBar()
{
    // Null when there is no such bar or when it is of another type.
    return m_contentArea ? dynamic_cast<WaveformBarControl*>(m_contentArea->barForClassName(QStringLiteral("WaveformBar")))
                         : nullptr;
}

void WindowController::showWindow()
{
    show();
    raise();
    activateWindow();
}

QByteArray WindowController::windowImage() const
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // grab() is not const, since rendering may lay out the widgets first; hence the cast. The
    // buffer writes straight into png.
    const_cast<WindowController*>(this)->grab().save(&buffer, "PNG");
    return png;
}

void WindowController::changeEvent(QEvent* event)
{
    // Follows activation only, not deactivation, and works for a document without workspaces too,
    // because it uses m_documentBase.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        if (const auto document = m_documentBase.lock())
            DocumentController::shared().bringToFront(document.get());
    QMainWindow::changeEvent(event);
}

void WindowController::closeEvent(QCloseEvent* event)
{
    // Refuses during a full screen transition. The request is dropped, not queued, so it has to be
    // made again.
    if (m_animatingFullScreen) {
        event->ignore();
        return;
    }
    const auto document = m_documentBase.lock();
    // Nobody is left to ask: the document has let go of the window, is gone, or no hook is
    // installed.
    if (m_detached || !document || !hooks().closeDocument) {
        event->accept();
        return;
    }
    // The document decides: it closes (and detaches this window) once reviewed.
    event->ignore();
    // The event is ignored beforehand because the answer may come later. If the document does
    // close, setDocument(nullptr) hides the window.
    hooks().closeDocument(document);
}

bool WindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && event->type() == QEvent::Show)
        presentReadDamage(*this);
    // The filter sees events for the whole application, so the test keeps to widgets inside this
    // window while it is active. isWidgetType() has to come before the cast.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && watched->isWidgetType()
        && static_cast<QWidget*>(watched)->window() == this && isActiveWindow()) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Each modifier change reaches the filter once, at the focus widget.
        QWidget* receiver = QApplication::focusWidget() ? QApplication::focusWidget() : this;
        // A key event that a widget ignores travels on to its parents and passes the filter again
        // for each. Matching only the receiver posts one notification per press or release, and
        // auto-repeat is left out.
        if (isModifierKey(key->key()) && !key->isAutoRepeat() && watched == receiver)
            NotificationCenter::defaultCenter().post(QStringLiteral("flagsChanged"), key);
    }
    return QMainWindow::eventFilter(watched, event);
}

// Null before windowDidLoad() has made it.
Popover* WindowController::popover() const { return m_popover.data(); }

DrawnWidget* WindowController::sourcesContentResizeView() const { return m_sourcesSplitter.data(); }

DrawnWidget* WindowController::contentDetailsResizeView() const { return m_detailsSplitter.data(); }
