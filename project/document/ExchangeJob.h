#pragma once
// The two exchange-file jobs (import of an exchange file into a new
// document, export of a document into a folder) as the document starts
// them: made by name from the registry (ImportClassName, ExportClassName),
// set up, queued, and read once finished. The implementations register
// themselves; without them the commands do nothing.

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Operation.h"
#include "project/core/QBLError.h"

#include <QList>
#include <QUrl>

#include <memory>

class Document;
class Layer;

class ExchangeJob : public Operation, public RegisteredObject {
public:
    QBL_CLASS(ExchangeJob)
    static constexpr char ImportClassName[] = "ImportFCPXMLOperation";
    static constexpr char ExportClassName[] = "ExportFCPXMLOperation";
    // None when no implementation is registered under that name.
    static std::shared_ptr<ExchangeJob> make(const QString& className);

    // Set up before the job is queued, on the main thread: an export takes
    // what it renders from the document here.
    virtual void setDocument(const std::shared_ptr<Document>& document) { m_document = document; }
    std::shared_ptr<Document> document() const { return m_document.lock(); }
    void setSourceURL(const QUrl& url) { m_sourceURL = url; }
    QUrl sourceURL() const { return m_sourceURL; }
    void setDestinationURL(const QUrl& url) { m_destinationURL = url; }
    QUrl destinationURL() const { return m_destinationURL; }
    void setCompoundClip(bool compoundClip) { m_compoundClip = compoundClip; }
    bool isCompoundClip() const { return m_compoundClip; }

    // Read once the job has finished, on the main thread: the layers an
    // import built, in order, and the failure (none on success).
    virtual QList<std::shared_ptr<Layer>> layers() const { return m_layers; }
    // Says what failed (naming the file) when the error does not.
    QBLErrorRef error() const;

protected:
    // From main(), before it returns.
    void setLayers(const QList<std::shared_ptr<Layer>>& layers) { m_layers = layers; }
    void setError(QBLErrorRef error) { m_error = std::move(error); }

private:
    std::weak_ptr<Document> m_document;
    QUrl m_sourceURL;
    QUrl m_destinationURL;
    bool m_compoundClip = false;
    QList<std::shared_ptr<Layer>> m_layers;
    QBLErrorRef m_error;
};
