#pragma once
// The render sheet: five panes shown one at a time, sliding sideways, whose
// merged instructions become the render script. Next on the last pane runs
// the script in the background and ends the sheet at once (1); Cancel runs
// nothing (0). The script outlives the sheet; its failure is shown as an
// alert on the window the sheet was on.

#include "platform/scripting/ScriptError.h"
#include "platform/ui/ViewController.h"
#include "project/window/WindowController.h"

#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include "project/window/FrameView.h"
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

class RenderPane;
class ScriptingEnvironment;
class ViewAnimation;

class RenderPanel : public ViewController, public RenderSheet {
    Q_OBJECT
public:
    QBL_CLASS(RenderPanel)
    static constexpr double Width = 660;
    static constexpr double Height = 440;
    static constexpr double PaneY = 60;
    static constexpr double PaneX = 20;
    static constexpr double SlideDuration = 0.25;
    static constexpr double ScriptTimeout = 43200;

    // The panes, in the order they are shown. A class no library registered
    // is left out (with a log line).
    static const QStringList& paneClassNames();

    RenderPanel();
    ~RenderPanel() override;

    std::shared_ptr<Workspace> workspace() const { return m_workspace; }
    void setWorkspace(const std::shared_ptr<Workspace>& workspace) override;
    QDialog* sheet() override;

    const std::vector<std::shared_ptr<RenderPane>>& panes() { view(); return m_panes; }
    RenderPane* pane(const QString& className);
    std::size_t currentPaneIndex() const { return m_currentPaneIndex; }

    // Every pane's instructions, later panes replacing earlier keys.
    QVariantMap instructions();
    QString script();

    void next();
    void previous();
    void cancel();
    void createCustomAction();

    QPushButton* previousButton() { view(); return m_previousButton; }
    QPushButton* nextButton() { view(); return m_nextButton; }
    QPushButton* cancelButton() { view(); return m_cancelButton; }
    QPushButton* createCustomActionButton() { view(); return m_createCustomActionButton; }
    // Why Next is disabled; hidden while it is enabled.
    QLabel* reasonText() { view(); return m_reasonText; }
    FrameView* contentView() { view(); return m_contentView; }
    // The opacity the custom-action button is shown at (it fades with the slide).
    double createCustomActionButtonAlpha() const;

    // Where the scripts run (tests; the shared environment when none) and
    // who hears that one ended (on the main thread, after any alert).
    struct Hooks {
        ScriptingEnvironment* environment = nullptr;
        std::function<void(const ScriptError&)> scriptFinished;
        // Stands in for the application delegate's addCustomActions.
        std::function<void(const QList<std::shared_ptr<class Action>>&)> addCustomActions;
    };
    static Hooks& hooks();

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    void updateButtons();
    void updateNextButton();
    void slide(std::size_t from, std::size_t to);
    void run(const QString& text);

    std::shared_ptr<Workspace> m_workspace;
    std::vector<std::shared_ptr<RenderPane>> m_panes;
    std::size_t m_currentPaneIndex = 0;
    QPointer<FrameView> m_contentView;
    QPointer<QPushButton> m_previousButton;
    QPointer<QPushButton> m_nextButton;
    QPointer<QPushButton> m_cancelButton;
    QPointer<QPushButton> m_createCustomActionButton;
    QPointer<QLabel> m_reasonText;
    QPointer<QGraphicsOpacityEffect> m_customActionOpacity;
    std::unique_ptr<ViewAnimation> m_animation;
};
