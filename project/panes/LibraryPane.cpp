/*
 * Builds five libraries and keeps one of them showing under a tab bar. The constructor makes the
 * controllers, loadView() the ground and the bar, and windowDidLoad() fills the tabs and puts
 * loaded views in place; until then a choice is only remembered in m_current. Tab choices and
 * restored layouts both end in setCurrentLibraryIdentifier(), which hides the old library, selects
 * the tab and shows the new one.
 */
#include "project/panes/LibraryPane.h"

#include "platform/ui/FirstWindow.h"
#include "platform/ui/WidgetExtension.h"
#include "project/panes/LibraryController.h"
#include "project/window/LayoutValues.h"
#include "project/window/SourcesArea.h"
#include "project/window/TabBar.h"
#include "project/window/TabIcons.h"
#include "project/window/WindowController.h"

#include <QEvent>
#include <QPainter>
#include <QSet>

namespace {

const QString kLayoutKey = QStringLiteral("libraryPane");

// The order must match identifiers(): a library is found by the position of its identifier, so
// "effect" at index 1 gives the controller made from the second class here.
const QStringList& libraryClasses()
{
    static const QStringList classes{QStringLiteral("AssetLibrary"), QStringLiteral("EffectLibrary"),
                                     QStringLiteral("ShapeLibrary"), QStringLiteral("LabelLibrary"),
                                     QStringLiteral("ActionLibrary")};
    return classes;
}

// The flag exists so that its initializer runs at program start and registers the class with its
// default layout.
const bool s_libraryPaneRegistered = [] {
    ClassRegistration<LibraryPane, SourcesPane>([](ClassDescriptor& d) {
        d.hooks.insert(QStringLiteral("defaultLayout"), std::function<QVariantMap()>(&LibraryPane::defaultLayout));
    });
    return true;
}();

}  // namespace

// ---- LibraryPaneView

QColor LibraryPaneView::gradientColor(bool active, bool top)
{
    return QColor::fromHsvF(0.577f, active ? 0.08f : 0.0f, top ? 0.93f : 0.88f);
}

void LibraryPaneView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const bool active = QBLExtension::isFrontWindow(*window());
    // A base colour made lighter(100) is unchanged, so in a dark palette only the front window's
    // pane is brightened.
    if (palette().color(QPalette::Window).lightness() < 128) {
        painter.fillRect(rect(), palette().color(QPalette::Base).lighter(active ? 110 : 100));
        return;
    }
    // The gradient runs from the bottom edge up to 0, which makes stop 0 the bottom colour.
    QLinearGradient gradient(0, height(), 0, 0);
    gradient.setColorAt(0, gradientColor(active, false));
    gradient.setColorAt(1, gradientColor(active, true));
    painter.fillRect(rect(), gradient);
}

bool LibraryPaneView::event(QEvent* event)
{
    // A window's activation change reaches its children as these two, not
    // as ActivationChange: the front state is drawn anew on each.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        update();
    return QWidget::event(event);
}

void LibraryPaneView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}

// ---- LibraryPane

LibraryPane::LibraryPane()
{
    for (const QString& className : libraryClasses()) {
        auto library = std::dynamic_pointer_cast<LibraryController>(ViewController::create(className));
        if (!library) {
            // Shared by all panes, so a missing class is reported once and not again for each pane
            // made.
            static QSet<QString> s_told;
            if (!s_told.contains(className)) {
                s_told.insert(className);
                qInfo().noquote() << "No library of class" << className << "in this program; its tab shows nothing";
            }
            library = std::make_shared<LibraryController>();
        }
        library->setViewPlacement([this](QWidget* view) { place(view); });
        m_libraries.push_back(std::move(library));
    }
}

LibraryPane::~LibraryPane()
{
    // The libraries are shared and may outlive the pane. Their placement callbacks hold a bare
    // pointer to it, so they are cleared here, and each library is detached while the list still
    // exists.
    for (const auto& library : m_libraries) {
        library->setViewPlacement({});
        library->setLibraryPane(nullptr);
    }
}

const QStringList& LibraryPane::identifiers()
{
    static const QStringList identifiers{QStringLiteral("asset"), QStringLiteral("effect"), QStringLiteral("shape"),
                                         QStringLiteral("label"), QStringLiteral("action")};
    return identifiers;
}

QVariantMap LibraryPane::defaultLayout()
{
    return {{kLayoutKey, QStringLiteral("asset")}};
}

QWidget* LibraryPane::loadView()
{
    auto* view = new LibraryPaneView;
    m_tabBar = new TabBar(view);
    m_tabBar->setAction([this](TabBar&) { tabBarSelectionDidChange(); });
    view->installEventFilter(this);
    return view;
}

TabBar* LibraryPane::tabBar()
{
    // Asking for the view runs loadView() if need be, which is what sets m_tabBar.
    view();
    return m_tabBar;
}

