#pragma once
// The names of the seven edit colours; the colours themselves are fixed.
// Follows "colorTitles" wherever it changes.

#include "platform/ui/ViewController.h"

#include <QColor>
#include <QList>
#include <QWidget>

class QLineEdit;

// A colour swatch: a vertical gradient from the colour up to it blended
// 0.4 towards white, in a rounded rectangle with a faint dark edge.
class ColorsPreferencesPaneSwatchView : public QWidget {
    Q_OBJECT
public:
    explicit ColorsPreferencesPaneSwatchView(QWidget* parent = nullptr);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    QSize sizeHint() const override { return {48, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};

class ColorsPreferencesPane : public ViewController {
    Q_OBJECT
public:
    QBL_CLASS(ColorsPreferencesPane)
    static constexpr int numberOfSwatches = 7;

    ColorsPreferencesPane();
    ~ColorsPreferencesPane() override;

    QList<ColorsPreferencesPaneSwatchView*> swatchViews;
    QList<QLineEdit*> titleTexts;

    void updateControls();
    // Stores the whole array again, only when the field's text differs.
    void itemChanged(QLineEdit* sender);

protected:
    QWidget* loadView() override;

private:
    int m_observer = -1;
};
