// The input bytes as a URL handed to the document: whatever the URL holds,
// the selection stays finite and a layer's channel selection holds only
// channel indexes a URL may name. Nothing may crash or hang.

#include "project/document/Document.h"
#include "project/document/Workspace.h"

#include "fuzz/support/FuzzInput.h"

#include <QCoreApplication>
#include <QUrl>

#include <cmath>
#include <cstdlib>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzApplication();
    static const std::shared_ptr<Document> document = [] {
        qInstallMessageHandler(quiet);
        auto d = Document::document();
        auto layer = Layer::layer();
        QList<ChannelPtr> channels = {Channel::channel(), Channel::channel(), Channel::channel()};
        layer->insertChannels(channels, IndexSet(IndexSet::Range{0, 3}));
        d->currentWorkspace()->insertLayers({layer}, IndexSet(0));
        d->currentWorkspace()->setCurrentLayer(layer);
        d->currentWorkspace()->setWaveformDisplayViewWidth(800);
        return d;
    }();
    Workspace& w = *document->currentWorkspace();
    // Locks change which selections are taken; the first byte picks them.
    if (size > 0) {
        w.setSelectionRangeStartLocked(data[0] & 1);
        w.setSelectionRangeEndLocked(data[0] & 2);
        w.setSelectionRangeSmartLockEnabled(data[0] & 4);
    }
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    document->handleURL(QUrl(QString::fromUtf8(bytes)));
    document->handleURL(QUrl::fromEncoded(bytes));
    const _NSDoubleRange s = w.selectionRange();
    if (!std::isfinite(s.location) || !std::isfinite(s.length) || s.location < 0 || s.length < 0)
        std::abort();
    if (!std::isfinite(w.waveformDisplayLocation()))
        std::abort();
    for (const qsizetype i : w.currentLayer()->selectionRangeChannelIndexes())
        if (i < 0 || i > 0x7fffffff)
            std::abort();
    return 0;
}
