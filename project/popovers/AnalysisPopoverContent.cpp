/*
 * Presents one analysis with an editable name, an HTML report and a menu of exports. setAnalysis
 * swaps the record together with the observations on it, its document and its workspace, and their
 * callbacks lead to update, which rebuilds the HTML and refreshes the widgets. Without a loaded
 * view, update only stores the HTML. validateExport decides both which menu items are enabled and
 * whether an export may start.
 */
#include "project/popovers/AnalysisPopoverContent.h"

#include "platform/foundation/MainThread.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/MetadataItem.h"
#include "project/document/Workspace.h"
#include "project/jobs/Analysis.h"
#include "project/popovers/AnalysisReport.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

QBL_REGISTER_CLASS(AnalysisPopoverContent, PopoverContent);

namespace {

QString text(const char* key)
{
    return QBLLocalizedString(QStringLiteral("AnalysisPopoverContent_") + QLatin1String(key));
}

}  // namespace

AnalysisReportBrowser::AnalysisReportBrowser(QWidget* parent) : QTextBrowser(parent)
{
    // A click on a link neither replaces the report nor opens another program.
    setOpenLinks(false);
    setOpenExternalLinks(false);
}

QVariant AnalysisReportBrowser::loadResource(int type, const QUrl& name)
{
    return AnalysisReport::isOwnResource(name) ? QTextBrowser::loadResource(type, name) : QVariant();
}

AnalysisPopoverContent::AnalysisPopoverContent() = default;

AnalysisPopoverContent::~AnalysisPopoverContent()
{
    // Members are destroyed in reverse order of declaration, so the HTML and the widget pointers
    // would go before the observations. Ending these first keeps callbacks away from them.
    m_observations.clear();
}

QWidget* AnalysisPopoverContent::loadView()
{
    auto* view = new QWidget;
    view->resize(360, 420);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    m_nameText = new QLineEdit(view);
    QFont bold = m_nameText->font();
    bold.setBold(true);
    m_nameText->setFont(bold);
    m_exportButton = new QToolButton(view);
    m_exportButton->setText(text("export"));
    m_exportButton->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(m_exportButton);
    // A title item that only labels the menu.
    QAction* title = menu->addAction(text("exportAs"));
    title->setEnabled(false);
    // Paired by position with exportKinds(): index 0 joins "exportPropertyList" to "propertyList",
    // index 3 "exportEmail" to "email". A kind added or moved there needs the same change here,
    // since titles is indexed by the number of kinds.
    const char* const titles[] = {"exportPropertyList", "exportText", "exportRichText", "exportEmail"};
    const QStringList kinds = AnalysisReport::exportKinds();
    for (int i = 0; i < kinds.size(); ++i) {
        QAction* item = menu->addAction(text(titles[i]));
        // The data marks an export item. The title, the separator and the delete item carry none,
        // and updateExportItems leaves those alone.
        item->setData(kinds[i]);
        const QString kind = kinds[i];
        connect(item, &QAction::triggered, this, [this, kind] { exportAs(kind); });
    }
    menu->addSeparator();
    QAction* remove = menu->addAction(text("delete"));
    connect(remove, &QAction::triggered, this, [this] { deleteAnalysis(); });
    // Works out the enabled state again just before the menu opens.
    connect(menu, &QMenu::aboutToShow, this, [this] { updateExportItems(); });
    m_exportButton->setMenu(menu);
    head->addWidget(m_nameText, 1);
    head->addWidget(m_exportButton);
    column->addLayout(head);
    m_webView = new AnalysisReportBrowser(view);
    column->addWidget(m_webView, 1);
    // This signal comes on Return and also when the field loses focus, so nameChanged has to sort
    // out calls without an edit.
    connect(m_nameText, &QLineEdit::editingFinished, this, [this] { nameChanged(); });
    return view;
}

void AnalysisPopoverContent::awakeFromNib()
{
    // The report draws on the popover's own background.
    m_webView->setFrameShape(QFrame::NoFrame);
    // A text browser paints its contents on the viewport, so the viewport needs the same treatment
    // as the widget, and the Base colour has to be transparent as well.
    m_webView->viewport()->setAutoFillBackground(false);
    m_webView->setAutoFillBackground(false);
    QPalette palette = m_webView->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    m_webView->setPalette(palette);
    // Hidden rather than disabled: updateExportItems changes only the enabled state, so the item
    // stays hidden.
    if (QAction* email = exportItem(QStringLiteral("email")))
        email->setVisible(AnalysisReport::isMailAvailable());
}

