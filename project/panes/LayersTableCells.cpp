/*
 * Implements the cells of a layers outline: name cells that paint an icon, an optional coloured
 * pill and a name, and a check box cell that switches the row's object on and off.
 * setObjectValue() passes a row object to setItem(), which for layers and effects subscribes to
 * the object's signals and runs update() to copy its state into the cell; later signals run
 * update() again. The static drawLook() and drawBox() do the painting from their arguments, so a
 * row can also be drawn without a cell, with lookOf() and isOn() supplying its state. Edits flow
 * back through nameChanged() and enabledChanged(), which call the setters of the row's object.
 */
#include "project/panes/LayersTableCells.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/MouseEvent.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Popover.h"
#include "platform/ui/PopoverButton.h"
#include "project/document/Automation.h"
#include "project/document/Document.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Workspace.h"
#include "project/panes/LayersPane.h"
#include "project/popovers/FadePopoverContent.h"
#include "project/popovers/LayerPopoverContent.h"
#include "project/processors/editors/QBLAudioProcessorEditor.h"
#include "project/window/ColorTable.h"
#include "project/window/NamedImages.h"


#include <QCheckBox>
#include <QGuiApplication>
#include <QHash>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>

#include <algorithm>

#include <map>

namespace {

// Casts across from QObject to ScriptableObject to reach the shared ownership, then narrows to T.
// Null, an object that is no ScriptableObject and one of another type all give a null pointer. The
// object must already be held by a shared_ptr, as shared_from_this() requires.
template <class T>
std::shared_ptr<T> layersTableCellsSharedOf(QObject* object)
{
    auto* scriptable = dynamic_cast<ScriptableObject*>(object);
    return scriptable ? std::dynamic_pointer_cast<T>(scriptable->shared_from_this()) : nullptr;
}

// In points. Both textRect() and drawLook() start the name at 3 + 16 + 4 = 23, so the two have to
// change together or the edit field no longer sits over the drawn name.
constexpr int kImageSize = 16;

QPixmap tintedImage(const QString& name, const QColor& ink, qreal ratio);

}  // namespace

// ---- LayersTableCellView

LayersTableCellView::LayersTableCellView(QWidget* parent)
    : PopoverRowView(parent)
{
    // The cell paints all of itself over the row.
    setAttribute(Qt::WA_NoSystemBackground);
    // Out of sight the button is left out of painting altogether.
    popoverButton()->hide();
}

// Made on the first call and then kept, hidden between edits; as a child of the cell it is deleted
// with it.
QLineEdit* LayersTableCellView::textField()
{
    if (m_textField)
        return m_textField;
    m_textField = new QLineEdit(this);
    m_textField->hide();
    m_textField->setFrame(false);
    m_textField->setAttribute(Qt::WA_MacShowFocusRect, false);
    // A transparent base, not a style sheet: the name's pill shows through.
    QPalette transparent = m_textField->palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    transparent.setColor(QPalette::Text, nameColor());
    m_textField->setPalette(transparent);
    m_textField->setFont(font());
    m_textField->setText(m_text);
    m_textField->setGeometry(textRect());
    connect(m_textField, &QLineEdit::editingFinished, this, [this] {
        // editingFinished also comes when the field loses the focus with nothing typed, so the
        // modified flag decides. It is cleared before nameChanged() runs, so that a second signal
        // for the same edit does not set the name again.
        if (m_textField->isModified()) {
            m_textField->setModified(false);
            nameChanged(m_textField->text());
        }
        // Leaving the field (focus, Return) ends the editing; the name it
        // shows now is the model's, set by the change it made.
        QMetaObject::invokeMethod(this, [this] { endEditing(); }, Qt::QueuedConnection);
    });
    return m_textField;
}

bool LayersTableCellView::isEditing() const
{
    return m_textField && m_textField->isVisible();
}

void LayersTableCellView::beginEditing()
{
    if (!m_editable || isEditing())
        return;
    QLineEdit* field = textField();
    QFont shown = font();
    shown.setUnderline(m_underlined);
    // The field was made with the plain font; a name drawn underlined has to stay so while it is
    // edited.
    field->setFont(shown);
    field->setText(m_text);
    field->setModified(false);
    field->setGeometry(textRect());
    field->show();
    field->setFocus(Qt::MouseFocusReason);
    field->selectAll();
    QWidget::update();
}

