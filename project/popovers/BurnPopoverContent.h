#pragma once
// The popover of one burn: whether it is in progress, completed or failed,
// with its start and end times. The outcome comes from the burn's state,
// never from its status text.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/Responder.h"
#include "project/window/PopoverContent.h"

#include <QLabel>
#include <QPointer>

#include <memory>

class Burn;

class BurnPopoverContent : public PopoverContent, public Responder {
    Q_OBJECT
public:
    QBL_CLASS(BurnPopoverContent)
    BurnPopoverContent();
    ~BurnPopoverContent() override;

    std::shared_ptr<Burn> burn() const { return m_burn; }
    // nullptr ends the observation.
    void setBurn(const std::shared_ptr<Burn>& burn);
    void update() override;
    bool cancelOperation() override;
    // Short date and time of the user's locale.
    static QString dateText(const QDateTime& date);

    // Responder: close:.
    bool respondsToAction(const QString& action) const override;
    ActionValidation validateAction(const QString& action, const ActionSender& sender) override;
    void performAction(const QString& action, const ActionSender& sender) override;

    QLabel* titleText() { view(); return m_titleText; }
    QLabel* messageText() { view(); return m_messageText; }

protected:
    QWidget* loadView() override;

private:
    void closePopover();

    std::shared_ptr<Burn> m_burn;
    ObservationSet m_observations;
    QPointer<QLabel> m_titleText;
    QPointer<QLabel> m_messageText;
};