void LibraryPane::windowDidLoad()
{
    view();
    // Tabs are added only to an empty bar, so a second call makes no duplicates.
    if (m_tabBar->items().isEmpty()) {
        for (const QString& identifier : identifiers()) {
            auto item = TabBarItem::item();
            item->identifier = identifier;
            item->normalImage = TabIcons::image(QStringLiteral("LibraryPane_%1_normal").arg(identifier));
            item->selectedImage = TabIcons::image(QStringLiteral("LibraryPane_%1_selected").arg(identifier));
            m_tabBar->addItem(item);
        }
    }
    // Must be set before the loop: place() does nothing while it is false.
    m_placed = true;
    for (const auto& library : m_libraries)
        if (library->isViewLoaded())
            place(library->view());
    // The window shows one library; the others are made once it is on the
    // screen, or before by whoever asks for one (each goes into the pane as
    // it is made, and a view made and put elsewhere stays there).
    FirstWindow::afterShown(this, [this] {
        for (const auto& library : m_libraries)
            library->view();
    });
    layoutLibraries();
    updateTabBar();
    // place() leaves each view hidden, so the current library is shown last. With no identifier
    // chosen, none is found and none is shown here.
    if (LibraryController* library = libraryForIdentifier(m_current))
        library->setHidden(false);
}

void LibraryPane::place(QWidget* libraryView)
{
    QWidget* pane = m_placed ? view() : nullptr;
    if (!pane || libraryView->parentWidget() == pane)
        return;
    libraryView->setParent(pane);
    libraryView->setHidden(true);
    const int bar = int(TabBarHeight);
    // In a pane 400 high the library gets the 372 below the bar; in one 20 high it gets 0, not a
    // negative height.
    libraryView->setGeometry(0, bar, pane->width(), std::max(0, pane->height() - bar));
}

void LibraryPane::layoutLibraries()
{
    QWidget* pane = view();
    const int bar = int(TabBarHeight);
    m_tabBar->setGeometry(0, 0, pane->width(), bar);
    // The loaded check keeps a resize from making views early, and the parent check leaves a view
    // that stands elsewhere alone.
    for (const auto& library : m_libraries)
        if (library->isViewLoaded() && library->view()->parentWidget() == pane)
            library->view()->setGeometry(0, bar, pane->width(), std::max(0, pane->height() - bar));
}

bool LibraryPane::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && isViewLoaded() && watched == view())
        layoutLibraries();
    return SourcesPane::eventFilter(watched, event);
}

void LibraryPane::setSourcesArea(SourcesArea* area)
{
    if (area == sourcesArea())
        return;
    // Libraries let go while sourcesArea() still gives the old area, because they reach the old
    // document through it to end their observations. They attach again only after the base has
    // taken the new one.
    for (const auto& library : m_libraries)
        library->setLibraryPane(nullptr);
    SourcesPane::setSourcesArea(area);
    if (area)
        for (const auto& library : m_libraries)
            library->setLibraryPane(this);
}

LibraryController* LibraryPane::libraryForIdentifier(const QString& identifier) const
{
    // "shape" is at index 2 and gives the third library; an unknown name gives -1 and so nullptr.
    const qsizetype index = identifiers().indexOf(identifier);
    return index >= 0 ? m_libraries[std::size_t(index)].get() : nullptr;
}

void LibraryPane::setCurrentLibraryIdentifier(const QString& identifier)
{
    // Qt compares null and empty strings as equal, so an empty identifier given before any choice
    // stops here and m_current stays null, as layout() expects.
    if (identifier == m_current)
        return;
    // Before the views are placed only the identifier is kept.
    if (LibraryController* library = m_placed ? libraryForIdentifier(m_current) : nullptr)
        library->setHidden(true);
    // Changed between the two lookups, which both read it: the first finds the library to hide,
    // the second the one to show. An unknown identifier is kept too, with no tab selected and no
    // library shown.
    m_current = identifier;
    updateTabBar();
    if (LibraryController* library = m_placed ? libraryForIdentifier(m_current) : nullptr)
        library->setHidden(false);
}

void LibraryPane::updateTabBar()
{
    if (!m_tabBar)
        return;
    for (const auto& item : m_tabBar->items())
        m_tabBar->setSelected(item->identifier == m_current, item);
}

void LibraryPane::tabBarSelectionDidChange()
{
    for (const auto& item : m_tabBar->items())
        if (item->isSelected())
            setCurrentLibraryIdentifier(item->identifier);
    // Marked even when the chosen tab was already the current one.
    if (SourcesArea* area = sourcesArea())
        if (WindowController* controller = area->windowController())
            controller->markDocumentChanged();
}

QVariantMap LibraryPane::layout() const
{
    if (m_current.isNull())
        return {};
    return {{kLayoutKey, m_current}};
}

void LibraryPane::setLayout(const QVariantMap& layout)
{
    // Goes straight to the setter and not through the tab bar's action, which is where the
    // document is marked as changed.
    if (const auto identifier = LayoutValues::string(layout, kLayoutKey))
        setCurrentLibraryIdentifier(*identifier);
}
