#pragma once
// What the asset library shows for an asset whose import failed: the
// source file's name, the error that stopped the import, and a button
// that shows the file in the file manager. Edits nothing; the texts are
// filled once, when the view is set.

#include "project/window/PopoverContent.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include <functional>
#include <memory>

class Asset;

class AssetErrorPopoverContent : public PopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(AssetErrorPopoverContent)
    std::shared_ptr<Asset> asset() const { return m_asset; }
    void setAsset(const std::shared_ptr<Asset>& asset) { m_asset = asset; }

    void setView(QWidget* view) override;
    // Asks the file manager (org.freedesktop.FileManager1 on the session
    // bus) to show the file selected; without one, opens its folder.
    void showInFileManager();

    // Opens a folder when no file manager answers on the bus; returns the
    // hook it replaces (none: the desktop's default handler).
    using OpenFolderHook = std::function<void(const QUrl&)>;
    static OpenFolderHook setOpenFolderHook(OpenFolderHook hook);

    QLabel* titleText() const { return m_titleText; }
    QLabel* messageText() const { return m_messageText; }
    QPushButton* showButton() const { return m_showButton; }

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    std::shared_ptr<Asset> m_asset;
    QPointer<QLabel> m_titleText;
    QPointer<QLabel> m_messageText;
    QPointer<QPushButton> m_showButton;
    QPointer<QPushButton> m_closeButton;
};
