#pragma once
// The first library of the library pane: the document's assets, narrowed by
// a filter ("all", "available", "inProgress", "failed") and by search words
// over the names, sorted by a key ("name" naturally, "length",
// "sampleRate", "countOfChannels"). The list's selection is each asset's
// own `selected`. Deleting, renaming and importing dropped files run script
// text addressed to this library's document; dropped arrangements become
// assets at once. Any change of the assets or of their selection shows
// this library.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/RowTableView.h"
#include "project/panes/AssetLibraryCellView.h"
#include "project/panes/RowList.h"
#include "project/panes/LibraryController.h"

#include <QComboBox>
#include <QHash>
#include <QLineEdit>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class Asset;
class Arrangement;
class Pasteboard;
struct DropInfo;

// The list: its drag image leaves out the rows' right 26 points (where the
// popover buttons sit).
class AssetLibraryTableView : public RowTableView {
    Q_OBJECT
public:
    using RowTableView::RowTableView;
    QPixmap dragImageForRows(const IndexSet& rows) override;
};

class AssetLibrary : public LibraryController, public RowList<AssetLibraryCellView, Asset> {
    Q_OBJECT
public:
    QBL_CLASS(AssetLibrary)
    static constexpr double RowHeight = 36;
    static constexpr int MaximumFilterPopupWidth = 142;
    static constexpr const char* assetsInfoType = "com.kestrelle.sonavel.assets.info";

    AssetLibrary();
    ~AssetLibrary() override;

    void setLibraryPane(LibraryPane* pane) override;
    bool isOwnRow(QObject* delegate) const override;

    QString filterPredicate() const { return m_filter; }
    void setFilterPredicate(const QString& filter);
    QString sortKey() const { return m_sortKey; }
    void setSortKey(const QString& key);
    const QList<std::shared_ptr<Asset>>& displayedAssets() const { return m_displayed; }
    // Observations in force (tests).
    std::size_t observationCount() const { return m_observations.count(); }

    void updateControls();
    void updateWithAnimation(bool animated);
    // Whether the asset passes a filter identifier ("all" or empty: every one).
    static bool matchesFilter(const Asset& asset, const QString& filter);

    QComboBox* filterPopup() { view(); return m_filterPopup; }
    QComboBox* sortPopup() { view(); return m_sortPopup; }
    QLineEdit* searchField() { view(); return m_searchField; }
    AssetLibraryTableView* table() { view(); return m_table; }

    void filterPopupChanged();
    void sortPopupChanged();
    void searchTextChanged();

    // Responder: delete: (the selected assets, after a question).
    bool respondsToAction(const QString& action) const override;
    ActionValidation validateAction(const QString& action, const ActionSender& sender) override;
    void performAction(const QString& action, const ActionSender& sender) override;
    void deleteSelectedAssets();
    // The text deleting the assets runs: one line each, highest position first.
    QString deleteScript(const QList<std::shared_ptr<Asset>>& assets) const;
    // The text a drop of files runs: each local file imported into this
    // library's document, the imports smart-merged, and, with
    // "addNewAssetToNewLayer", each result added as a new layer.
    QString importScript(const QList<QUrl>& urls) const;
    // The same for the document `reference` names; each merged asset then
    // becomes a new layer of its current workspace when `layers` says so,
    // from position `layersAt` on (appended when it is negative), the last
    // one current.
    static QString importScript(const QString& reference, const QList<QUrl>& urls, bool layers, qsizetype layersAt = -1);
    // The local files a drop from outside carries, in its order.
    static QList<QUrl> droppedFiles(const Pasteboard& pasteboard);

    // Drags out: refused (false, the pasteboard untouched) when an asset is
    // being made, has no rate yet, or the rates differ; else the assets and
    // the "com.kestrelle.sonavel.assets.info" property list.
    bool writeRowsToPasteboard(const IndexSet& rows, Pasteboard& pasteboard) const;
    // Drops on the whole list: local files or arrangements, copied.
    quint64 validateDrop(const DropInfo& info) const;
    bool acceptDrop(const DropInfo& info);
    // Each arrangement becomes a new asset at the front of the document:
    // outer channels without edits dropped, content moved to start at 0,
    // named after the arrangement or the current layer.
    void addAssetsFromArrangements(const std::vector<std::shared_ptr<Arrangement>>& arrangements);

    // Runs script text (asynchronously or not) and answers an error text,
    // empty on success (an asynchronous run answers at once). Tests and the
    // fuzzer record instead; the default runs it.
    using ScriptRunner = std::function<QString(const QString& text, bool asynchronous)>;
    static ScriptRunner setScriptRunner(ScriptRunner runner);
    // Runs through the runner; a failure is shown in one alert on `window`.
    static bool runScript(const QString& text, bool asynchronous, QWidget* window);

    // RowTableDelegate
    void selectionDidChange(RowTableView& table) override;
    bool keyPressed(RowTableView& table, QKeyEvent* event) override;
    bool beginDrag(RowTableView& table, const IndexSet& rows) override;

protected:
    QWidget* loadView() override;

private:
    // What searching and sorting read of an asset, kept until its name
    // (all of it) or its content (the values) changes.
    struct SearchEntry {
        QString name;
        QString folded;
        double length = 0;
        double sampleRate = 0;
        double channels = 0;
        bool valuesRead = false;
    };
    void attach(const std::shared_ptr<Document>& document);
    void detach();
    void beginObservingAsset(const std::shared_ptr<Asset>& asset);
    void endObservingAsset(const std::shared_ptr<Asset>& asset);
    void assetsChanged(const ToManyChange& change);
    void showThisLibrary();
    void selectFromModel();
    QList<std::shared_ptr<Asset>> result();
    SearchEntry& searchEntry(const Asset& asset);
    // The sort key's value of the asset.
    double sortValue(const Asset& asset);
    void contentChanged(const Asset* asset);
    QList<std::shared_ptr<Asset>> selectedAssets() const;

    QString m_filter = QStringLiteral("all");
    QString m_sortKey = QStringLiteral("name");
    QPointer<QComboBox> m_filterPopup;
    QPointer<QComboBox> m_sortPopup;
    QPointer<QLineEdit> m_searchField;
    QPointer<AssetLibraryTableView> m_table;
    ObservationSet m_observations;
    ToManyMirror<Asset> m_assets;
    std::weak_ptr<Document> m_document;
    QHash<const Asset*, SearchEntry> m_searchEntries;
    // Every asset in the order of each key used, with what the search
    // reads, kept until the assets, a name or (for a key other than the
    // name) a content change.
    struct Ordered {
        std::shared_ptr<Asset> asset;
        QString name;
        QString folded;
        double value;
    };
    std::map<QString, std::vector<Ordered>> m_sorted;
    // Set while the list writes its selection to the assets or the model's
    // selection to the list, so neither echoes back.
    bool m_writingSelection = false;
    bool m_readingSelection = false;
};
