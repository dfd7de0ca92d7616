/*
 * Builds the document's toolbar and links its controls to the window. The area creates its
 * controls on construction and holds them; loading the view wraps those of the default set, each
 * in an item with a label and tool tip, and hands the items to the bar. The window controller
 * comes separately: setting it attaches the controls to the area, and clearing it detaches them.
 * The bar paints its own ground, edges and baseline, and turns to Qt's painting when items
 * overflow.
 */
#include "project/window/Toolbar.h"

#include "project/core/QBLLocalizedString.h"
#include "project/window/ClockControl.h"
#include "project/window/ToolbarButton.h"
#include "project/window/TransportControl.h"

#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionToolBar>
#include <QVBoxLayout>

#include <algorithm>

QBL_REGISTER_CLASS(ToolbarArea, ViewController);

// These two have no control; ToolbarItem recognises them by name and makes bare room.
const QString ToolbarArea::FlexibleSpace = QStringLiteral("NSToolbarFlexibleSpaceItem");
const QString ToolbarArea::Space = QStringLiteral("NSToolbarSpaceItem");

// ---- Toolbar

Toolbar::Toolbar(QWidget* parent) : QToolBar(parent)
{
    setObjectName(QStringLiteral("DocumentToolbar"));
    setMovable(false);
    setFloatable(false);
    setContextMenuPolicy(Qt::PreventContextMenu);
    toggleViewAction()->setVisible(false);
    // paintEvent fills every pixel: the window need not fill under it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void Toolbar::setShowsBaselineSeparator(bool shows)
{
    if (shows == m_baseline)
        return;
    m_baseline = shows;
    update();
}

void Toolbar::paintEvent(QPaintEvent* event)
{
    // Items that do not fit go behind Qt's extension button, and Qt draws a
    // toolbar it has expanded its own way: then it paints as Qt has it.
    const auto* more =
        findChild<QWidget*>(QStringLiteral("qt_toolbar_ext_button"), Qt::FindDirectChildrenOnly);
    const bool overflows = more && more->isVisible();
    {
        // This block ends the painter before QToolBar::paintEvent opens its own: a widget takes
        // one painter at a time.
        QPainter painter(this);
        // A style may leave the ground to the window (Fusion does for a
        // toolbar outside a main window).
        painter.fillRect(event->rect(), palette().window());
        if (!overflows) {
            QStyleOptionToolBar option;
            initStyleOption(&option);
            // The style strokes its edge lines, and Qt hands a translucent
            // line a window wide to its worker threads a few hundred pixels
            // at a time, which under load costs more than the drawing: in
            // columns of 64 device pixels each line stays on this thread.
            const int columns = std::max(1, int(64 / devicePixelRatioF()));
            const QRect dirty = event->rect();
            // The strips start at multiples of the column width: at ratio 1, a dirty area from x =
            // 100 starts with the strip at 64, and the clip cuts that strip back to the dirty
            // part. The width is at least 1, or the loop would not advance.
            for (int left = dirty.left() - dirty.left() % columns; left <= dirty.right(); left += columns) {
                painter.setClipRect(QRect(left, 0, columns, height()) & dirty);
                style()->drawControl(QStyle::CE_ToolBar, &option, &painter, this);
            }
            painter.setClipping(false);
            // Replacing option.rect must wait until the strips are done, since they draw with the
            // full rectangle. An invalid rectangle means there is no handle to draw.
            option.rect = style()->subElementRect(QStyle::SE_ToolBarHandle, &option, this);
            if (option.rect.isValid())
                style()->drawPrimitive(QStyle::PE_IndicatorToolBarHandle, &option, &painter, this);
        }
    }
    if (overflows)
        QToolBar::paintEvent(event);
    if (!m_baseline)
        return;
    QPainter painter(this);
    painter.fillRect(QRect(0, height() - 1, width(), 1), palette().color(QPalette::Mid));
}

// ---- ToolbarItem

ToolbarItem::ToolbarItem(const QString& identifier, QWidget* view) : m_identifier(identifier), m_view(view)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(2, 0, 2, 0);
    column->setSpacing(1);
    if (identifier == ToolbarArea::FlexibleSpace) {
        // Takes up the spare width, pushing what follows to the far end. Both kinds of space
        // return before a label or tool tip is made.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        m_maxSize = QSize(QWIDGETSIZE_MAX, 0);
        return;
    }
    if (identifier == ToolbarArea::Space) {
        setFixedWidth(8);
        m_minSize = m_maxSize = QSize(8, 0);
        return;
    }
    // The item never stretches: its view keeps the size it was made at.
    const QSize size = view ? view->size() : QSize();
    // The view's present size becomes its fixed one, so the control must have sized its view
    // before it gets here. Without a view this is the invalid size of -1 by -1.
    m_minSize = m_maxSize = size;
    if (view) {
        view->setFixedSize(size);
        column->addWidget(view, 0, Qt::AlignHCenter);
    }
    m_label = QBLLocalizedString(QStringLiteral("Toolbar_%1_label").arg(identifier));
    auto* label = new QLabel(m_label, this);
    QFont font = label->font();
    font.setPointSizeF(9);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter);
    column->addWidget(label, 0, Qt::AlignHCenter);
    setToolTip(QBLLocalizedString(QStringLiteral("Toolbar_%1_tooltip").arg(identifier)));
}

