/*
 * Shows the state of one disc burn as a title and a message. setBurn() observes the burn, whose
 * status and state signals run update(); that picks the wording from the state and uses the status
 * text as detail. The close action and cancelOperation() both end in closePopover(), which leaves
 * the burn itself alone.
 */
#include "project/popovers/BurnPopoverContent.h"

#include "project/jobs/Burn.h"

#include <QLocale>
#include <QVBoxLayout>

QBL_REGISTER_CLASS(BurnPopoverContent, PopoverContent);

BurnPopoverContent::BurnPopoverContent() = default;

// The observers capture this, so they are dropped here, before the members that update() uses are
// destroyed.
BurnPopoverContent::~BurnPopoverContent()
{
    m_observations.clear();
}

QWidget* BurnPopoverContent::loadView()
{
    auto* view = new QWidget;
    view->resize(280, 90);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(12, 10, 12, 12);
    column->setSpacing(6);
    m_titleText = new QLabel(view);
    QFont bold = m_titleText->font();
    bold.setBold(true);
    m_titleText->setFont(bold);
    m_titleText->setTextFormat(Qt::PlainText);
    m_messageText = new QLabel(view);
    // As plain text, a status that holds angle brackets is shown as it is and not read as markup.
    m_messageText->setTextFormat(Qt::PlainText);
    m_messageText->setWordWrap(true);
    m_messageText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_titleText);
    column->addWidget(m_messageText, 1);
    return view;
}

// Setting the same burn again changes nothing, so its signals are not connected twice. With
// nullptr, update() returns at once and the labels keep their last text.
void BurnPopoverContent::setBurn(const std::shared_ptr<Burn>& burn)
{
    if (burn == m_burn)
        return;
    m_observations.clear();
    m_burn = burn;
    if (m_burn) {
        m_observations.connect(m_burn.get(), &Burn::statusChanged, [this] { update(); });
        m_observations.connect(m_burn.get(), &Burn::stateChanged, [this] { update(); });
    }
    if (isViewLoaded())
        update();
}

QString BurnPopoverContent::dateText(const QDateTime& date)
{
    return QLocale().toString(date, QLocale::ShortFormat);
}

void BurnPopoverContent::update()
{
    if (!m_burn || !isViewLoaded())
        return;
    const QString status = m_burn->status();
    switch (m_burn->state()) {
    case Burn::State::Done:
        m_titleText->setText(QStringLiteral("Disc burning completed successfully"));
        m_messageText->setText(QStringLiteral("Started: %1\nCompleted: %2")
                                   .arg(dateText(m_burn->startDate()), dateText(m_burn->endDate())));
        break;
    case Burn::State::Failed:
        m_titleText->setText(QStringLiteral("Disc burning failed"));
        m_messageText->setText(status);
        break;
    // Each state other than Done and Failed is shown as in progress.
    default:
        m_titleText->setText(QStringLiteral("Disc burning is in progress"));
        m_messageText->setText(QStringLiteral("Started: %1\n%2...").arg(dateText(m_burn->startDate()), status));
        break;
    }
}

bool BurnPopoverContent::cancelOperation()
{
    closePopover();
    return true;
}

void BurnPopoverContent::closePopover()
{
    if (Popover* popover = this->popover())
        popover->performClose(this);
}

bool BurnPopoverContent::respondsToAction(const QString& action) const
{
    return action == QLatin1String("close:");
}

// Enables whatever it is asked about; respondsToAction() is what limits the actions to close:.
ActionValidation BurnPopoverContent::validateAction(const QString&, const ActionSender&)
{
    ActionValidation result;
    result.enabled = true;
    return result;
}

void BurnPopoverContent::performAction(const QString& action, const ActionSender&)
{
    if (action == QLatin1String("close:"))
        closePopover();
}
