// Stand-ins for the side panes until each is built: the real class names,
// their defaults, and whatever setLayout gives them for their own keys.
// Whoever builds a pane deletes its stand-in here.

#include "project/window/LayoutValues.h"
#include "project/window/Panes.h"
#include "project/window/TabBar.h"
#include "project/window/TabIcons.h"

#include <QLabel>
#include <QPalette>

QBL_REGISTER_CLASS(SourcesPane, ViewController);
QBL_REGISTER_CLASS(DetailsPane, ViewController);

QVariantMap defaultLayoutOfClass(const QString& className)
{
    const auto hook = ClassRegistry::shared().hook<std::function<QVariantMap()>>(className, QStringLiteral("defaultLayout"));
    return hook ? (*hook)() : QVariantMap();
}

namespace {

QWidget* blankView()
{
    auto* view = new QLabel;
    view->setAutoFillBackground(true);
    view->setBackgroundRole(QPalette::Base);
    return view;
}

// Keeps the values of its class's default keys that come with the right type.
QVariantMap keptValues(const QVariantMap& defaults, const QVariantMap& kept, const QVariantMap& layout)
{
    QVariantMap result = kept;
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
        const QString& key = it.key();
        switch (it->typeId()) {
        case QMetaType::QString:
            if (const auto v = LayoutValues::string(layout, key))
                result.insert(key, *v);
            break;
        case QMetaType::QVariantList:
            if (const auto v = LayoutValues::stringSet(layout, key))
                result.insert(key, LayoutValues::sortedSet(*v));
            break;
        default:
            if (const auto v = LayoutValues::number(layout, key))
                result.insert(key, qint64(*v));
            break;
        }
    }
    return result;
}

} // namespace

// The libraries' tab bar over an empty library.
class LibraryPane final : public SourcesPane {
public:
    QBL_CLASS(LibraryPane)
    static QStringList identifiers()
    {
        return {QStringLiteral("asset"), QStringLiteral("effect"), QStringLiteral("shape"), QStringLiteral("label"),
                QStringLiteral("action")};
    }
    double minimumHeight() const override { return 150; }
    QVariantMap layout() const override { return {{QStringLiteral("libraryPane"), m_current}}; }
    void setLayout(const QVariantMap& layout) override
    {
        if (const auto identifier = LayoutValues::string(layout, QStringLiteral("libraryPane")))
            setCurrentLibraryIdentifier(*identifier);
    }
    void setCurrentLibraryIdentifier(const QString& identifier) override
    {
        if (identifier == m_current)
            return;
        m_current = identifier;
        view();
        for (const auto& item : m_tabBar->items())
            m_tabBar->setSelected(item->identifier == m_current, item);
    }

protected:
    QWidget* loadView() override
    {
        auto* view = blankView();
        m_tabBar = new TabBar(view);
        for (const QString& identifier : identifiers()) {
            auto item = TabBarItem::item();
            item->identifier = identifier;
            item->normalImage = TabIcons::image(QStringLiteral("LibraryPane_%1_normal").arg(identifier));
            item->selectedImage = TabIcons::image(QStringLiteral("LibraryPane_%1_selected").arg(identifier));
            item->selected = identifier == m_current;
            m_tabBar->addItem(item);
        }
        m_tabBar->setAction([this](TabBar& bar) {
            for (const auto& item : bar.items())
                if (item->selected)
                    setCurrentLibraryIdentifier(item->identifier);
        });
        view->installEventFilter(this);
        return view;
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize && m_tabBar && watched == m_tabBar->parentWidget())
            m_tabBar->setGeometry(0, 0, m_tabBar->parentWidget()->width(), 28);
        return SourcesPane::eventFilter(watched, event);
    }

private:
    QString m_current;
    TabBar* m_tabBar = nullptr;
};

class StubDetailsPane : public DetailsPane {
public:
    QVariantMap layout() const override { return m_kept; }
    void setLayout(const QVariantMap& layout) override { m_kept = keptValues(defaultLayoutOfClass(className()), m_kept, layout); }

protected:
    QWidget* loadView() override { return blankView(); }
    void init() { m_kept = defaultLayoutOfClass(className()); }

private:
    QVariantMap m_kept;
};

#define SONAVEL_STUB_DETAILS_PANE(Name)                                                                            \
    class Name final : public StubDetailsPane {                                                                    \
    public:                                                                                                        \
        QBL_CLASS(Name)                                                                                            \
        Name() { init(); }                                                                                         \
    };

SONAVEL_STUB_DETAILS_PANE(AnalysisPane)
SONAVEL_STUB_DETAILS_PANE(BurnsPane)

namespace {

std::function<QVariantMap()> constant(QVariantMap map)
{
    return [map] { return map; };
}

template <class T, class Base>
void registerPane(QVariantMap defaults)
{
    ClassRegistration<T, Base>([&](ClassDescriptor& d) { d.hooks.insert(QStringLiteral("defaultLayout"), constant(defaults)); });
}

const bool s_registered = [] {
    registerPane<LibraryPane, SourcesPane>({{QStringLiteral("libraryPane"), QStringLiteral("asset")}});
    registerPane<AnalysisPane, DetailsPane>({});
    registerPane<BurnsPane, DetailsPane>({});
    return true;
}();

} // namespace