void LayersTableCellView::endEditing()
{
    // isHidden() rather than isEditing(): the field counts as not visible when the cell itself is
    // hidden, yet it still has to be put away then.
    if (!m_textField || m_textField->isHidden())
        return;
    // Hidden first: its losing the focus must not finish the editing twice.
    const QSignalBlocker blocker(m_textField);
    m_textField->hide();
    QWidget::update();
}

void LayersTableCellView::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    // A field that has the focus keeps what the user is typing. Nothing is lost by skipping it,
    // since beginEditing() loads m_text afresh.
    if (m_textField && !m_textField->hasFocus())
        m_textField->setText(text);
    QWidget::update();
}

void LayersTableCellView::setUnderlined(bool underlined)
{
    if (underlined == m_underlined)
        return;
    m_underlined = underlined;
    QWidget::update();
}

void LayersTableCellView::setObjectValue(QObject* item)
{
    // The popover and the field belong to the old item, so both are dealt with before setItem()
    // replaces it. endEditing() hides the field with its signals blocked, so a half-typed name
    // does not reach nameChanged() of either item.
    detachPopover();
    endEditing();
    // Read before the next line clears it; it decides below whether the name and button must be
    // laid out again for the pointer being out.
    const bool wasIn = mouseIn();
    setMouseIn(false);
    setItem(item);
    // A cell reused where it stands gets no show event to lay it out.
    if (wasIn && isVisible())
        updateFrames(false);
    if (!isPopoverOpen())
        popoverButton()->hide();
}

void LayersTableCellView::setBackgroundStyle(qint64 style)
{
    if (style == m_style)
        return;
    // Style 1 is the one that switches names and icons to the palette's HighlightedText and drops
    // the pill; other values draw with the normal text colour.
    m_style = style;
    applyContentStyle();
    QWidget::update();
}

// Pushes the current style to the parts that hold a copy of it: the field's palette, the button
// and the tinted icon. It goes through the virtual contentStyle() and nameColor(), so subclasses
// must call it whenever something those depend on changes.
void LayersTableCellView::applyContentStyle()
{
    const qint64 style = contentStyle();
    if (m_textField) {
        const QColor color = nameColor();
        // Compared first, so the field gets no palette change when the colour is the same.
        if (m_textField->palette().color(QPalette::Text) != color) {
            QPalette palette = m_textField->palette();
            palette.setColor(QPalette::Text, color);
            m_textField->setPalette(palette);
        }
    }
    popoverButton()->setBackgroundStyle(style);
    applyImage();
}

QColor LayersTableCellView::nameColor() const
{
    return contentStyle() == 1 ? palette().color(QPalette::HighlightedText) : palette().color(QPalette::Text);
}

void LayersTableCellView::setImageName(const QString& name)
{
    if (name == m_imageName)
        return;
    m_imageName = name;
    applyImage();
}

void LayersTableCellView::applyImage()
{
    // The template takes the colour of the row's text, so it reads on the
    // selection and in a dark palette alike.
    const QColor ink = contentStyle() == 1 ? palette().color(QPalette::HighlightedText) : palette().color(QPalette::Text);
    const qreal ratio = devicePixelRatioF();
    // The tinted pixmap depends on these three values alone, which lets callers run this after any
    // change without cost.
    if (m_shownImage == m_imageName && m_shownInk == ink && m_shownRatio == ratio)
        return;
    m_shownImage = m_imageName;
    m_shownInk = ink;
    m_shownRatio = ratio;
    // Kept for image(). Painting does not read m_image: drawLook() asks tintedImage() itself and
    // shares its cache.
    m_image = tintedImage(m_imageName, ink, ratio);
    QWidget::update();
}

// The name runs to 6 points before the button while that is in use, and otherwise takes the
// button's room too. With a button 16 wide at x 180 the right edge is 174 or 190, so the name is
// 151 or 167 wide from x 23. A cell too narrow gives width 0, not a negative one.
QRect LayersTableCellView::textRect() const
{
    const int x = 3 + kImageSize + 4;
    const int buttonX = popoverButton()->x();
    const int right = mouseIn() || isPopoverOpen() ? buttonX - 6 : buttonX + popoverButton()->width() - 6;
    return QRect(x, 1, std::max(0, right - x), height() - 2);
}

// Hands the field's place to the base class's layout. The drawn name needs no entry, as textRect()
// is worked out anew at each paint.
std::vector<std::pair<QWidget*, QRect>> LayersTableCellView::framesForLayout()
{
    if (!m_textField)
        return {};
    return {{m_textField, textRect()}};
}

