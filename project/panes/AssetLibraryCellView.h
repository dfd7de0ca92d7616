#pragma once
// One row of the asset library: an icon, lit only for an asset that can be
// played, the asset's name in a field that renames it
// (a script, when the text was edited and differs), a details line (format,
// rate and length; what is making it; or that it failed), a progress bar
// while a job makes it, refreshed every 0.5 s by a timer that exists only
// then, and the button that opens the asset (or its failure) in the
// window's popover. The asset adopts job results on the main thread, so
// every notification arrives there.

#include "platform/foundation/ObservationSet.h"
#include "project/panes/PaneRowCell.h"

#include <QLineEdit>

#include <memory>

class Asset;
class AssetIconView;

class AssetLibraryCellView : public PaneRowCell {
    Q_OBJECT
public:
    explicit AssetLibraryCellView(QWidget* parent = nullptr);
    ~AssetLibraryCellView() override;

    std::shared_ptr<Asset> asset() const { return m_asset; }
    // Any running timer stops first; nullptr lets go of the asset.
    void setAsset(const std::shared_ptr<Asset>& asset);

    // Name, details and colours from the model.
    void update();
    void updateProgress() override;
    // The field's text when it was edited and differs from the name: the
    // rename script, which on failure alerts once and shows the name again.
    void nameChanged();
    void openPopover() override;
    void setBackgroundStyle(qint64 style) override;
    void updateFrames(bool animated) override;
    Lines lines() const override;

    // Enabled exactly while the asset can be played.
    QWidget* imageView() const;
    QLineEdit* textField() const { return m_textField; }
    QBLLabel* detailsTextField() const { return m_detailsTextField; }
    // The text renaming the asset; empty outside a document.
    static QString renameScript(const Asset& asset, const QString& name);

protected:
    void clearPopoverContent(ViewController& content) override;
    std::vector<std::pair<QWidget*, QRect>> framesForLayout() override;

private:
    void operationChanged();
    void observeChannels();

    std::shared_ptr<Asset> m_asset;
    ObservationSet m_observations;
    // The asset's channels and their edits.
    ObservationSet m_contentObservations;
    AssetIconView* m_imageView = nullptr;
    QLineEdit* m_textField = nullptr;
    QBLLabel* m_detailsTextField = nullptr;
    bool m_failed = false;
};
