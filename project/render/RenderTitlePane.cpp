/*
 * Builds the render sheet's pane for a render's name and its destinations: a folder copy, Dropbox
 * or SoundCloud. The choices live as one map in the user defaults. restoreControls() reads that
 * map into the controls, putting factory values in place of unusable entries, and
 * updateInstructions() writes the controls back after a click, a chosen folder or a repair.
 * instructions() reads the controls, not the stored map, and returns what the render should do.
 * The folder is held as bookmark text in m_folderBookmark, which must be set before
 * updateInstructions() runs, or an empty bookmark is stored.
 */
#include "project/render/RenderTitlePane.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/FilePanel.h"
#include "platform/ui/WidgetExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Workspace.h"
#include "project/jobs/FCPXMLBookmark.h"
#include "project/render/RenderPanel.h"
#include "project/shell/ApplicationDefaults.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QVBoxLayout>

#include <unistd.h>

QBL_REGISTER_CLASS(RenderTitlePane, RenderPane);

namespace {

const QString SaveTo = QStringLiteral("saveTo");
const QString Bookmark = QStringLiteral("saveToBookmark");
const QString Dropbox = QStringLiteral("sendToDropbox");
const QString SoundCloud = QStringLiteral("sendToSoundCloud");
const QString Visibility = QStringLiteral("visibility");
const QString AllowDownloads = QStringLiteral("allowDownloads");
const QString AllowStreaming = QStringLiteral("allowStreaming");
const QString Type = QStringLiteral("type");
const QString License = QStringLiteral("license");

// Stays below the key constants: objects in one source file are built from top to bottom, so the
// keys that factorySettings() uses exist even if the registration calls it at once.
const RenderDefaults::Registration s_renderTitlePaneDefaults("RenderTitlePane", &RenderTitlePane::factorySettings,
                                              RenderTitlePane::DefaultsKey);

struct Item {
    const char* value;
    const char* key;
};
// The service's sharing, track-type and licence values.
constexpr Item Visibilities[] = {{"public", "RenderTitlePane_visibility_public"}, {"private", "RenderTitlePane_visibility_private"}};
constexpr Item Types[] = {{"original", "RenderTitlePane_type_original"},   {"remix", "RenderTitlePane_type_remix"},
                          {"live", "RenderTitlePane_type_live"},           {"recording", "RenderTitlePane_type_recording"},
                          {"spoken", "RenderTitlePane_type_spoken"},       {"podcast", "RenderTitlePane_type_podcast"},
                          {"demo", "RenderTitlePane_type_demo"},           {"in progress", "RenderTitlePane_type_inProgress"},
                          {"stem", "RenderTitlePane_type_stem"},           {"loop", "RenderTitlePane_type_loop"},
                          {"sound effect", "RenderTitlePane_type_soundEffect"}, {"sample", "RenderTitlePane_type_sample"},
                          {"other", "RenderTitlePane_type_other"}};
// The first entry of each of these three tables is also the one in factorySettings(), so the
// fallback to index 0 in restoreControls() lands on the same choice.
constexpr Item Licenses[] = {{"no-rights-reserved", "RenderTitlePane_license_noRightsReserved"},
                             {"all-rights-reserved", "RenderTitlePane_license_allRightsReserved"},
                             {"cc-by", "RenderTitlePane_license_ccBy"},
                             {"cc-by-nc", "RenderTitlePane_license_ccByNc"},
                             {"cc-by-nd", "RenderTitlePane_license_ccByNd"},
                             {"cc-by-sa", "RenderTitlePane_license_ccBySa"},
                             {"cc-by-nc-nd", "RenderTitlePane_license_ccByNcNd"},
                             {"cc-by-nc-sa", "RenderTitlePane_license_ccByNcSa"}};

// Takes the table by reference so that its length N is deduced. The value becomes the item's user
// data, which restoreControls() searches for.
template <std::size_t N>
QComboBox* popup(QWidget* parent, const Item (&items)[N])
{
    auto* made = new QComboBox(parent);
    for (const Item& item : items)
        made->addItem(QBLLocalizedString(QString::fromLatin1(item.key)), QString::fromLatin1(item.value));
    return made;
}

QString renderTitlePaneText(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

// Text is refused by its type before the number is tried, so a stored "1" counts as damaged and
// makes restoreControls() use the factory value, while the integer 1 is accepted.
bool isFlag(const QVariant& value)
{
    return value.typeId() != QMetaType::QString && RenderValues::number(value).has_value();
}

}  // namespace

QString RenderTitlePane::defaultFolderBookmark()
{
    ApplicationDefaults::createMusicFolder();
    return QString::fromLatin1(FCPXMLBookmark::makeFolder(ApplicationDefaults::musicFolder()));
}

// Not a plain constant: each call goes through defaultFolderBookmark(), so it can create the music
// folder on disk. Flags are the integers 0 and 1, the form updateInstructions() writes.
QVariantMap RenderTitlePane::factorySettings()
{
    return {{SaveTo, 0},
            {Bookmark, defaultFolderBookmark()},
            {Dropbox, 0},
            {SoundCloud, 0},
            {Visibility, QStringLiteral("public")},
            {AllowDownloads, 1},
            {AllowStreaming, 1},
            {Type, QStringLiteral("original")},
            {License, QStringLiteral("no-rights-reserved")}};
}

bool RenderTitlePane::isInTrash(const QString& path)
{
    // The added slash makes the prefix test work on whole folder names: "/x/Trash2/" does not
    // start with "/x/Trash/", while the Trash folder itself, "/x/Trash/", counts as inside.
    const QString clean = QDir::cleanPath(path) + QLatin1Char('/');
    auto inside = [&](const QString& folder) { return clean.startsWith(QDir::cleanPath(folder) + QLatin1Char('/')); };
    if (inside(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash")))
        return true;
    const QString uid = QString::number(::getuid());
    // The mount of the nearest folder that exists.
    QString existing = QDir::cleanPath(path);
    // Climbs to the parent until something exists, because QStorageInfo needs a real path to find
    // the mount. With only /media/disk present, /media/disk/a/b becomes /media/disk/a, then
    // /media/disk. The test for the root ends the loop.
    while (!QFileInfo::exists(existing) && existing != QDir::rootPath())
        existing = QFileInfo(existing).path();
    const QString root = QStorageInfo(existing).rootPath();
    if (root.isEmpty())
        return false;
    // For user 1000 on a mount at /media/disk these are /media/disk/.Trash/1000 and
    // /media/disk/.Trash-1000. For the root mount the joined text starts with two slashes, which
    // cleanPath() in the lambda reduces to one.
    return inside(root + QStringLiteral("/.Trash/") + uid) || inside(root + QStringLiteral("/.Trash-") + uid);
}

QString RenderTitlePane::folderDisplay(const QString& path)
{
    // The last three folders; when some are left out, an ellipsis leads, so
    // the text never reads as a path from the root.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() <= 3)
        return QLatin1Char('/') + parts.join(QLatin1Char('/'));
    // With four parts, /home/me/Music/Sonavel becomes …/me/Music/Sonavel; /srv/audio has two and
    // was returned whole above.
    return QStringLiteral("\u2026/") + parts.mid(parts.size() - 3).join(QLatin1Char('/'));
}

// Only builds and connects the controls; their values come later from restoreControls(). The name
// field has no connection because the name is not among the stored settings: instructions() reads
// it directly.
QWidget* RenderTitlePane::loadView()
{
    auto* view = new QWidget;
    auto* outer = new QVBoxLayout(view);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* form = new QFormLayout;
    outer->addLayout(form);
    m_nameText = new QLineEdit(view);
    form->addRow(renderTitlePaneText("RenderTitlePane_name"), m_nameText);

    auto* saveRow = new QHBoxLayout;
    m_saveToButton = new QCheckBox(renderTitlePaneText("RenderTitlePane_saveTo"), view);
    saveRow->addWidget(m_saveToButton);
    m_saveToDirectoryText = new QLabel(view);
    m_saveToDirectoryText->setTextInteractionFlags(Qt::NoTextInteraction);
    saveRow->addWidget(m_saveToDirectoryText, 1);
    m_chooseButton = new QPushButton(renderTitlePaneText("RenderTitlePane_choose"), view);
    // In a dialog a push button is auto-default, so Enter could open the folder panel instead of
    // pressing the dialog's own default button.
    m_chooseButton->setAutoDefault(false);
    saveRow->addWidget(m_chooseButton);
    form->addRow(saveRow);
    m_sendToDropboxButton = new QCheckBox(renderTitlePaneText("RenderTitlePane_sendToDropbox"), view);
    form->addRow(m_sendToDropboxButton);
    m_sendToSoundCloudButton = new QCheckBox(renderTitlePaneText("RenderTitlePane_sendToSoundCloud"), view);
    form->addRow(m_sendToSoundCloudButton);

    auto* options = new QFormLayout;
    options->setContentsMargins(24, 0, 0, 0);
    m_visibilityPopup = popup(view, Visibilities);
    options->addRow(renderTitlePaneText("RenderTitlePane_visibility"), m_visibilityPopup);
    m_typePopup = popup(view, Types);
    options->addRow(renderTitlePaneText("RenderTitlePane_type"), m_typePopup);
    m_licensePopup = popup(view, Licenses);
    options->addRow(renderTitlePaneText("RenderTitlePane_license"), m_licensePopup);
    m_allowDownloadsButton = new QCheckBox(renderTitlePaneText("RenderTitlePane_allowDownloads"), view);
    options->addRow(QString(), m_allowDownloadsButton);
    m_allowStreamingButton = new QCheckBox(renderTitlePaneText("RenderTitlePane_allowStreaming"), view);
    options->addRow(QString(), m_allowStreamingButton);
    outer->addLayout(options);
    outer->addStretch(1);

    // clicked and activated fire for the user's actions, not for setChecked() or
    // setCurrentIndex(). restoreControls() can thus set one control after another without a
    // half-filled state being stored through itemChanged().
    for (QCheckBox* box : {m_saveToButton.data(), m_sendToDropboxButton.data(), m_sendToSoundCloudButton.data(),
                           m_allowDownloadsButton.data(), m_allowStreamingButton.data()})
        connect(box, &QCheckBox::clicked, this, &RenderTitlePane::itemChanged);
    for (QComboBox* box : {m_visibilityPopup.data(), m_typePopup.data(), m_licensePopup.data()})
        connect(box, &QComboBox::activated, this, &RenderTitlePane::itemChanged);
    connect(m_chooseButton, &QPushButton::clicked, this, &RenderTitlePane::choose);
    return view;
}

void RenderTitlePane::itemChanged()
{
    updateInstructions();
}

// Writes the complete map each time, so the controls and m_folderBookmark must all hold their
// final values before the call. Pop-ups are stored by value rather than index or title, which lets
// the tables be reordered or translated.
void RenderTitlePane::updateInstructions()
{
    view();
    UserDefaults::standard().setValue(QString::fromLatin1(DefaultsKey),
                                      QVariantMap{{SaveTo, m_saveToButton->isChecked() ? 1 : 0},
                                                  {Bookmark, m_folderBookmark},
                                                  {Dropbox, m_sendToDropboxButton->isChecked() ? 1 : 0},
                                                  {SoundCloud, m_sendToSoundCloudButton->isChecked() ? 1 : 0},
                                                  {Visibility, m_visibilityPopup->currentData()},
                                                  {AllowDownloads, m_allowDownloadsButton->isChecked() ? 1 : 0},
                                                  {AllowStreaming, m_allowStreamingButton->isChecked() ? 1 : 0},
                                                  {Type, m_typePopup->currentData()},
                                                  {License, m_licensePopup->currentData()}});
}

void RenderTitlePane::showFolder(const QString& path)
{
    m_saveToDirectoryText->setText(folderDisplay(path));
    m_saveToDirectoryText->setToolTip(path);
}

void RenderTitlePane::awakeFromNib()
{
    // Filled now too, so the sheet's instructions carry the stored
    // destinations before the pane has been shown.
    restoreControls();
}

void RenderTitlePane::paneWillAppear()
{
    view();
    restoreControls();

    // The name: from the workspace, unless every file is named after its label.
    const QString content = panel() ? RenderValues::string(panel()->instructions().value(QStringLiteral("content"))) : QString();
    const bool named = content == QLatin1String("workspace") || content == QLatin1String("selection");
    m_nameText->setEnabled(named);
    if (named) {
        m_nameText->setText(panel()->workspace() ? panel()->workspace()->name() : QString());
        m_nameText->setPlaceholderText(QString());
    } else {
        m_nameText->clear();
        m_nameText->setPlaceholderText(renderTitlePaneText("RenderTitlePane_nameFromLabel"));
    }
}

// Checks each entry by itself, so one damaged value costs only that choice and the others survive.
// Replacements are written back in one go at the end.
void RenderTitlePane::restoreControls()
{
    const QVariantMap factory = factorySettings();
    const QVariant value = UserDefaults::standard().value(QString::fromLatin1(DefaultsKey));
    // A missing value is not counted as a repair: the factory map simply stands in for it. A value
    // of another type sets the flag, so it is overwritten.
    bool repaired = value.isValid() && value.typeId() != QMetaType::QVariantMap;
    const QVariantMap settings = value.typeId() == QMetaType::QVariantMap ? value.toMap() : factory;
    for (const auto& [box, key] : {std::pair{m_saveToButton.data(), SaveTo}, std::pair{m_sendToDropboxButton.data(), Dropbox},
                                   std::pair{m_sendToSoundCloudButton.data(), SoundCloud},
                                   std::pair{m_allowDownloadsButton.data(), AllowDownloads},
                                   std::pair{m_allowStreamingButton.data(), AllowStreaming}}) {
        const QVariant v = settings.value(key);
        repaired = repaired || !isFlag(v);
        box->setChecked(RenderValues::boolean(isFlag(v) ? v : factory.value(key)));
    }
    for (const auto& [popup, key] : {std::pair{m_visibilityPopup.data(), Visibility}, std::pair{m_typePopup.data(), Type},
                                     std::pair{m_licensePopup.data(), License}}) {
        int index = QBLExtension::indexOfItemWithData(*popup, RenderValues::string(settings.value(key)));
        // A stored text that is not in the table, say type "mix", gives a negative index and is
        // replaced by "original". max() keeps the index valid, since -1 would leave the pop-up
        // blank.
        if (index < 0) {
            repaired = true;
            index = std::max(QBLExtension::indexOfItemWithData(*popup, factory.value(key)), 0);
        }
        popup->setCurrentIndex(index);
    }

    // The folder: one that no longer resolves, is gone or lies in a Trash
    // gives way to the default.
    const QString stored = RenderValues::string(settings.value(Bookmark));
    QString folder = FCPXMLBookmark::resolveFolder(stored);
    if (!folder.isEmpty() && !isInTrash(folder)) {
        m_folderBookmark = stored;
    } else {
        m_folderBookmark = factory.value(Bookmark).toString();
        folder = FCPXMLBookmark::resolveFolder(m_folderBookmark);
        repaired = true;
    }
    showFolder(folder.isEmpty() ? ApplicationDefaults::musicFolder() : folder);
    // Last, because updateInstructions() reads back the controls and m_folderBookmark; called
    // earlier it would store values not yet restored.
    if (repaired)
        updateInstructions();
}

void RenderTitlePane::choose()
{
    view();
    FilePanelRequest request;
    request.mode = FilePanelRequest::Mode::ChooseDirectory;
    request.prompt = renderTitlePaneText("RenderTitlePane_choosePrompt");
    request.directory = FCPXMLBookmark::resolveFolder(m_folderBookmark);
    // The answer may arrive after the pane is gone, so the callback holds a guarded pointer and
    // tests it before use.
    QPointer<RenderTitlePane> self = this;
    QWidget* window = panel() ? panel()->sheet() : m_chooseButton->window();
    FilePanel::shared().run(request, window, [self](int response, const QList<QUrl>& urls) {
        if (self && response == NSModalResponseOK && !urls.isEmpty())
            self->setChosenFolder(urls.first().toLocalFile());
    });
}

void RenderTitlePane::setChosenFolder(const QString& path)
{
    view();
    const QByteArray bookmark = FCPXMLBookmark::makeFolder(path);
    // Checked before anything is changed, so a failure keeps the earlier folder, its stored
    // setting and the label.
    if (bookmark.isEmpty()) {
        qWarning().noquote() << QBLLocalizedString(QStringLiteral("RenderTitlePane_bookmarkFailed")).replace(QStringLiteral("%@"), path);
        return;
    }
    // Set before updateInstructions(), which stores this member. The label then shows the path the
    // bookmark resolves to, not the one passed in. Choosing a folder leaves the save box as it is.
    m_folderBookmark = QString::fromLatin1(bookmark);
    updateInstructions();
    showFolder(FCPXMLBookmark::resolveFolder(m_folderBookmark));
}

// A destination that is off has no key at all, rather than a false value. With only the save box
// ticked the map holds name and saveToURL.
QVariantMap RenderTitlePane::instructions()
{
    view();
    QVariantMap share{{QStringLiteral("name"), m_nameText->text()}};
    // A folder may have vanished since it was chosen; then the key is left out even though the box
    // is ticked.
    if (m_saveToButton->isChecked())
        if (const QString folder = FCPXMLBookmark::resolveFolder(m_folderBookmark); !folder.isEmpty())
            share.insert(QStringLiteral("saveToURL"), QUrl::fromLocalFile(folder));
    if (m_sendToDropboxButton->isChecked())
        share.insert(QStringLiteral("sendToDropbox"), true);
    // The sharing options go along only with the upload itself. Flags are real booleans here,
    // unlike the 1 and 0 in the stored map.
    if (m_sendToSoundCloudButton->isChecked()) {
        share.insert(QStringLiteral("sendToSoundCloud"), true);
        share.insert(QStringLiteral("soundCloudOptionsVisibility"), m_visibilityPopup->currentData().toString());
        share.insert(QStringLiteral("soundCloudOptionsAllowDownloads"), m_allowDownloadsButton->isChecked());
        share.insert(QStringLiteral("soundCloudOptionsAllowStreaming"), m_allowStreamingButton->isChecked());
        share.insert(QStringLiteral("soundCloudOptionsType"), m_typePopup->currentData().toString());
        share.insert(QStringLiteral("soundCloudOptionsLicense"), m_licensePopup->currentData().toString());
    }
    return share;
}
