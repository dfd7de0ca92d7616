#pragma once
// The document window: a workspaces strip along the top, the sources area
// on the left, the details area on the right, the content area between
// them and a splitter on each side. It shows and hides the strip and the
// side areas with short animations, lets the splitters be dragged, and
// keeps the window layout in step with the current workspace. It owns the
// one popover of the window, answers the View and workspace commands, and
// posts "flagsChanged" when modifier keys change while it is active.

#include "platform/ui/Responder.h"
#include "project/document/DocumentBase.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class ContentArea;
class DetailsArea;
class Document;
class DrawnWidget;
class FrameView;
class Popover;
class SourcesArea;
class ViewAnimation;
class ViewController;
class Workspace;

// What the strip and toolbar controllers (made by their class names
// "WorkspacesArea" and "ToolbarArea") offer the window controller.
class WindowArea {
public:
    virtual ~WindowArea() = default;
    // nullptr detaches.
    virtual void setWindowController(class WindowController* controller) = 0;
};

// The workspace settings panel (made by its class name "WorkspaceSettingsPanel").
class WorkspaceSettingsSheet {
public:
    virtual ~WorkspaceSettingsSheet() = default;
    virtual void setWorkspace(const std::shared_ptr<Workspace>& workspace) = 0;
    // The dialog begun as a sheet on the window.
    virtual class QDialog* sheet() = 0;
};

// The render sheet (made by its class name "RenderPanel"): it runs the
// render itself and ends with 1 (rendering) or 0 (cancelled).
class RenderSheet {
public:
    virtual ~RenderSheet() = default;
    virtual void setWorkspace(const std::shared_ptr<Workspace>& workspace) = 0;
    virtual class QDialog* sheet() = 0;
};

// The burn sheet (made by its class name "BurnPanel"): it ends with 1 and
// its instructions when the user burns, 0 when cancelled.
class BurnSheet {
public:
    virtual ~BurnSheet() = default;
    virtual void setWorkspace(const std::shared_ptr<Workspace>& workspace) = 0;
    virtual class QDialog* sheet() = 0;
    virtual QVariantMap instructions() const = 0;
    // Lets go of the drive the sheet holds: the burn grabs it next.
    virtual void releaseDevice() = 0;
};

class WindowController : public QMainWindow, public DocumentWindowController, public Responder {
    Q_OBJECT
    Q_PROPERTY(bool workspacesAreaCollapsed READ isWorkspacesAreaCollapsed WRITE setWorkspacesAreaCollapsed NOTIFY workspacesAreaCollapsedChanged)
    Q_PROPERTY(bool sourcesAreaCollapsed READ isSourcesAreaCollapsed WRITE setSourcesAreaCollapsed NOTIFY sourcesAreaCollapsedChanged)
    Q_PROPERTY(bool detailsAreaCollapsed READ isDetailsAreaCollapsed WRITE setDetailsAreaCollapsed NOTIFY detailsAreaCollapsedChanged)
public:
    static constexpr double ContentWidth = 1200;
    static constexpr double ContentHeight = 800;
    static constexpr double StripHeight = 24;
    static constexpr double SplitterWidth = 5;
    static constexpr double StripAnimationDuration = 0.1;
    static constexpr double AreaAnimationDuration = 0.25;

    // What the shell gives every window: the menus, and closing a window
    // asks the application to close its document.
    struct Hooks {
        std::function<void(QMainWindow&)> attachMainMenu;
        std::function<void(const std::shared_ptr<DocumentBase>&)> closeDocument;
        // Sends an action by name along the responder path that starts at
        // the widget; false when nothing takes it.
        std::function<bool(QWidget* from, const QString& action, const ActionSender& sender)> sendAction;
    };
    static Hooks& hooks();
    // Through the hook; false without one.
    static bool sendAction(QWidget* from, const QString& action, const ActionSender& sender = {});

    WindowController();
    ~WindowController() override;

    static QVariantMap defaultLayout();

    std::shared_ptr<Document> document() const { return m_document.lock(); }
    std::shared_ptr<DocumentBase> documentBase() const { return m_documentBase.lock(); }
    // DocumentWindowController
    void setDocument(DocumentBase* document) override;
    QVariantMap layout() const override;
    QString windowFrameString() const override;
    bool isWorkspacesAreaExpanded() const override { return !m_workspacesAreaCollapsed; }
    QByteArray windowImage() const override;
    void showWindow() override;
    // The content area's "WaveformBar"; none while it has none.
    WaveformBarControl* waveformBar() override;

    void setLayout(const QVariantMap& layout);
    bool isWindowLoaded() const { return m_loaded; }

