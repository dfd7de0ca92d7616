#pragma once
// Shows one command's shortcut and records a new one: a click selects it
// (Tab never reaches it), the next key-down, which reaches it through the
// application's focus capture, becomes the shortcut unless another command
// uses it or it is reserved, and the selection ends either way.

#include <QPointer>
#include <QWidget>

class QBLCommand;

class QBLCommandControl : public QWidget {
    Q_OBJECT
public:
    explicit QBLCommandControl(QWidget* parent = nullptr);
    ~QBLCommandControl() override;

    QBLCommand* command() const { return m_command; }
    void setCommand(QBLCommand* command);
    bool isSelected() const { return m_selected; }
    // The text shown: the shortcut as menus show it, or the placeholder.
    QString text() const;
    bool showsPlaceholder() const;

    // Records a shortcut from the key; true when the key was taken.
    bool keyDown(QKeyEvent* event);
    QSize sizeHint() const override { return {140, 27}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void updateAsFirstResponder(bool selected);

    QPointer<QBLCommand> m_command;
    bool m_selected = false;
};
