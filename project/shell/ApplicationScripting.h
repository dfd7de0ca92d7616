#pragma once
// The application object scripts talk to: its documents (the document
// controller's, front to back), the shapes, effects collections and colour
// titles the delegate keeps; and the scripting set-up of the running program: the dictionary
// (the model's resource merged with the shell's classes) and the
// "Sonavel", "Mail" and "iTunes" applications.

#include "platform/scripting/ScriptableObject.h"

#include <QList>

#include <functional>
#include <memory>

class DocumentBase;
class MailComposer;
class MusicLibrary;
class ScriptDictionary;

class ApplicationScripting : public ScriptableObject {
    Q_OBJECT
public:
    QBL_CLASS(ApplicationScripting)
    static std::shared_ptr<ApplicationScripting> shared();

    bool isScriptingRoot() const override { return true; }
    QString scriptingApplicationName() const override;
    ScriptSpecifierRef objectSpecifier() const override;
    bool scriptingValue(const QString& key, QVariant* value) const override;

    // A document a script made: the application opens it as it opens any
    // (adds it in front, gives it its windows). None installed: added only.
    using DocumentOpener = std::function<void(const std::shared_ptr<DocumentBase>&)>;
    void setDocumentOpener(DocumentOpener opener) { m_opener = std::move(opener); }
    void openDocument(const std::shared_ptr<DocumentBase>& document);
    // The delegate's shapes; none until it installs them.
    using ShapesProvider = std::function<QList<std::shared_ptr<ScriptableObject>>()>;
    void setShapesProvider(ShapesProvider provider) { m_shapes = std::move(provider); }
    QList<std::shared_ptr<ScriptableObject>> shapes() const;
    // The delegate's effects collections; none until it installs them.
    void setEffectsCollectionsProvider(ShapesProvider provider) { m_effectsCollections = std::move(provider); }
    QList<std::shared_ptr<ScriptableObject>> effectsCollections() const;

    // The model's dictionary with the shell's classes added; read once.
    static std::shared_ptr<const ScriptDictionary> dictionary();
    // Installs the application and its two adapters into the shared scripting
    // environment; `documentFactory` makes what `make new document` makes.
    static void install(std::function<std::shared_ptr<DocumentBase>()> documentFactory,
                        std::shared_ptr<MailComposer> mail, std::shared_ptr<MusicLibrary> music);

private:
    DocumentOpener m_opener;
    ShapesProvider m_shapes;
    ShapesProvider m_effectsCollections;
};
