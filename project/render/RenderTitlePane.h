#pragma once
// The last pane of the render sheet: the render's name, and where every
// finished render goes: a copy into a folder, Dropbox, SoundCloud with its
// sharing options. The folder is kept as our folder bookmark text; one that
// no longer resolves, is gone, or lies in a Trash folder gives way to the
// default, Music/Sonavel, which is then stored.

#include "project/render/RenderPane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

class RenderTitlePane : public RenderPane {
    Q_OBJECT
public:
    QBL_CLASS(RenderTitlePane)
    static constexpr const char* DefaultsKey = "RenderTitlePane_instructions";
    static QVariantMap factorySettings();
    // The bookmark text of Music/Sonavel (made when missing).
    static QString defaultFolderBookmark();
    // Inside the home Trash, "<mount>/.Trash/<uid>" or "<mount>/.Trash-<uid>".
    static bool isInTrash(const QString& path);
    // The last three components as "/a/b/c/" (fewer when the path has fewer).
    static QString folderDisplay(const QString& path);

    QLineEdit* nameText() { view(); return m_nameText; }
    QCheckBox* saveToButton() { view(); return m_saveToButton; }
    QLabel* saveToDirectoryText() { view(); return m_saveToDirectoryText; }
    QPushButton* chooseButton() { view(); return m_chooseButton; }
    QCheckBox* sendToDropboxButton() { view(); return m_sendToDropboxButton; }
    QCheckBox* sendToSoundCloudButton() { view(); return m_sendToSoundCloudButton; }
    QComboBox* visibilityPopup() { view(); return m_visibilityPopup; }
    QComboBox* typePopup() { view(); return m_typePopup; }
    QComboBox* licensePopup() { view(); return m_licensePopup; }
    QCheckBox* allowDownloadsButton() { view(); return m_allowDownloadsButton; }
    QCheckBox* allowStreamingButton() { view(); return m_allowStreamingButton; }
    // The folder field's bookmark text.
    QString folderBookmark() const { return m_folderBookmark; }

    void paneWillAppear() override;
    QVariantMap instructions() override;
    void itemChanged();
    void updateInstructions();
    // Asks for a folder on the sheet's window.
    void choose();
    // What the panel's answer does: a folder that cannot be bookmarked is
    // logged and changes nothing.
    void setChosenFolder(const QString& path);

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    // The boxes, pop-ups and folder from the stored settings.
    void restoreControls();
    void showFolder(const QString& path);

    QPointer<QLineEdit> m_nameText;
    QPointer<QCheckBox> m_saveToButton;
    QPointer<QLabel> m_saveToDirectoryText;
    QPointer<QPushButton> m_chooseButton;
    QPointer<QCheckBox> m_sendToDropboxButton;
    QPointer<QCheckBox> m_sendToSoundCloudButton;
    QPointer<QComboBox> m_visibilityPopup;
    QPointer<QComboBox> m_typePopup;
    QPointer<QComboBox> m_licensePopup;
    QPointer<QCheckBox> m_allowDownloadsButton;
    QPointer<QCheckBox> m_allowStreamingButton;
    QString m_folderBookmark;
};
