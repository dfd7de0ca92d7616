// Stand-ins for the side panes until each is built: the real class names,
// their defaults, and whatever setLayout gives them for their own keys.
// Whoever builds a pane deletes its stand-in here.

#include "project/window/LayoutValues.h"
#include "project/window/Panes.h"

#include <QLabel>
#include <QPalette>

QBL_REGISTER_CLASS(SourcesPane, ViewController);
QBL_REGISTER_CLASS(DetailsPane, ViewController);

// Asks the class registry for the hook the class registered under "defaultLayout" and calls it. A
// class without that hook gets an empty map.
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
    // Starting from the kept values means that a key which is absent from the layout, or holds
    // another type, leaves the earlier value in place. Keys that are not among the defaults are
    // not taken from the layout.
    QVariantMap result = kept;
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
        const QString& key = it.key();
        // The type of the default picks the reader. A list is read as a set of strings and stored
        // sorted, and what is neither string nor list is read as a number and stored as a whole
        // one.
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

class StubDetailsPane : public DetailsPane {
public:
    QVariantMap layout() const override { return m_kept; }
    void setLayout(const QVariantMap& layout) override { m_kept = keptValues(defaultLayoutOfClass(className()), m_kept, layout); }

protected:
    QWidget* loadView() override { return blankView(); }
    // Runs from the constructor of the concrete class, because a virtual call made while this base
    // is being constructed would not reach an override further down.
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
