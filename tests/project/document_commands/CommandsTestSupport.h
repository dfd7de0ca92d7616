#pragma once
// Fakes for the jobs the document starts by name ("ImportOperation",
// "GenerateOperation", "ProcessOperation", "FlattenOperation") and for the
// record makers, a document with an autosave location, commands configured
// as the engine configures them, and a scripting application over the
// document.

#include "platform/foundation/MainThread.h"
#include "platform/foundation/PropertyList.h"
#include "platform/scripting/Script.h"
#include "platform/scripting/ScriptCommand.h"
#include "platform/scripting/ScriptThreading.h"
#include "platform/scripting/ScriptingEnvironment.h"
#include "project/document/Asset.h"
#include "project/document/AssetJob.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/DocumentScripting.h"
#include "project/document/Edit.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/document/WorkspaceRecord.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace CommandsTest {

// How the fake jobs end.
enum class Ending { Succeed, Fail, Hold };

// Shared by every fake: the instructions they were given, and a gate the
// held ones wait at (polling their cancellation).
struct JobLog {
    std::mutex lock;
    std::condition_variable released;
    bool open = true;
    Ending ending = Ending::Succeed;
    QList<QVariantMap> instructions;   // as given, in the order of setInstructions
    QList<QString> classes;
    QList<std::shared_ptr<QBLAudioArrangementAssetController>> controllers;
    QList<QVariantMap> recordFields;
    int started = 0;

    static JobLog& shared()
    {
        static JobLog log;
        return log;
    }
    void reset(Ending how = Ending::Succeed)
    {
        std::lock_guard guard(lock);
        open = how != Ending::Hold;
        ending = how;
        instructions.clear();
        classes.clear();
        controllers.clear();
        recordFields.clear();
        started = 0;
    }
    void release()
    {
        {
            std::lock_guard guard(lock);
            open = true;
        }
        released.notify_all();
    }
    QVariantMap last()
    {
        std::lock_guard guard(lock);
        return instructions.isEmpty() ? QVariantMap() : instructions.last();
    }
    int count()
    {
        std::lock_guard guard(lock);
        return int(instructions.size());
    }
    // Copies taken under the lock: the fake jobs append from queue threads.
    int startedCount()
    {
        std::lock_guard guard(lock);
        return started;
    }
    QList<QString> classList()
    {
        std::lock_guard guard(lock);
        return classes;
    }
    QList<std::shared_ptr<QBLAudioArrangementAssetController>> controllerList()
    {
        std::lock_guard guard(lock);
        return controllers;
    }
    QList<QVariantMap> recordFieldList()
    {
        std::lock_guard guard(lock);
        return recordFields;
    }
};

// Runs on a queue thread like the real jobs; succeeds with an empty
// arrangement, fails with an error, or waits at the gate.
class FakeAssetJob : public AssetJob {
public:
    explicit FakeAssetJob(Kind kind) : AssetJob(kind) {}

protected:
    void main() override
    {
        JobLog& log = JobLog::shared();
        Ending ending;
        {
            std::unique_lock guard(log.lock);
            log.instructions.append(instructions());
            log.classes.append(className());
            log.controllers.append(assetController());
            ++log.started;
            while (!log.open && !isCancelled())
                log.released.wait_for(guard, std::chrono::milliseconds(10));
            ending = log.ending;
        }
        if (isCancelled())
            return;
        if (ending == Ending::Fail)
            setError(QBLError::errorWithCode(7, QStringLiteral("faking a job")));
        else
            setSampleRate(44100);
    }
};

#define COMMANDS_TEST_FAKE_JOB(CppName, RegisteredName, JobKind)                                 \
    class CppName : public FakeAssetJob {                                                          \
    public:                                                                                        \
        QBL_CLASS(RegisteredName)                                                                  \
        CppName() : FakeAssetJob(Kind::JobKind) {}                                                 \
    };

// Records made by the fake makers: they hold the request and resume the
// command once, on the main thread, when their job ends.
class FakeRecord : public WorkspaceRecord {
public:
    QVariantMap fields;
    std::shared_ptr<ScriptCommand> command;
};

class FakeRecordJob : public Operation {
public:
    std::weak_ptr<FakeRecord> record;

protected:
    void main() override
    {
        JobLog& log = JobLog::shared();
        std::unique_lock guard(log.lock);
        ++log.started;
        while (!log.open && !isCancelled())
                log.released.wait_for(guard, std::chrono::milliseconds(10));
    }
};

// Installs fake makers for the three record kinds while alive, and puts
// back what was there.
struct FakeMakers {
    WorkspaceRecord::JobMaker saved[3];
    bool startCalled = false;
    FakeMakers()
    {
        for (int k = 0; k < 3; ++k)
            saved[k] = WorkspaceRecord::setJobMaker(WorkspaceRecord::Kind(k), [this, k](const WorkspaceRecord::JobRequest& request) {
                auto record = std::make_shared<FakeRecord>();
                record->fields = request.fields;
                record->command = request.command;
                {
                    JobLog& log = JobLog::shared();
                    std::lock_guard guard(log.lock);
                    log.instructions.append(request.instructions);
                    log.recordFields.append(request.fields);
                    log.classes.append(k == 0 ? QStringLiteral("Analysis") : k == 1 ? QStringLiteral("Render")
                                                                                      : QStringLiteral("Burn"));
                }
                WorkspaceRecord::Job job;
                job.record = record;
                if (WorkspaceRecord::Kind(k) == WorkspaceRecord::Kind::Burn) {
                    job.start = [this] { startCalled = true; };
                    return job;
                }
                auto operation = std::make_shared<FakeRecordJob>();
                operation->record = record;
                std::weak_ptr<FakeRecord> weak = record;
                operation->addFinishedObserver([weak] {
                    dispatchToMainThread([weak] {
                        // Let go of the command as the real records do: it holds the
                        // workspace, which holds this record.
                        if (const auto r = weak.lock())
                            if (const auto command = std::exchange(r->command, nullptr))
                                command->resumeExecution(ScriptValue::object(r));
                    });
                });
                job.operation = operation;
                return job;
            });
    }
    ~FakeMakers()
    {
        for (int k = 0; k < 3; ++k)
            WorkspaceRecord::setJobMaker(WorkspaceRecord::Kind(k), saved[k]);
    }
};

