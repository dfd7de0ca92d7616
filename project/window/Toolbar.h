#pragma once
// The document window's toolbar. The ToolbarArea owns one controller per
// control (transport, clock, nine command buttons), says which items exist
// and which show by default, builds each item around its controller's view
// and binds every controller to the window controller and so to the
// document.

#include "platform/ui/ViewController.h"
#include "project/window/WindowController.h"

#include <QPointer>
#include <QToolBar>

#include <memory>
#include <vector>

class ClockControl;
class TransportControl;
class ToolbarButton;

// A toolbar of one size and one display mode (icons over labels): Qt offers
// no choice to refuse, so none is made. Draws a line along its bottom edge
// when asked.
class Toolbar : public QToolBar {
    Q_OBJECT
public:
    explicit Toolbar(QWidget* parent = nullptr);
    bool showsBaselineSeparator() const { return m_baseline; }
    void setShowsBaselineSeparator(bool shows);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_baseline = true;
};

// One toolbar item: the control's view over its label, fixed in size.
class ToolbarItem : public QWidget {
    Q_OBJECT
public:
    ToolbarItem(const QString& identifier, QWidget* view);
    QString identifier() const { return m_identifier; }
    QWidget* itemView() const { return m_view; }
    QString label() const { return m_label; }
    QSize minSize() const { return m_minSize; }
    QSize maxSize() const { return m_maxSize; }

private:
    QString m_identifier;
    QPointer<QWidget> m_view;
    QString m_label;
    QSize m_minSize, m_maxSize;
};

class ToolbarArea : public ViewController, public WindowArea {
    Q_OBJECT
public:
    QBL_CLASS(ToolbarArea)
    static const QString FlexibleSpace;
    static const QString Space;

    ToolbarArea();
    ~ToolbarArea() override;

    WindowController* windowController() const { return m_windowController; }
    void setWindowController(WindowController* controller) override;

    static QStringList allowedItemIdentifiers();
    static QStringList defaultItemIdentifiers();
    // A new item for an allowed identifier (the control's one view), else none.
    ToolbarItem* itemForItemIdentifier(const QString& identifier);
    // The controller an identifier names; none for the spaces and strangers.
    ViewController* controlForIdentifier(const QString& identifier) const;

    Toolbar* toolbar() { return static_cast<Toolbar*>(view()); }
    // The items shown, in order (the default set).
    QList<ToolbarItem*> items() const;

    TransportControl* transportControl() const;
    ClockControl* clockControl() const;
    ToolbarButton* button(const QString& identifier) const;

protected:
    QWidget* loadView() override;

private:
    QPointer<WindowController> m_windowController;
    // In field order: transport, clock, playback, analyze, varispeed,
    // volume, import, preferences, save, sources, details.
    std::vector<std::pair<QString, std::shared_ptr<ViewController>>> m_controls;
};
