#pragma once
// The base of every meter's editor: a refresh timer on the interface clock
// that runs exactly while a processor is set (30 times a second unless a
// meter asks otherwise), the configure button with its popover, and the
// background view. Processors have no observation: an editor notices a new
// channel count, "running" or display choice on its tick, against what it
// last laid out. Main thread only; the readings it shows were published by
// the render thread without a lock.

#include "platform/ui/PopoverButton.h"
#include "platform/ui/UiClock.h"
#include "platform/ui/ViewController.h"
#include "project/processors/editors/QBLAudioProcessorEditor.h"

#include <QPointer>

#include <memory>

class MeterConfigureContent;
class Popover;
class QComboBox;

// The background of a meter editor: dark and slightly translucent in a
// panel, nothing in a popover (which has its own fill). It keeps its fill
// widget (the meter's layer host) over its whole rectangle and the
// configure button in its top right corner.
class MeterAudioProcessorEditorView : public QWidget {
    Q_OBJECT

public:
    explicit MeterAudioProcessorEditorView(QWidget* parent = nullptr);
    bool drawsBackground() const { return m_drawsBackground; }
    void setDrawsBackground(bool draws);
    void setFillWidget(QWidget* widget);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void placeChildren();

    QPointer<QWidget> m_fill;

private:
    bool m_drawsBackground = false;
};

// The configure button: a downward triangle, white whatever the background.
class MeterAudioProcessorEditorConfigureButton : public PopoverButton {
    Q_OBJECT

public:
    using PopoverButton::PopoverButton;
    QColor glyphColor() const override;

protected:
    QPolygonF glyphTriangle() const override;
};

class MeterAudioProcessorEditor : public QBLAudioProcessorEditor {
    Q_OBJECT

public:
    QBL_CLASS(MeterAudioProcessorEditor)

    MeterAudioProcessorEditor();
    ~MeterAudioProcessorEditor() override;

    // Seconds between refreshes (the needle meters refresh twice as often).
    virtual double refereshRate() const { return 1.0 / 30; }

    // A different processor moves the timer: stopped, and started again
    // when there is a new processor.
    void setProcessor(const std::shared_ptr<QBLAudioProcessor>& processor) override;
    bool hasTimer() const { return m_timer != 0; }
    // Called by the timer: read the processor and redraw.
    virtual void update() {}

    // Makes the configure popover and its content.
    void setView(QWidget* view) override;
    MeterAudioProcessorEditorConfigureButton* configureButton() const { return m_configureButton; }
    // Made with the view; its content is "<editor class>ConfigureContent".
    const std::shared_ptr<Popover>& configurePopover() const { return m_configurePopover; }
    std::shared_ptr<MeterConfigureContent> configureContent() const { return m_configureContent; }
    // The configure button's action: shows the popover under the sender, or
    // closes it when shown.
    void configure(QObject* sender);

    // Keeps the width and raises the height to at least 48.
    QSizeF windowWillResize(Panel& panel, QSizeF proposedSize) override;

    // A stored size held to a finite value within [lo, hi].
    static double limitedSize(double size, double lo, double hi);

protected:
    // Subclasses make the button in loadView() and place it.
    MeterAudioProcessorEditorConfigureButton* makeConfigureButton(QWidget* parent);
    void containerWillChange() override;
    void containerDidChange() override;

private:
    QPointer<MeterAudioProcessorEditorConfigureButton> m_configureButton;
    std::shared_ptr<Popover> m_configurePopover;
    std::shared_ptr<MeterConfigureContent> m_configureContent;
    UiClock* m_timerClock = nullptr;
    UiClock::TimerId m_timer = 0;
};

// The options of a meter in its configure popover: one pop-up per key,
// whose items carry the option's exact strings as item data. Choosing an
// item writes it into the processor (which posts the change).
class MeterConfigureContent : public ViewController {
    Q_OBJECT

public:
    QBL_CLASS(MeterConfigureContent)

    MeterAudioProcessorEditor* editor() const { return m_editor; }
    void setEditor(MeterAudioProcessorEditor* editor) { m_editor = editor; }
    Popover* popover() const { return m_popover; }
    void setPopover(Popover* popover) { m_popover = popover; }

    // Selects in each pop-up the item of the processor's current value.
    void setView(QWidget* view) override;
    void selectCurrentItems();
    QComboBox* popupForKey(const QString& key) const;
    // A pop-up's action; a sender that is none of the pop-ups is ignored.
    void itemChanged(QObject* sender);
    // Hands the focus back to the window the popover points from, then closes it.
    void close();
    bool cancelOperation() override;

protected:
    struct Option {
        QString key;
        QStringList values;
    };
    virtual QList<Option> options() const { return {}; }
    QWidget* loadView() override;

private:
    QPointer<MeterAudioProcessorEditor> m_editor;
    Popover* m_popover = nullptr;
    QList<QPair<QString, QPointer<QComboBox>>> m_popups;
};
