/*
 * Draws the toolbar's command buttons and turns a click on one into its command. ToolbarButtonView
 * tracks the press and, on a release inside, calls action() on its ToolbarButton; the base action
 * toggles a popover below the view, while subclasses start an analysis, send a named action or
 * collapse a side area. A button stores no document but reaches it through the toolbar area and
 * its window controller, so callers must expect null at any link. A view that has a menu pops it
 * up instead of calling action(). The save button also listens to the document and swaps its icon
 * for a spinner during a save.
 */
#include "project/window/ToolbarButton.h"

#include "platform/ui/Painter.h"
#include "platform/ui/PaletteColors.h"
#include "platform/ui/UiClock.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Document.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/window/NamedImages.h"
#include "project/window/Toolbar.h"
#include "project/window/WindowController.h"

#include <QApplication>
#include <QDebug>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <utility>

QBL_REGISTER_CLASS(ToolbarButtonPopoverContent, PopoverContent);
QBL_REGISTER_CLASS(PlaybackButton, ViewController);
QBL_REGISTER_CLASS(VarispeedButton, ViewController);
QBL_REGISTER_CLASS(VolumeButton, ViewController);
QBL_REGISTER_CLASS(AnalyzeButton, ViewController);
QBL_REGISTER_CLASS(ImportButton, ViewController);
QBL_REGISTER_CLASS(PreferencesButton, ViewController);
QBL_REGISTER_CLASS(SaveButton, ViewController);
QBL_REGISTER_CLASS(SourcesButton, ViewController);
QBL_REGISTER_CLASS(DetailsButton, ViewController);

namespace {

// A small spinning wheel in place of the save icon while a save runs; it
// turns on the UiClock, and only while shown spinning.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent)
    {
        // The wheel lies over the button, so presses must pass through it to the view underneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }
    // The timer's callback captures this widget, so the timer has to end before the widget does.
    ~Spinner() override { stop(); }
    void start()
    {
        show();
        // A zero id means that no timer runs. A second start() therefore keeps the running one,
        // whose id would otherwise be overwritten and could no longer be stopped.
        if (!m_timer)
            m_timer = UiClock::shared().startTimer(1.0 / 12, 1.0 / 12, [this] {
                // The phase stays within 0 to 7, one value for each of the eight spokes, so the
                // wheel is back where it began after eight ticks.
                m_phase = (m_phase + 1) % 8;
                update();
            });
    }
    void stop()
    {
        hide();
        if (m_timer)
            UiClock::shared().stopTimer(m_timer);
        m_timer = 0;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre = QRectF(rect()).center();
        for (int i = 0; i < 8; ++i) {
            // Spokes stand 45 degrees apart. A growing phase lowers the angle, so spoke 1 is at 45
            // degrees in phase 0 and at 0 degrees in phase 1; with y pointing down the wheel turns
            // counterclockwise.
            const double angle = (i - m_phase) * M_PI / 4;
            QColor colour = PaletteColors::glyph(palette());
            // Spoke 1 is the strongest with 0.2 + 0.8 * 7/8 = 0.9, the next ones fade by 0.1 each
            // down to 0.3 for spoke 7, and spoke 0 has 0.2. That leaves a fading tail behind the
            // leading spoke.
            colour.setAlphaF(0.2 + 0.8 * ((8 - i) % 8) / 8.0);
            painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
            const QPointF dir(std::cos(angle), std::sin(angle));
            painter.drawLine(centre + dir * 3.5, centre + dir * 7);
        }
    }

private:
    UiClock::TimerId m_timer = 0;
    int m_phase = 0;
};

}  // namespace

// ---- drawing the icons (our own shapes, y-up, about 16 x 14 points)