// ---- ToolbarArea

ToolbarArea::ToolbarArea()
{
    const char* names[][2] = {
        {"transportControl", "TransportControl"}, {"clockControl", "ClockControl"},
        {"playbackButton", "PlaybackButton"},     {"analyzeButton", "AnalyzeButton"},
        {"varispeedButton", "VarispeedButton"},   {"volumeButton", "VolumeButton"},
        {"importButton", "ImportButton"},         {"preferencesButton", "PreferencesButton"},
        {"saveButton", "SaveButton"},             {"sourcesButton", "SourcesButton"},
        {"detailsButton", "DetailsButton"},
    };
    for (const auto& [identifier, className] : names)
        m_controls.emplace_back(QString::fromLatin1(identifier), ViewController::create(QString::fromLatin1(className)));
}

ToolbarArea::~ToolbarArea() = default;

QStringList ToolbarArea::allowedItemIdentifiers()
{
    // itemForItemIdentifier refuses names that are not listed here, so a new control needs an
    // entry both here and in the constructor's table.
    return {QStringLiteral("transportControl"), QStringLiteral("clockControl"),   QStringLiteral("importButton"),
            QStringLiteral("playbackButton"),   QStringLiteral("analyzeButton"),  QStringLiteral("varispeedButton"),
            QStringLiteral("volumeButton"),     QStringLiteral("preferencesButton"), QStringLiteral("sourcesButton"),
            QStringLiteral("detailsButton"),    QStringLiteral("saveButton"),     FlexibleSpace,
            Space};
}

QStringList ToolbarArea::defaultItemIdentifiers()
{
    // A subset of the allowed names: loadView passes the items to addWidget without testing for
    // null.
    return {QStringLiteral("transportControl"), QStringLiteral("clockControl"), QStringLiteral("importButton"),
            QStringLiteral("playbackButton"),   QStringLiteral("analyzeButton"), QStringLiteral("varispeedButton"),
            QStringLiteral("volumeButton"),     FlexibleSpace,                  QStringLiteral("detailsButton"),
            QStringLiteral("saveButton")};
}

ViewController* ToolbarArea::controlForIdentifier(const QString& identifier) const
{
    for (const auto& [name, control] : m_controls)
        if (name == identifier)
            return control.get();
    return nullptr;
}

ToolbarItem* ToolbarArea::itemForItemIdentifier(const QString& identifier)
{
    if (!allowedItemIdentifiers().contains(identifier))
        return nullptr;
    ViewController* control = controlForIdentifier(identifier);
    // The new item has no parent; the caller must give it one, as loadView does through addWidget.
    return new ToolbarItem(identifier, control ? control->view() : nullptr);
}

QWidget* ToolbarArea::loadView()
{
    auto* toolbar = new Toolbar;
    // Qt has no customization palette: the default set is the toolbar.
    for (const QString& identifier : defaultItemIdentifiers())
        toolbar->addWidget(itemForItemIdentifier(identifier));
    return toolbar;
}

QList<ToolbarItem*> ToolbarArea::items() const
{
    QList<ToolbarItem*> items;
    // Tested first, so that asking for the items does not itself load the view.
    if (!isViewLoaded())
        return items;
    auto* bar = static_cast<Toolbar*>(const_cast<ToolbarArea*>(this)->view());
    for (QAction* action : bar->actions())
        if (auto* item = qobject_cast<ToolbarItem*>(bar->widgetForAction(action)))
            items.append(item);
    return items;
}

void ToolbarArea::setWindowController(WindowController* controller)
{
    if (controller == m_windowController)
        return;
    // Even on a change from one controller to another the controls are first detached, while the
    // old controller is still set. The new one is stored before they are attached again, so a
    // control may ask the area for it at once.
    for (const auto& entry : m_controls)
        if (auto* control = dynamic_cast<ToolbarControl*>(entry.second.get()))
            control->setToolbarArea(nullptr);
    m_windowController = controller;
    if (!controller)
        return;
    for (const auto& entry : m_controls)
        if (auto* control = dynamic_cast<ToolbarControl*>(entry.second.get()))
            control->setToolbarArea(this);
}

TransportControl* ToolbarArea::transportControl() const
{
    // Unchecked: the table in the constructor must keep pairing this identifier with the
    // TransportControl class.
    return static_cast<TransportControl*>(controlForIdentifier(QStringLiteral("transportControl")));
}

ClockControl* ToolbarArea::clockControl() const
{
    return static_cast<ClockControl*>(controlForIdentifier(QStringLiteral("clockControl")));
}

ToolbarButton* ToolbarArea::button(const QString& identifier) const
{
    // Null both for an unknown identifier and for a control that is not a ToolbarButton.
    return dynamic_cast<ToolbarButton*>(controlForIdentifier(identifier));
}
