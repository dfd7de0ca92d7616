#pragma once
// Sends a render record's files to SoundCloud (one track, the last audio
// file of a listed type) and to Dropbox (every file, under its exported
// name, without overwriting), through the platform clients. The record is
// busy until the last upload has ended, and each end writes its history
// line; a Dropbox account that cannot be linked ends with the "fail" line.
// Main thread.

#include "project/jobs/Render.h"

class RenderServicesSender : public RenderSender {
public:
    void sendToSoundCloud(const std::shared_ptr<Render>& render, const QVariantMap& fields) override;
    void sendToDropbox(const std::shared_ptr<Render>& render) override;

    // The file SoundCloud gets: the last of `urls` whose extension is one
    // of "aif", "wav", "m4a", "ogg", "flac", "mp3" exactly; none otherwise.
    static QUrl soundCloudFile(const QList<QUrl>& urls);

private:
    static void startUploadToDropbox(const std::shared_ptr<Render>& render);
};
