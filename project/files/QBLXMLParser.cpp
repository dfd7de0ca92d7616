/*
 * Builds a tree of containers from a tokenized XML document and converts it to QVariant maps and
 * lists. objectForData resets the per-document state, pulls tokens from a QXmlStreamReader and
 * passes start tags, text and end tags to the three callbacks in document order. The callbacks
 * share a stack, with the root at the bottom and the container now receiving children on top, and
 * one text buffer for the current leaf. Since this state lives in the parser, an instance handles
 * one document at a time. The first error code ends the loop, and the tree built by then is still
 * converted.
 */
#include "project/files/QBLXMLParser.h"

#include "project/core/QBLLocalizedString.h"

#include <QMap>
#include <QXmlStreamReader>

struct QBLXMLParser::Node {
    // A non-null node marks a nested container, whose text stays empty; a null node marks a leaf
    // with its text as value.
    struct Child {
        QString text;
        NodeRef node;
    };
    bool isList = false;
    // Sorted by key, so document order is lost here; the list keeps the order but drops the
    // element names.
    QMap<QString, Child> dictionary;
    QList<Child> list;
};

namespace {

// NSXMLParser's codes, so callers see the platform's numbers.
constexpr qint64 kInternalError = 1;
constexpr qint64 kEmptyDocumentError = 4;
constexpr qint64 kPrematureDocumentEndError = 5;
constexpr qint64 kNotWellBalancedError = 85;
constexpr qint64 kDelegateAbortedParseError = 512;

}  // namespace

// A root class already set wins over defaultClass. The root is a separate container around the
// first element: with no class set, an array element holding one leaf "a" gives [["a"]].
void QBLXMLParser::ensureRoot(RootClass defaultClass)
{
    if (m_root)
        return;
    if (m_rootClass == RootClass::Unset)
        m_rootClass = defaultClass;
    m_root = std::make_shared<Node>();
    m_root->isList = m_rootClass == RootClass::Array;
    m_familyTree.push_back(m_root);
}

QBLXMLParser::Node* QBLXMLParser::currentParent() const
{
    return m_familyTree.empty() ? nullptr : m_familyTree.back().get();
}

void QBLXMLParser::pushChild(const NodeRef& child)
{
    m_familyTree.push_back(child);
}

void QBLXMLParser::popChild()
{
    // The root stays: an unbalanced end never empties the stack under a
    // container that later elements still need.
    if (m_familyTree.size() > 1)
        m_familyTree.pop_back();
}

void QBLXMLParser::addChildToCurrentParent(const QVariant& text, const NodeRef& child, const QString& key)
{
    Node* parent = currentParent();
    if (!parent)
        return;
    Node::Child entry{text.toString(), child};
    // In a dictionary a repeated name replaces the earlier entry: b=1 followed by b=2 leaves b=2.
    // A list keeps both.
    if (parent->isList)
        parent->list.append(entry);
    else
        parent->dictionary.insert(m_makeKeysLowercase ? key.toLower() : key, entry);
}

void QBLXMLParser::didStartElement(const QString& name)
{
    // Just the tags are skipped; children and text inside an ignored element are still handled.
    if (m_ignoredElements.contains(name))
        return;
    if (m_dictionaryElements.contains(name) || m_arrayElements.contains(name)) {
        // A name in both lists counts as a dictionary.
        const bool isList = !m_dictionaryElements.contains(name);
        ensureRoot(isList ? RootClass::Array : RootClass::Dictionary);
        auto node = std::make_shared<Node>();
        node->isList = isList;
        // Attached at the start tag, so a container still open when an error stops parsing is in
        // the result with the children read so far.
        addChildToCurrentParent({}, node, name);
        pushChild(node);
        return;
    }
    if (m_ignoredContainers.contains(name)) {
        // A counter, so ignored containers can nest. Text is dropped while it is above zero, which
        // leaves the leaves inside blank and without entries.
        ++m_isIgnoring;
        return;
    }
    ensureRoot(RootClass::Dictionary);
    // Discards text gathered for an enclosing leaf. For a holding "x", then b with "y", then "z",
    // the result is just b="y": "x" goes here, and "z" arrives after b's end has cleared
    // m_hasElement.
    m_element.clear();
    m_hasElement = true;
}

void QBLXMLParser::foundCharacters(const QString& text)
{
    if (m_isIgnoring == 0 && m_hasElement)
        m_element += text;
}

