/*
 * Supplies the row views of the label, effect and shape libraries and the automation cell of the
 * layers table, and registers them by class name so that they can be created from it. A setter
 * drops the observations of the former object, stores the new one, connects to its change signals
 * and calls update(), which refills the child views. The library rows then lay out through
 * framesForLayout(), which measures the texts just set, and colour themselves in applyStyle().
 * LibraryCommands links labels and shapes to the application's commands by identifier, for showing
 * their shortcuts. Popovers are filled through a callback and emptied again by
 * clearPopoverContent().
 */
#include "project/shell/libraries/LibraryCellViews.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/ui/ElidingTextField.h"
#include "platform/ui/PopoverButton.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Automation.h"
#include "project/document/Shape.h"
#include "project/panes/PaneRowCell.h"
#include "project/popovers/AutomationPopoverContent.h"
#include "project/popovers/LabelOptionsPopoverContents.h"
#include "project/shell/EffectsCollection.h"
#include "project/shell/QBLCommand.h"
#include "project/shell/interface/QBLApplication.h"
#include "project/shell/libraries/LibraryPopoverContents.h"
#include "project/window/NamedImages.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSet>

#include <cmath>

namespace {

// The variable exists for its initializer, which registers the classes during static
// initialization; its value means nothing.
const bool registered = [] {
    LibraryRows::registerRowClass(QStringLiteral("LabelLibraryCellView"), [] { return new LabelLibraryCellView; });
    LibraryRows::registerRowClass(QStringLiteral("EffectLibraryCellView"), [] { return new EffectLibraryCellView; });
    LibraryRows::registerRowClass(QStringLiteral("ShapeLibraryCellView"), [] { return new ShapeLibraryCellView; });
    LayersTableCells::registerCellClass(QStringLiteral("LayersTableAutomationCellView"),
                                        [] { return new LayersTableAutomationCellView; });
    return true;
}();

constexpr int kImageX = 3;
constexpr int kGap = 4;

QFont smallFont()
{
    QFont font = QApplication::font();
    font.setPointSizeF(9);
    return font;
}

// Skips entries that are not maps or whose identifier is not text. Being a set, it has an
// identifier listed twice only once, so its command is not observed twice.
QSet<QString> commandIdentifiers(const QVariantMap& description)
{
    QSet<QString> identifiers;
    for (const QVariant& element : description.value(QStringLiteral("commands")).toList())
        if (element.typeId() == QMetaType::QVariantMap) {
            const QVariant identifier = element.toMap().value(QStringLiteral("identifier"));
            if (identifier.typeId() == QMetaType::QString)
                identifiers.insert(identifier.toString());
        }
    return identifiers;
}

QList<QBLCommandPtr> applicationCommands()
{
    // Without an application object the list is empty, and the rows simply show no shortcuts.
    QBLApplication* application = QBLApplication::instance();
    return application ? application->commandHierarchy().commands() : QList<QBLCommandPtr>();
}

// Gets from a plain QObject to a shared owner of the wanted type. Null, an object that is not
// scriptable and one of another type all give null; a scriptable one must already be held by a
// shared_ptr.
template <class T>
std::shared_ptr<T> sharedOf(QObject* object)
{
    auto* scriptable = dynamic_cast<ScriptableObject*>(object);
    return scriptable ? std::dynamic_pointer_cast<T>(scriptable->shared_from_this()) : nullptr;
}

}  // namespace

// ---- LibraryCommands

QList<QBLCommand*> LibraryCommands::commandsWithIdentifier(const QString& identifier)
{
    // The pointers are borrowed from the command hierarchy and do not keep the commands alive.
    QList<QBLCommand*> found;
    if (identifier.isEmpty())
        return found;
    for (const QBLCommandPtr& command : applicationCommands())
        if (command->identifier() == identifier)
            found.append(command.get());
    return found;
}

QBLCommand* LibraryCommands::commandWithIdentifier(const QString& identifier)
{
    // value(0) gives null for an empty list, where at(0) would be out of range; with several
    // matches the first in the hierarchy wins.
    return commandsWithIdentifier(identifier).value(0);
}

