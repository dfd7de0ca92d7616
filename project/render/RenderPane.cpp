/*
 * Collects the panes' factory settings, reads stored values leniently, and gives both kinds of
 * pane their links and channel check. Registration objects fill a list, and the first pane
 * constructed hands that list to the user defaults. From then on a format pane reads and writes
 * its dictionary under a key built from its class name. reasonNotToContinue() walks from the
 * format pane up to the sheet for the workspace and compares its width with the format's limit.
 */
#include "project/render/RenderPane.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/UserDefaults.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Workspace.h"
#include "project/render/RenderFormatPane.h"
#include "project/render/RenderPanel.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

QBL_REGISTER_CLASS(RenderPane, ViewController);
QBL_REGISTER_CLASS(RenderFormatDetailsPane, ViewController);

namespace RenderDefaults {

namespace {

struct Entry {
    const char* className;
    QVariantMap (*defaults)();
    const char* key;
};

std::vector<Entry>& entries()
{
    // A static inside the function exists from its first use, so Registration objects in other
    // source files can add to it whatever order static construction takes.
    static std::vector<Entry> list;
    return list;
}

}  // namespace

Registration::Registration(const char* className, QVariantMap (*defaults)(), const char* key)
{
    entries().push_back({className, defaults, key});
}

void registerAll()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Entries that share a key replace one another here and the last one stays, whereas
        // factory() returns the first entry of a class name.
        QVariantMap all;
        for (const Entry& entry : entries())
            all.insert(entry.key ? QString::fromLatin1(entry.key)
                                 : QString::fromLatin1(entry.className) + QStringLiteral("_instructions"),
                       entry.defaults());
        UserDefaults::standard().registerDefaults(all);
    });
}

QVariantMap factory(const QString& className)
{
    for (const Entry& entry : entries())
        if (className == QLatin1String(entry.className))
            return entry.defaults();
    return {};
}

}  // namespace RenderDefaults

namespace RenderValues {

std::optional<qint64> integer(const QVariant& value)
{
    const auto n = number(value);
    // A double holds every integer exactly only up to 2^53, about 9.007e15, so larger values are
    // refused. 48000.0 gives 48000, while 44.1 gives nothing.
    if (!n || *n != std::floor(*n) || std::fabs(*n) > 9.0e15)
        return std::nullopt;
    return qint64(*n);
}

std::optional<double> number(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1.0 : 0.0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QString: {
        bool ok = false;
        const double v = value.toDouble(&ok);
        // The texts "nan" and "inf" convert successfully, so the finite check is what keeps them
        // out.
        if (ok && std::isfinite(v))
            return v;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

QString string(const QVariant& value)
{
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

bool boolean(const QVariant& value)
{
    const auto n = number(value);
    // Text counts by its number: "1" is true, "0" is false, and "true" is false because it does
    // not parse.
    return n && *n != 0;
}

}  // namespace RenderValues

bool workspaceHasLabelOfType(const Workspace* workspace, const QString& type)
{
    if (!workspace)
        return false;
    QList<LayerPtr> layers = workspace->layers();
    if (const auto master = workspace->masterLayer())
        layers.append(master);
    for (const auto& layer : layers)
        for (const auto& label : layer->labels())
            if (label->type() == type)
                return true;
    return false;
}

quint64 workspaceRenderChannels(const Workspace& workspace)
{
    if (workspace.numberOfChannels() != 0)
        return workspace.numberOfChannels();
    quint64 widest = 0;
    for (const auto& layer : workspace.layers())
        if (layer)
            widest = std::max(widest, quint64(layer->countOfChannels()));
    return widest;
}

RenderPane::RenderPane()
{
    RenderDefaults::registerAll();
}

RenderFormatDetailsPane::RenderFormatDetailsPane()
{
    RenderDefaults::registerAll();
}

RenderPanel* RenderPane::panel() const
{
    // The cast holds because setPanel() is the only writer of m_panel; the QPointer yields null
    // once the sheet is destroyed.
    return static_cast<RenderPanel*>(m_panel.data());
}

void RenderPane::setPanel(RenderPanel* panel)
{
    m_panel = panel;
}

RenderFormatPane* RenderFormatDetailsPane::pane() const
{
    return static_cast<RenderFormatPane*>(m_pane.data());
}

void RenderFormatDetailsPane::setPane(RenderFormatPane* pane)
{
    m_pane = pane;
}

RenderPanel* RenderFormatDetailsPane::panel() const
{
    return pane() ? pane()->panel() : nullptr;
}

QString RenderFormatDetailsPane::reasonNotToContinue()
{
    const RenderPanel* sheet = panel();
    const auto workspace = sheet ? sheet->workspace() : nullptr;
    const quint64 limit = maximumChannels();
    // Without a sheet or a workspace there is no width to measure, so the format is not refused.
    if (!workspace || limit == 0)
        return {};
    const quint64 channels = workspaceRenderChannels(*workspace);
    if (channels <= limit)
        return {};
    // The limit goes in before the actual count, so the localized text must take them in that
    // order: a limit of 1 with a stereo workspace passes 1, 2.
    return cocoaFormat(QBLLocalizedString(QStringLiteral("RenderFormatDetailsPane_reason_channels")), limit, channels);
}

QString RenderFormatDetailsPane::defaultsKey() const
{
    // Must match the key registerAll() builds for an entry without its own key, or the registered
    // settings would not be found.
    return className() + QStringLiteral("_instructions");
}

QVariantMap RenderFormatDetailsPane::storedInstructions() const
{
    const QVariant value = UserDefaults::standard().value(defaultsKey());
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : RenderDefaults::factory(className());
}

void RenderFormatDetailsPane::storeInstructions(const QVariantMap& instructions) const
{
    UserDefaults::standard().setValue(defaultsKey(), instructions);
}