void LayersTableCellView::updateFrames(bool animated)
{
    // Shown for the pointer or an open popover; a faded-out one stays
    // until the cell is given another object.
    if (mouseIn() || isPopoverOpen())
        popoverButton()->show();
    PopoverRowView::updateFrames(animated);
    // The drawn name's cut-off edge depends on whether the pointer is in, so the cell must be
    // painted again even if no child widget moved.
    QWidget::update();
}

LayersTableCellView::Look LayersTableCellView::look() const
{
    // Filled in the order Look declares its members: the empty third is the pill, left invalid,
    // and the last is tapped. The overrides start from this and add what their own object knows.
    return {m_imageName, m_text, {}, m_underlined, false};
}

namespace {

// Rows show few images in few colours: each tinted once.
QPixmap tintedImage(const QString& name, const QColor& ink, qreal ratio)
{
    struct Tinted {
        QString name;
        QRgb ink;
        qreal ratio;
        QPixmap pixmap;
    };
    // Shared by cells and drawn rows and never trimmed, so it grows by one entry for each new mix
    // of name, colour and scale.
    static std::vector<Tinted> tinted;
    for (const Tinted& entry : tinted)
        if (entry.ink == ink.rgba() && entry.ratio == ratio && entry.name == name)
            return entry.pixmap;
    QImage image = namedImage(name, ratio);
    QPixmap pixmap;
    if (!image.isNull()) {
        // SourceIn needs an alpha channel: it keeps the image's coverage and replaces its colours
        // with the ink, so an antialiased edge stays soft.
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter p(&image);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // The painter works in device-independent units here, hence the division: an image of 32
        // by 32 pixels at ratio 2 is covered by a 16 by 16 rectangle.
        p.fillRect(QRect(QPoint(), image.size() / image.devicePixelRatio()), ink);
        p.end();
        pixmap = QPixmap::fromImage(image);
    }
    // A name that gave no image is stored too, with a null pixmap, so it is not looked up again at
    // every paint.
    tinted.push_back({name, ink.rgba(), ratio, pixmap});
    return pixmap;
}

}  // namespace

void LayersTableCellView::drawLook(QPainter& painter, const QWidget& context, const QRect& rect, const Look& look,
                                   qint64 backgroundStyle, int textRight)
{
    // Two styles are in play below: backgroundStyle is the row's own, while contentStyle is 1 also
    // on a pill. A row of style 1 shows no pill at all.
    const QPalette& palette = context.palette();
    const bool pill = look.pill.isValid() && backgroundStyle != 1;
    // Names on a pill stay legible in light on it.
    const qint64 contentStyle = pill ? 1 : backgroundStyle;
    painter.save();
    // From here on everything is in cell coordinates, and only the sizes of `rect` matter.
    painter.translate(rect.topLeft());
    if (pill) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The row's height less a point above and below (18 in a row of the
        // designed 20), 3 in from the left, 4 from the right.
        const double pillHeight = rect.height() - 2;
        path.addRoundedRect(QRectF(3, 1, rect.width() - 7, pillHeight), pillHeight / 2, pillHeight / 2);
        painter.fillPath(path, look.pill);
        painter.restore();
    }
    const QColor ink = palette.color(contentStyle == 1 ? QPalette::HighlightedText : QPalette::Text);
    const QPixmap image = look.imageName.isEmpty() ? QPixmap() : tintedImage(look.imageName, ink, painter.device()->devicePixelRatioF());
    if (!image.isNull()) {
        // The size in points, whatever the screen's scale. In a row 20 high a 12-point image lands
        // at x 3 + 2 = 5 and y 2 + 2 = 4.
        const QSizeF size = image.deviceIndependentSize();
        // Where a 16-point image view would stand, the image in its middle.
        painter.drawPixmap(QPointF(3 + (kImageSize - size.width()) / 2,
                                   (rect.height() - kImageSize) / 2 + (kImageSize - size.height()) / 2),
                           image);
    }
    if (!look.text.isEmpty()) {
        // As a frameless line edit draws it: 2 points in, centred by the
        // font's height, clipped at the field's edge.
        const int x = 3 + kImageSize + 4;
        // The same rectangle as textRect(), with textRight as the first column no longer drawn.
        const QRect field(x, 1, std::max(0, textRight - x), rect.height() - 2);
        QFont font = context.font();
        font.setUnderline(look.underlined);
        font.setItalic(look.waiting);
        painter.setFont(font);
        const QFontMetrics metrics(font);
        // The added 1 rounds an odd gap downwards on the screen: in a row 20 high the field is 18,
        // and a font 15 high starts at 1 + (18 - 15 + 1) / 2 = 3.
        const int top = field.y() + (field.height() - metrics.height() + 1) / 2;
        painter.setClipRect(field, Qt::IntersectClip);
        // The effect feeds the meters.
        painter.setPen(look.tapped && backgroundStyle != 1 ? QColor::fromRgbF(0.8f, 0.4f, 0.0f)
                       : look.unavailable && contentStyle != 1 ? palette.color(QPalette::Disabled, QPalette::Text)
                                                               : ink);
        painter.drawText(QPoint(field.x() + 2, top + metrics.ascent()), look.text);
    }
    painter.restore();
}