// Builds text such as "S:F5  E:F6" from entries with the abbreviations S and E, in the order of
// the description. Commands without a shortcut leave no trace, not even their abbreviation.
QString LibraryCommands::keyEquivalentText(const QVariantMap& labelDescription)
{
    const QVariantList elements = labelDescription.value(QStringLiteral("commands")).toList();
    if (elements.isEmpty())
        return {};
    const QList<QBLCommandPtr> commands = applicationCommands();
    QString text;
    for (const QVariant& element : elements) {
        if (element.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap map = element.toMap();
        const QString identifier = map.value(QStringLiteral("identifier")).toString();
        const QString abbreviation = map.value(QStringLiteral("abbreviation")).toString();
        if (identifier.isEmpty())
            continue;
        for (const QBLCommandPtr& command : commands) {
            if (command->identifier() != identifier)
                continue;
            const QString shortcut = command->displayString();
            if (shortcut.isEmpty())
                continue;
            // Separates only from text already there, so a skipped first command leaves no leading
            // blanks.
            if (!text.isEmpty())
                text += QStringLiteral("  ");
            text += abbreviation + QLatin1Char(':') + shortcut;
        }
    }
    return text;
}

// ---- LibraryCellView

LibraryCellView::LibraryCellView(QWidget* parent) : PopoverRowView(parent)
{
    m_imageView = new QLabel(this);
    // Clicks on the picture go through to the row beneath it.
    m_imageView->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A long name ends in an ellipsis, never cut mid-letter.
    m_textField = new ElidingTextField(this);
    m_textField->setFrame(false);
    // Read-only and without focus by default; EffectLibraryCellView lifts both for collections
    // that can be renamed.
    m_textField->setReadOnly(true);
    m_textField->setFocusPolicy(Qt::NoFocus);
    m_textField->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_textField->setTextMargins(0, 0, 0, 0);
    // A transparent base, not a style sheet: a sheet per row makes every
    // row shown while scrolling resolve style rules again.
    QPalette transparent = m_textField->palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    m_textField->setPalette(transparent);
}

// Called by the setters before they store the new object, so the popover and the hover state of
// the former one do not carry over to a reused row.
void LibraryCellView::beginObjectChange()
{
    detachPopover();
    setMouseIn(false);
}

void LibraryCellView::setBackgroundStyle(qint64 style)
{
    if (style == m_style)
        return;
    m_style = style;
    applyStyle();
}

void LibraryCellView::applyStyle()
{
    // Style 1 is the one drawn in the highlighted text colour; any other value uses the normal
    // one.
    const QColor color = palette().color(m_style == 1 ? QPalette::HighlightedText : QPalette::Text);
    // The palette is set only when the colour differs, which spares the field a needless palette
    // change.
    if (m_textField->palette().color(QPalette::Text) != color) {
        QPalette palette = m_textField->palette();
        palette.setColor(QPalette::Text, color);
        m_textField->setPalette(palette);
    }
    popoverButton()->setBackgroundStyle(m_style);
}

void LibraryCellView::changeEvent(QEvent* event)
{
    PopoverRowView::changeEvent(event);
    // The colours were copied from the row's palette into the child views, so they must be taken
    // again when that palette changes.
    if (event->type() == QEvent::PaletteChange)
        applyStyle();
}

int LibraryCellView::fittedWidth(const QWidget* field, const QString& text) const
{
    // Rounded up so that the last letter is not cut, plus 6 pixels of room: a text 40.2 wide gives
    // 41 + 6 = 47. An empty text takes no room at all.
    return text.isEmpty() ? 0 : int(std::ceil(QFontMetricsF(field->font()).horizontalAdvance(text))) + 6;
}

// ---- LabelLibraryCellView

LabelLibraryCellView::LabelLibraryCellView(QWidget* parent) : LibraryCellView(parent)
{
    m_keyEquivalentText = new QLabel(this);
    m_keyEquivalentText->setFont(smallFont());
    // It keeps its origin after the name; the button's room cuts its end.
    m_keyEquivalentText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_keyEquivalentText->setTextFormat(Qt::PlainText);
    m_keyEquivalentText->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Colours the new label now, as setBackgroundStyle() returns early when the style does not
    // change.
    applyStyle();
}

LabelLibraryCellView::~LabelLibraryCellView()
{
    // Disconnected before the members go, so that no command can call into a row being destroyed.
    m_observations.clear();
}

void LabelLibraryCellView::setLabelDescription(const QVariantMap& description)
{
    if (description == m_description)
        return;
    // The commands of the old description must be let go first, or their changes would keep
    // refreshing a row that no longer shows them.
    m_observations.clear();
    m_observedCommands = 0;
    beginObjectChange();
    m_description = description;
    const QSet<QString> identifiers = commandIdentifiers(description);
    if (!identifiers.isEmpty()) {
        // The callback holds the row weakly and does nothing once it is gone.
        QPointer<LabelLibraryCellView> self(this);
        const auto changed = [self] {
            if (self)
                self->update();
        };
        for (const QBLCommandPtr& command : applicationCommands())
            if (identifiers.contains(command->identifier())) {
                // A shortcut is a key and its modifiers, each with its own signal, so both are
                // needed to keep the text right.
                m_observations.connect(command.get(), &QBLCommand::keyEquivalentCodeChanged, changed);
                m_observations.connect(command.get(), &QBLCommand::keyEquivalentModifiersChanged, changed);
                ++m_observedCommands;
            }
    }
    update();
}

// Refills the row's views; despite the name it shares with QWidget::update(), it is not a request
// to repaint.
void LabelLibraryCellView::update()
{
    if (m_description.isEmpty()) {
        m_imageView->clear();
        m_textField->clear();
        m_keyEquivalentText->clear();
        return;
    }
    const QString type = m_description.value(QStringLiteral("type")).toString();
    const qreal ratio = devicePixelRatioF();
    // The "location" picture is preferred, and the "start" one stands in for types that have none.
    QImage image = namedImage(QStringLiteral("Label_%1_location").arg(type), ratio);
    if (image.isNull())
        image = namedImage(QStringLiteral("Label_%1_start").arg(type), ratio);
    m_imageView->setPixmap(QPixmap::fromImage(image));
    m_textField->setText(type.isEmpty() ? QString() : QBLLocalizedString(QStringLiteral("LabelLibrary_type_") + type));
    // Shows a long name from its beginning, as setting the text leaves the cursor at its end.
    m_textField->setCursorPosition(0);
    m_keyEquivalentText->setText(LibraryCommands::keyEquivalentText(m_description));
    // Comes last, because framesForLayout() measures the picture and the texts set above.
    updateFrames(false);
}

QPixmap LabelLibraryCellView::image() const
{
    return m_imageView->pixmap();
}

std::vector<std::pair<QWidget*, QRect>> LabelLibraryCellView::framesForLayout()
{
    const int h = height();
    const QSize imageSize = m_imageView->pixmap().isNull() ? QSize(18, 17)
                                                            : m_imageView->pixmap().deviceIndependentSize().toSize();
    m_imageView->setGeometry(kImageX, (h - imageSize.height()) / 2, imageSize.width(), imageSize.height());
    const int fieldX = kImageX + imageSize.width() + kGap;
    const QRect button = popoverButton()->geometry();
    // The popover button takes its room only while it is in use: for a button at 180 that is 16
    // wide, the texts end at 176 under the mouse and at 196 otherwise.
    const int limit = mouseIn() || isPopoverOpen() ? button.x() - 4 : button.x() + button.width();
    // The name has precedence: with a limit of 176 and a wanted width of 47 it gets all 47, and
    // the shortcut runs from 76 to the limit. A name too long for the row leaves the shortcut no
    // width.
    const int nameWidth = std::min(fittedWidth(m_textField, m_textField->text()), std::max(0, limit - fieldX));
    const int keyX = fieldX + nameWidth + kGap;
    return {{m_textField, QRect(fieldX, 0, nameWidth, h)},
            {m_keyEquivalentText, QRect(keyX, 0, std::max(0, limit - keyX), h)}};
}

void LabelLibraryCellView::applyStyle()
{
    LibraryCellView::applyStyle();
    QPalette palette = m_keyEquivalentText->palette();
    const QColor text = this->palette().color(m_style == 1 ? QPalette::HighlightedText : QPalette::Text);
    // Fainter than the name; the highlighted row uses the larger value, 0.85 against 0.55.
    palette.setColor(QPalette::WindowText,
                     PaneRowCell::secondaryTextColor(text, m_style == 1 ? 0.85 : 0.55, m_style, this->palette()));
    m_keyEquivalentText->setPalette(palette);
}

void LabelLibraryCellView::openPopover()
{
    if (m_description.isEmpty())
        return;
    // Copied into the callback, so that it does not depend on the row, which may be given another
    // description.
    const QVariantMap description = m_description;
    showContent(QStringLiteral("LabelDescriptionPopoverContent"), [description](ViewController& content) {
        if (auto* popover = dynamic_cast<LabelDescriptionPopoverContent*>(&content))
            popover->setLabelDescription(description);
    });
}

void LabelLibraryCellView::clearPopoverContent(ViewController& content)
{
    // Emptied so that the popover's content no longer refers to this row's object.
    if (auto* popover = dynamic_cast<LabelDescriptionPopoverContent*>(&content))
        popover->setLabelDescription({});
}

// ---- EffectLibraryCellView

EffectLibraryCellView::EffectLibraryCellView(QWidget* parent) : LibraryCellView(parent)
{
    // Collections have no picture, so the view made by the base class stays hidden and the name
    // starts further left.
    m_imageView->hide();
    m_reasonText = new QLabel(this);
    m_reasonText->setFont(smallFont());
    m_reasonText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_reasonText->setTextFormat(Qt::PlainText);
    m_reasonText->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_reasonText->hide();
    connect(m_textField, &QLineEdit::editingFinished, this, [this] {
        // editingFinished also comes when the field merely loses focus, so only a text the user
        // has changed counts as a rename.
        if (!m_textField->isModified())
            return;
        // Reset before the callback: Return and the later loss of focus each end the editing, and
        // the second must not report the rename again.
        m_textField->setModified(false);
        // The rename is the library's: it knows the collections' names.
        if (titleChanged && m_collection && m_collection->isCustom())
            titleChanged();
    });
    applyStyle();
}

EffectLibraryCellView::~EffectLibraryCellView()
{
    m_observations.clear();
}

void EffectLibraryCellView::setCollection(const std::shared_ptr<EffectsCollection>& collection)
{
    if (collection == m_collection)
        return;
    m_observations.clear();
    beginObjectChange();
    // Done while m_collection is still the old one, so that a half-typed name is dropped and does
    // not become a rename of the new collection.
    if (m_textField->hasFocus())
        abortEditing();
    m_collection = collection;
    if (m_collection) {
        QPointer<EffectLibraryCellView> self(this);
        // Only the name is observed; a change of the unavailable reason shows at the next
        // update().
        m_observations.connect(m_collection.get(), &EffectsCollection::nameChanged, [self] {
            if (self)
                self->update();
        });
    }
    update();
}

void EffectLibraryCellView::update()
{
    // Also undoes what an unavailable collection left behind, as the row may be reused: the
    // reason, the tool tip and the disabled button.
    if (!m_collection) {
        m_textField->clear();
        m_reasonText->clear();
        m_reasonText->hide();
        setToolTip({});
        popoverButton()->setEnabled(true);
        applyStyle();
        return;
    }
    const bool editable = m_collection->isCustom();
    // A name being typed is left alone, so a change signal arriving meanwhile cannot wipe it out.
    if (!m_textField->hasFocus() || !m_textField->isModified()) {
        m_textField->setText(m_collection->name());
        m_textField->setCursorPosition(0);
    }
    m_textField->setReadOnly(!editable);
    m_textField->setFocusPolicy(editable ? Qt::ClickFocus : Qt::NoFocus);
    const QString unavailable = m_collection->unavailableReason();
    const bool available = unavailable.isEmpty();
    const QString reason = available ? QString()
                                     : cocoaFormat(QBLLocalizedString(QStringLiteral("EffectLibrary_unavailable")),
                                                   unavailable);
    // The tool tip is also the store of the full reason: framesForLayout() takes the text from it
    // and shortens it to the width at hand.
    m_reasonText->setToolTip(reason);
    m_reasonText->setVisible(!available);
    const QString tip = available ? m_collection->name() : m_collection->name() + QLatin1Char(' ') + reason;
    m_textField->setToolTip(tip);
    setToolTip(tip);
    popoverButton()->setEnabled(available);
    // Needed here although the style is the same, because the colours depend on whether the
    // collection is available.
    applyStyle();
    updateFrames(false);
}

void EffectLibraryCellView::applyStyle()
{
    // The base class puts the field back to its full colour first, which is how a collection that
    // has become available again loses its grey.
    LibraryCellView::applyStyle();
    if (!m_reasonText)
        return;
    // Greyed as a disabled item is: the name and its reason alike.
    const bool available = !m_collection || m_collection->unavailableReason().isEmpty();
    QColor color = palette().color(m_style == 1 ? QPalette::HighlightedText : QPalette::Text);
    if (!available) {
        // Fades the name and the reason by the same amount; the highlighted row keeps more of its
        // colour.
        color.setAlphaF(m_style == 1 ? 0.7f : 0.45f);
        QPalette field = m_textField->palette();
        field.setColor(QPalette::Text, color);
        m_textField->setPalette(field);
    }
    QPalette palette = m_reasonText->palette();
    palette.setColor(QPalette::WindowText, color);
    m_reasonText->setPalette(palette);
}

void EffectLibraryCellView::abortEditing()
{
    // Cleared before the focus goes, since losing it emits editingFinished and a field still
    // marked as modified would be reported as a rename.
    m_textField->setModified(false);
    if (m_collection)
        m_textField->setText(m_collection->name());
    m_textField->clearFocus();
}

std::vector<std::pair<QWidget*, QRect>> EffectLibraryCellView::framesForLayout()
{
    const int fieldX = 6;
    const QRect button = popoverButton()->geometry();
    // For a button at 180 that is 16 wide this gives 168 under the mouse or with the popover open,
    // and 190 otherwise.
    const int width = mouseIn() || isPopoverOpen() ? button.x() - 6 - fieldX : button.x() + button.width() - fieldX;
    if (m_reasonText->isHidden())
        return {{m_textField, QRect(fieldX, 0, std::max(0, width), height())}};
    // The name as long as it needs, the reason in what is left, ending in
    // an ellipsis (the tool tip has all of it).
    const int nameWidth = std::min(fittedWidth(m_textField, m_textField->text()), std::max(0, width));
    // With a width of 190 and a name of 47 the reason starts at 6 + 47 + 4 = 57 and gets the 139
    // pixels up to 196.
    const int reasonX = fieldX + nameWidth + kGap;
    const int reasonWidth = std::max(0, fieldX + width - reasonX);
    // Shortened from the full text each time and not from what is shown, so a wider row brings the
    // lost letters back.
    m_reasonText->setText(
        m_reasonText->fontMetrics().elidedText(m_reasonText->toolTip(), Qt::ElideRight, reasonWidth));
    return {{m_textField, QRect(fieldX, 0, nameWidth, height())},
            {m_reasonText, QRect(reasonX, 0, reasonWidth, height())}};
}

void EffectLibraryCellView::openPopover()
{
    // The same condition disables the button in update(); it is tested again here for calls that
    // come another way.
    if (!m_collection || !m_collection->unavailableReason().isEmpty())
        return;
    // The callback shares ownership, so the collection lives on even if the row is given another
    // one.
    const auto collection = m_collection;
    showContent(QStringLiteral("EffectLibraryPopoverContent"), [collection](ViewController& content) {
        if (auto* popover = dynamic_cast<EffectLibraryPopoverContent*>(&content))
            popover->setCollection(collection);
    });
}

void EffectLibraryCellView::clearPopoverContent(ViewController& content)
{
    if (auto* popover = dynamic_cast<EffectLibraryPopoverContent*>(&content))
        popover->setCollection(nullptr);
}

// ---- ShapeLibraryCellView

ShapeLibraryCellView::ShapeLibraryCellView(QWidget* parent) : LibraryCellView(parent)
{
    m_keyEquivalentText = new QLabel(this);
    m_keyEquivalentText->setFont(smallFont());
    m_keyEquivalentText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_keyEquivalentText->setTextFormat(Qt::PlainText);
    m_keyEquivalentText->setAttribute(Qt::WA_TransparentForMouseEvents);
    applyStyle();
}

ShapeLibraryCellView::~ShapeLibraryCellView()
{
    m_observations.clear();
}

// A shape already shown is skipped, which spares drawing its curve again; changes of the shortcut
// arrive through the observations.
void ShapeLibraryCellView::setShape(const std::shared_ptr<Shape>& shape)
{
    if (shape == m_shape)
        return;
    m_observations.clear();
    beginObjectChange();
    m_shape = shape;
    // Zero marks that no picture was drawn for this shape yet, as no screen has that ratio.
    m_imageRatio = 0;
    // The landed shape holds no command: its command is the one the
    // application made under the shape's identifier.
    if (m_shape)
        if (QBLCommand* command = LibraryCommands::commandWithIdentifier(m_shape->commandIdentifier())) {
            QPointer<ShapeLibraryCellView> self(this);
            // Only the shortcut is refreshed, since drawing the curve again would be wasted work
            // here.
            const auto changed = [self] {
                if (self)
                    self->updateKeyEquivalent();
            };
            m_observations.connect(command, &QBLCommand::keyEquivalentCodeChanged, changed);
            m_observations.connect(command, &QBLCommand::keyEquivalentModifiersChanged, changed);
        }
    update();
}

void ShapeLibraryCellView::update()
{
    if (!m_shape) {
        m_imageView->clear();
        m_textField->clear();
        m_keyEquivalentText->clear();
        return;
    }
    m_textField->setText(m_shape->title());
    m_textField->setCursorPosition(0);
    updateImage();
    updateKeyEquivalent();
}

void ShapeLibraryCellView::updateImage()
{
    const qreal ratio = devicePixelRatioF();
    // Noted even when there is no map to draw, so that event() does not try again at each showing.
    m_imageRatio = ratio;
    const auto map = m_shape ? m_shape->valueMap() : nullptr;
    if (!map) {
        m_imageView->clear();
        return;
    }
    // Drawn in device pixels: at a ratio of 1.5 each side has half as many pixels again. Setting
    // the ratio on the image then keeps its size in the row at ImageSize.
    QImage image = map->imageWithSize(QSize(int(std::lround(ImageSize * ratio)), int(std::lround(ImageSize * ratio))));
    image.setDevicePixelRatio(ratio);
    m_imageView->setPixmap(QPixmap::fromImage(image));
}

void ShapeLibraryCellView::updateKeyEquivalent()
{
    if (!m_shape)
        return;
    // Looked up anew each time, so the row keeps no pointer to a command. Without one the text is
    // empty and takes no width.
    const QBLCommand* command = LibraryCommands::commandWithIdentifier(m_shape->commandIdentifier());
    m_keyEquivalentText->setText(command ? command->displayString() : QString());
    updateFrames(false);
}

// Unlike in the label rows, the shortcut comes first and sits at the right edge. With a limit of
// 196 and a shortcut of 47 it starts at 149, and the name ends 8 pixels before it, at 141.
std::vector<std::pair<QWidget*, QRect>> ShapeLibraryCellView::framesForLayout()
{
    const int h = height();
    m_imageView->setGeometry(kImageX, (h - ImageSize) / 2, ImageSize, ImageSize);
    const int fieldX = kImageX + ImageSize + kGap;
    const QRect button = popoverButton()->geometry();
    const int limit = mouseIn() || isPopoverOpen() ? button.x() - 4 : button.x() + button.width();
    const int keyWidth = fittedWidth(m_keyEquivalentText, m_keyEquivalentText->text());
    return {{m_keyEquivalentText, QRect(limit - keyWidth, 0, keyWidth, h)},
            {m_textField, QRect(fieldX, 0, std::max(0, limit - keyWidth - 8 - fieldX), h)}};
}

void ShapeLibraryCellView::applyStyle()
{
    LibraryCellView::applyStyle();
    QPalette palette = m_keyEquivalentText->palette();
    const QColor text = this->palette().color(m_style == 1 ? QPalette::HighlightedText : QPalette::Text);
    palette.setColor(QPalette::WindowText,
                     PaneRowCell::secondaryTextColor(text, m_style == 1 ? 0.85 : 0.55, m_style, this->palette()));
    m_keyEquivalentText->setPalette(palette);
}

// Comparing with the ratio last drawn keeps an ordinary showing from redrawing. The event is
// passed on to the base class in either case.
bool ShapeLibraryCellView::event(QEvent* event)
{
    // On a screen of another scale the curve is drawn again at its pixels.
    if ((event->type() == QEvent::ScreenChangeInternal || event->type() == QEvent::Show) && m_shape
        && m_imageRatio != devicePixelRatioF())
        updateImage();
    return LibraryCellView::event(event);
}

void ShapeLibraryCellView::openPopover()
{
    if (!m_shape)
        return;
    // Held by the callback itself, so the popover gets the shape that was shown when it was
    // opened.
    const auto shape = m_shape;
    showContent(QStringLiteral("ShapePopoverContent"), [shape](ViewController& content) {
        if (auto* popover = dynamic_cast<ShapePopoverContent*>(&content))
            popover->setShape(shape);
    });
}

void ShapeLibraryCellView::clearPopoverContent(ViewController& content)
{
    if (auto* popover = dynamic_cast<ShapePopoverContent*>(&content))
        popover->setShape(nullptr);
}

// ---- LayersTableAutomationCellView

LayersTableAutomationCellView::~LayersTableAutomationCellView()
{
    m_observations.clear();
}

// A null item or one that is not an automation leaves the cell without an object, and the methods
// below then do nothing.
void LayersTableAutomationCellView::setItem(QObject* item)
{
    // Dropped before the pointer is replaced, so the former automation can no longer refresh this
    // cell.
    m_observations.clear();
    m_automation = sharedOf<Automation>(item);
    if (m_automation) {
        QPointer<LayersTableAutomationCellView> self(this);
        m_observations.connect(m_automation.get(), &Automation::nameChanged, [self] {
            if (self)
                self->update();
        });
    }
    update();
}

void LayersTableAutomationCellView::update()
{
    if (!m_automation)
        return;
    setImageName(QStringLiteral("automation"));
    // An automation without a name gets a visible placeholder, so the row does not look empty.
    setText(m_automation->name().isEmpty() ? QStringLiteral("<nil name>") : m_automation->name());
    applyContentStyle();
}

// Hands the cell's edited text to the automation; the cell itself is refreshed when the signal
// connected in setItem() arrives.
void LayersTableAutomationCellView::nameChanged(const QString& name)
{
    if (m_automation)
        m_automation->setName(name);
}

void LayersTableAutomationCellView::openPopover()
{
    if (!m_automation)
        return;
    // A shared copy, so the automation stays alive for the callback whatever happens to the cell.
    const auto automation = m_automation;
    showContent(QStringLiteral("AutomationPopoverContent"), [automation](ViewController& content) {
        if (auto* popover = dynamic_cast<AutomationPopoverContent*>(&content))
            popover->setAutomation(automation);
    });
}

void LayersTableAutomationCellView::clearPopoverContent(ViewController& content)
{
    // Releases the popover's hold on the automation; content of another class is left untouched.
    if (auto* popover = dynamic_cast<AutomationPopoverContent*>(&content))
        popover->setAutomation(nullptr);
}
