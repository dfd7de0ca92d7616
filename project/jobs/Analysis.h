#pragma once
// The lasting record of one analysis: what was measured and when, over which
// range and at which rate, the whole signal's values, and one channel record
// per reported channel with its top-ten lists, clipped runs and beats. A
// workspace keeps its analyses and saves them as plain dictionaries.
//
// A record starts with its creation values and, once its job has finished,
// fills itself on the main thread from the job's results, resumes the
// waiting script command once and posts one notification. A failed or
// cancelled job leaves the creation values and resumes the script with
// 1201 or 1280.

#include "project/document/WorkspaceRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>

class AnalysisChannel;
class AnalyzeOperation;

class AnalysisLocationValue : public ScriptableObject {
    Q_OBJECT
    Q_PROPERTY(double location READ location)
    Q_PROPERTY(float value READ value)
public:
    QBL_CLASS(AnalysisLocationValue)
    std::shared_ptr<AnalysisChannel> channel() const { return m_channel.lock(); }
    void setChannel(const std::shared_ptr<AnalysisChannel>& channel) { m_channel = channel; }
    double location() const { return m_location; }
    void setLocation(double location) { m_location = location; }
    float value() const { return m_value; }
    void setValue(float value) { m_value = value; }
    QVariantMap properties() const;
    void setProperties(const QVariantMap& properties);
    ScriptSpecifierRef objectSpecifier() const override;

private:
    std::weak_ptr<AnalysisChannel> m_channel;
    double m_location = 0;
    float m_value = 0;
};

class AnalysisEvent : public ScriptableObject {
    Q_OBJECT
    Q_PROPERTY(double location READ location)
    Q_PROPERTY(double length READ length)
public:
    QBL_CLASS(AnalysisEvent)
    std::shared_ptr<AnalysisChannel> channel() const { return m_channel.lock(); }
    void setChannel(const std::shared_ptr<AnalysisChannel>& channel) { m_channel = channel; }
    double location() const { return m_location; }
    void setLocation(double location) { m_location = location; }
    double length() const { return m_length; }
    void setLength(double length) { m_length = length; }
    QVariantMap properties() const;
    void setProperties(const QVariantMap& properties);
    ScriptSpecifierRef objectSpecifier() const override;

private:
    std::weak_ptr<AnalysisChannel> m_channel;
    double m_location = 0;
    double m_length = 0;
};

class Analysis;

class AnalysisChannel : public ScriptableObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title)
    Q_PROPERTY(QString abbreviation READ abbreviation)
    Q_PROPERTY(float average READ average)
    Q_PROPERTY(float crestFactor READ crestFactor)
    Q_PROPERTY(float dcOffset READ dcOffset)
    Q_PROPERTY(float formFactor READ formFactor)
    Q_PROPERTY(float peakToPeak READ peakToPeak)
    Q_PROPERTY(float rms READ rms)
    Q_PROPERTY(quint64 totalClipEvents READ totalClipEvents)
public:
    QBL_CLASS(AnalysisChannel)
    enum List { PositiveMaximums, NegativeMaximums, Peaks };
    enum EventList { ClipEvents, Beats };
    static QString listKey(List list);
    static QString eventListKey(EventList list);

    std::shared_ptr<Analysis> analysis() const { return m_analysis.lock(); }
    void setAnalysis(const std::shared_ptr<Analysis>& analysis) { m_analysis = analysis; }
    QString title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    QString abbreviation() const { return m_abbreviation; }
    void setAbbreviation(const QString& abbreviation) { m_abbreviation = abbreviation; }
    float average() const { return m_values[0]; }
    float crestFactor() const { return m_values[1]; }
    float dcOffset() const { return m_values[2]; }
    float formFactor() const { return m_values[3]; }
    float peakToPeak() const { return m_values[4]; }
    float rms() const { return m_values[5]; }
    quint64 totalClipEvents() const { return m_totalClipEvents; }

    qsizetype countOf(List list) const { return m_lists[list].size(); }
    std::shared_ptr<AnalysisLocationValue> objectIn(List list, qsizetype index) const { return m_lists[list].value(index); }
    qsizetype indexOfObjectIn(List list, const AnalysisLocationValue* value) const;
    qsizetype countOf(EventList list) const { return m_events[list].size(); }
    std::shared_ptr<AnalysisEvent> objectIn(EventList list, qsizetype index) const { return m_events[list].value(index); }
    qsizetype indexOfObjectIn(EventList list, const AnalysisEvent* event) const;

    QVariantMap properties() const;
    void setProperties(const QVariantMap& properties);
    ScriptSpecifierRef objectSpecifier() const override;

private:
    std::weak_ptr<Analysis> m_analysis;
    QString m_title;
    QString m_abbreviation;
    float m_values[6] = {};
    quint64 m_totalClipEvents = 0;
    QList<std::shared_ptr<AnalysisLocationValue>> m_lists[3];
    QList<std::shared_ptr<AnalysisEvent>> m_events[2];
};

