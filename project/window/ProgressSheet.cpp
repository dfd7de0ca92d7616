// The document's progress sheet: a ModalProgressPanel begun as a sheet on
// the document's main window, installed when this library loads.

#include "platform/ui/Sheets.h"
#include "project/document/DocumentBase.h"
#include "project/window/ModalProgressPanel.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

namespace {

// Holds at most one panel per document. The document's address serves only as the key and is not
// read through.
class WindowProgressSheet final : public DocumentProgressSheet {
public:
    void begin(DocumentBase& document, const QString& title, const std::shared_ptr<Operation>& operation) override
    {
        // A second begin() for the same document takes the earlier panel down first; otherwise the
        // insert below would replace its entry and no end() could reach it.
        end(document);
        const auto controllers = document.windowControllers();
        QWidget* window = controllers.isEmpty() ? nullptr : dynamic_cast<QWidget*>(controllers.first().get());
        auto* panel = new ModalProgressPanel(window);
        panel->setTitle(title);
        panel->setOperation(operation);
        m_panels.insert(&document, panel);
        beginSheet(window, panel, {});
    }

    void end(DocumentBase& document) override
    {
        // take() removes the entry at once, so a repeated end() gets a null pointer and returns,
        // as does one whose panel was deleted with its parent window.
        const QPointer<ModalProgressPanel> panel = m_panels.take(&document);
        if (!panel)
            return;
        endSheet(panel, QDialog::Accepted);
        panel->deleteLater();
    }

private:
    QHash<const DocumentBase*, QPointer<ModalProgressPanel>> m_panels;
};

const bool s_installed = [] {
    DocumentBase::setProgressSheet(std::make_shared<WindowProgressSheet>());
    return true;
}();

}  // namespace
