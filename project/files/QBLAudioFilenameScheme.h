#pragma once
// How the mono files of one multichannel sound are named: the base name
// followed by an expression in which "/abbr/" stands for the channel
// abbreviation and "/ext/" for the file extension ("-/abbr/./ext/" names
// the left channel of Take "Take-L.wav").

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class QBLAudioFilenameScheme : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool locked READ locked NOTIFY lockedChanged)
    Q_PROPERTY(QString expression READ expression WRITE setExpression NOTIFY expressionChanged)

public:
    // Enabled, not locked.
    static std::shared_ptr<QBLAudioFilenameScheme> schemeWithExpression(const QString& expression);
    static std::shared_ptr<QBLAudioFilenameScheme> schemeWithProperties(const QVariantMap& properties);

    // The lists the parser tries, in order: longer abbreviations first, so
    // that "LFE" wins over "LF" and "RL" over "L".
    static const QStringList& channelAbbreviations();
    static const QStringList& extensions();

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    // Built-in schemes are locked; only setProperties() changes it.
    bool locked() const { return m_locked; }
    QString expression() const { return m_expression; }
    void setExpression(const QString& expression);

    // {"expression", "enabled", "locked"}; a null expression is saved empty.
    QVariantMap properties() const;
    // Sets the entries present; absent ones leave their field as it is.
    void setProperties(const QVariantMap& properties);

    // The name followed by the expression with its tokens replaced (a null
    // abbreviation or extension by nothing), over the whole text.
    QString filenameForName(const QString& name, const QString& abbreviation, const QString& extension) const;
    // The scheme as shown to the user, with "*" for the abbreviation.
    QString descriptionWithExtension(const QString& extension) const;
    // {"name", "abbreviation", "extension"} when the file name is a base name
    // followed by the whole expression; none otherwise.
    std::optional<QVariantMap> parseFilename(const QString& filename) const;

    QString description() const { return m_expression; }

    // Equal by expression.
    bool isEqual(const QBLAudioFilenameScheme& other) const { return m_expression == other.m_expression; }
    size_t hash() const { return qHash(m_expression); }

signals:
    void enabledChanged(bool enabled);
    void lockedChanged(bool locked);
    void expressionChanged(const QString& expression);

private:
    explicit QBLAudioFilenameScheme(const QString& expression = {});
    void setLocked(bool locked);

    bool m_enabled = true;
    bool m_locked = false;
    QString m_expression;
};
