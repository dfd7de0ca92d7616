#pragma once
// The lasting record of one render of a workspace: what was asked for, under
// which name and when, which files it left in the package's "renders"
// folder, whether it succeeded, and a history of everything done with it.
// A workspace keeps its renders and saves them as plain dictionaries.
//
// A record follows the job now working for it (the render, or a save of its
// files elsewhere) and takes the job's end on the main thread: it posts one
// notification, resumes the waiting script command once and writes its
// history. Everything here runs on the main thread; only `progress` may be
// polled from anywhere.

#include "project/document/WorkspaceRecord.h"

#include <QDateTime>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <optional>

class Operation;
class Render;

// Sends a record's files to an online service. The services install one;
// without it a send ends at once with its "fail" line.
class RenderSender {
public:
    virtual ~RenderSender() = default;
    // `fields` are SoundCloud's form fields ("track[title]", ...), without
    // the file.
    virtual void sendToSoundCloud(const std::shared_ptr<Render>& render, const QVariantMap& fields) = 0;
    virtual void sendToDropbox(const std::shared_ptr<Render>& render) = 0;
};

class Render : public WorkspaceRecord {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)
    Q_PROPERTY(QString history READ history NOTIFY historyChanged)
    Q_PROPERTY(QDateTime creationDate READ creationDate)
    Q_PROPERTY(bool success READ success)
    Q_PROPERTY(QString format READ format)
    Q_PROPERTY(double sampleRate READ sampleRate)
    Q_PROPERTY(quint32 bitDepth READ bitDepth)
    Q_PROPERTY(bool isFloatingPoint READ isFloatingPoint)
    Q_PROPERTY(quint32 bitrate READ bitrate)
    Q_PROPERTY(double start READ start)
    Q_PROPERTY(double end READ end)
    Q_PROPERTY(double length READ length)
    Q_PROPERTY(QString converterName READ converterName)
    Q_PROPERTY(QString keywords READ keywords)
    Q_PROPERTY(QStringList filenames READ filenames)
public:
    QBL_CLASS(Render)
    static std::shared_ptr<Render> render() { return std::make_shared<Render>(); }
    Render() : WorkspaceRecord(Kind::Render) {}
    ~Render() override;

    QString name() const { return m_name; }
    // Undoable on the workspace's undo manager. The files keep their names.
    void setName(const QString& name);
    QDateTime creationDate() const { return m_creationDate; }
    void setCreationDate(const QDateTime& date) { m_creationDate = date; }
    QVariantMap instructions() const { return m_instructions; }
    void setInstructions(const QVariantMap& instructions) { m_instructions = instructions; }
    QString history() const { return m_history; }
    bool success() const { return m_success; }
    // The upper-case UUID base name of the files; empty before a render.
    QString filename() const { return m_filename; }
    // Names in the renders folder, audio first, the cue sheet last.
    QStringList renderFilenames() const { return m_renderFilenames.value_or(QStringList()); }
    std::shared_ptr<ScriptCommand> scriptCommand() const { return m_scriptCommand; }
    void setScriptCommand(const std::shared_ptr<ScriptCommand>& command) { m_scriptCommand = command; }

    // Derived from the instructions.
    QString format() const;
    double sampleRate() const;
    quint32 bitDepth() const;
    bool isFloatingPoint() const;
    // kbit/s.
    quint32 bitrate() const;
    double start() const;
    double end() const;
    double length() const { return end() - start(); }
    QString converterName() const;
    // What the renders list searches: name, format, converter, rate, then
    // bit rate and bit depth where given.
    QString keywords() const;

    // The files in the package's current "renders" folder.
    QList<QUrl> renderURLs() const;
    // The names users see: the UUID replaced by the name.
    QStringList filenames() const;
    // The name a file of the record takes outside the package: as
    // `filenames` gives it, with the name made one harmless component.
    QString exportedName(const QUrl& renderURL) const;

    // A job or an upload is running.
    bool isBusy() const { return m_busy; }
    // Only a change counts; it times the busy span.
    void setBusy(bool busy);
    double lastBusyLength() const { return m_lastBusyLength; }
    // The attached job's, else the upload's; any thread.
    float progress() const;
    void setProgress(float progress) { m_progress.store(progress, std::memory_order_relaxed); }

    // The job now working for the record, held weakly; its end is taken on
    // the main thread. A job makes the record busy (a render also begins the
    // history and the creation date); none makes it idle with the time it
    // took.
    std::shared_ptr<Operation> operation() const { return m_operation.lock(); }
    void setOperation(const std::shared_ptr<Operation>& operation);
    // Losing the workspace cancels the attached job.
    void setWorkspace(const std::shared_ptr<Workspace>& workspace) override;

    // A time-stamped line; marks the document edited.
    void addLineToHistory(const QString& line);

    // Copies the files into `folder` under their exported names, asking
    // before each existing item is replaced; false when the user cancels
    // (nothing copied) or there is no document to queue the copy on.
    bool saveTo(const QUrl& folder);
    // Leaves the workspace. The files stay while the saved document lists
    // them: the next save leaves them out, closing unsaved keeps them.
    void deleteRender();

    // Script commands.
    void handleSaveScriptCommand(ScriptCommand& command);
    void handleSendToSoundCloudScriptCommand(ScriptCommand& command);
    void handleSendToDropboxScriptCommand(ScriptCommand& command);
    void sendToSoundCloudWithInstructions(const QVariantMap& fields);
    void sendToDropbox();
    // Gives back the sender it replaces.
    static std::shared_ptr<RenderSender> setSender(std::shared_ptr<RenderSender> sender);

    QSet<QString> renderStems() const override;
    QVariantMap properties() const override;
    // Applies the keys present; values of the wrong type are skipped, and
    // file names that are not single names are dropped with a log line.
    void setProperties(const QVariantMap& properties) override;

signals:
    void nameChanged();
    void busyChanged();
    void historyChanged();

private:
    void jobEnded(const std::shared_ptr<Operation>& job);
    void resume(const QString& failure);

    QString m_name;
    QDateTime m_creationDate;
    QVariantMap m_instructions;
    QString m_history;
    bool m_success = false;
    QString m_filename;
    std::optional<QStringList> m_renderFilenames;
    bool m_busy = false;
    std::weak_ptr<Operation> m_operation;
    int m_operationObserver = 0;
    std::shared_ptr<ScriptCommand> m_scriptCommand;
    std::atomic<float> m_progress{0};
    double m_busyStart = 0;
    double m_lastBusyLength = 0;
};
