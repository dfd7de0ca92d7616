#pragma once
// The small popover that shows a label's title, layer and location while the
// label is dragged. It is the bar's own (not the window's shared one), passes
// the mouse through, and is 64 points high and at least 86 wide; only a new
// title or layer title resizes it, never a new location.

#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QRectF>

#include <memory>

class Popover;
class QWidget;
class ViewController;

class WaveformLocationPopover {
public:
    // `waveformView` is the view the popover is shown next to.
    explicit WaveformLocationPopover(QWidget* waveformView);
    ~WaveformLocationPopover();

    Popover& popover() const { return *m_popover; }
    void setTitle(const QString& title);
    void setLayerTitle(const QString& title);
    void setLocation(const QString& location);
    // Content width max(86, widest text + 28), height 64.
    void updateSize();
    // Next to `rect` of the waveform view (its widget coordinates).
    void showRelativeToRect(const QRectF& rect, int edge);
    QLabel* titleText() const { return m_titleText; }
    QLabel* layerText() const { return m_layerText; }
    QLabel* locationText() const { return m_locationText; }

private:
    QPointer<QWidget> m_waveformView;
    std::unique_ptr<Popover> m_popover;
    std::shared_ptr<ViewController> m_content;
    QFont m_font;
    QPointer<QLabel> m_titleText;
    QPointer<QLabel> m_layerText;
    QPointer<QLabel> m_locationText;
};
