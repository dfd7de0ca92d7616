#pragma once
// The pieces of the render sheet. A `RenderPane` is one step of the sheet;
// a `RenderFormatDetailsPane` shows the options of one output format inside
// the format list. Both are registered view controllers made by class name,
// so other libraries add panes without the sheet naming them.

#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QVariantMap>

#include <optional>

class RenderPanel;
class RenderFormatPane;

class RenderPane : public ViewController {
    Q_OBJECT
public:
    QBL_CLASS(RenderPane)
    RenderPane();

    RenderPanel* panel() const;
    void setPanel(RenderPanel* panel);

    virtual void paneWillAppear() {}
    virtual void paneDidAppear() {}
    virtual void paneWillDisappear() {}
    virtual void paneDidDisappear() {}
    bool canContinue() { return reasonNotToContinue().isEmpty(); }
    // Why the sheet cannot go on from this pane, as the sheet shows it
    // beside its disabled Next; empty when it can.
    virtual QString reasonNotToContinue() { return {}; }
    // This pane's share of the render instructions.
    virtual QVariantMap instructions() { return {}; }

signals:
    // A pane whose answer to canContinue() can change while it is on show
    // says so here.
    void canContinueChanged();

private:
    QPointer<QObject> m_panel;  // a RenderPanel
};

// The contract of a format's options: the class registers its factory
// settings under "<Class>_instructions" (RenderDefaults), paneWillAppear()
// fills the controls from what is stored there, every control change stores
// the whole dictionary again (itemChanged), and instructions() is the format
// entry built from the controls: it always holds "format".
class RenderFormatDetailsPane : public ViewController {
    Q_OBJECT
public:
    QBL_CLASS(RenderFormatDetailsPane)
    RenderFormatDetailsPane();

    RenderFormatPane* pane() const;
    void setPane(RenderFormatPane* pane);
    // The sheet the format pane belongs to, if any.
    RenderPanel* panel() const;

    virtual void paneWillAppear() {}
    virtual void paneDidAppear() {}
    virtual void paneWillDisappear() {}
    virtual void paneDidDisappear() {}
    bool canContinue() { return reasonNotToContinue().isEmpty(); }
    // Why this format cannot be rendered with the sheet's choices; empty
    // when it can. The base refuses a workspace wider than the format's
    // files can be.
    virtual QString reasonNotToContinue();
    virtual QVariantMap instructions() { return {}; }
    // The most channels a file of this format holds; 0 for no limit below
    // the writers' own.
    virtual quint64 maximumChannels() const { return 0; }

    // "<Class>_instructions".
    QString defaultsKey() const;
    // The stored dictionary (the registered one until the user changes a
    // control); the factory settings when something else is stored there.
    QVariantMap storedInstructions() const;
    void storeInstructions(const QVariantMap& instructions) const;

private:
    QPointer<QObject> m_pane;  // a RenderFormatPane
};

// Factory settings of the panes, "<Class>_instructions". Classes add theirs
// when the library loads; they reach the user defaults the first time a
// pane or the sheet is made (the defaults' folder is known only then).
namespace RenderDefaults {
struct Registration {
    // `key`: the user-defaults key when it is not "<className>_instructions".
    Registration(const char* className, QVariantMap (*defaults)(), const char* key = nullptr);
};
void registerAll();
// The factory settings of a class; empty for an unknown one.
QVariantMap factory(const QString& className);
}  // namespace RenderDefaults

class Workspace;
// Whether any label of that type lies on a layer of the workspace or on its
// master layer.
bool workspaceHasLabelOfType(const Workspace* workspace, const QString& type);
// The channels a render of the workspace has: its output channel count, or
// when that is 0 the widest layer's (0 without layers).
quint64 workspaceRenderChannels(const Workspace& workspace);

// Reading stored values: a value of the wrong type reads as the fallback.
namespace RenderValues {
// An integer from an integer, a whole real or a numeric text; none else.
std::optional<qint64> integer(const QVariant& value);
std::optional<double> number(const QVariant& value);
QString string(const QVariant& value);
bool boolean(const QVariant& value);
}  // namespace RenderValues
