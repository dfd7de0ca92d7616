#pragma once
// A row's name field: while it is not being edited (it has no focus), a
// text too long for it ends in an ellipsis; editing shows and scrolls the
// whole text. text() is always the whole text.

#include <QLineEdit>

class ElidingTextField : public QLineEdit {
public:
    explicit ElidingTextField(QWidget* parent = nullptr);

    // The text as drawn.
    QString shownText() const;
    // Where the text is drawn.
    QRect textRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