void LayersTableCellView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Look shown = look();
    // The field has a transparent base, so a name painted under it would show through.
    if (isEditing())
        shown.text.clear();
    // QRect::right() is the last column inside, one less than the edge drawLook() expects: a
    // rectangle at 23 with width 151 has right() 173 and its edge at 174.
    drawLook(painter, *this, rect(), shown, backgroundStyle(), textRect().right() + 1);
}

// Builds from the object alone what the matching cell gathers through update() and look(). The two
// have to agree on icons, placeholder and flags, or a row would change its appearance when it gets
// its cell. A null item gives an empty look, which draws nothing.
LayersTableCellView::Look LayersTableCellView::lookOf(QObject* item)
{
    Look look;
    if (auto* layer = qobject_cast<Layer*>(item)) {
        const bool master = qobject_cast<MasterLayer*>(layer) != nullptr;
        look.imageName = master ? QStringLiteral("LayersTableLayerCellView_masterLayer") : QStringLiteral("LayersTableLayerCellView_layer");
        look.text = layer->name();
        // Index 0 means no colour; the pill then stays invalid, which drawLook() takes as none.
        if (layer->colorIndex() != 0)
            look.pill = ColorTable::colorAtIndex(qsizetype(layer->colorIndex()));
    } else if (auto* effect = qobject_cast<Effect*>(item)) {
        look.imageName = effect->isFade() ? QStringLiteral("LayersTableEffectCellView_fade") : QStringLiteral("effect");
        look.text = effect->name().isEmpty() ? QStringLiteral("<nil name>") : effect->name();
        look.underlined = look.tapped = effect->tap();
        look.unavailable = !effect->unavailableReason().isEmpty();
        look.waiting = effect->isWaitingForScan();
    } else if (item) {
        // Any object that is neither layer nor effect ends here and gets the automation icon, with
        // the placeholder name if it is no Automation.
        auto* automation = qobject_cast<Automation*>(item);
        look.imageName = QStringLiteral("automation");
        look.text = automation && !automation->name().isEmpty() ? automation->name() : QStringLiteral("<nil name>");
    }
    return look;
}

void LayersTableCellView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Double clicks beside the name, with another button or on a cell that is not editable go on
    // to the base class.
    if (m_editable && event->button() == Qt::LeftButton && textRect().contains(event->position().toPoint())) {
        beginEditing();
        event->accept();
        return;
    }
    PopoverRowView::mouseDoubleClickEvent(event);
}

void LayersTableCellView::changeEvent(QEvent* event)
{
    // The ink and the field's colour are copies taken from the palette, so a new palette or style
    // has to be applied again.
    PopoverRowView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyContentStyle();
}

bool LayersTableCellView::event(QEvent* event)
{
    // A move to a screen of another scale fetches the image again.
    if (event->type() == QEvent::ScreenChangeInternal) {
        // Forgetting the shown name makes applyImage() see a difference for a named icon and fetch
        // it again.
        m_shownImage.clear();
        applyImage();
    }
    return PopoverRowView::event(event);
}

// ---- LayersTableLayerCellView

LayersTableLayerCellView::~LayersTableLayerCellView()
{
    // Ends the observations while the cell is still whole, as their callbacks capture `this`. In a
    // destructor the call resolves to this class's own setItem().
    setItem(nullptr);
}

