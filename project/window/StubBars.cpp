// Stand-ins for the content area's bars until each is
// built: the real class names with their real defaults, an empty content.
// Whoever builds a bar deletes its stand-in here.

#include "project/window/Bar.h"
#include "project/window/ContentArea.h"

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

SONAVEL_STUB_BAR(SmartEditsBar)

namespace {

const bool s_registered = [] {
    registerStub<SmartEditsBar>(180, false, 100);
    return true;
}();

} // namespace
