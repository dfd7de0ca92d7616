/*
 * Asks for the details of one upload to SoundCloud in a sheet, or first leads the user to connect
 * an account. setRender() has to come before awakeFromNib(), which takes the title from the
 * render. update() labels the action button by the account state, at load and after an account
 * notification. action() either requests access and leaves the sheet open or ends it with 1, and
 * cancel() ends it with 0; instructions() turns the controls into the upload's fields.
 */
#include "project/render/SoundCloudPanel.h"

#include "platform/foundation/MainThread.h"
#include "platform/services/SoundCloudClient.h"
#include "platform/ui/Sheets.h"
#include "platform/ui/WidgetExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/jobs/Render.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>

QBL_REGISTER_CLASS(SoundCloudPanel, ViewController);

namespace {

QString soundCloudPanelText(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

// The service's values with our titles.
const std::pair<const char*, const char*> kSharing[] = {
    {"SoundCloudPanel_sharing_public", "public"},
    {"SoundCloudPanel_sharing_private", "private"},
};
const std::pair<const char*, const char*> kTypes[] = {
    {"SoundCloudPanel_type_original", "original"}, {"SoundCloudPanel_type_remix", "remix"},
    {"SoundCloudPanel_type_live", "live"},         {"SoundCloudPanel_type_recording", "recording"},
    {"SoundCloudPanel_type_demo", "demo"},         {"SoundCloudPanel_type_podcast", "podcast"},
    {"SoundCloudPanel_type_other", "other"},
};
// QComboBox selects the first item added to an empty box, so all-rights-reserved and, in the table
// above, original are the starting choices; reordering the tables changes them.
const std::pair<const char*, const char*> kLicenses[] = {
    {"SoundCloudPanel_license_allRightsReserved", "all-rights-reserved"},
    {"SoundCloudPanel_license_noRightsReserved", "no-rights-reserved"},
    {"SoundCloudPanel_license_ccBy", "cc-by"},
    {"SoundCloudPanel_license_ccByNc", "cc-by-nc"},
    {"SoundCloudPanel_license_ccBySa", "cc-by-sa"},
    {"SoundCloudPanel_license_ccByNd", "cc-by-nd"},
};

}  // namespace

SoundCloudPanel::SoundCloudPanel()
{
    QPointer<SoundCloudPanel> self(this);
    m_observer = NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(SoundCloudClient::AccountDidChangeNotification), nullptr, [self](const Notification&) {
            // The client posts on the main thread; the sheet is a main-thread object.
            dispatchToMainThread([self] {
                // Tested inside the dispatched block because the panel may be deleted between the
                // notification and this call.
                if (self)
                    self->update();
            });
        });
}

SoundCloudPanel::~SoundCloudPanel()
{
    NotificationCenter::defaultCenter().removeObserver(m_observer);
}

// The cast gives null for a record of another kind; the name field then starts empty.
void SoundCloudPanel::setRender(const std::shared_ptr<WorkspaceRecord>& render)
{
    m_render = std::dynamic_pointer_cast<Render>(render);
}

