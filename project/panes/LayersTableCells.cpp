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


#include <QGuiApplication>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

#include <map>

namespace {

template <class T>
std::shared_ptr<T> sharedOf(QObject* object)
{
    auto* scriptable = dynamic_cast<ScriptableObject*>(object);
    return scriptable ? std::dynamic_pointer_cast<T>(scriptable->shared_from_this()) : nullptr;
}

constexpr int kImageSize = 16;

}  // namespace

// ---- LayersTableCellView

LayersTableCellView::LayersTableCellView(QWidget* parent)
    : PopoverRowView(parent)
{
    m_imageView = new QLabel(this);
    m_imageView->setFixedSize(kImageSize, kImageSize);
    m_textField = new QLineEdit(this);
    m_textField->setFrame(false);
    m_textField->setAttribute(Qt::WA_MacShowFocusRect, false);
    // A transparent base, not a style sheet: a sheet per cell makes every
    // row shown while scrolling resolve style rules again.
    QPalette transparent = m_textField->palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    m_textField->setPalette(transparent);
    // Clicks select the row; a double click edits.
    m_textField->setFocusPolicy(Qt::ClickFocus);
    connect(m_textField, &QLineEdit::editingFinished, this, [this] {
        if (m_textField->isModified()) {
            m_textField->setModified(false);
            nameChanged(m_textField->text());
        }
    });
}

void LayersTableCellView::setObjectValue(QObject* item)
{
    detachPopover();
    const bool wasIn = mouseIn();
    setMouseIn(false);
    setItem(item);
    // A cell reused where it stands gets no show event to lay it out.
    if (wasIn && isVisible())
        updateFrames(false);
}

void LayersTableCellView::setBackgroundStyle(qint64 style)
{
    if (style == m_style)
        return;
    m_style = style;
    applyContentStyle();
    QWidget::update();
}

