#pragma once
// A slider over a range of doubles that shows a floating tip above its knob
// while the user drags it. Its delegate hears the drag begin, move and end,
// and gives the tip's text. Pressing anywhere on the slider moves the knob
// there and drags it, as on the Mac. Main thread only.

#include <QFont>
#include <QSlider>
#include <QString>
#include <QWidget>

#include <optional>

class QBLSlider;

// Every message is optional: the defaults do nothing and give no tip.
class QBLSliderDelegate {
public:
    virtual ~QBLSliderDelegate() = default;
    // The user pressed the slider; tracking is about to start.
    virtual void sliderWillBeginMoving(QBLSlider* /*slider*/) {}
    // After every tracking step.
    virtual void sliderMoved(QBLSlider* /*slider*/) {}
    virtual void sliderDidEndMoving(QBLSlider* /*slider*/) {}
    // The tip's text whenever the tip is shown or redrawn; none means the
    // delegate gives no tips, and the slider tracks without one.
    virtual std::optional<QString> tipTextForSlider(QBLSlider* /*slider*/) { return std::nullopt; }
};

// The tip: a rounded box with a pointer 12 points wide pointing down at the
// knob, its text centred and cut at the tail. It is the tip window itself.
class QBLSliderTipView : public QWidget {
    Q_OBJECT

public:
    struct Attributes {
        QFont font;
        Qt::Alignment alignment = Qt::AlignHCenter;
        Qt::TextElideMode elideMode = Qt::ElideRight;
    };
    // The application font at the small system size, centred, cut at the tail.
    static Attributes defaultAttributes();

    explicit QBLSliderTipView(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    QString string() const { return m_string; }
    // Redraws only when the text differs.
    void setString(const QString& string);
    const Attributes& attributes() const { return m_attributes; }
    void setAttributes(const Attributes& attributes);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_string;
    Attributes m_attributes;
};

class QBLSlider : public QSlider {
    Q_OBJECT

public:
    // Positions of the underlying integer slider across the whole range.
    static constexpr int steps = 10000;

    explicit QBLSlider(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);
    ~QBLSlider() override;

    // Not owned; it must outlive the slider or be cleared first.
    QBLSliderDelegate* delegate() const { return m_delegate; }
    void setDelegate(QBLSliderDelegate* delegate) { m_delegate = delegate; }
    // The tip is shown only when set (and the delegate gives a text).
    bool usesTip() const { return m_usesTip; }
    void setUsesTip(bool usesTip) { m_usesTip = usesTip; }

    // The value in [minValue, maxValue]; setting it clamps and keeps the
    // value as given, user moves read it from the knob's position.
    double minValue() const { return m_minValue; }
    void setMinValue(double value);
    double maxValue() const { return m_maxValue; }
    void setMaxValue(double value);
    double doubleValue() const { return m_value; }
    float floatValue() const { return float(m_value); }
    void setDoubleValue(double value);

    // The tip window; it exists only while the knob is dragged with a tip.
    QBLSliderTipView* tipWindow() const { return m_tipWindow; }
    // The knob in the slider's coordinates.
    QRect knobRect() const;
    // Takes the tip's text from the delegate, sizes the tip round it and
    // sets it on top of the knob, centred.
    void updateTipPosition();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void sliderChange(SliderChange change) override;

private:
    bool delegateGivesTips();
    void endTracking();
    void showPosition();

    QBLSliderDelegate* m_delegate = nullptr;
    QBLSliderTipView* m_tipWindow = nullptr;
    double m_minValue = 0;
    double m_maxValue = 1;
    double m_value = 0;
    bool m_usesTip = false;
    bool m_tracking = false;
    bool m_settingPosition = false;
};
