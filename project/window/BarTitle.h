#pragma once
// The title strip of a bar: a 22-point layer tree of a gradient strip with
// its shadow, the centred title ("<BarClass>_title"), the disclosure
// triangle at the left and the settings gear at the right (shown only when
// "<BarClass>PopoverContent" is registered). A click on the triangle or a
// double click flips the bar's expanded flag; the gear toggles the bar's
// settings in the window's popover; a press followed by a drag reorders the
// bar. Bars make the title class "<BarClass>Title" when one is registered
// (registerTitleClass), else a plain BarTitle.

#include "platform/foundation/ClassRegistry.h"
#include "platform/ui/Popover.h"
#include "platform/ui/TextLayer.h"
#include "project/window/DrawnWidget.h"

#include <QPointer>

class Bar;
class BarDisclosureButton;
class BarSettingsButton;
class BarTitleTitle;
class GradientLayer;

class BarTitle : public DrawnWidget, public RegisteredObject, public PopoverDelegate, private LayerDelegate {
    Q_OBJECT
public:
    QBL_CLASS(BarTitle)
    explicit BarTitle(QWidget* parent = nullptr);
    ~BarTitle() override;

    // The registered title class `className`, else a plain BarTitle.
    static BarTitle* make(const QString& className);
    template <class T>
    static void registerTitleClass();

    Bar* bar() const { return m_bar; }
    // Attaches to a bar (nullptr detaches; a settings popover it opened
    // closes): title text, disclosure image and gear follow the bar.
    virtual void setBar(Bar* bar);

    BarTitleTitle& titleLayer() const { return *m_titleLayer; }
    BarDisclosureButton& disclosureButton() const { return *m_disclosureButton; }
    BarSettingsButton& settingsButton() const { return *m_settingsButton; }
    // The content class of the bar's settings ("<BarClass>PopoverContent").
    static QString popoverContentClassName(const Bar& bar);

    void popoverWillClose(Popover& popover) override;

protected:
    void mouseDown(const MouseEvent& event) override;
    void changeEvent(QEvent* event) override;
    // Subclasses place their own sublayers after calling this.
    void layoutSublayersOfLayer(GraphicsLayer& layer) override;

private:
    void toggleSettings();
    void updateColors();
    void updateImages();

    QPointer<Bar> m_bar;
    std::shared_ptr<GradientLayer> m_strip;
    std::shared_ptr<BarTitleTitle> m_titleLayer;
    std::shared_ptr<BarDisclosureButton> m_disclosureButton;
    std::shared_ptr<BarSettingsButton> m_settingsButton;
};

template <class T>
void BarTitle::registerTitleClass()
{
    ClassRegistration<T, BarTitle>([](ClassDescriptor& d) {
        // Widgets belong to their parents, never to a shared pointer.
        d.factory = {};
        d.hooks.insert(QStringLiteral("makeTitle"), std::function<BarTitle*()>([] { return new T; }));
    });
}

// The title text over its own background gradient (so it stays sharp where
// text smoothing needs an opaque ground).
class BarTitleTitle : public TextLayer {
public:
    BarTitleTitle();
    QList<QColor> gradient() const { return m_gradient; }
    void setGradient(const QList<QColor>& colors);
    void drawInContext(Painter& painter) override;

private:
    QList<QColor> m_gradient;
};

// The expand/collapse triangle: "Bar_disclosure_up" while its title's bar
// is expanded, "Bar_disclosure_down" otherwise.
class BarDisclosureButton : public GraphicsLayer {
public:
    BarDisclosureButton();
    ~BarDisclosureButton() override;
    BarTitle* titleBar() const { return m_titleBar; }
    void setTitleBar(BarTitle* title);
    void updateImage();
    QString imageName() const;

private:
    QPointer<BarTitle> m_titleBar;
    QMetaObject::Connection m_expanded;
};

class BarSettingsButton : public GraphicsLayer {
public:
    BarSettingsButton();
};
