#pragma once
// A workspace metadata item: one entry of the metadata key table with its
// editing description and an undoable value.

#include "project/files/QBLMetadataItem.h"
#include "platform/scripting/ScriptSpecifier.h"
#include "project/document/UndoRecording.h"

#include <QVariantMap>

#include <memory>

class UndoManager;
class Workspace;

class MetadataItem : public QBLMetadataItem, public UndoRecorder<MetadataItem> {
    Q_OBJECT
    Q_PROPERTY(QString key READ key)
    Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChanged)
public:
    QBL_CLASS(MetadataItem)
    static std::shared_ptr<MetadataItem> metadataItemWithDescriptor(const QVariantMap& descriptor);

    QString valueType() const { return m_valueType; }
    QString valueDescription() const { return m_valueDescription; }
    QString formats() const { return m_formats; }
    quint64 maxCharacters() const { return m_maxCharacters; }
    double minimum() const { return m_minimum; }
    double maximum() const { return m_maximum; }
    quint64 precision() const { return m_precision; }
    bool isReadOnly() const { return m_readOnly; }

    std::shared_ptr<Workspace> workspace() const { return m_workspace.lock(); }
    void setWorkspace(const std::shared_ptr<Workspace>& workspace) { m_workspace = workspace; }
    // The workspace's; none outside one.
    UndoManager* undoManager() const;

    // Strings are trimmed; an equal value (or nil over nil) records and
    // signals nothing.
    void setValue(const QVariant& value) override;

    ScriptSpecifierRef objectSpecifier() const override;

signals:
    void valueChanged();

private:
    QString m_valueType;
    QString m_valueDescription;
    QString m_formats;
    quint64 m_maxCharacters = 0;
    double m_minimum = 0;
    double m_maximum = 0;
    quint64 m_precision = 0;
    bool m_readOnly = false;
    std::weak_ptr<Workspace> m_workspace;
};

using MetadataItemPtr = std::shared_ptr<MetadataItem>;