void LayersTableCellView::applyContentStyle()
{
    const qint64 style = contentStyle();
    const QColor color = nameColor();
    if (m_textField->palette().color(QPalette::Text) != color) {
        QPalette palette = m_textField->palette();
        palette.setColor(QPalette::Text, color);
        m_textField->setPalette(palette);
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
    if (m_shownImage == m_imageName && m_shownInk == ink && m_shownRatio == ratio)
        return;
    m_shownImage = m_imageName;
    m_shownInk = ink;
    m_shownRatio = ratio;
    // Rows show few images in few colours: each tinted once.
    static QHash<QString, QPixmap> tinted;
    const QString key = QStringLiteral("%1|%2|%3").arg(m_imageName).arg(ink.rgba()).arg(ratio);
    auto found = tinted.constFind(key);
    if (found == tinted.constEnd()) {
        QImage image = namedImage(m_imageName, ratio);
        QPixmap pixmap;
        if (!image.isNull()) {
            image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QPainter p(&image);
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(QRect(QPoint(), image.size() / image.devicePixelRatio()), ink);
            p.end();
            pixmap = QPixmap::fromImage(image);
        }
        found = tinted.insert(key, pixmap);
    }
    m_imageView->setPixmap(*found);
}

void LayersTableCellView::changeEvent(QEvent* event)
{
    PopoverRowView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyContentStyle();
}

bool LayersTableCellView::event(QEvent* event)
{
    // A move to a screen of another scale fetches the image again.
    if (event->type() == QEvent::ScreenChangeInternal) {
        m_shownImage.clear();
        applyImage();
    }
    return PopoverRowView::event(event);
}

std::vector<std::pair<QWidget*, QRect>> LayersTableCellView::framesForLayout()
{
    const int x = 3 + kImageSize + 4;
    const int buttonX = popoverButton()->x();
    const int right = mouseIn() || isPopoverOpen() ? buttonX - 6 : buttonX + popoverButton()->width() - 6;
    return {{m_textField, QRect(x, 1, std::max(0, right - x), height() - 2)}};
}

void LayersTableCellView::resizeEvent(QResizeEvent* event)
{
    m_imageView->move(3, (height() - kImageSize) / 2);
    PopoverRowView::resizeEvent(event);
}

// ---- LayersTableLayerCellView

LayersTableLayerCellView::~LayersTableLayerCellView()
{
    setItem(nullptr);
}

void LayersTableLayerCellView::setItem(QObject* item)
{
    m_observations.clear();
    m_layer = sharedOf<Layer>(item);
    if (m_layer) {
        m_observations.connect(m_layer.get(), &Layer::nameChanged, [this] { update(); });
        m_observations.connect(m_layer.get(), &Layer::colorIndexChanged, [this] { update(); });
    }
    update();
}

void LayersTableLayerCellView::update()
{
    if (!m_layer)
        return;
    const bool master = bool(std::dynamic_pointer_cast<MasterLayer>(m_layer));
    setImageName(master ? QStringLiteral("LayersTableLayerCellView_masterLayer") : QStringLiteral("LayersTableLayerCellView_layer"));
    if (!textField()->hasFocus())
        textField()->setText(m_layer->name());
    textField()->setReadOnly(master);
    applyContentStyle();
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

void LayersTableLayerCellView::paintEvent(QPaintEvent*)
{
    const QColor color = pillColor();
    if (!color.isValid() || backgroundStyle() == 1)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath pill;
    // 18 points high, 1 above the bottom, 3 in from the left, 4 from the right.
    pill.addRoundedRect(QRectF(3, height() - 1 - 18, width() - 7, 18), 9, 9);
    painter.fillPath(pill, color);
}

void LayersTableLayerCellView::nameChanged(const QString& name)
{
    if (m_layer && !std::dynamic_pointer_cast<MasterLayer>(m_layer))
        m_layer->setName(name);
}

void LayersTableLayerCellView::openPopover()
{
    if (!m_layer)
        return;
    const auto layer = m_layer;
    showContent(QStringLiteral("LayerPopoverContent"), [layer](ViewController& content) {
        auto* popover = dynamic_cast<LayerPopoverContent*>(&content);
        if (!popover)
            return;
        const auto workspace = layer->workspace();
        popover->setDocument(workspace ? std::dynamic_pointer_cast<Document>(workspace->document()) : nullptr);
        popover->setWorkspace(workspace);
        popover->setLayer(layer);
    });
}

void LayersTableLayerCellView::clearPopoverContent(ViewController& content)
{
    if (auto* popover = dynamic_cast<LayerPopoverContent*>(&content)) {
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
    m_effect = sharedOf<Effect>(item);
    if (m_effect) {
        m_observations.connect(m_effect.get(), &Effect::nameChanged, [this] { update(); });
        m_observations.connect(m_effect.get(), &Effect::tapChanged, [this] { update(); });
    }
    update();
}

void LayersTableEffectCellView::update()
{
    if (!m_effect)
        return;
    setImageName(m_effect->isFade() ? QStringLiteral("LayersTableEffectCellView_fade") : QStringLiteral("effect"));
    const QString name = m_effect->name().isEmpty() ? QStringLiteral("<nil name>") : m_effect->name();
    if (!textField()->hasFocus())
        textField()->setText(name);
    QFont font = textField()->font();
    font.setUnderline(m_effect->tap());
    textField()->setFont(font);
    applyContentStyle();
}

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
    if (QGuiApplication::keyboardModifiers() & Modifier::Option)
        inPopover = !inPopover;
    const std::shared_ptr<Panel> panel = LayersPane::editorPanel(*effect);
    if (inPopover && !panel) {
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
    static std::map<QString, std::function<LayersTableCellView*()>> classes;
    return classes;
}

}  // namespace

void LayersTableCells::registerCellClass(const QString& className, std::function<LayersTableCellView*()> factory)
{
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
    m_automation = item;
    if (!item)
        return;
    auto* automation = qobject_cast<Automation*>(item);
    textField()->setText(automation && !automation->name().isEmpty() ? automation->name() : QStringLiteral("<nil name>"));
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
    m_enabledButton = new QCheckBox(this);
    m_enabledButton->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 0, 0);
    layout->addWidget(m_enabledButton);
    connect(m_enabledButton, &QCheckBox::clicked, this, [this](bool on) { enabledChanged(on); });
}

LayersTableEnabledCellView::~LayersTableEnabledCellView()
{
    setItem(nullptr);
}

void LayersTableEnabledCellView::setItem(QObject* item)
{
    m_observations.clear();
    m_item = item;
    auto* scriptable = dynamic_cast<ScriptableObject*>(item);
    m_keep = scriptable ? std::shared_ptr<QObject>(scriptable->shared_from_this(), item) : nullptr;
    if (auto* effect = qobject_cast<Effect*>(item))
        m_observations.connect(effect, &Effect::enabledChanged, [this] { update(); });
    else if (item)
        m_observations.observeKey(item, "enabled", [this] { update(); });
    update();
}

void LayersTableEnabledCellView::update()
{
    bool on = false;
    if (auto* effect = qobject_cast<Effect*>(m_item.data()))
        on = effect->isEnabled();
    else if (m_item)
        on = m_item->property("enabled").toBool();
    m_enabledButton->setChecked(on);
}

void LayersTableEnabledCellView::enabledChanged(bool on)
{
    const Qt::KeyboardModifiers modifiers = QGuiApplication::keyboardModifiers();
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
    update();
}
