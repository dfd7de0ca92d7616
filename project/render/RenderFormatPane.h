#pragma once
// The format list: every format the render can write, each row with a check
// box; the ticked ones are rendered, in the order they were ticked. The
// selected row's options (its details pane) show beside the list. The
// ticked keys are kept in "RenderFormatPane_instructions" as {"formats": [...]}.

#include "project/render/RenderPane.h"

#include <QMap>
#include <QFrame>
#include <QListWidget>
#include <QPointer>
#include <QStringList>

#include <memory>

class QListWidgetItem;

class RenderFormatPane : public RenderPane {
    Q_OBJECT
public:
    QBL_CLASS(RenderFormatPane)
    static constexpr const char* FormatsResource = ":/resources/RenderFormatPaneFormats.plist";
    // The format list's designed width.
    static constexpr int ListWidth = 190;

    RenderFormatPane();
    ~RenderFormatPane() override;

    // Rows {"key", "title", "paneClass"} in table order: those of the
    // resource whose details pane class is registered.
    const QVariantList& formats() const { return m_formats; }
    RenderFormatDetailsPane* detailsPane(const QString& key) const;
    QString currentDetailsPaneKey() const { return m_currentDetailsPaneKey; }

    // The stored ticked keys, without keys of no row and without repeats.
    QStringList chosenKeys() const;
    void addFormat(const QString& key);
    void removeFormat(const QString& key);
    // Selects the row of `key` (showing its options).
    void selectFormat(const QString& key);

    QListWidget* table() { view(); return m_table; }
    QFrame* box() { view(); return m_box; }

    void paneWillAppear() override;
    void paneDidDisappear() override;
    QString reasonNotToContinue() override;
    QVariantMap instructions() override;

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    void storeKeys(const QStringList& keys);
    void refreshChecks();
    void showDetailsPane(const QString& key);
    int rowOfKey(const QString& key) const;

    QVariantList m_formats;
    QMap<QString, std::shared_ptr<RenderFormatDetailsPane>> m_detailsPanes;
    QString m_currentDetailsPaneKey;
    QPointer<QListWidget> m_table;
    QPointer<QFrame> m_box;
    bool m_updatingChecks = false;
};