// Counts resumptions dropped because the command had already ended.
struct DroppedResumes {
    static std::atomic<int>& count()
    {
        static std::atomic<int> n{0};
        return n;
    }
    QtMessageHandler previous;
    DroppedResumes()
    {
        count() = 0;
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (text.contains(QStringLiteral("resumed after its wait ended")))
                ++count();
            (void)type;
            (void)context;
        });
    }
    ~DroppedResumes() { qInstallMessageHandler(previous); }
};

// Answers the document's questions from a list, noting each alert.
class ScriptedInterface : public DocumentUserInterface {
public:
    QList<int> answers;
    QStringList alerts;
    QList<PlatformError> errors;
    std::optional<OpenPanelResult> panel;
    QList<OpenPanelRequest> requests;
    int runModalAlert(const QString& message, const QString&, const QStringList&) override
    {
        alerts.append(message);
        return answers.isEmpty() ? -1 : answers.takeFirst();
    }
    void presentError(const PlatformError& error) override { errors.append(error); }
    std::optional<OpenPanelResult> runOpenPanel(const OpenPanelRequest& request) override
    {
        requests.append(request);
        return panel;
    }
};

// Installs an interface for the length of a test.
struct InstalledInterface {
    std::shared_ptr<ScriptedInterface> ui = std::make_shared<ScriptedInterface>();
    InstalledInterface() { DocumentBase::setUserInterface(ui); }
    ~InstalledInterface() { DocumentBase::setUserInterface(nullptr); }
};

// A new document, listed with the controller, closed at the end.
struct OpenDocument {
    DocumentPtr document = Document::document();
    OpenDocument() { DocumentController::shared().addDocument(document); }
    ~OpenDocument() { document->close(); }
    Workspace& workspace() const { return *document->currentWorkspace(); }
    // Written once to its autosave location.
    bool autosave()
    {
        bool done = false, ok = false;
        document->autosave([&](const PlatformError* e) {
            done = true;
            ok = !e;
        });
        const QDeadlineTimer deadline(60000);
        while (!done && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return ok;
    }
    // Saved to `path` (Save As), or where it is (Save).
    bool save(const QString& path = {})
    {
        bool done = false, ok = false;
        document->saveToURL(path.isEmpty() ? document->fileURL() : QUrl::fromLocalFile(path),
                            path.isEmpty() ? DocumentBase::SaveOperation::Save : DocumentBase::SaveOperation::SaveAs,
                            [&](const PlatformError* e) {
                                done = true;
                                ok = !e;
                            });
        const QDeadlineTimer deadline(60000);
        while (!done && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        document->waitForSaves();
        return ok;
    }
};

// A command as the engine hands it to a handler.
inline std::shared_ptr<ScriptCommand> command(const ScriptableObjectPtr& receiver, const QVariantMap& arguments)
{
    auto c = std::make_shared<ScriptCommand>();
    QHash<QString, ScriptValue> values;
    for (auto it = arguments.cbegin(); it != arguments.cend(); ++it)
        values.insert(it.key(), ScriptValue::fromVariant(it.value()));
    c->configure(nullptr, nullptr, receiver, {}, values);
    return c;
}

inline bool ended(const ScriptCommand& c)
{
    std::lock_guard guard(c.waitState()->lock);
    return c.waitState()->state != ScriptWaitState::State::Pending;
}
inline int endNumber(const ScriptCommand& c)
{
    std::lock_guard guard(c.waitState()->lock);
    return c.waitState()->error.number;
}
inline QString endText(const ScriptCommand& c)
{
    std::lock_guard guard(c.waitState()->lock);
    return c.waitState()->error.message;
}
inline ScriptValue endResult(const ScriptCommand& c)
{
    std::lock_guard guard(c.waitState()->lock);
    return c.waitState()->result;
}

// Runs the main loop until `done`, bounded by a minute (for a stuck job,
// not a timing).
inline bool pumpUntil(const std::function<bool()>& done)
{
    const QDeadlineTimer deadline(60000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// A layer of `channels` channels, each one edit of `length` s playing `key`.
inline LayerPtr layerWith(int channels, double length = 0, const QString& key = {})
{
    auto layer = Layer::layer();
    for (int c = 0; c < channels; ++c) {
        auto channel = Channel::channel();
        if (length > 0) {
            auto edit = Edit::edit();
            edit->setLength(length);
            edit->setAssetKey(key);
            channel->insertObjectInEditsAtIndex(edit, 0);
        }
        layer->insertChannels({channel}, IndexSet(layer->countOfChannels()));
    }
    return layer;
}

}  // namespace CommandsTest