void LayersTableLayerCellView::setItem(QObject* item)
{
    // The old subscriptions go before the old layer is let go, since the assignment below may
    // release its last reference.
    m_observations.clear();
    m_layer = layersTableCellsSharedOf<Layer>(item);
    if (m_layer) {
        m_observations.connect(m_layer.get(), &Layer::nameChanged, [this] { update(); });
        m_observations.connect(m_layer.get(), &Layer::colorIndexChanged, [this] { update(); });
    }
    update();
}

void LayersTableLayerCellView::update()
{
    // Without a layer the cell keeps its last name and icon rather than turning blank.
    if (!m_layer)
        return;
    const bool master = bool(std::dynamic_pointer_cast<MasterLayer>(m_layer));
    setImageName(master ? QStringLiteral("LayersTableLayerCellView_masterLayer") : QStringLiteral("LayersTableLayerCellView_layer"));
    setText(m_layer->name());
    setEditable(!master);
    // Needed although name and icon may be unchanged: a new colour index can add or remove the
    // pill, which changes contentStyle() and with it the ink of field, button and icon.
    applyContentStyle();
    // Qualified because this class's own update() hides the widget's; without it the method would
    // call itself.
    QWidget::update();
}

QColor LayersTableLayerCellView::pillColor() const
{
    if (!m_layer || m_layer->colorIndex() == 0)
        return {};
    return ColorTable::colorAtIndex(qsizetype(m_layer->colorIndex()));
}

qint64 LayersTableLayerCellView::contentStyle() const
{
    // Names on a pill stay legible in light on it.
    return pillColor().isValid() && backgroundStyle() != 1 ? 1 : backgroundStyle();
}

LayersTableCellView::Look LayersTableLayerCellView::look() const
{
    Look shown = LayersTableCellView::look();
    shown.pill = pillColor();
    return shown;
}

void LayersTableLayerCellView::nameChanged(const QString& name)
{
    // setEditable(false) already keeps a master layer's name from being edited in place; the check
    // here holds for other callers too.
    if (m_layer && !std::dynamic_pointer_cast<MasterLayer>(m_layer))
        m_layer->setName(name);
}

void LayersTableLayerCellView::openPopover()
{
    if (!m_layer)
        return;
    // The lambda holds its own reference, so filling the content does not depend on what the cell
    // shows by then.
    const auto layer = m_layer;
    showContent(QStringLiteral("LayerPopoverContent"), [layer](ViewController& content) {
        auto* popover = dynamic_cast<LayerPopoverContent*>(&content);
        if (!popover)
            return;
        const auto workspace = layer->workspace();
        // A layer without a workspace gives the content a null workspace and a null document.
        popover->setDocument(workspace ? std::dynamic_pointer_cast<Document>(workspace->document()) : nullptr);
        popover->setWorkspace(workspace);
        popover->setLayer(layer);
    });
}

void LayersTableLayerCellView::clearPopoverContent(ViewController& content)
{
    if (auto* popover = dynamic_cast<LayerPopoverContent*>(&content)) {
        // Taken back in the reverse of the order in which openPopover() set them.
        popover->setLayer(nullptr);
        popover->setWorkspace(nullptr);
        popover->setDocument(nullptr);
    }
}

// ---- LayersTableEffectCellView

LayersTableEffectCellView::~LayersTableEffectCellView()
{
    setItem(nullptr);
}

void LayersTableEffectCellView::setItem(QObject* item)
{
    m_observations.clear();
    m_effect = layersTableCellsSharedOf<Effect>(item);
    if (m_effect) {
        m_observations.connect(m_effect.get(), &Effect::nameChanged, [this] { update(); });
        m_observations.connect(m_effect.get(), &Effect::tapChanged, [this] { update(); });
        m_observations.connect(m_effect.get(), &Effect::unavailableReasonChanged, [this] { update(); });
    }
    update();
}

void LayersTableEffectCellView::update()
{
    if (!m_effect)
        return;
    setImageName(m_effect->isFade() ? QStringLiteral("LayersTableEffectCellView_fade") : QStringLiteral("effect"));
    // The placeholder is also what the field starts with when a nameless effect is edited. Left
    // untouched it is not sent back, as the field is not marked modified.
    setText(m_effect->name().isEmpty() ? QStringLiteral("<nil name>") : m_effect->name());
    setUnderlined(m_effect->tap());
    // Greyed (look()) and saying why; slanted while a scan may still list it.
    setToolTip(m_effect->unavailableReason());
    // The tap state changes nameColor(), and the field holds a copy of that colour.
    applyContentStyle();
    QWidget::update();
}

