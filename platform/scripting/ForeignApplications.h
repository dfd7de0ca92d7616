#pragma once
// The two other applications generated texts address, as adapters: "Mail"
// collects the outgoing message made in its tell block and hands it to the
// desktop's mail composer when the block ends; "iTunes" adds files to the
// user's music folder. The outside world sits behind small interfaces so
// tests use fakes.

#include "platform/scripting/ScriptingEnvironment.h"

#include <QString>
#include <QStringList>

#include <memory>

class MailComposer {
public:
    virtual ~MailComposer() = default;
    // False with a reason when the composer could not be started.
    virtual bool compose(const QString& subject, const QStringList& attachmentPaths, QString* reason) = 0;
};

// `xdg-email --subject … --attach … --attach …`, started detached.
class XdgEmailComposer : public MailComposer {
public:
    bool compose(const QString& subject, const QStringList& attachmentPaths, QString* reason) override;
};

class MusicLibrary {
public:
    virtual ~MusicLibrary() = default;
    virtual bool addFile(const QString& path, QString* reason) = 0;
};

// Copies the file into the folder (the user's music folder by default)
// unless it is already inside it; an existing file of that name is kept.
class MusicFolderLibrary : public MusicLibrary {
public:
    explicit MusicFolderLibrary(QString folder = {});
    bool addFile(const QString& path, QString* reason) override;

private:
    QString m_folder;
};

std::shared_ptr<ScriptApplication> makeMailAdapter(std::shared_ptr<MailComposer> composer);
std::shared_ptr<ScriptApplication> makeITunesAdapter(std::shared_ptr<MusicLibrary> library);