    bool isWorkspacesAreaCollapsed() const { return m_workspacesAreaCollapsed; }
    void setWorkspacesAreaCollapsed(bool collapsed);
    bool isSourcesAreaCollapsed() const { return m_sourcesAreaCollapsed; }
    void setSourcesAreaCollapsed(bool collapsed);
    bool isDetailsAreaCollapsed() const { return m_detailsAreaCollapsed; }
    void setDetailsAreaCollapsed(bool collapsed);
    bool isAnimatingFullScreen() const { return m_animatingFullScreen; }

    // The parts of the window.
    FrameView* contentView() const { return m_contentView; }
    QWidget* workspacesAreaView() const;
    SourcesArea* sourcesArea() const { return m_sourcesArea.get(); }
    ContentArea* contentArea() const { return m_contentArea.get(); }
    DetailsArea* detailsArea() const { return m_detailsArea.get(); }
    std::shared_ptr<ViewController> workspacesArea() const { return m_workspacesArea; }
    std::shared_ptr<ViewController> toolbarArea() const { return m_toolbarArea; }
    DrawnWidget* sourcesContentResizeView() const;
    DrawnWidget* contentDetailsResizeView() const;
    Popover* popover() const;

    // A press on either splitter (in that splitter's y-up points).
    void splitterMouseDown(DrawnWidget& splitter, const struct MouseEvent& event);
    // NSChangeDone on the document.
    void markDocumentChanged();

    // Responder: the View, workspace and window commands.
    bool respondsToAction(const QString& action) const override;
    ActionValidation validateAction(const QString& action, const ActionSender& sender) override;
    void performAction(const QString& action, const ActionSender& sender) override;

    // The script text of each workspace command as it would run now (tests
    // read it); empty when there is no document.
    QString addNewWorkspaceScript() const;
    QString duplicateWorkspaceScript() const;
    QString closeWorkspaceScript(qsizetype workspaceIndex) const;
    // "document N", N its 1-based place among the ordered documents; empty
    // for a document not open.
    static QString referenceForDocument(const DocumentBase* document);
    // Deletes the workspace by script, asking first when it has undo.
    void closeWorkspace(const std::shared_ptr<Workspace>& workspace);

    // The render sheet for `workspace` on this window; nothing when no
    // library registered one. Returns the sheet begun (tests drive it).
    std::shared_ptr<ViewController> beginRenderSheet(const std::shared_ptr<Workspace>& workspace);
    // The burn sheet likewise; `confirmed` gets its instructions on 1, after
    // the sheet has closed and let go of the drive.
    std::shared_ptr<ViewController> beginBurnSheet(const std::shared_ptr<Workspace>& workspace,
                                                   std::function<void(const QVariantMap&)> confirmed);

signals:
    void workspacesAreaCollapsedChanged();
    void sourcesAreaCollapsedChanged();
    void detailsAreaCollapsedChanged();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void windowDidLoad();
    void loadWindow();
    void observeWorkspaces();
    void currentChanged(Workspace* workspace);
    void updateTitle();
    void updateSplitterCursors();
    void run(std::unique_ptr<ViewAnimation> animation, double duration);
    void finishAnimations();
    void setSourcesAreaCollapsedFlag(bool collapsed);
    void setDetailsAreaCollapsedFlag(bool collapsed);
    QString documentReference() const;
    void runWorkspaceScript(const QString& text, bool makeCurrent);
    void addNewWorkspace();
    void duplicateWorkspace();
    void closeWorkspace();
    void openWorkspaceSettingsPanel();
    void toggleFullScreen();

    std::weak_ptr<Document> m_document;
    std::weak_ptr<DocumentBase> m_documentBase;
    bool m_loaded = false;
    bool m_detached = false;
    bool m_workspacesAreaCollapsed = false;
    bool m_sourcesAreaCollapsed = false;
    bool m_detailsAreaCollapsed = false;
    bool m_animatingFullScreen = false;

    FrameView* m_contentView = nullptr;
    QPointer<QWidget> m_strip;
    std::shared_ptr<ViewController> m_toolbarArea;
    std::shared_ptr<ViewController> m_workspacesArea;
    std::shared_ptr<SourcesArea> m_sourcesArea;
    std::shared_ptr<ContentArea> m_contentArea;
    std::shared_ptr<DetailsArea> m_detailsArea;
    QPointer<DrawnWidget> m_sourcesSplitter;
    QPointer<DrawnWidget> m_detailsSplitter;
    QPointer<Popover> m_popover;
    std::vector<std::unique_ptr<ViewAnimation>> m_animations;
    std::vector<QMetaObject::Connection> m_workspaceConnections;
    QMetaObject::Connection m_workspacesConnection;
    QMetaObject::Connection m_editedConnection;
    QMetaObject::Connection m_fileURLConnection;
};