LayersTableCellView::Look LayersTableEffectCellView::look() const
{
    Look shown = LayersTableCellView::look();
    shown.tapped = m_effect && m_effect->tap();
    shown.unavailable = m_effect && !m_effect->unavailableReason().isEmpty();
    shown.waiting = m_effect && m_effect->isWaitingForScan();
    return shown;
}

// Gives the edit field the colour that drawLook() uses for a tapped name; the two orange values
// have to stay the same, or the name changes colour when editing starts.
QColor LayersTableEffectCellView::nameColor() const
{
    // The effect feeds the meters.
    if (m_effect && m_effect->tap() && backgroundStyle() != 1)
        return QColor::fromRgbF(0.8f, 0.4f, 0.0f);
    return LayersTableCellView::nameColor();
}

void LayersTableEffectCellView::nameChanged(const QString& name)
{
    if (m_effect)
        m_effect->setName(name);
}

// A fade has its own popover content. Any other effect opens its editor, either in the shared
// popover or in a panel, and a second click on the button closes a popover this cell opened.
void LayersTableEffectCellView::openPopover()
{
    if (!m_effect)
        return;
    const auto effect = m_effect;
    if (effect->isFade()) {
        showContent(QStringLiteral("FadePopoverContent"), [effect](ViewController& content) {
            if (auto* fade = dynamic_cast<FadePopoverContent*>(&content)) {
                fade->setFade(effect);
                const auto layer = effect->layer();
                fade->setWorkspace(layer ? layer->workspace() : nullptr);
            }
        });
        return;
    }
    Popover* popover = sharedPopover();
    // The button toggles its own popover.
    if (popover && popover->isShown() && popover->delegate() == this) {
        popover->performClose(this);
        return;
    }
    bool inPopover = UserDefaults::standard().boolForKey(QStringLiteral("openEffectsEditorInPopover"));
    // Option reverses the preference for this one click: with the setting off, Option asks for the
    // popover, and with it on, for the panel.
    if (QGuiApplication::keyboardModifiers() & Modifier::Option)
        inPopover = !inPopover;
    // A panel the effect already has wins over the preference and is brought to the front, so its
    // editor is not opened a second time.
    const std::shared_ptr<Panel> panel = LayersPane::editorPanel(*effect);
    if (inPopover && !panel) {
        // The popover is shared, so one still shown for something else has to close first. If it
        // is still shown after close(), the click opens nothing.
        if (popover && popover->isShown()) {
            popover->setAnimates(false);
            popover->close();
            popover->setAnimates(true);
        }
        if (popover && popover->isShown())
            return;
        LayersPane::openEditorInPopover(*effect, this, popoverButton());
        return;
    }
    if (panel) {
        panel->orderFront();
        return;
    }
    if (const auto opened = LayersPane::openEditorInPanel(*effect, window()))
        opened->orderFront();
}

void LayersTableEffectCellView::popoverWillClose(Popover& popover)
{
    const auto content = popover.contentViewController();
    // Worked out before the base class handles the closing, so the answer does not depend on what
    // that does to the popover. Other contents, such as the fade's, must not close the effect's
    // editor.
    const bool editor = content && dynamic_cast<QBLAudioProcessorEditor*>(content.get());
    PopoverRowView::popoverWillClose(popover);
    if (editor && m_effect)
        m_effect->closeEditor();
}

void LayersTableEffectCellView::clearPopoverContent(ViewController& content)
{
    if (auto* fade = dynamic_cast<FadePopoverContent*>(&content)) {
        fade->setWorkspace(nullptr);
        fade->setFade(nullptr);
    }
}

// ---- cells by class name

namespace {

std::map<QString, std::function<LayersTableCellView*()>>& cellClasses()
{
    // Local to the function, so it exists at the first call even if a class registers during
    // static initialisation.
    static std::map<QString, std::function<LayersTableCellView*()>> classes;
    return classes;
}

}  // namespace

void LayersTableCells::registerCellClass(const QString& className, std::function<LayersTableCellView*()> factory)
{
    // Registering a name again replaces the earlier factory.
    cellClasses()[className] = std::move(factory);
}

LayersTableCellView* LayersTableCells::make(const QString& className)
{
    const auto it = cellClasses().find(className);
    if (it != cellClasses().end() && it->second)
        if (LayersTableCellView* cell = it->second())
            return cell;
    return new LayersTableAutomationStandInCellView;
}

// ---- stand-in automation cell