QWidget* SoundCloudPanel::loadView()
{
    auto* dialog = new QDialog;
    dialog->setWindowTitle(soundCloudPanelText("SoundCloudPanel_title"));
    auto* column = new QVBoxLayout(dialog);
    auto* form = new QFormLayout;
    m_nameText = new QLineEdit(dialog);
    m_nameText->setMinimumWidth(260);
    form->addRow(soundCloudPanelText("SoundCloudPanel_name"), m_nameText);

    m_visibility = new QButtonGroup(dialog);
    auto* sharing = new QHBoxLayout;
    // Ids follow the table's order, so button(0) below is public. A radio button has no user data,
    // so its value travels in a property that instructions() reads back.
    int id = 0;
    for (const auto& [title, value] : kSharing) {
        auto* button = new QRadioButton(soundCloudPanelText(title), dialog);
        button->setProperty("representedObject", QString::fromLatin1(value));
        m_visibility->addButton(button, id++);
        sharing->addWidget(button);
    }
    m_visibility->button(0)->setChecked(true);
    form->addRow(soundCloudPanelText("SoundCloudPanel_sharing"), sharing);

    m_allowDownloads = new QCheckBox(soundCloudPanelText("SoundCloudPanel_allowDownloads"), dialog);
    m_allowStreaming = new QCheckBox(soundCloudPanelText("SoundCloudPanel_allowStreaming"), dialog);
    m_allowDownloads->setChecked(true);
    m_allowStreaming->setChecked(true);
    form->addRow(QString(), m_allowDownloads);
    form->addRow(QString(), m_allowStreaming);

    m_typePopup = new QComboBox(dialog);
    for (const auto& [title, value] : kTypes)
        m_typePopup->addItem(soundCloudPanelText(title), QString::fromLatin1(value));
    form->addRow(soundCloudPanelText("SoundCloudPanel_type"), m_typePopup);
    m_licensePopup = new QComboBox(dialog);
    for (const auto& [title, value] : kLicenses)
        m_licensePopup->addItem(soundCloudPanelText(title), QString::fromLatin1(value));
    form->addRow(soundCloudPanelText("SoundCloudPanel_license"), m_licensePopup);
    column->addLayout(form);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancelButton = new QPushButton(soundCloudPanelText("SoundCloudPanel_cancel"), dialog);
    // Has no text yet: update() sets it from the account state. Being the default, it also answers
    // Enter.
    m_actionButton = new QPushButton(dialog);
    m_actionButton->setDefault(true);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_actionButton);
    column->addLayout(buttons);
    // Passing this as the context object ends the connections when the panel is destroyed, so the
    // lambdas cannot run on a dead panel.
    QObject::connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    QObject::connect(m_actionButton, &QPushButton::clicked, this, [this] { action(); });
    return dialog;
}

void SoundCloudPanel::awakeFromNib()
{
    if (m_render)
        m_nameText->setText(m_render->name());
    update();
}

void SoundCloudPanel::update()
{
    // An account notification can arrive before loadView() has made the button, since the observer
    // is added in the constructor.
    if (!m_actionButton)
        return;
    // Fixed texts, as the service names them.
    m_actionButton->setText(SoundCloudClient::shared().hasAccount() ? QStringLiteral("Share") : QStringLiteral("Connect"));
}

// Asks for the account again instead of relying on the button's text, which may lag behind a
// change.
void SoundCloudPanel::action()
{
    if (!SoundCloudClient::shared().hasAccount()) {
        // The broker opens the sign-in in the browser; the account's
        // notification turns the button to Share.
        SoundCloudClient::shared().requestAccess();
        return;
    }
    // Finishes an edit still in progress before the sheet ends, so that instructions() sees the
    // title as typed.
    QBLExtension::commitEditing(sheet());
    endSheet(sheet(), 1);
}

void SoundCloudPanel::cancel()
{
    endSheet(sheet(), 0);
}

// Every value is text, the flags as "true" or "false". With the starting choices untouched,
// sharing is public, downloadable and streamable are true, track_type is original and license is
// all-rights-reserved.
QVariantMap SoundCloudPanel::instructions()
{
    view();
    QAbstractButton* sharing = m_visibility->checkedButton();
    return {
        {QStringLiteral("track[title]"), m_nameText->text()},
        {QStringLiteral("track[sharing]"), sharing ? sharing->property("representedObject").toString() : QString()},
        {QStringLiteral("track[downloadable]"), m_allowDownloads->isChecked() ? QStringLiteral("true") : QStringLiteral("false")},
        {QStringLiteral("track[streamable]"), m_allowStreaming->isChecked() ? QStringLiteral("true") : QStringLiteral("false")},
        {QStringLiteral("track[track_type]"), m_typePopup->currentData().toString()},
        {QStringLiteral("track[license]"), m_licensePopup->currentData().toString()},
    };
}
