#pragma once
// What the action library, sheet and popover tests share: the launched
// program's document window, alerts answered by the test, the custom
// actions and favourites put back after each test, and the factory sheets'
// stored settings forgotten around it.

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertPresenter.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/panes/LibraryPane.h"
#include "project/shell/actions/ActionLibrary.h"
#include "project/window/SourcesArea.h"
#include "project/window/WindowController.h"
#include "tests/support/UiTestSupport.h"

#include "../interface/ShellTestSupport.h"

#include <QUuid>

#include <gtest/gtest.h>

// Records alerts and answers each with `answer` (a button index), or keeps
// the completion when it is negative.
class TestAlerts : public AlertPresenter {
public:
    explicit TestAlerts(int answer = -1) : answer(answer) { AlertPresenter::setShared(this); }
    ~TestAlerts() override { AlertPresenter::setShared(nullptr); }
    void present(const Alert& alert, QWidget*, std::function<void(int)> completion) override
    {
        alerts.append(alert);
        if (answer >= 0)
            completion(NSAlertFirstButtonReturn + answer);
    }
    int answer;
    QList<Alert> alerts;
};

inline ApplicationDelegate& applicationDelegate()
{
    launchOnce();
    return *QBLApplication::instance()->delegate();
}

inline std::shared_ptr<Document> frontDocument()
{
    applicationDelegate();
    return std::dynamic_pointer_cast<Document>(DocumentController::shared().orderedDocuments().value(0));
}

inline WindowController* frontWindow()
{
    const auto document = frontDocument();
    if (!document)
        return nullptr;
    for (const auto& controller : document->windowControllers())
        if (auto* window = dynamic_cast<WindowController*>(controller.get()))
            return window;
    return nullptr;
}

// Custom actions and favourites as they were, after the test.
class ActionsScope {
public:
    ActionsScope() : m_favorites(UserDefaults::standard().value(QStringLiteral("favoriteActionKeys"))) { clear(); }
    ~ActionsScope()
    {
        clear();
        UserDefaults::standard().setValue(QStringLiteral("favoriteActionKeys"), m_favorites);
    }
    static void clear()
    {
        QList<ActionPtr> custom;
        for (const auto& action : applicationDelegate().actions())
            if (action->isCustom())
                custom.append(action);
        applicationDelegate().removeCustomActions(custom);
        UserDefaults::standard().setValue(QStringLiteral("favoriteActionKeys"), QVariantList());
    }
    static ActionPtr add(const QString& name, const QString& script = QStringLiteral("beep"))
    {
        auto action = Action::action();
        action->setKey(QUuid::createUuid().toString(QUuid::WithoutBraces));
        action->setName(name);
        action->setScript(script);
        applicationDelegate().addCustomActions({action});
        return action;
    }
    static ActionPtr factory(const QString& key)
    {
        for (const auto& action : applicationDelegate().actions())
            if (action->key() == key)
                return action;
        return nullptr;
    }
    static void setFavorites(const QStringList& keys)
    {
        UserDefaults::standard().setValue(QStringLiteral("favoriteActionKeys"), keys);
    }

private:
    const ScopedDurations m_instant{true};
    QVariant m_favorites;
};

// The factory sheets' stored settings, none while the scope lasts and none
// after it: a sheet stores what it was closed with.
class SheetSettingsScope {
public:
    SheetSettingsScope() { forget(); }
    ~SheetSettingsScope() { forget(); }
    SheetSettingsScope(const SheetSettingsScope&) = delete;
    SheetSettingsScope& operator=(const SheetSettingsScope&) = delete;

private:
    static void forget()
    {
        for (const char* sheet : {"ChangeGainActionViewController", "NormalizeActionViewController", "TrimActionViewController",
                                  "InsertSilenceActionViewController", "AddLabelsAtBeatsActionViewController",
                                  "AddMarkerAtFirstAndLastThresholdActionViewController", "SpeedPitchActionViewController"})
            UserDefaults::standard().removeValue(QString::fromLatin1(sheet) + QStringLiteral("_settings"));
    }
};