void LayersTableAutomationStandInCellView::setItem(QObject* item)
{
    // Held weakly, unlike the layer and effect in their cells: the pointer turns null when the
    // object is destroyed, and nameChanged() then does nothing.
    m_automation = item;
    if (!item)
        return;
    auto* automation = qobject_cast<Automation*>(item);
    setText(automation && !automation->name().isEmpty() ? automation->name() : QStringLiteral("<nil name>"));
    setImageName(QStringLiteral("automation"));
    applyContentStyle();
}

void LayersTableAutomationStandInCellView::nameChanged(const QString& name)
{
    if (auto* automation = qobject_cast<Automation*>(m_automation.data()))
        automation->setName(name);
}

// ---- LayersTableEnabledCellView

LayersTableEnabledCellView::LayersTableEnabledCellView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
}

namespace {

// The height a check box without a title takes in the style, as a real one
// would be laid out in the cell.
int checkBoxHeight(const QWidget& cell)
{
    // Building a check box just to ask its height is too much for every paint, so the result is
    // kept per style.
    static QHash<const QStyle*, int> heights;
    const QStyle* style = cell.style();
    auto found = heights.constFind(style);
    if (found != heights.constEnd())
        return *found;
    QCheckBox probe;
    // setStyle() wants a non-const pointer but does not take ownership, so the style outlives the
    // probe.
    probe.setStyle(const_cast<QStyle*>(style));
    return *heights.insert(style, probe.sizeHint().height());
}

}  // namespace

QRect LayersTableEnabledCellView::boxRect() const
{
    return boxRect(*this, rect());
}

QRect LayersTableEnabledCellView::boxRect(const QWidget& context, const QRect& cell)
{
    // Where a check box laid out 4 points in would stand: the rest of the
    // width, its own height centred.
    const int boxHeight = checkBoxHeight(context);
    // With a box height of 16, a cell of 30 by 20 at the origin gives a box at (4, 2) of 26 by 16.
    return QRect(cell.x() + 4, cell.y() + (cell.height() - boxHeight) / 2, std::max(0, cell.width() - 4), boxHeight);
}

void LayersTableEnabledCellView::drawBox(QPainter& painter, const QWidget& context, const QRect& rect, bool on, bool pressed)
{
    const QRect box = boxRect(context, rect);
    QStyleOptionButton option;
    option.initFrom(&context);
    // At the origin, since the style draws into a pixmap of the box's size; the real position is
    // used only when that pixmap is painted.
    option.rect = QRect(QPoint(), box.size());
    option.state |= on ? QStyle::State_On : QStyle::State_Off;
    if (pressed)
        option.state |= QStyle::State_Sunken;
    option.state &= ~QStyle::State_HasFocus;
    // A drawn row's box is not the one under the pointer: that row has its cells.
    if (!qobject_cast<const LayersTableEnabledCellView*>(&context))
        option.state &= ~QStyle::State_MouseOver;
    // Boxes come in a few looks drawn over and over as rows scroll: each
    // look is drawn by the style once.
    const qreal ratio = painter.device()->devicePixelRatioF();
    // Holds what the drawn box is taken to depend on. The option's state covers on, pressed,
    // enabled and hovered, so each mix gets its own pixmap; anything new that alters the look has
    // to be added here or a stale one is shown.
    struct Key {
        const QStyle* style;
        qint64 palette;
        int state;
        QSize size;
        qreal ratio;
        bool operator==(const Key&) const = default;
    };
    static std::vector<std::pair<Key, QPixmap>> looks;
    QStyle* style = context.style();
    const Key wanted{style, option.palette.cacheKey(), int(option.state), box.size(), ratio};
    auto found = std::find_if(looks.begin(), looks.end(), [&](const auto& entry) { return entry.first == wanted; });
    if (found == looks.end()) {
        // Made in device pixels: a box of 26 by 16 at ratio 2 needs 52 by 32. Setting the ratio
        // next lets the style go on drawing in points.
        QPixmap look(box.size() * ratio);
        look.setDevicePixelRatio(ratio);
        // A new pixmap's contents are undefined, and the row behind has to show around the box.
        look.fill(Qt::transparent);
        QPainter lookPainter(&look);
        style->drawControl(QStyle::CE_CheckBox, &option, &lookPainter, &context);
        lookPainter.end();
        // Keeps at most 32 looks. The one dropped is the one drawn first, however recently it was
        // used.
        if (looks.size() >= 32)
            looks.erase(looks.begin());
        looks.emplace_back(wanted, look);
        // Adding to or erasing from the vector invalidates the iterator, so it is taken again.
        found = looks.end() - 1;
    }
    painter.drawPixmap(box.topLeft(), found->second);
}

