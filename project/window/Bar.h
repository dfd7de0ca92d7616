#pragma once
// A strip of the content area's stack: a 22-point title strip over its
// content. The content area creates bars by class name, stacks, resizes
// and reorders them; "defaultLayout" (a function returning the class's
// keys) and "minimumHeight" (a double) are class hooks in the registry.

#include "platform/ui/ViewController.h"

#include <QPointer>

class BarResizeView;
class BarTitle;
class ContentArea;
class FrameView;

class Bar : public ViewController {
    Q_OBJECT
    Q_PROPERTY(bool expanded READ isExpanded WRITE setExpanded NOTIFY expandedChanged)
public:
    QBL_CLASS(Bar)
    static constexpr double TitleHeight = 22;

    Bar();
    ~Bar() override;

    // The registered bar class `className` with its default layout applied;
    // none for a name that is no bar.
    static std::shared_ptr<Bar> create(const QString& className);
    // {"class": name} plus the class's hook.
    static QVariantMap defaultLayoutForClass(const QString& className);
    // The class's hook, 100 without one.
    static double minimumHeightForClass(const QString& className);
    double minimumHeight() const { return minimumHeightForClass(className()); }

    // The bar's view (not flipped) and the parts the content area moves.
    FrameView* barView();
    QWidget* contentView();
    BarTitle* title();
    BarResizeView* resizeView();

    bool isExpanded() const { return m_expanded; }
    // Stores the flag, tells observers (the content area restacks) and
    // marks the document changed.
    void setExpanded(bool expanded);
    double contentHeight() const { return m_contentHeight; }
    void setContentHeight(double height) { m_contentHeight = height; }

    QVariantMap layout() const override;
    // "contentHeight" and "expanded" when present (and of the right type),
    // without telling observers.
    void setLayout(const QVariantMap& layout) override;

    ContentArea* contentArea() const { return m_contentArea; }
    // Subclasses start and stop their observation of the model here.
    virtual void setContentArea(ContentArea* area);
    void windowDidLoad() override;

signals:
    void expandedChanged();

protected:
    QWidget* loadView() override;

private:
    bool m_expanded = false;
    double m_contentHeight = 0;
    QPointer<ContentArea> m_contentArea;
    QPointer<QWidget> m_contentView;
    QPointer<BarTitle> m_title;
    QPointer<BarResizeView> m_resizeView;
};
