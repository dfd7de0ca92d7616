/*
 * Draws a command's shortcut and records a new one while selected. A click takes the focus and
 * sets the selection; the application's focus capture then passes key-downs to keyDown(), which
 * checks the key, changes and saves the command, and gives the focus back to the parent. The
 * selection flag decides both whether keys are taken and which frame is painted, so focus changes
 * and a change of command update it too.
 */
#include "project/shell/preferences/QBLCommandControl.h"

#include "project/core/QBLLocalizedString.h"
#include "project/shell/KeyEquivalents.h"
#include "project/shell/QBLCommand.h"
#include "project/shell/interface/QBLApplication.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

// The one focus capture: a key-down goes to the recorder that has focus.
void installCapture()
{
    // One capture serves all controls, so the first one installs it. Without an application the
    // flag stays false and a later control tries again.
    static bool installed = false;
    QBLApplication* app = QBLApplication::instance();
    if (installed || !app)
        return;
    installed = true;
    app->setFocusKeyCapture([](QWidget* receiver, QKeyEvent* event) {
        // False for another kind of widget or an unselected control, which reports the key as not
        // taken.
        auto* control = qobject_cast<QBLCommandControl*>(receiver);
        return control && control->isSelected() && control->keyDown(event);
    });
}

const QColor kBackground = QColor::fromRgbF(0.97f, 0.97f, 0.97f);

}  // namespace

QBLCommandControl::QBLCommandControl(QWidget* parent) : QWidget(parent)
{
    // A click selects; keyboard focus never lands here.
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    installCapture();
}

QBLCommandControl::~QBLCommandControl() = default;

void QBLCommandControl::setCommand(QBLCommand* command)
{
    if (command == m_command)
        return;
    m_command = command;
    // A new command ends any recording, so a key meant for the old command is not recorded for the
    // new one.
    updateAsFirstResponder(false);
}

bool QBLCommandControl::showsPlaceholder() const
{
    // Code 0 stands for no shortcut. The pointer also turns null when the command is deleted,
    // which brings the placeholder back.
    return !m_command || m_command->keyEquivalentCode() == 0;
}

QString QBLCommandControl::text() const
{
    return showsPlaceholder() ? QBLLocalizedString(QStringLiteral("QBLCommandControl_key")) : m_command->displayString();
}

void QBLCommandControl::updateAsFirstResponder(bool selected)
{
    m_selected = selected;
    update();
}

void QBLCommandControl::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    updateAsFirstResponder(true);
}

void QBLCommandControl::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    updateAsFirstResponder(false);
}

void QBLCommandControl::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    // Set here as well, since a control that already has the focus gets no focus-in event; after
    // setCommand() it can be focused but not selected.
    updateAsFirstResponder(true);
    event->accept();
}

bool QBLCommandControl::keyDown(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        // Modifiers alone are no key: wait for the key they modify.
        return true;
    default:
        break;
    }
    event->accept();
    const char16_t code = KeyEquivalents::asciiLower(KeyEquivalents::codeForQtKey(event->key()));
    QBLApplication* app = QBLApplication::instance();
    // A key without a code changes and saves nothing, but it still ends the recording below.
    if (code && m_command && app) {
        // Code 127 removes the shortcut instead of recording one; with the code at 0 the
        // placeholder shows again.
        if (code == 127) {
            m_command->setKeyEquivalentCode(0);
            m_command->setKeyEquivalentModifiers(0);
        } else {
            const quint64 modifiers = KeyEquivalents::flagsForQtModifiers(event->modifiers()) & KeyEquivalents::DeviceIndependentMask;
            bool used = QBLCommand::isReservedForKeyCode(code, modifiers);
            // The loop takes in m_command itself, so typing its present shortcut again beeps and
            // leaves it as it is.
            for (const auto& command : app->commandHierarchy().commands())
                used = used || (command->keyEquivalentCode() == code && command->keyEquivalentModifiers() == modifiers);
            if (used) {
                QApplication::beep();
            } else {
                m_command->setKeyEquivalentCode(code);
                m_command->setKeyEquivalentModifiers(modifiers);
            }
        }
        // Saved also when the key was refused.
        app->saveModifiedCommands();
    }
    // Recording ends with every key.
    if (QWidget* parent = parentWidget())
        parent->setFocus(Qt::OtherFocusReason);
    // Still focused when there is no parent to take the focus.
    if (hasFocus())
        clearFocus();
    // Said outright because no focus-out event comes if the control had no focus.
    updateAsFirstResponder(false);
    return true;
}

void QBLCommandControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF bounds = rect();
    // The background, inset by 2.
    painter.setPen(Qt::NoPen);
    painter.setBrush(kBackground);
    painter.drawRoundedRect(bounds.adjusted(2, 2, -2, -2), 5, 5);
    // The text, on its own opaque strip 6 in from the bottom-left, 15 high.
    const QRectF textRect(6, bounds.height() - 6 - 15, bounds.width() - 12, 15);
    painter.fillRect(textRect, kBackground);
    QFont font = this->font();
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(showsPlaceholder() ? QColor(128, 128, 128) : QColor(Qt::black));
    painter.drawText(textRect, Qt::AlignCenter, painter.fontMetrics().elidedText(text(), Qt::ElideRight, int(textRect.width())));
    // The frame: a thin edge, or the selection ring.
    if (m_selected) {
        QColor ring = palette().color(QPalette::Highlight);
        ring.setAlphaF(0.85f);
        painter.setPen(QPen(ring, 3));
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path: 3 wide at an inset of 1.5 covers 0 to 3, so the ring is
        // not cut off at the widget's edge. The thin edge below, 1 wide at 2.5, covers 2 to 3,
        // just inside the background's border.
        painter.drawRoundedRect(bounds.adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
    } else {
        painter.setPen(QPen(QColor(0, 0, 0, 70), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(bounds.adjusted(2.5, 2.5, -2.5, -2.5), 5, 5);
    }
}