void drawToolbarIcon(Painter& painter, const QString& name, const QRectF& rect, const QColor& color)
{
    const QPointF c = rect.center();
    painter.save();
    // Centres the 16 x 14 box in the rectangle and rounds down, so that the icon's coordinates
    // keep their place on whole points. A 28 x 23 button has its centre at (14, 11.5), which puts
    // the origin at (6, 4).
    painter.translate(std::floor(c.x() - 8), std::floor(c.y() - 7));
    const QPen pen(color, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    QPainterPath path;
    if (name == QLatin1String("Toolbar_import")) {
        path.moveTo(8, 13);
        path.lineTo(8, 4);
        path.moveTo(4.5, 7.5);
        path.lineTo(8, 4);
        path.lineTo(11.5, 7.5);
        path.moveTo(2, 3);
        path.lineTo(2, 1);
        path.lineTo(14, 1);
        path.lineTo(14, 3);
        painter.strokePath(path, pen);
    } else if (name == QLatin1String("Toolbar_playback")) {
        painter.fillPath(trianglePath({3, 2}, {3, 12}, {10, 7}), color);
        path.moveTo(12, 2);
        path.lineTo(12, 12);
        painter.strokePath(path, pen);
    } else if (name == QLatin1String("Toolbar_analyze")) {
        for (int i = 0; i < 5; ++i) {
            const double h = QList<double>{4, 9, 12, 7, 3}[i];
            painter.fillRect(QRectF(2 + i * 2.6, 1, 1.8, h), color);
        }
    } else if (name == QLatin1String("Toolbar_varispeed")) {
        path.moveTo(2, 7);
        // The sine has a period of 6, so the 12 units from x = 2 to x = 14 show two full waves,
        // drawn as straight pieces one unit long.
        for (int x = 2; x <= 14; ++x)
            path.lineTo(x, 7 + 4 * std::sin((x - 2) * M_PI / 3));
        painter.strokePath(path, pen);
    } else if (name == QLatin1String("Toolbar_volume")) {
        QPainterPath speaker(QPointF(2, 5));
        speaker.lineTo(5, 5);
        speaker.lineTo(9, 2);
        speaker.lineTo(9, 12);
        speaker.lineTo(5, 9);
        speaker.lineTo(2, 9);
        speaker.closeSubpath();
        painter.fillPath(speaker, color);
        arcTo(path, QRectF(7, 3, 8, 8), -45, 90);
        painter.strokePath(path, pen);
    } else if (name == QLatin1String("Toolbar_preferences")) {
        QPainterPath ring;
        ring.addEllipse(QPointF(8, 7), 5, 5);
        ring.addEllipse(QPointF(8, 7), 2, 2);
        painter.strokePath(ring, pen);
    } else if (name == QLatin1String("Toolbar_sources") || name == QLatin1String("Toolbar_details")) {
        path.addRoundedRect(QRectF(1, 1, 14, 12), 1.5, 1.5);
        painter.strokePath(path, pen);
        // The filled strip is 5 wide and lies flush with the frame, which spans 1 to 15: sources
        // fills 1 to 6 at the left, details 10 to 15 at the right.
        const double x = name == QLatin1String("Toolbar_sources") ? 1 : 10;
        painter.fillRect(QRectF(x, 1, 5, 12), color);
    } else if (name == QLatin1String("Toolbar_save")) {
        path.moveTo(8, 12);
        path.lineTo(8, 4);
        path.moveTo(4.5, 7.5);
        path.lineTo(8, 4);
        path.lineTo(11.5, 7.5);
        // The flip maps y to 14 - y for the arrow alone: its tip moves from 4 to 10 and it points
        // up, unlike the import arrow. The inner restore() has to come before the tray is drawn,
        // or the tray would be turned over too.
        painter.save();
        painter.translate(0, 14);
        painter.scale(1, -1);
        painter.strokePath(path, pen);
        painter.restore();
        QPainterPath tray(QPointF(2, 4));
        tray.lineTo(2, 1);
        tray.lineTo(14, 1);
        tray.lineTo(14, 4);
        painter.strokePath(tray, pen);
    }
    painter.restore();
}

// ---- popover content and the toggle

void ToolbarButtonPopoverContent::setDocument(const std::shared_ptr<Document>& document) { m_document = document; }

std::shared_ptr<ToolbarButtonPopoverContent> togglePopover(Popover* popover, PopoverDelegate* opener,
                                                           const QString& className, QWidget* view,
                                                           const std::shared_ptr<Document>& document,
                                                           bool secondClickCloses)
{
    PopoverRequest request;
    request.popover = popover;
    request.opener = opener;
    request.className = className;
    request.view = view;
    request.mode = secondClickCloses ? PopoverMode::Toggle : PopoverMode::Replace;
    request.document = document;
    // The result is null when the request yields no content, or content that is not a
    // ToolbarButtonPopoverContent, so callers must check it before use.
    return std::dynamic_pointer_cast<ToolbarButtonPopoverContent>(togglePopover(request));
}

// Passing null makes the content release its shared pointer, so a closed popover does not keep the
// document alive. The delegate is cleared as well, because ToolbarButtonView::mouseDown() compares
// it with its own button to tell whose popover is open.
void popoverContentWillClose(Popover& popover)
{
    if (auto* content = qobject_cast<PopoverContent*>(popover.contentViewController().get()))
        content->setDocument(nullptr);
    popover.setDelegate(nullptr);
}

// ---- the button view

ToolbarButtonView::ToolbarButtonView(ToolbarButton* button, QSize size, const QString& iconName)
    : m_button(button), m_iconName(iconName)
{
    resize(size);
    setDrawing([this](Painter& painter, const QRectF& bounds) { draw(painter, bounds); });
}

void ToolbarButtonView::setIconName(const QString& name)
{
    if (name == m_iconName)
        return;
    m_iconName = name;
    setNeedsDisplay();
}

void ToolbarButtonView::setHighlighted(bool highlighted)
{
    // Dragging calls this for each move, so an unchanged state returns before a repaint is asked
    // for.
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    setNeedsDisplay();
}

void ToolbarButtonView::draw(Painter& painter, const QRectF& bounds)
{
    // The half points centre the one-point outline on whole points. The extra point at the low
    // edge leaves room for the second line: drawn one point lower, it runs at 1.5 - 1 = 0.5 and
    // still lies inside the bounds.
    const QRectF body = bounds.adjusted(0.5, 1.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(body, 3, 3);
    const QPalette pal = palette();
    if (m_highlighted)
        painter.fillLinearGradient(path, {0, body.top()}, {0, body.bottom()},
                                   {PaletteColors::level(pal, 0.52), PaletteColors::level(pal, 0.8)});
    else
        painter.fillLinearGradient(path, {0, body.top()}, {0, body.bottom()},
                                   {QColor::fromRgbF(0, 0, 0, 0.05), QColor::fromRgbF(1, 1, 1, 0.1)});
    // The line under the outline stands for the edge's shadow.
    painter.save();
    painter.translate(0, -1);
    painter.strokePath(path, PaletteColors::level(pal, 1, 0.3), 1);
    painter.restore();
    painter.strokePath(path, PaletteColors::level(pal, 0, 0.25), 1);
    // The name is empty while the save button shows its spinner; then just the body is drawn.
    if (!m_iconName.isEmpty())
        drawToolbarIcon(painter, m_iconName, bounds, PaletteColors::glyph(pal));
}

void ToolbarButtonView::mouseDown(const MouseEvent& event)
{
    (void)event;
    ToolbarButton* button = m_button;
    WindowController* window = button ? button->windowController() : nullptr;
    Popover* popover = window ? window->popover() : nullptr;
    // A press on the button that opened the visible popover closes it and ends there. Going on to
    // the tracking would run action() on release and could open the popover again. A popover with
    // another delegate is left to the request that action() makes.
    if (popover && popover->isShown() && popover->delegate() == button) {
        popover->performClose(nullptr);
        return;
    }
    setHighlighted(true);
    if (m_menu) {
        // popup() returns at once, so the highlight can go off only when the menu hides. The
        // connection is meant for one showing: the handler needs its own handle to disconnect,
        // hence the heap copy, and without this each press would add another handler.
        QPointer<ToolbarButtonView> self(this);
        QMetaObject::Connection* hidden = new QMetaObject::Connection;
        *hidden = connect(m_menu, &QMenu::aboutToHide, this, [self, hidden] {
            disconnect(*hidden);
            delete hidden;
            if (self)
                self->setHighlighted(false);
        });
        m_menu->popup(mapToGlobal(QPoint(0, height() + 4)));
        return;
    }
    // A click without a drag counts as inside; the last drag decides.
    auto inside = std::make_shared<bool>(true);
    // The handlers are separate closures that are moved into the session, so they share the inside
    // flag through a shared_ptr instead of a local variable.
    TrackingSession session;
    session.dragged = [this, inside](const MouseEvent& e) {
        *inside = bounds().contains(e.point);
        setHighlighted(*inside);
    };
    session.released = [this, inside](const MouseEvent&) {
        // The highlight goes off before the action runs. The check of m_button covers a controller
        // that was destroyed during the press.
        setHighlighted(false);
        if (*inside && m_button)
            m_button->action();
    };
    // May follow a normal release, as clearing a highlight that is already off does nothing. The
    // QPointer covers a view that is gone by then.
    session.finish = [self = QPointer<ToolbarButtonView>(this)] {
        if (self)
            self->setHighlighted(false);
    };
    beginTracking(std::move(session));
}

// ---- ToolbarButton

WindowController* ToolbarButton::windowController() const
{
    // Null before an area is set and after the area is destroyed, since the QPointer clears
    // itself.
    return m_toolbarArea ? m_toolbarArea->windowController() : nullptr;
}

std::shared_ptr<Document> ToolbarButton::document() const
{
    WindowController* window = windowController();
    return window ? window->document() : nullptr;
}

// The virtual viewSize() and iconName() are asked here and not in the base constructor, where a
// subclass's overrides would not be reached yet.
QWidget* ToolbarButton::loadView() { return new ToolbarButtonView(this, viewSize(), iconName()); }

// Serves the subclasses that name a popover class: playback, varispeed and volume. The others
// leave popoverClassName() empty and override this method, which a new button without a popover
// must do too.
void ToolbarButton::action()
{
    WindowController* window = windowController();
    if (!window)
        return;
    togglePopover(window->popover(), this, popoverClassName(), view(), document());
}

void ToolbarButton::popoverWillClose(Popover& popover) { popoverContentWillClose(popover); }

// ---- AnalyzeButton

QVariantMap AnalyzeButton::instructionsFor(const Document& document)
{
    QVariantMap instructions;
    const auto workspace = document.currentWorkspace();
    if (!workspace)
        return instructions;
    const auto selection = workspace->selectionRange();
    // The end is the position just past the selection: location 100 with length 50 gives start 100
    // and end 150. The channels are added only if there is a current layer.
    if (selection.length > 0) {
        instructions.insert(QStringLiteral("start"), selection.location);
        instructions.insert(QStringLiteral("end"), selection.location + selection.length);
        if (const auto layer = workspace->currentLayer())
            instructions.insert(QStringLiteral("channelIndexes"), QVariant::fromValue(layer->selectionRangeChannelIndexes()));
    }
    return instructions;
}

void AnalyzeButton::action()
{
    const auto document = this->document();
    const auto workspace = document ? document->currentWorkspace() : nullptr;
    const auto layer = workspace ? workspace->currentLayer() : nullptr;
    // A layer can only have come from a document, so the dereference needs no check of its own.
    if (layer)
        layer->analyzeWithInstructions(instructionsFor(*document));
}

// ---- ImportButton

void ImportButton::awakeFromNib()
{
    auto* menu = new QMenu(view());
    const char* entries[][2] = {{"ImportButton_import", "import:"},
                                {"ImportButton_importDDP", "importDDP:"},
                                {"ImportButton_importRaw", "importRaw:"},
                                {"ImportButton_importVideo", "importVideo:"}};
    for (const auto& [key, action] : entries) {
        QAction* item = menu->addAction(QBLLocalizedString(QString::fromLatin1(key)));
        // The handler copies the name, because the loop's variables are gone by the time an entry
        // is chosen.
        const QString name = QString::fromLatin1(action);
        connect(item, &QAction::triggered, this, [this, name] { import(name); });
    }
    menu->addSeparator();
    QAction* generateItem = menu->addAction(QBLLocalizedString(QStringLiteral("ImportButton_generate")));
    connect(generateItem, &QAction::triggered, this, &ImportButton::generate);
    // Once the view has a menu, mouseDown() returns before it tracks the click, which is why this
    // button's action() can be empty.
    static_cast<ToolbarButtonView*>(view())->setMenu(menu);
}

void ImportButton::import(const QString& action)
{
    ActionSender sender;
    WindowController::sendAction(view(), action, sender);
}

void ImportButton::generate()
{
    if (WindowController* window = windowController())
        togglePopover(window->popover(), this, QStringLiteral("GeneratePopoverContent"), view(), document(), false);
}

// ---- the buttons that act at once

void PreferencesButton::action() { WindowController::sendAction(view(), QStringLiteral("openPreferences:")); }

void SaveButton::awakeFromNib()
{
    auto* spinner = new Spinner(view());
    // Centred across the 28-point button, with 6 points free on either side. The spokes reach 7
    // points from the centre plus 0.8 for the round cap, which fits the 16-point square.
    spinner->setGeometry(6, 3, 16, 16);
    m_indicator = spinner;
}

void SaveButton::setToolbarArea(ToolbarArea* area)
{
    if (area == toolbarArea())
        return;
    // The old document's signal is cut first, so its saves no longer reach this button. The base
    // must then store the new area before document() is asked, as the lookup goes through it. A
    // null area ends with no connection.
    disconnect(m_saving);
    ToolbarButton::setToolbarArea(area);
    if (const auto document = this->document())
        m_saving = connect(document.get(), &Document::savingChanged, this, &SaveButton::savingChanged);
}

void SaveButton::savingChanged()
{
    const auto document = this->document();
    // The cast holds because awakeFromNib() is the one place that sets m_indicator, and it stores
    // a Spinner.
    auto* spinner = static_cast<Spinner*>(m_indicator.data());
    if (document && document->isSaving()) {
        buttonView()->setIconName({});
        if (spinner)
            spinner->start();
    } else {
        if (spinner)
            spinner->stop();
        // The name comes from the controller, since the view's own copy was emptied when the save
        // began.
        buttonView()->setIconName(iconName());
    }
}

// Only sends the request. The spinner follows the document's savingChanged signal, so it does not
// depend on this button having begun the save.
void SaveButton::action() { WindowController::sendAction(view(), QStringLiteral("saveDocument:")); }

// The new state is the opposite of what the window reports, so the button keeps no flag that could
// disagree with it. The details button works the same way.
void SourcesButton::action()
{
    if (WindowController* window = windowController())
        window->setSourcesAreaCollapsed(!window->isSourcesAreaCollapsed());
}

void DetailsButton::action()
{
    if (WindowController* window = windowController())
        window->setDetailsAreaCollapsed(!window->isDetailsAreaCollapsed());
}
