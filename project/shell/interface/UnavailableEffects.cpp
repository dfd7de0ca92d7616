/*
 * Collects the effects of a document that report a reason for being unavailable and shows them in
 * one alert per document. tellOnce() notes the document, then either queues present() for the next
 * turn of the event loop or, while an effect still waits for a plug-in scan, leaves it to a
 * ScanEndWait. Both ways hold the document weakly and build the list only when the alert is due,
 * so a document closed meanwhile gives no alert and the text reflects the state at that moment.
 * The list of told documents is a plain static, which ties the code to one thread.
 */
#include "project/shell/interface/UnavailableEffects.h"

#include "platform/audiounits/AudioComponent.h"
#include "platform/foundation/CocoaFormat.h"
#include "platform/ui/AlertPresenter.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Workspace.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace {

// A long list would push the button off the screen.
constexpr qsizetype kMostUnavailableEffects = 12;

// Calls visit with the effect and its layer; the layer is null for effects of the master layer,
// which linesOf() uses to choose the wording.
template <class Visit>
void visitEffects(const Document& document, const Visit& visit)
{
    for (const auto& workspace : document.workspaces()) {
        if (const auto master = workspace->masterLayer())
            for (const auto& effect : master->effects())
                visit(*effect, nullptr);
        for (const auto& layer : workspace->layers())
            for (const auto& effect : layer->effects())
                visit(*effect, layer.get());
    }
}

// The documents told already, held weakly: opening one again says nothing.
std::vector<std::weak_ptr<Document>>& toldDocuments()
{
    static std::vector<std::weak_ptr<Document>> told;
    return told;
}

void present(const std::shared_ptr<Document>& document, QWidget* window)
{
    // Asked again here and not passed in, as effects may have become available since the alert was
    // planned.
    const QStringList lines = UnavailableEffects::linesOf(*document);
    if (lines.isEmpty())
        return;
    QStringList shown{QBLLocalizedString(QStringLiteral("UnavailableEffects_informative"))};
    shown += lines.mid(0, kMostUnavailableEffects);
    // With 15 lines the first 12 are listed and the last entry speaks of 3 more; with exactly 12
    // there is no such entry.
    if (lines.size() > kMostUnavailableEffects)
        shown.append(cocoaFormat(QBLLocalizedString(QStringLiteral("UnavailableEffects_more")),
                                 lines.size() - kMostUnavailableEffects));
    Alert alert;
    alert.messageText =
        cocoaFormat(QBLLocalizedString(QStringLiteral("UnavailableEffects_message")), document->displayName());
    alert.informativeText = shown.join(QLatin1Char('\n'));
    // A window that is gone or hidden cannot carry the alert, so it is then presented without one.
    AlertPresenter::shared().present(alert, window && window->isVisible() ? window : nullptr, [](int) {});
}

// Waits for the scan's end on the registry's observers, which run on the
// main thread; each effect has heard of the change before the next turn.
class ScanEndWait {
public:
    ScanEndWait(const std::shared_ptr<Document>& document, QWidget* window) : m_document(document), m_window(window)
    {
        m_observer = AudioComponentRegistry::shared().addObserver([this] { scanChanged(); });
    }

private:
    void scanChanged()
    {
        // A scan can report many changes in one turn; the flag folds them into a single queued
        // check.
        if (m_checking)
            return;
        m_checking = true;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this] {
                m_checking = false;
                // The wait goes on only while the document is open, one of its effects still waits
                // and the scan runs. When any of these no longer holds, the wait ends, with an
                // alert only for an open document.
                const auto document = m_document.lock();
                if (document && !document->isClosed() && UnavailableEffects::waits(*document)
                    && AudioComponentRegistry::shared().isScanning())
                    return;
                // The observer captures this object, so it must be removed before the delete
                // below.
                AudioComponentRegistry::shared().removeObserver(m_observer);
                if (document && !document->isClosed())
                    present(document, m_window);
                delete this;
            },
            Qt::QueuedConnection);
    }

    // Weak, so that waiting for a long scan does not keep a closed document alive.
    std::weak_ptr<Document> m_document;
    QPointer<QWidget> m_window;
    int m_observer = 0;
    bool m_checking = false;
};

}  // namespace

QStringList UnavailableEffects::linesOf(const Document& document)
{
    QStringList lines;
    visitEffects(document, [&lines](const Effect& effect, const Layer* layer) {
        const QString reason = effect.unavailableReason();
        // An effect still waiting may yet turn up, so it is not reported as missing.
        if (reason.isEmpty() || effect.isWaitingForScan())
            return;
        lines.append(layer ? cocoaFormat(QBLLocalizedString(QStringLiteral("UnavailableEffects_effect")),
                                         effect.knownName(), layer->name(), reason)
                           : cocoaFormat(QBLLocalizedString(QStringLiteral("UnavailableEffects_masterEffect")),
                                         effect.knownName(), reason));
    });
    return lines;
}

bool UnavailableEffects::waits(const Document& document)
{
    bool waiting = false;
    visitEffects(document, [&waiting](const Effect& effect, const Layer*) { waiting = waiting || effect.isWaitingForScan(); });
    return waiting;
}

void UnavailableEffects::tellOnce(const std::shared_ptr<Document>& document, QWidget* window)
{
    if (!document)
        return;
    auto& told = toldDocuments();
    // Entries of destroyed documents are dropped at each call, which keeps the list from growing
    // with every document opened.
    std::erase_if(told, [](const std::weak_ptr<Document>& d) { return d.expired(); });
    if (std::any_of(told.begin(), told.end(), [&](const std::weak_ptr<Document>& d) { return d.lock() == document; }))
        return;
    // Noted before anything is known to be missing, so a document with nothing to report is not
    // examined again either.
    told.push_back(document);
    if (waits(*document)) {
        new ScanEndWait(document, window);
        return;
    }
    // After the turn that shows the window, so that the sheet has it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak = std::weak_ptr<Document>(document), shown = QPointer<QWidget>(window)] {
            // The document may have been closed or destroyed in the turn between; shown turns null
            // by itself if the window was deleted.
            if (const auto document = weak.lock(); document && !document->isClosed())
                present(document, shown);
        },
        Qt::QueuedConnection);
}
