/*
 * Holds one copy of the four time settings and pushes them into a group of fields. A change
 * arrives through an observed document or metadata item or through setSampleRate(), is compared
 * with the stored copy, and reaches the fields through apply() if it differs.
 */
#include "project/popovers/TimeFieldBinding.h"

#include "platform/foundation/ObservationSet.h"
#include "project/document/Document.h"
#include "project/document/MetadataItem.h"
#include "project/document/Workspace.h"
#include "project/window/ClockControl.h"

#include <algorithm>

TimeFieldBinding::TimeFieldBinding(ObservationSet& observations) : m_observations(observations) {}

void TimeFieldBinding::addField(TimeField* field)
{
    // A second add of the same field is ignored; a new one makes apply() run over the whole group.
    if (!field || m_fields.contains(field))
        return;
    m_fields.push_back(field);
    apply();
}

QList<TimeField*> TimeFieldBinding::fields() const
{
    QList<TimeField*> fields;
    // Fields destroyed with their view leave null pointers in the list, which are skipped here.
    for (const QPointer<TimeField>& field : m_fields)
        if (field)
            fields.push_back(field);
    return fields;
}

void TimeFieldBinding::setDocument(const std::shared_ptr<Document>& document)
{
    if (const auto old = m_document.lock())
        m_observations.removeAll(old.get());
    m_document = document;
    if (!document)
        return;
    m_observations.observeKey(document.get(), "timeFormat", [this] { readDocument(); });
    readDocument();
}

void TimeFieldBinding::setWorkspace(const std::shared_ptr<Workspace>& workspace)
{
    if (const auto old = m_tempoItem.lock())
        m_observations.removeAll(old.get());
    if (const auto old = m_meterItem.lock())
        m_observations.removeAll(old.get());
    m_workspace = workspace;
    m_tempoItem.reset();
    m_meterItem.reset();
    // Tempo and meter keep their last values when there is no workspace.
    if (!workspace)
        return;
    // The metadata items are fixed when the workspace is made.
    const auto tempo = workspace->objectInMetadataForKey(QStringLiteral("tempo"));
    const auto meter = workspace->objectInMetadataForKey(QStringLiteral("meterNumerator"));
    m_tempoItem = tempo;
    m_meterItem = meter;
    if (tempo)
        m_observations.observeKey(tempo.get(), "value", [this] { readWorkspace(); });
    if (meter)
        m_observations.observeKey(meter.get(), "value", [this] { readWorkspace(); });
    readWorkspace();
}

void TimeFieldBinding::setSampleRate(double rate)
{
    if (rate == m_sampleRate)
        return;
    m_sampleRate = rate;
    apply();
}

// A content shown again is handed the same document and workspace: the
// fields already show their values in these settings.
void TimeFieldBinding::readDocument()
{
    const auto document = m_document.lock();
    if (!document || document->timeFormat() == m_format)
        return;
    m_format = document->timeFormat();
    apply();
}

void TimeFieldBinding::readWorkspace()
{
    const auto tempo = m_tempoItem.lock();
    const auto meter = m_meterItem.lock();
    const double value = tempo ? tempo->value().toDouble() : 0;
    // Clamped before the cast, as a numerator of -3 would otherwise wrap to a huge unsigned
    // number.
    const auto numerator = quint64(std::max<qint64>(0, meter ? meter->value().toLongLong() : 0));
    if (value == m_tempo && numerator == m_meterNumerator)
        return;
    m_tempo = value;
    m_meterNumerator = numerator;
    apply();
}

void TimeFieldBinding::apply()
{
    for (TimeField* field : fields()) {
        QBLTimeFormatter& formatter = field->formatter();
        formatter.setFormat(m_format);
        formatter.setSampleRate(m_sampleRate);
        formatter.setTempo(m_tempo);
        formatter.setMeterNumerator(m_meterNumerator);
        // Typed text stays until its edit commits or is dropped.
        if (!field->isModified())
            field->refresh();
    }
    // Last, so that the handler finds the formatters already up to date.
    if (m_changed)
        m_changed();
}
