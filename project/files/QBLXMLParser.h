#pragma once
// Turns a small XML document into nested dictionaries and lists of strings,
// steered by lists of element names. Attributes and namespaces play no part.
// Hostile input is bounded: a DOCTYPE may only name the type (no entity
// declarations, no external subset), no entities beyond XML's own, a depth
// limit.

#include "project/core/QBLError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <vector>

class QBLXMLParser {
public:
    // Class of the root object; Unset until the first element chooses one,
    // which is then kept for later documents.
    enum class RootClass { Unset, Dictionary, Array };

    static constexpr int maximumDepth = 256;

    static std::shared_ptr<QBLXMLParser> parser() { return std::make_shared<QBLXMLParser>(); }

    QStringList dictionaryElements() const { return m_dictionaryElements; }
    void setDictionaryElements(const QStringList& v) { m_dictionaryElements = v; }
    QStringList arrayElements() const { return m_arrayElements; }
    void setArrayElements(const QStringList& v) { m_arrayElements = v; }
    QStringList ignoredElements() const { return m_ignoredElements; }
    void setIgnoredElements(const QStringList& v) { m_ignoredElements = v; }
    QStringList ignoredContainers() const { return m_ignoredContainers; }
    void setIgnoredContainers(const QStringList& v) { m_ignoredContainers = v; }
    RootClass rootClass() const { return m_rootClass; }
    void setRootClass(RootClass v) { m_rootClass = v; }
    bool makeKeysLowercase() const { return m_makeKeysLowercase; }
    void setMakeKeysLowercase(bool v) { m_makeKeysLowercase = v; }

    // A QVariantMap or QVariantList (by the root class), or an invalid
    // QVariant when no element produced a root. After an error the result
    // holds what was read before it.
    QVariant objectForData(const QByteArray& data, QBLErrorRef* error = nullptr);

    // Callbacks of the tokenizer.
    void didStartElement(const QString& name);
    void foundCharacters(const QString& text);
    void didEndElement(const QString& name);

private:
    struct Node;
    using NodeRef = std::shared_ptr<Node>;

    void ensureRoot(RootClass defaultClass);
    Node* currentParent() const;
    void pushChild(const NodeRef& child);
    void popChild();
    void addChildToCurrentParent(const QVariant& text, const NodeRef& child, const QString& key);
    static QVariant toVariant(const Node& node);

    QStringList m_dictionaryElements;
    QStringList m_arrayElements;
    QStringList m_ignoredElements;
    QStringList m_ignoredContainers;
    RootClass m_rootClass = RootClass::Unset;
    bool m_makeKeysLowercase = false;

    std::vector<NodeRef> m_familyTree;
    NodeRef m_root;
    QString m_element;
    bool m_hasElement = false;
    quint64 m_isIgnoring = 0;
};