void QBLXMLParser::didEndElement(const QString& name)
{
    if (m_ignoredElements.contains(name))
        return;
    if (m_dictionaryElements.contains(name) || m_arrayElements.contains(name)) {
        popChild();
        return;
    }
    if (m_ignoredContainers.contains(name)) {
        if (m_isIgnoring > 0)
            --m_isIgnoring;
        return;
    }
    if (!m_hasElement)
        return;
    const QString trimmed = m_element.trimmed();
    // A blank leaf adds no entry at all, rather than an empty string.
    if (!trimmed.isEmpty()) {
        addChildToCurrentParent(trimmed, nullptr, name);
        m_element.clear();
        m_hasElement = false;
    }
}

QVariant QBLXMLParser::toVariant(const Node& node)
{
    auto value = [](const Node::Child& child) { return child.node ? toVariant(*child.node) : QVariant(child.text); };
    if (node.isList) {
        QVariantList list;
        list.reserve(node.list.size());
        for (const auto& child : node.list)
            list.append(value(child));
        return list;
    }
    QVariantMap map;
    for (auto it = node.dictionary.cbegin(); it != node.dictionary.cend(); ++it)
        map.insert(it.key(), value(it.value()));
    return map;
}

QVariant QBLXMLParser::objectForData(const QByteArray& data, QBLErrorRef* error)
{
    m_familyTree.clear();
    m_root.reset();
    m_element.clear();
    m_hasElement = false;
    m_isIgnoring = 0;

    QXmlStreamReader reader(data);
    // Prefixes stay part of the name, so the element lists must spell them out, as in "p:item".
    reader.setNamespaceProcessing(false);
    reader.setEntityExpansionLimit(0);
    qint64 code = 0;
    QString reason;
    int depth = 0;
    bool sawElement = false;
    while (!reader.atEnd() && code == 0) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            // A document may name its type; entity declarations (where entity
            // bombs live) and external subsets are refused.
            if (!reader.entityDeclarations().isEmpty() || reader.text().contains(QLatin1String("<!ENTITY"))) {
                code = kDelegateAbortedParseError;
                reason = QStringLiteral("entity declarations are not accepted");
            } else if (!reader.dtdSystemId().isEmpty() || !reader.dtdPublicId().isEmpty()) {
                code = kDelegateAbortedParseError;
                reason = QStringLiteral("external document types are not accepted");
            }
            break;
        case QXmlStreamReader::EntityReference:
            code = kDelegateAbortedParseError;
            reason = QStringLiteral("undeclared entity reference");
            break;
        case QXmlStreamReader::StartElement:
            sawElement = true;
            // Counts ignored elements too: level 256 is accepted, level 257 stops the parse. This
            // also bounds the recursion in toVariant.
            if (++depth > maximumDepth) {
                code = kDelegateAbortedParseError;
                reason = QStringLiteral("elements nested too deeply");
                break;
            }
            didStartElement(reader.qualifiedName().toString());
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            didEndElement(reader.qualifiedName().toString());
            break;
        case QXmlStreamReader::Characters:
            foundCharacters(reader.text().toString());
            break;
        case QXmlStreamReader::Invalid:
            switch (reader.error()) {
            case QXmlStreamReader::PrematureEndOfDocumentError:
                // Input that ends before a start tag gives 4; input cut off after one gives 5.
                code = sawElement ? kPrematureDocumentEndError : kEmptyDocumentError;
                break;
            case QXmlStreamReader::NotWellFormedError:
                code = kNotWellBalancedError;
                break;
            default:
                code = kInternalError;
                break;
            }
            reason = reader.errorString();
            break;
        default:
            break;
        }
    }
    if (code != 0 && error) {
        PlatformError platform{QStringLiteral("NSXMLParserErrorDomain"), code, {}};
        platform.userInfo.insert(QStringLiteral("NSDebugDescription"),
                                 QStringLiteral("%1 (line %2)").arg(reason).arg(reader.lineNumber()));
        *error = QBLError::errorWithNSError(platform, QBLLocalizedString(QStringLiteral("QBLXMLParser_parsing")));
    }
    // Must run before the tree is released below, as the conversion reads its nodes.
    QVariant result = m_root ? toVariant(*m_root) : QVariant();
    m_familyTree.clear();
    m_root.reset();
    m_element.clear();
    m_hasElement = false;
    m_isIgnoring = 0;
    return result;
}
