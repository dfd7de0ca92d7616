#pragma once
// A pop-up whose chosen title, where the pop-up is too narrow for it, ends
// in an ellipsis and shows whole as the pop-up's tooltip (a title cut at
// the edge reads as another word).

#include <QComboBox>

class PopUpButton : public QComboBox {
public:
    explicit PopUpButton(QWidget* parent = nullptr);

    // The title as drawn: the chosen one, or its start and an ellipsis.
    QString shownTitle() const;
    // Where the style draws the title.
    QRect titleRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateToolTip();
};