void LayersTableEnabledCellView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawBox(painter, *this, rect(), m_on, m_pressed);
}

// Objects other than effects are asked through their "enabled" property; a null item or one
// without that property counts as off.
bool LayersTableEnabledCellView::isOn(QObject* item)
{
    if (auto* effect = qobject_cast<Effect*>(item))
        return effect->isEnabled();
    return item && item->property("enabled").toBool();
}

void LayersTableEnabledCellView::mousePressEvent(QMouseEvent* event)
{
    QStyleOptionButton option;
    option.initFrom(this);
    option.rect = boxRect();
    // A press outside the area the style counts as the box, with another button or without an item
    // is ignored, so it travels on to the parent widget.
    if (event->button() != Qt::LeftButton || !m_item
        || !style()->subElementRect(QStyle::SE_CheckBoxClickRect, &option, this).contains(event->position().toPoint())) {
        event->ignore();
        return;
    }
    m_pressed = true;
    event->accept();
    QWidget::update();
}

void LayersTableEnabledCellView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_pressed || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = false;
    event->accept();
    QWidget::update();
    QStyleOptionButton option;
    option.initFrom(this);
    option.rect = boxRect();
    // The box switches on release, and only if the pointer is still on it; dragging off before
    // letting go cancels the click.
    if (style()->subElementRect(QStyle::SE_CheckBoxClickRect, &option, this).contains(event->position().toPoint()))
        enabledChanged(!m_on);
}

LayersTableEnabledCellView::~LayersTableEnabledCellView()
{
    setItem(nullptr);
}

void LayersTableEnabledCellView::setItem(QObject* item)
{
    // Subscriptions first, as replacing m_keep below can release the old object.
    m_observations.clear();
    m_item = item;
    // A cell given another item in mid-press must not switch the new one when the button comes up.
    m_pressed = false;
    auto* scriptable = dynamic_cast<ScriptableObject*>(item);
    // The aliasing constructor shares the ScriptableObject's ownership but points at the QObject.
    // For an item that is not scriptable nothing is kept alive and m_item alone tracks it.
    m_keep = scriptable ? std::shared_ptr<QObject>(scriptable->shared_from_this(), item) : nullptr;
    if (auto* effect = qobject_cast<Effect*>(item))
        m_observations.connect(effect, &Effect::enabledChanged, [this] { update(); });
    else if (item)
        m_observations.observeKey(item, "enabled", [this] { update(); });
    update();
}

void LayersTableEnabledCellView::update()
{
    const bool on = isOn(m_item.data());
    // m_on is what paintEvent() draws, so a repaint is asked for just when it changes.
    if (on != m_on) {
        m_on = on;
        QWidget::update();
    }
}

void LayersTableEnabledCellView::enabledChanged(bool on)
{
    const Qt::KeyboardModifiers modifiers = QGuiApplication::keyboardModifiers();
    // Modifiers count for ordinary layers that have a workspace; a master layer falls through to
    // the plain switch further down. Say A and B are on and C is off: Option on C leaves C alone
    // on, whatever `on` says, while Command on A passes false and turns all three off. With both
    // keys held, Option wins.
    if (auto* layer = qobject_cast<Layer*>(m_item.data()); layer && !qobject_cast<MasterLayer*>(layer)) {
        const auto workspace = layer->workspace();
        if (workspace && (modifiers & Modifier::Option)) {
            // Solo: the clicked layer on, every other off.
            for (const auto& other : workspace->layers())
                other->setEnabled(other.get() == layer);
        } else if (workspace && (modifiers & Modifier::Command)) {
            for (const auto& other : workspace->layers())
                other->setEnabled(on);
        } else {
            layer->setEnabled(on);
        }
    } else if (auto* effect = qobject_cast<Effect*>(m_item.data())) {
        effect->setEnabled(on);
    } else if (auto* any = qobject_cast<Layer*>(m_item.data())) {
        any->setEnabled(on);
    } else if (auto* automation = qobject_cast<Automation*>(m_item.data())) {
        automation->setEnabled(on);
    }
    // Reads the state back from the object, so the box shows what the setter really left there,
    // not what was asked for.
    update();
}
