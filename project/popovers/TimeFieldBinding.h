#pragma once
// Keeps a group of time fields' formatters on the document's time format,
// the layer's sample rate and the workspace's "tempo" and "meterNumerator"
// metadata values, and formats the fields anew whenever one changes (a
// field being edited keeps its text until the edit ends). Observations go
// into the owner's ObservationSet, one scope per observed object: the
// document, and each of the two metadata items.

#include <QList>
#include <QPointer>

#include <functional>
#include <memory>

class Document;
class MetadataItem;
class ObservationSet;
class TimeField;
class Workspace;

class TimeFieldBinding {
public:
    explicit TimeFieldBinding(ObservationSet& observations);
    TimeFieldBinding(const TimeFieldBinding&) = delete;
    TimeFieldBinding& operator=(const TimeFieldBinding&) = delete;

    // The field takes the current settings at once.
    void addField(TimeField* field);
    QList<TimeField*> fields() const;

    // Follows "timeFormat"; nullptr drops the observation and keeps the format.
    void setDocument(const std::shared_ptr<Document>& document);
    // Follows the values of its "tempo" and "meterNumerator" items.
    void setWorkspace(const std::shared_ptr<Workspace>& workspace);
    void setSampleRate(double rate);
    // Runs after the settings reached the fields, for owners that format
    // text of their own with a field's formatter.
    void setChangeHandler(std::function<void()> changed) { m_changed = std::move(changed); }

    quint64 format() const { return m_format; }
    double sampleRate() const { return m_sampleRate; }
    double tempo() const { return m_tempo; }
    quint64 meterNumerator() const { return m_meterNumerator; }

private:
    void readDocument();
    void readWorkspace();
    // Settings into every formatter; fields not being edited show their
    // value in them.
    void apply();

    ObservationSet& m_observations;
    QList<QPointer<TimeField>> m_fields;
    std::weak_ptr<Document> m_document;
    std::weak_ptr<Workspace> m_workspace;
    std::weak_ptr<MetadataItem> m_tempoItem;
    std::weak_ptr<MetadataItem> m_meterItem;
    quint64 m_format = 15;
    double m_sampleRate = 0;
    double m_tempo = 0;
    quint64 m_meterNumerator = 0;
    std::function<void()> m_changed;
};