class Analysis : public WorkspaceRecord {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString analysisDescription READ analysisDescription)
    Q_PROPERTY(QDateTime date READ date)
    Q_PROPERTY(double location READ location)
    Q_PROPERTY(double length READ length)
    Q_PROPERTY(double sampleRate READ sampleRate)
    Q_PROPERTY(bool withAnalogSimulation READ withAnalogSimulation)
    Q_PROPERTY(float average READ average)
    Q_PROPERTY(float crestFactor READ crestFactor)
    Q_PROPERTY(float dcOffset READ dcOffset)
    Q_PROPERTY(float difference READ difference)
    Q_PROPERTY(float formFactor READ formFactor)
    Q_PROPERTY(float peak READ peak)
    Q_PROPERTY(float peakToPeak READ peakToPeak)
    Q_PROPERTY(float rms READ rms)
    Q_PROPERTY(float lu READ lu)
    Q_PROPERTY(float lufs READ lufs)
    Q_PROPERTY(quint64 totalClipEvents READ totalClipEvents)
public:
    QBL_CLASS(Analysis)
    static std::shared_ptr<Analysis> analysis() { return std::make_shared<Analysis>(); }
    Analysis() : WorkspaceRecord(Kind::Analysis) {}

    // Main thread: a record with its creation values ("name",
    // "analysisDescription", "date", "rangeLocation", "rangeLength",
    // "sampleRate", "withAnalogSimulation"; others skipped) watching a new
    // job that measures `source` as the instructions say. The caller
    // appends the record and queues the job.
    struct Started {
        std::shared_ptr<Analysis> record;
        std::shared_ptr<AnalyzeOperation> operation;
    };
    static Started start(const std::shared_ptr<ScriptableObject>& source, QVariantMap instructions,
                         const QVariantMap& fields);

    QString name() const { return m_name; }
    // Undoable through the workspace's undo manager.
    void setName(const QString& name);
    QString analysisDescription() const { return m_description; }
    void setAnalysisDescription(const QString& description) { m_description = description; }
    QDateTime date() const { return m_date; }
    void setDate(const QDateTime& date) { m_date = date; }
    double location() const { return m_location; }
    double length() const { return m_length; }
    void setRange(double location, double length)
    {
        m_location = location;
        m_length = length;
    }
    double sampleRate() const { return m_sampleRate; }
    void setSampleRate(double rate) { m_sampleRate = rate; }
    bool withAnalogSimulation() const { return m_withAnalogSimulation; }
    void setWithAnalogSimulation(bool with) { m_withAnalogSimulation = with; }

    enum Value { Average, CrestFactor, DcOffset, Difference, FormFactor, Peak, PeakToPeak, Rms, Lu, Lufs, ValueCount };
    float value(Value v) const { return m_values[v]; }
    float average() const { return m_values[Average]; }
    float crestFactor() const { return m_values[CrestFactor]; }
    float dcOffset() const { return m_values[DcOffset]; }
    float difference() const { return m_values[Difference]; }
    float formFactor() const { return m_values[FormFactor]; }
    float peak() const { return m_values[Peak]; }
    float peakToPeak() const { return m_values[PeakToPeak]; }
    float rms() const { return m_values[Rms]; }
    float lu() const { return m_values[Lu]; }
    float lufs() const { return m_values[Lufs]; }
    quint64 totalClipEvents() const { return m_totalClipEvents; }

    qsizetype countOfChannels() const { return m_channels.size(); }
    std::shared_ptr<AnalysisChannel> objectInChannelsAtIndex(qsizetype index) const { return m_channels.value(index); }
    qsizetype indexOfObjectInChannels(const AnalysisChannel* channel) const;

    // The running job, held weakly; observing its end. None stops observing.
    // Every change is reported by operationChanged on the thread that made
    // it (the main thread: the finished job's results arrive there).
    std::shared_ptr<AnalyzeOperation> operation() const { return m_operation.lock(); }
    void setOperation(const std::shared_ptr<AnalyzeOperation>& operation);
    void detachOperation() override { setOperation(nullptr); }

    // Values never set (name, description, date) stay out.
    QVariantMap properties() const override;
    // Applies the keys present; values of the wrong type are skipped.
    void setProperties(const QVariantMap& properties) override;

signals:
    void nameChanged();
    void operationChanged();

private:
    void adoptFinishedJob(const std::shared_ptr<AnalyzeOperation>& job);

    QString m_name;
    QString m_description;
    QDateTime m_date;
    double m_location = 0;
    double m_length = 0;
    double m_sampleRate = 0;
    bool m_withAnalogSimulation = false;
    float m_values[ValueCount] = {};
    quint64 m_totalClipEvents = 0;
    QList<std::shared_ptr<AnalysisChannel>> m_channels;
    std::weak_ptr<AnalyzeOperation> m_operation;
    int m_operationObserver = 0;
};
