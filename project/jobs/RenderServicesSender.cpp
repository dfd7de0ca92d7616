#include "project/jobs/RenderServicesSender.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/services/DropboxClient.h"
#include "platform/services/SoundCloudClient.h"
#include "project/core/QBLLocalizedString.h"

#include <QElapsedTimer>
#include <QFileInfo>

namespace {

QString renderServicesSenderText(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

// Renders send through the services wherever this library is loaded.
[[maybe_unused]] const auto renderServicesSenderInstalledSender = Render::setSender(std::make_shared<RenderServicesSender>());

}  // namespace

QUrl RenderServicesSender::soundCloudFile(const QList<QUrl>& urls)
{
    static const QStringList kinds{QStringLiteral("aif"), QStringLiteral("wav"), QStringLiteral("m4a"),
                                   QStringLiteral("ogg"), QStringLiteral("flac"), QStringLiteral("mp3")};
    QUrl chosen;
    for (const QUrl& url : urls) {
        const QString name = QFileInfo(url.toLocalFile()).fileName();
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot > 0 && kinds.contains(name.mid(dot + 1)))
            chosen = url;
    }
    return chosen;
}

void RenderServicesSender::sendToSoundCloud(const std::shared_ptr<Render>& render, const QVariantMap& fields)
{
    QVariantMap form = fields;
    form.remove(QStringLiteral("track[asset_data]"));
    if (const QUrl file = soundCloudFile(render->renderURLs()); file.isValid())
        form.insert(QStringLiteral("track[asset_data]"), file);
    render->addLineToHistory(cocoaFormat(renderServicesSenderText("Render_history_beganSendToSoundCloud"), form.value(QStringLiteral("track[title]")).toString()));
    render->setProgress(0);
    render->setBusy(true);
    std::weak_ptr<Render> weak = render;
    SoundCloudClient::shared().uploadTrack(
        form,
        [weak](qint64 sent, qint64 total) {
            if (const auto r = weak.lock())
                r->setProgress(float(double(sent) / double(total)));
        },
        [weak](const PlatformError& error) {
            const auto r = weak.lock();
            if (!r)
                return;
            r->setBusy(false);
            if (error.isNull())
                r->addLineToHistory(cocoaFormat(renderServicesSenderText("Render_history_endedSendToSoundCloud_success"), r->lastBusyLength()));
            else
                r->addLineToHistory(cocoaFormat(renderServicesSenderText("Render_history_endedSendToSoundCloud_fail"), error.localizedDescription()));
        });
}

void RenderServicesSender::sendToDropbox(const std::shared_ptr<Render>& render)
{
    DropboxClient& client = DropboxClient::shared();
    if (client.isLinked())
        return startUploadToDropbox(render);
    std::weak_ptr<Render> weak = render;
    // A sign-in that is refused or expires ends the send, so nothing waits
    // for an account that never comes.
    client.requestAccess([weak](bool linked) {
        const auto r = weak.lock();
        if (!r)
            return;
        if (linked)
            startUploadToDropbox(r);
        else
            r->addLineToHistory(cocoaFormat(renderServicesSenderText("Render_history_endedSendToDropbox_fail"), renderServicesSenderText("Render_dropboxNotLinked")));
    });
}

void RenderServicesSender::startUploadToDropbox(const std::shared_ptr<Render>& render)
{
    const QList<QUrl> urls = render->renderURLs();
    render->addLineToHistory(renderServicesSenderText("Render_history_beganSendToDropbox"));
    render->setProgress(0);
    render->setBusy(true);
    if (urls.isEmpty()) {
        render->setBusy(false);
        render->addLineToHistory(cocoaFormat(renderServicesSenderText("Render_history_endedSendToDropbox_fail"), renderServicesSenderText("Render_noFiles")));
        return;
    }
    struct Uploads {
        qsizetype remaining = 0;
        QList<double> fractions;
        QElapsedTimer clock;
    };
    auto uploads = std::make_shared<Uploads>();
    uploads->remaining = urls.size();
    uploads->fractions.fill(0.0, urls.size());
    uploads->clock.start();
    std::weak_ptr<Render> weak = render;
    for (qsizetype i = 0; i < urls.size(); ++i) {
        DropboxClient::shared().upload(
            urls[i].toLocalFile(), QLatin1Char('/') + render->exportedName(urls[i]),
            [weak, uploads, i](double fraction) {
                uploads->fractions[i] = fraction;
                double sum = 0;
                for (double f : uploads->fractions)
                    sum += f;
                if (const auto r = weak.lock())
                    r->setProgress(float(sum / double(uploads->fractions.size())));
            },
            [weak, uploads, i](const PlatformError& error) {
                uploads->fractions[i] = 1.0;
                const auto r = weak.lock();
                if (!r)
                    return;
                // Busy until the last file has ended, not the first.
                if (--uploads->remaining == 0)
                    r->setBusy(false);
                if (error.isNull())
                    r->addLineToHistory(cocoaFormat(renderServicesSenderText("Render_history_endedSendToDropbox_success"),
                                                    double(uploads->clock.elapsed()) / 1000.0));
                else
                    r->addLineToHistory(cocoaFormat(renderServicesSenderText("Render_history_endedSendToDropbox_fail"), error.localizedDescription()));
            });
    }
}
