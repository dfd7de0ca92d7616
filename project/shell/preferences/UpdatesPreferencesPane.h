#pragma once
// The release channel the updater takes new versions from.

#include "platform/ui/ViewController.h"

#include <QPointer>

class QComboBox;

class UpdatesPreferencesPane : public ViewController {
    Q_OBJECT
public:
    QBL_CLASS(UpdatesPreferencesPane)

    QPointer<QComboBox> releaseChannelPopup;

    void doReleaseChannelChanged();

protected:
    QWidget* loadView() override;
};
