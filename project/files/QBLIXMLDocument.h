#pragma once
// The iXML document (BWFXML) of AIFF, WAVE and Wave64 files: metadata keys,
// the broadcast-extension keys and labels of type "sync" and "event".

#include "project/files/QBLAudioLabel.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

class QBLAudioFileChunk;
class QBLAudioFileContent;

class QBLIXMLDocument {
public:
    // Keys written inside USER.
    static const QStringList& userKeys();
    // The eight broadcast-extension keys.
    static const QStringList& broadcastKeys();

    static bool hasMetadata(const QVariantMap& metadata, const QList<QBLAudioLabelRef>& labels,
                            const QVariantList& keyTable);
    // The document's UTF-8 text, without a pad byte. Removes the broadcast
    // keys from `metadata` when it wrote a BEXT element.
    static QByteArray document(QVariantMap& metadata, const QList<QBLAudioLabelRef>& labels, double sampleRate,
                               const QVariantList& keyTable);
    // Appends one element (recursively for dictionaries and lists).
    static void appendValue(const QVariant& value, const QString& key, QString& content);
    // Merges the document into `metadata` and appends its sync points to
    // `labels`. A document that breaks off contributes what came before.
    static void parse(const QByteArray& data, double sampleRate, QVariantMap& metadata,
                      QList<QBLAudioLabelRef>& labels);

    // The tag methods of a format object, with the metadata key table.
    static bool hasIXMLMetadata(const QBLAudioFileContent& content);
    // The document and, after odd-sized text, a zero byte the chunk size counts.
    static void appendIXMLToChunk(QBLAudioFileContent& content, QBLAudioFileChunk& chunk);
    // Documents beyond this size are not read.
    static constexpr uint64_t maximumDocumentLength = 16u << 20;
    static void parseIXMLChunk(QBLAudioFileContent& content, const QBLAudioFileChunk& chunk);

    static QString camelCaseForSnakeCase(const QString& key);
    static void replaceSnakeCaseKey(const QString& key, QVariantMap& dictionary);
};
