#pragma once
// The details area's list of the current workspace's renders: filtered by
// a set of formats and by search words over each render's keywords, sorted
// by a render property, and acted on from the list: save into a folder,
// send to SoundCloud or Dropbox, add to the music library, attach to a
// mail, delete, drag out as files. A change of the current workspace's
// renders brings the pane to the front.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/Responder.h"
#include "platform/ui/RowTableView.h"
#include "project/panes/RendersPaneTableCellView.h"
#include "project/panes/RecordListPane.h"
#include "project/panes/RowList.h"
#include "project/panes/CurrentWorkspaceFollower.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QHash>
#include <QSet>

#include <memory>

class QMimeData;
class Render;
class Workspace;
class Document;

// The pane's table: its drag image leaves out the right-hand 20 points
// (where the rows' popover buttons sit).
class RendersTable : public RowTableView {
    Q_OBJECT
public:
    using RowTableView::RowTableView;
    QPixmap dragImageForRows(const IndexSet& rows) override;
};

class RendersPane : public RecordListPane, public RowList<RendersPaneTableCellView, Render>, public Responder {
    Q_OBJECT
public:
    QBL_CLASS(RendersPane)
    static constexpr int MaximumFormatsPopupWidth = 142;

    RendersPane();
    ~RendersPane() override;

    // Every format a render can carry, the formats pop-up's first item.
    static QStringList allFormats();
    static QVariantMap defaultLayout();
    QVariantMap layout() const override;
    void setLayout(const QVariantMap& layout) override;
    QString sortKey() const { return m_sortKey; }
    void setSortKey(const QString& key) { m_sortKey = key; }
    QSet<QString> formats() const { return m_formats; }

    void updateControls();
    void updateWithAnimation(bool animated) override;
    const QList<std::shared_ptr<Render>>& displayedRenders() const { return m_displayed; }
    QList<std::shared_ptr<Render>> rendersForAction() const;

    // The controls (made with the view).
    QComboBox* formatsPopup() { view(); return m_formatsPopup; }
    QComboBox* sortPopup() { view(); return m_sortPopup; }
    QLineEdit* searchField() { view(); return m_searchField; }
    RendersTable* table() { view(); return m_table; }

    void formatsPopupChanged();
    void sortPopupChanged();
    void searchTextChanged();

    // Responder: saveTo:, sendToSoundCloud:, sendToDropbox:,
    // addToITunesLibrary:, email:, delete:.
    bool respondsToAction(const QString& action) const override;
    ActionValidation validateAction(const QString& action, const ActionSender& sender) override;
    void performAction(const QString& action, const ActionSender& sender) override;

    // The commands on given renders (a context menu's, taken when it opens).
    ActionValidation validate(const QString& action, const QList<std::shared_ptr<Render>>& renders) const;
    void perform(const QString& action, const QList<std::shared_ptr<Render>>& renders);
    // The texts the music-library and Mail commands run (tests read them).
    QString addToITunesLibraryText(const QList<std::shared_ptr<Render>>& renders) const;
    QString emailText(const QList<std::shared_ptr<Render>>& renders, const QString& folder) const;
    // The drag's data for the rows: none when one of them is busy.
    QMimeData* mimeDataForRows(const IndexSet& rows) const;

    // RowTableDelegate
    void doubleClicked(RowTableView& table, int row) override;
    bool keyPressed(RowTableView& table, QKeyEvent* event) override;
    bool beginDrag(RowTableView& table, const IndexSet& rows) override;
    void contextMenuRequested(RowTableView& table, int row, const QPoint& globalPos) override;

    static QStringList commandActions();

protected:
    QWidget* loadView() override;
    void detachAll() override;
    void listAfresh() override;
    void closeRowPopover() override;
    void awakeFromNib() override;

private:
    std::shared_ptr<Document> document() const { return m_follower.document(); }
    std::shared_ptr<Workspace> currentWorkspace() const { return m_follower.currentWorkspace(); }
    QList<std::shared_ptr<Render>> result() const;
    void workspaceSwitched();
    void rendersChanged();
    void markDocumentEdited();
    QString documentReference() const;
    QWidget* sheetWindow() const;
    void deleteRenders(const QList<std::shared_ptr<Render>>& renders);

    QSet<QString> m_formats;
    QString m_sortKey;
    QPointer<QComboBox> m_formatsPopup;
    QPointer<QComboBox> m_sortPopup;
    QPointer<QLineEdit> m_searchField;
    QPointer<RendersTable> m_table;
    QList<QSet<QString>> m_formatSets;
    // The document, its workspaces ("workspaces", "current") and the current
    // workspace's renders.
    CurrentWorkspaceFollower m_follower{WorkspaceRecord::Kind::Render, [this] { rendersChanged(); },
                                        [this] { workspaceSwitched(); }};
    // What filtering reads of each render, made again when its name changes
    // and dropped whenever the workspace's renders change.
    struct SearchEntry {
        QString name;
        QString format;
        QString keywords;  // folded for search
        int formatId = -1;  // in m_formatIds
    };
    // Every format seen gets a small number, so a change of the format set
    // decides once per format, not once per render.
    mutable QHash<QString, int> m_formatIds;
    mutable std::vector<char> m_formatShown;
    // Counts changes of `m_formats`; m_formatShown is for m_shownGeneration.
    quint64 m_formatsGeneration = 1;
    mutable quint64 m_shownGeneration = 0;
    bool isFormatShown(int formatId) const;
    mutable QHash<const Render*, SearchEntry> m_searchEntries;
    // Sets `renamed` when the render's name changed since its entry was made.
    const SearchEntry& searchEntry(const Render& render, bool* renamed = nullptr) const;
    // Every render of the current workspace in sorted order, kept until the
    // renders, a name or the sort key change.
    mutable QList<std::shared_ptr<Render>> m_sorted;
    // The entries of m_sorted, in its order; good while no entry is added
    // (m_entriesAdded counts them).
    mutable std::vector<const SearchEntry*> m_sortedEntries;
    mutable quint64 m_entriesAdded = 0;
    mutable quint64 m_sortedEntriesAdded = 0;
    mutable QString m_sortedKey;
    mutable bool m_sortedValid = false;
    void sortAll(const QList<std::shared_ptr<Render>>& renders) const;
};
