// The window tests run without the panes library: a blank "LabelsPane"
// with the real pane's layout keys stands in for the first details pane,
// so the window's layout and pictures stay those of a window with it.

#include "project/window/LayoutValues.h"
#include "project/window/Panes.h"

#include <QLabel>
#include <QPalette>

namespace {

QVariantMap labelsDefaults()
{
    return {{QStringLiteral("labelsPaneLayerIndex"), qint64(-3)},
            {QStringLiteral("labelsPaneSortKey"), QStringLiteral("location")},
            {QStringLiteral("labelsPaneTypes"),
             LayoutValues::sortedSet({"marker", "region", "slice", "loop", "track", "index", "cue", "chapter", "take",
                                      "note", "sync", "event"})}};
}

class LabelsPane final : public DetailsPane {
public:
    QBL_CLASS(LabelsPane)
    QVariantMap layout() const override { return m_kept; }
    void setLayout(const QVariantMap& layout) override
    {
        if (const auto v = LayoutValues::number(layout, QStringLiteral("labelsPaneLayerIndex")))
            m_kept.insert(QStringLiteral("labelsPaneLayerIndex"), qint64(*v));
        if (const auto v = LayoutValues::string(layout, QStringLiteral("labelsPaneSortKey")))
            m_kept.insert(QStringLiteral("labelsPaneSortKey"), *v);
        if (const auto v = LayoutValues::stringSet(layout, QStringLiteral("labelsPaneTypes")))
            m_kept.insert(QStringLiteral("labelsPaneTypes"), LayoutValues::sortedSet(*v));
    }

protected:
    QWidget* loadView() override
    {
        auto* view = new QLabel;
        view->setAutoFillBackground(true);
        view->setBackgroundRole(QPalette::Base);
        return view;
    }

private:
    QVariantMap m_kept = labelsDefaults();
};

const bool s_registered = [] {
    ClassRegistration<LabelsPane, DetailsPane>([](ClassDescriptor& d) {
        d.hooks.insert(QStringLiteral("defaultLayout"), std::function<QVariantMap()>([] { return labelsDefaults(); }));
    });
    return true;
}();

}  // namespace
