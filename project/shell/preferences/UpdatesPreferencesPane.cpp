/*
 * Offers the stable and beta release channels in a popup and writes the user's choice to the user
 * defaults under "releaseChannel", the same key the popup is set up with when the view loads.
 */
#include "project/shell/preferences/UpdatesPreferencesPane.h"

#include "platform/foundation/UserDefaults.h"
#include "project/core/QBLLocalizedString.h"
#include "project/shell/preferences/PreferencesControls.h"

#include <QComboBox>
#include <QFormLayout>

QBL_REGISTER_CLASS(UpdatesPreferencesPane, ViewController);

QWidget* UpdatesPreferencesPane::loadView()
{
    QWidget* view = PreferencesControls::paneView(QStringLiteral("Preferences_updates"));
    auto* form = new QFormLayout(view);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    releaseChannelPopup = PreferencesControls::popup(
        {{QBLLocalizedString(QStringLiteral("UpdatesPreferencesPane_stable")), QStringLiteral("stable")},
         {QBLLocalizedString(QStringLiteral("UpdatesPreferencesPane_beta")), QStringLiteral("beta")}},
        view);
    form->addRow(QBLLocalizedString(QStringLiteral("UpdatesPreferencesPane_channel")), releaseChannelPopup);
    PreferencesControls::selectString(*releaseChannelPopup, QStringLiteral("releaseChannel"));
    // The activated signal comes only from a user's choice, not from setting the index in code, so
    // filling the popup stores nothing.
    connect(releaseChannelPopup, &QComboBox::activated, this, [this] { doReleaseChannelChanged(); });
    return view;
}

void UpdatesPreferencesPane::doReleaseChannelChanged()
{
    // Null until loadView() has run, and again once the popup is destroyed.
    if (!releaseChannelPopup)
        return;
    const QVariant channel = releaseChannelPopup->currentData();
    // With no current item the data is invalid, and the stored channel stays as it is.
    if (channel.isValid())
        UserDefaults::standard().setValue(QStringLiteral("releaseChannel"), channel);
}
