#pragma once
// One audio-CD burn of a workspace: the record the workspace lists and
// saves and, while it runs, the job writing the disc. `start` (main thread)
// assembles a private 44.1 kHz stereo graph from copies of the layers, lays
// the disc out from the "track" and "index" labels and hands it to the
// drive, whose thread pulls the audio through the burn head. A main-thread
// timer turns the drive's state into `status` and `progress`. A master is
// burnt once: every fault before the first sector is an error as the
// status, with nothing written.

#include "platform/disc/DiscDrive.h"
#include "project/core/QBLError.h"
#include "project/document/WorkspaceRecord.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <memory>

class BurnAudioProcessor;
class JobGraph;
class QTimer;

class Burn : public WorkspaceRecord {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool burning READ isBurning NOTIFY burningChanged)
    Q_PROPERTY(float progress READ progress)
    Q_PROPERTY(QString title READ title)
    Q_PROPERTY(QDateTime startDate READ startDate)
    Q_PROPERTY(QDateTime endDate READ endDate)
public:
    QBL_CLASS(Burn)
    // Where the burn is, read from the drive and from how it ended; the
    // status texts only describe it.
    enum class State { Preparing, Writing, Closing, Finishing, Done, Failed };
    Q_ENUM(State)
    static std::shared_ptr<Burn> burn() { return std::make_shared<Burn>(); }
    Burn();
    // Cancels a running burn and waits for the drive's thread first.
    ~Burn() override;

    QVariantMap instructions() const { return m_instructions; }
    void setInstructions(const QVariantMap& instructions) { m_instructions = instructions; }
    QDateTime startDate() const { return m_startDate; }
    void setStartDate(const QDateTime& date) { m_startDate = date; }
    QDateTime endDate() const { return m_endDate; }
    QString status() const { return m_status; }
    bool isBurning() const { return m_burning; }
    State state() const { return m_state; }
    // Any thread.
    float progress() const { return m_progress.load(std::memory_order_relaxed); }
    QBLErrorRef error() const;
    QString title() const;

    // Main thread, once, after the record joined its workspace. A restored
    // record never starts.
    void start();
    // Main thread: cancels the drive and waits for its thread, then takes the
    // graph down; sets the end date and tells the user. Nothing unless running.
    void stop();
    // Losing the workspace cancels a running burn.
    void setWorkspace(const std::shared_ptr<Workspace>& workspace) override;

    // "class", "instructions", "startDate", "endDate" (once ended), "status",
    // "state" (once ended: "done" or "failed").
    QVariantMap properties() const override;
    // Restores the keys present with values of the right type.
    void setProperties(const QVariantMap& properties) override;

    // The drive state's status text and progress (main thread; read by the timer).
    void pollDrive();

signals:
    void statusChanged();
    void burningChanged();
    void stateChanged();

private:
    enum class Ending { Done, Failed, Cancelled };
    bool setUp(QBLErrorRef* error);
    void setStatus(const QString& status);
    void setBurning(bool burning);
    void setState(State state);
    void finish(Ending ending, bool notify);
    void takeDown();

    QVariantMap m_instructions;
    QDateTime m_startDate;
    QDateTime m_endDate;
    QString m_status;
    bool m_burning = false;
    State m_state = State::Preparing;
    bool m_started = false;
    std::atomic<float> m_progress{0};
    QBLErrorRef m_error;
    // Only while running.
    std::shared_ptr<JobGraph> m_graph;
    std::shared_ptr<BurnAudioProcessor> m_head;
    std::unique_ptr<DiscDrive> m_drive;
    std::unique_ptr<QTimer> m_timer;
    QStringList m_trackTitles;
    QStringList m_skipped;
    QStringList m_leftOutEffects;
};
