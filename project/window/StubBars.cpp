// Stand-ins for the content area's bars and the layers bar until each is
// built: the real class names with their real defaults, an empty content.
// Whoever builds a bar deletes its stand-in here.

#include "project/window/Bar.h"
#include "project/window/ContentArea.h"

#include <QLabel>
#include <QPalette>

namespace {

template <class T>
void registerStub(double expandedHeight, bool expanded, double minimumHeight)
{
    ClassRegistration<T, Bar>([=](ClassDescriptor& d) {
        d.hooks.insert(QStringLiteral("minimumHeight"), minimumHeight);
        d.hooks.insert(QStringLiteral("defaultLayout"), std::function<QVariantMap()>([=] {
                           return QVariantMap{{QStringLiteral("expanded"), expanded},
                                              {QStringLiteral("contentHeight"), expandedHeight}};
                       }));
    });
}

} // namespace

#define SONAVEL_STUB_BAR(Name)                                                                                    \
    class Name final : public Bar {                                                                               \
    public:                                                                                                       \
        QBL_CLASS(Name)                                                                                           \
    };

SONAVEL_STUB_BAR(OverviewBar)
SONAVEL_STUB_BAR(SmartEditsBar)
SONAVEL_STUB_BAR(ChannelsBar)
SONAVEL_STUB_BAR(LoopBar)
SONAVEL_STUB_BAR(DestinationBar)

// The window's strip of layer buttons over the stack; not a bar.
class LayersBar final : public ViewController, public ContentAreaAttachable {
public:
    QBL_CLASS(LayersBar)
    void setContentArea(ContentArea* area) override { m_area = area; }

protected:
    QWidget* loadView() override
    {
        auto* strip = new QLabel;
        strip->setAutoFillBackground(true);
        strip->setBackgroundRole(QPalette::Window);
        return strip;
    }

private:
    ContentArea* m_area = nullptr;
};

namespace {

const bool s_registered = [] {
    registerStub<OverviewBar>(120, true, 100);
    registerStub<SmartEditsBar>(180, false, 100);
    registerStub<ChannelsBar>(160, false, 102);
    registerStub<LoopBar>(240, false, 200);
    registerStub<DestinationBar>(180, false, 180);
    ClassRegistration<LayersBar, ViewController>();
    return true;
}();

} // namespace