QAction* AnalysisPopoverContent::exportItem(const QString& kind)
{
    // The menu exists only once loadView has run, so the view is asked for first.
    view();
    for (QAction* item : m_exportButton->menu()->actions())
        if (item->data().toString() == kind)
            return item;
    return nullptr;
}

void AnalysisPopoverContent::setAnalysis(const std::shared_ptr<Analysis>& analysis)
{
    if (analysis == m_analysis)
        return;
    // The old callbacks must end before the record changes, or they would report on the new one.
    m_observations.clear();
    m_analysis = analysis;
    if (!m_analysis)
        return;
    Analysis* record = m_analysis.get();
    m_observations.connect(record, &Analysis::nameChanged, [this] {
        // A rename from elsewhere does not overwrite the field while the user is in it.
        if (m_analysis && isViewLoaded() && !m_nameText->hasFocus())
            m_nameText->setText(m_analysis->name());
    });
    // A rebuild sent to the main thread may run after this object is destroyed; the guarded
    // pointer is then null and the call does nothing.
    QPointer<AnalysisPopoverContent> self(this);
    m_observations.connect(record, &Analysis::operationChanged, [self] {
        // The record reports on the main thread; a report from elsewhere
        // only schedules the rebuild there.
        if (isMainThread()) {
            if (self)
                self->operationChanged();
            return;
        }
        dispatchToMainThread([self] {
            if (self)
                self->operationChanged();
        });
    });
    const auto workspace = m_analysis->workspace();
    const auto document = workspace ? std::dynamic_pointer_cast<Document>(workspace->document()) : nullptr;
    if (document) {
        m_observations.observeKey(document.get(), "timeFormat", [this] { update(); });
        m_observations.observeKey(document.get(), "depthFormat", [this] { update(); });
    }
    if (workspace)
        for (const char* key : {"tempo", "meterNumerator"})
            if (const auto item = workspace->objectInMetadataForKey(QString::fromLatin1(key)))
                m_observations.observeKey(item.get(), "value", [this] { update(); });
    if (isViewLoaded())
        update();
}

void AnalysisPopoverContent::operationChanged()
{
    update();
    updateExportItems();
}

void AnalysisPopoverContent::update()
{
    if (!m_analysis)
        return;
    // Built even without a view, so that html() has the current report.
    m_html = AnalysisReport::html(*m_analysis);
    if (!isViewLoaded())
        return;
    // Only an edit in progress is kept: a focused field whose text is unmodified still takes the
    // record's name.
    if (!m_nameText->hasFocus() || !m_nameText->isModified())
        m_nameText->setText(m_analysis->name());
    m_webView->setHtml(m_html);
}

void AnalysisPopoverContent::nameChanged()
{
    if (!m_analysis || !m_nameText->isModified())
        return;
    // Return followed by a loss of focus finishes editing twice. With the flag cleared, the second
    // call returns early and the record is renamed once.
    m_nameText->setModified(false);
    m_analysis->setName(m_nameText->text());
}

void AnalysisPopoverContent::deleteAnalysis()
{
    // These local pointers keep the record and its workspace alive to the end of the method, even
    // if the removal changes m_analysis.
    const auto analysis = m_analysis;
    const auto workspace = analysis ? analysis->workspace() : nullptr;
    if (!workspace)
        return;
    const qsizetype index = workspace->records(WorkspaceRecord::Kind::Analysis).indexOf(analysis);
    if (index < 0)
        return;
    workspace->removeRecordsAtIndexes(WorkspaceRecord::Kind::Analysis, IndexSet(IndexSet::Index(index)));
    if (popover())
        popover()->performClose(this);
}

ActionValidation AnalysisPopoverContent::validateExport(const QString& kind) const
{
    ActionValidation validation;
    // A kind that exportKinds() does not list is refused too.
    validation.enabled = m_analysis && !m_analysis->operation() && AnalysisReport::exportKinds().contains(kind);
    return validation;
}

void AnalysisPopoverContent::updateExportItems()
{
    if (!isViewLoaded())
        return;
    for (QAction* item : m_exportButton->menu()->actions())
        if (!item->data().toString().isEmpty())
            item->setEnabled(validateExport(item->data().toString()).enabled);
}

void AnalysisPopoverContent::exportAs(const QString& kind)
{
    // Checked again because an analysis may have started since the menu was opened, and because
    // this method can be called without the menu.
    if (!validateExport(kind).enabled)
        return;
    // Calling view() on its own could load a view merely to find a window.
    QWidget* window = isViewLoaded() ? view()->window() : nullptr;
    AnalysisReport::exportAs(kind, m_analysis, window);
}
