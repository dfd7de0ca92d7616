/*
 * Builds and fills the contents of two library popovers, one for an effects collection and one for
 * a shape, and draws the pictures they show. For both, loadView makes the widgets and update
 * copies the object's state into them, so update does nothing until the view is loaded. The
 * effects popover also observes its collection: a change of name, category or favourite refreshes
 * just that part. Its edits go the other way, from the widgets into the collection, and the
 * collection's signals then bring the display up to date. The shape popover has no such observers
 * here and shows what it finds at each update. Snapshots pass through a replaceable source, a
 * size-limited decoder and a fitting step that adds a shadow.
 */
#include "project/shell/libraries/LibraryPopoverContents.h"

#include "project/arrangement/QBLValueMap.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Shape.h"
#include "project/shell/EffectsCollection.h"
#include "project/shell/EffectsDatabase.h"
#include "project/shell/QBLCommand.h"
#include "project/shell/libraries/LibraryCellViews.h"
#include "project/shell/preferences/QBLCommandControl.h"

#include <QBuffer>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

QBL_REGISTER_CLASS(EffectLibraryPopoverContent, ViewController);
QBL_REGISTER_CLASS(ShapePopoverContent, ViewController);

namespace {

QString text(const QString& key)
{
    return QBLLocalizedString(key);
}

// Returns a reference to one function-local static, so setSnapshotSource can swap it for all
// popovers at once. The default asks the shared effects database, and gives empty data when there
// is none.
EffectLibraryPopoverContent::SnapshotSource& snapshotSource()
{
    static EffectLibraryPopoverContent::SnapshotSource source = [](const EffectsCollectionEffect& effect) {
        EffectsDatabase* database = EffectsDatabase::shared();
        return database ? database->snapshotDataForEffect(effect) : QByteArray();
    };
    return source;
}

QLabel* heading(QWidget* parent)
{
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    // Titles are shown literally; without this, a title that looks like markup would be rendered
    // as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Three passes of a box blur over an alpha mask, rows then columns, with
// nothing beyond its edges: close to a Gaussian of the shadow's radius, and
// linear in the pixels whatever the radius. Columns run a row at a time
// (running sums per column) so every pass reads memory in order.
void boxBlur(QImage& mask, int radius)
{
    // A radius of 0 would average each pixel with itself alone, so the mask is left as it is.
    if (radius <= 0 || mask.isNull())
        return;
    const int w = mask.width(), h = mask.height();
    const quint32 span = quint32(2 * radius + 1);
    // sum / span as a multiply and shift: sums stay below 255 * span.
    const quint32 scale = ((1u << 23) + span / 2) / span;
    // A new QImage of this kind has undefined pixels. That is fine here because the row pass
    // writes all of them before the column pass reads any. The second image is needed because the
    // sliding window still reads source pixels that an in-place pass would already have
    // overwritten.
    QImage rows(mask.size(), QImage::Format_Alpha8);
    std::vector<quint32> sums(static_cast<size_t>(w), 0u);
    for (int round = 0; round < 3; ++round) {
        for (int y = 0; y < h; ++y) {
            const uchar* in = mask.constScanLine(y);
            uchar* out = rows.scanLine(y);
            // The window for x = 0 reaches from -radius to radius, and pixels left of the edge
            // count as zero, so the sum starts with pixels 0 to radius. With radius 2 that is
            // pixels 0, 1 and 2, still divided by the full span of 5, which is what makes the blur
            // fade at the edges.
            quint32 sum = 0;
            for (int i = 0; i <= std::min(radius, w - 1); ++i)
                sum += in[i];
            for (int x = 0; x < w; ++x) {
                // Written before the window moves. For radius 1 the span is 3 and the scale
                // 2796203; three solid pixels sum to 765, and 765 * 2796203 >> 23 is 255. The
                // product stays near 255 * 2^23, about 2.14 billion, so it fits in 32 unsigned
                // bits.
                out[x] = uchar((sum * scale) >> 23);
                // Moves the window one pixel on: the next pixel enters at the right and the last
                // one leaves at the left. With radius 2, going from x = 2 to x = 3 adds pixel 5
                // and drops pixel 0. A pixel leaves only after it has entered, so the unsigned sum
                // cannot go below zero.
                if (x + radius + 1 < w)
                    sum += in[x + radius + 1];
                if (x - radius >= 0)
                    sum -= in[x - radius];
            }
        }
        // The column pass does the same with one running sum per column. The sums must be cleared
        // in each round, since they still hold the remains of the round before.
        std::fill(sums.begin(), sums.end(), 0u);
        for (int y = 0; y <= std::min(radius, h - 1); ++y) {
            const uchar* in = rows.constScanLine(y);
            for (int x = 0; x < w; ++x)
                sums[size_t(x)] += in[x];
        }
        for (int y = 0; y < h; ++y) {
            uchar* out = mask.scanLine(y);
            for (int x = 0; x < w; ++x)
                out[x] = uchar((sums[size_t(x)] * scale) >> 23);
            if (y + radius + 1 < h) {
                const uchar* in = rows.constScanLine(y + radius + 1);
                for (int x = 0; x < w; ++x)
                    sums[size_t(x)] += in[x];
            }
            if (y - radius >= 0) {
                const uchar* in = rows.constScanLine(y - radius);
                for (int x = 0; x < w; ++x)
                    sums[size_t(x)] -= in[x];
            }
        }
    }
}

}  // namespace

// ---- images

QImage libraryPopoverImage(const QString& name, qreal ratio)
{
    // Pictures come in two densities: any ratio above 1, such as 1.25, gets the double one.
    const int scale = ratio > 1 ? 2 : 1;
    auto paint = [scale](QSizeF size, const std::function<void(QPainter&)>& draw) {
        QImage image(QSize(int(size.width() * scale), int(size.height() * scale)), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale, scale);
        draw(painter);
        painter.end();
        // Set after painting, because a painter applies the image's ratio by itself and the
        // drawing would then be scaled twice. A 16 by 16 picture at scale 2 has 32 by 32 pixels
        // and still measures 16 points.
        image.setDevicePixelRatio(scale);
        return image;
    };
    if (name == QLatin1String("EffectLibraryPopoverContent_snapshot_default")) {
        const QSizeF size(EffectLibraryPopoverContent::SnapshotWidth, EffectLibraryPopoverContent::SnapshotHeight);
        return paint(size, [size](QPainter& p) {
            // A plain editor panel with three knobs, standing for any effect.
            const QRectF panel(8, 8, size.width() - 16, size.height() - 16);
            p.setPen(QPen(QColor(0, 0, 0, 70), 1));
            p.setBrush(QColor(222, 222, 222));
            p.drawRoundedRect(panel, 8, 8);
            p.setBrush(QColor(180, 180, 180));
            const double r = panel.height() / 7;
            for (int i = 0; i < 3; ++i) {
                // The knobs sit at one, two and three quarters of the panel's width, each with a
                // pointer to its upper left.
                const QPointF c(panel.left() + panel.width() * (i + 1) / 4, panel.center().y());
                p.setPen(QPen(QColor(0, 0, 0, 90), 1));
                p.drawEllipse(c, r, r);
                p.setPen(QPen(QColor(60, 60, 60), 2, Qt::SolidLine, Qt::RoundCap));
                p.drawLine(c, c + QPointF(-r * 0.5, -r * 0.6));
            }
        });
    }
    const bool selected = name == QLatin1String("EffectLibraryPopoverContent_favorite_selected");
    if (selected || name == QLatin1String("EffectLibraryPopoverContent_favorite_normal")) {
        return paint({16, 16}, [selected](QPainter& p) {
            QPainterPath star;
            // Ten corners, 36 degrees apart, starting straight up; even ones lie on the outer
            // radius and odd ones on the inner, which gives five points.
            for (int i = 0; i < 10; ++i) {
                const double angle = -M_PI / 2 + i * M_PI / 5;
                const double radius = i % 2 ? 3.2 : 7.2;
                // A five-pointed star reaches 7.2 above its centre but only about 5.8 below it.
                // The centre at 8.4 instead of 8 evens this out: the star spans about 1.2 to 14.2
                // of the 16.
                const QPointF point(8 + radius * std::cos(angle), 8.4 + radius * std::sin(angle));
                i == 0 ? star.moveTo(point) : star.lineTo(point);
            }
            star.closeSubpath();
            p.setPen(QPen(selected ? QColor(196, 140, 0) : QColor(120, 120, 120), 1));
            p.setBrush(selected ? QColor(255, 196, 30) : Qt::transparent);
            p.drawPath(star);
        });
    }
    // An unknown name gives a null image.
    return {};
}

// ---- EffectLibraryPopoverContent

EffectLibraryPopoverContent::EffectLibraryPopoverContent() = default;

EffectLibraryPopoverContent::~EffectLibraryPopoverContent()
{
    // The handlers' guard pointer is cleared only in the QObject base's destructor, after this
    // class's own members are gone, so the observations end here first.
    m_observations.clear();
}

// The keys the category popup stores as item data, in the order it lists them. "none" stands for a
// collection with an empty category; updateCategory and categoryChanged translate between the two.
QStringList EffectLibraryPopoverContent::categoryNames()
{
    return {QStringLiteral("none"),     QStringLiteral("eq"),      QStringLiteral("dynamics"),
            QStringLiteral("delay"),    QStringLiteral("distortion"), QStringLiteral("reverb"),
            QStringLiteral("modulation"), QStringLiteral("network"), QStringLiteral("utility"),
            QStringLiteral("other")};
}

// Returns the source used until now, so that a caller can put it back. An empty source is allowed:
// updateSnapshot then treats the effect as having no snapshot.
EffectLibraryPopoverContent::SnapshotSource EffectLibraryPopoverContent::setSnapshotSource(SnapshotSource source)
{
    return std::exchange(snapshotSource(), std::move(source));
}

QImage EffectLibraryPopoverContent::decodeSnapshot(const QByteArray& data)
{
    if (data.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    // The limit is in megabytes and is a static setting of QImageReader, so it holds for the
    // process's other readers too. A picture that needs more is refused and read gives a null
    // image, as it does for data in no known format.
    reader.setAllocationLimit(SnapshotAllocationLimit);
    return reader.read();
}

QImage EffectLibraryPopoverContent::fittedSnapshot(const QImage& snapshot, QSizeF viewSize, qreal ratio)
{
    // A snapshot's size in points, as its ratio says.
    const QSizeF s = snapshot.isNull() ? QSizeF() : snapshot.deviceIndependentSize();
    // Rejects empty sizes before they are used as divisors below.
    if (s.width() <= 0 || s.height() <= 0 || viewSize.width() <= 0 || viewSize.height() <= 0)
        return {};
    ratio = std::clamp(ratio, 1.0, 4.0);
    double width = 0, height = 0;
    // The side that needs the stronger reduction decides, and the other follows in proportion. A
    // snapshot of 800 by 400 in a view of 200 by 150 compares 4 with about 2.67, so the width
    // becomes 200 and the height 400 * 200 / 800 = 100. A smaller snapshot is enlarged in the same
    // way.
    if (s.width() / viewSize.width() > s.height() / viewSize.height()) {
        width = viewSize.width();
        height = s.height() * viewSize.width() / s.width();
    } else {
        height = viewSize.height();
        width = s.width() * viewSize.height() / s.height();
    }
    // The result covers the whole view, not just the fitted part; rounding up leaves no uncovered
    // strip at fractional ratios.
    const QSize pixels(int(std::ceil(viewSize.width() * ratio)), int(std::ceil(viewSize.height() * ratio)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(ratio);
    // Drawn y-up at {3, V.height - H + 3}: the top left, inset by 3 on each side.
    const QRectF target(SnapshotInset, SnapshotInset, width - 2 * SnapshotInset, height - 2 * SnapshotInset);
    // Nothing is left inside the insets. The transparent image returned is not null, so
    // updateSnapshot still counts it as a snapshot.
    if (target.width() <= 0 || target.height() <= 0)
        return image;
    // Scaled once, at the picture's pixels, on whole pixels: the shadow's
    // mask is its alpha and the blur runs only where the shadow falls.
    const QRect pixelTarget(QPoint(int(std::lround(target.x() * ratio)), int(std::lround(target.y() * ratio))),
                            QPoint(int(std::lround(target.right() * ratio)) - 1, int(std::lround(target.bottom() * ratio)) - 1));
    // A QRect made from two corners includes the second one, hence the -1 above. For a fitted
    // width of 200, an inset of 3 and a ratio of 2, the left is 6 and the right 197 * 2 - 1 = 393,
    // which makes 388 pixels, twice the 194 points.
    if (pixelTarget.isEmpty())
        return image;
    const QImage scaled = snapshot.scaled(pixelTarget.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // A blur radius is about twice the Gaussian's deviation; three box passes
    // of radius k give a deviation of sqrt(k (k + 1)).
    const double sigma = ShadowBlur * ratio / 2;
    // Solves k (k + 1) = sigma * sigma for k. A sigma of 2.5 gives sqrt(6.5) - 0.5, about 2.05, so
    // k is 2 and the real deviation sqrt(6), about 2.45. At least 1, so that some blur remains.
    const int radius = std::max(1, int(std::lround(std::sqrt(sigma * sigma + 0.25) - 0.5)));
    // Each of the three passes spreads the mask by one radius, so three radii on each side hold
    // the whole shadow, cut off at the image's edges.
    const QRect reach = pixelTarget.adjusted(-3 * radius, -3 * radius, 3 * radius, 3 * radius) & image.rect();
    QImage mask(reach.size(), QImage::Format_Alpha8);
    // The copy below writes only the picture's own pixels; the margin the blur spreads into must
    // start at zero.
    mask.fill(0);
    // Where the picture starts inside the mask. With its left at 6 and a radius of 1, the mask
    // starts at 3 and the offset is 3; with a radius of 3 the mask is cut off at 0 and the offset
    // is 6.
    const QPoint offset = pixelTarget.topLeft() - reach.topLeft();
    for (int y = 0; y < scaled.height(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(scaled.constScanLine(y));
        uchar* to = mask.scanLine(y + offset.y()) + offset.x();
        for (int x = 0; x < scaled.width(); ++x)
            to[x] = uchar(qAlpha(from[x]));
    }
    boxBlur(mask, radius);
    QPainter painter(&image);
    painter.resetTransform();
    // Pixels, not points, from here on.
    painter.setWorldTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
    // An alpha-only image paints as black, so this is a half-strength shadow with no shift. It
    // goes first, and the picture then covers its middle.
    painter.setOpacity(0.5);
    painter.drawImage(reach.topLeft(), mask);
    painter.setOpacity(1);
    painter.drawImage(pixelTarget.topLeft(), scaled);
    return image;
}

// Only switches the observed collection; the widgets keep their contents until update is called.
// The old collection's observations end before it is let go. The handlers hold a guarded pointer,
// so they neither keep this object alive nor reach it once it is gone.
void EffectLibraryPopoverContent::setCollection(const std::shared_ptr<EffectsCollection>& collection)
{
    if (collection == m_collection)
        return;
    m_observations.clear();
    m_collection = collection;
    if (!m_collection)
        return;
    QPointer<EffectLibraryPopoverContent> self(this);
    m_observations.connect(m_collection.get(), &EffectsCollection::nameChanged, [self] {
        if (self)
            self->updateName();
    });
    m_observations.connect(m_collection.get(), &EffectsCollection::categoryChanged, [self] {
        if (self)
            self->updateCategory();
    });
    m_observations.connect(m_collection.get(), &EffectsCollection::favoriteChanged, [self] {
        if (self)
            self->updateFavorite();
    });
}

QWidget* EffectLibraryPopoverContent::loadView()
{
    auto* view = new QWidget;
    // The 28 is the left and right margins of 14 each, so the snapshot fills the column exactly.
    view->setFixedWidth(SnapshotWidth + 28);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(6);
    m_snapshotView = new QLabel(view);
    m_snapshotView->setFixedSize(SnapshotWidth, SnapshotHeight);
    m_snapshotView->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_titleText = new QLineEdit(view);
    QFont bold = m_titleText->font();
    bold.setBold(true);
    m_titleText->setFont(bold);
    m_detailsText = new QLabel(view);
    m_detailsText->setWordWrap(true);
    m_detailsText->setTextFormat(Qt::PlainText);
    QFont small = m_detailsText->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_detailsText->setFont(small);
    auto* row = new QHBoxLayout;
    // Each item shows a localized title but carries the category's key as data, so lookups do not
    // depend on the language.
    m_categoryPopup = new QComboBox(view);
    // The categories under the effect library's titles for them.
    for (const QString& name : categoryNames())
        m_categoryPopup->addItem(name == QLatin1String("none") ? text(QStringLiteral("EffectLibraryPopoverContent_category_none"))
                                                               : text(QStringLiteral("EffectLibrary_category_") + name),
                                 name);
    m_favoriteButton = new QToolButton(view);
    m_favoriteButton->setAutoRaise(true);
    m_favoriteButton->setIconSize(QSize(16, 16));
    m_favoriteButton->setToolTip(text(QStringLiteral("EffectLibraryPopoverContent_favorite")));
    row->addWidget(m_categoryPopup, 1);
    row->addWidget(m_favoriteButton);
    column->addWidget(m_snapshotView);
    column->addWidget(m_titleText);
    column->addWidget(m_detailsText);
    column->addLayout(row);
    // editingFinished comes with Return and again when focus leaves, even if nothing was typed;
    // the modified flag lets through just real edits. It is cleared before the name is stored
    // because updateName leaves a focused, modified field alone, and would otherwise not show the
    // name the collection settled on.
    connect(m_titleText, &QLineEdit::editingFinished, this, [this] {
        if (m_titleText->isModified()) {
            m_titleText->setModified(false);
            nameChanged();
        }
    });
    // activated comes from the user's choice and not from setCurrentIndex, so updateCategory does
    // not write back into the collection.
    connect(m_categoryPopup, &QComboBox::activated, this, [this] { categoryChanged(); });
    connect(m_favoriteButton, &QToolButton::clicked, this, [this] { toggleFavorite(); });
    return view;
}

void EffectLibraryPopoverContent::update()
{
    if (!isViewLoaded())
        return;
    updateSnapshot();
    updateName();
    updateDetails();
    updateCategory();
    updateFavorite();
    // Comes last, because the wrapped details text can change the height the view needs.
    view()->adjustSize();
}

void EffectLibraryPopoverContent::updateSnapshot()
{
    if (!m_snapshotView)
        return;
    const qreal ratio = m_snapshotView->devicePixelRatioF();
    QImage picture;
    // Records which kind of picture is shown. It stays Default until one of the branches below has
    // a usable image, so each failure ends at the drawn panel.
    m_picture = Picture::Default;
    // An empty collection (a damaged database) has no first effect to show.
    const EffectsCollectionEffectPtr first = m_collection ? m_collection->objectInEffectsAtIndex(0) : nullptr;
    if (first) {
        const QVariantMap settings = first->settings();
        if (settings.value(QStringLiteral("class")).toString() == QLatin1String("QBLFaderAudioProcessor")) {
            // A shape: a fader whose gain an automation draws.
            QBLValueMap map;
            // Taking value(0) of an empty list gives an invalid variant, which turns into an empty
            // map, so a fader without automations needs no check of its own.
            const QVariant automation = settings.value(QStringLiteral("automations")).toList().value(0);
            map.setProperties(automation.toMap().value(QStringLiteral("valueMap")).toMap());
            const int side = int(std::lround(CurveSize * ratio));
            picture = map.imageWithSize(QSize(side, side));
            picture.setDevicePixelRatio(ratio);
            m_picture = picture.isNull() ? Picture::Default : Picture::Curve;
        } else if (const QImage snapshot = decodeSnapshot(snapshotSource() ? snapshotSource()(*first) : QByteArray());
                   !snapshot.isNull()) {
            // The source is asked for effects other than faders; empty data or data that cannot be
            // decoded never gets here.
            picture = fittedSnapshot(snapshot, m_snapshotView->size(), ratio);
            m_picture = picture.isNull() ? Picture::Default : Picture::Snapshot;
        }
    }
    if (m_picture == Picture::Default)
        picture = libraryPopoverImage(QStringLiteral("EffectLibraryPopoverContent_snapshot_default"), ratio);
    m_snapshotView->setPixmap(QPixmap::fromImage(picture));
}

void EffectLibraryPopoverContent::updateName()
{
    if (!m_titleText || !m_collection)
        return;
    // Text the user is typing is not overwritten: the field must have lost focus or be unmodified.
    if (!m_titleText->hasFocus() || !m_titleText->isModified()) {
        m_titleText->setText(m_collection->name());
        // Shows a long name from its beginning.
        m_titleText->setCursorPosition(0);
    }
    m_titleText->setReadOnly(!m_collection->isCustom());
    m_titleText->setFrame(m_collection->isCustom());
    // A name that cannot change reads as a title, on the popover's ground.
    QPalette palette = m_titleText->parentWidget()->palette();
    // The palette comes from the parent and not from the field, so a field that was transparent
    // gets its normal ground back when a custom collection is shown.
    if (!m_collection->isCustom())
        palette.setColor(QPalette::Base, Qt::transparent);
    m_titleText->setPalette(palette);
    m_titleText->setFocusPolicy(m_collection->isCustom() ? Qt::StrongFocus : Qt::NoFocus);
}

void EffectLibraryPopoverContent::updateDetails()
{
    if (!m_detailsText || !m_collection)
        return;
    const QList<EffectsCollectionEffectPtr> effects = m_collection->effects();
    // A collection that is just one effect under its own title would repeat that title, so the
    // manufacturer alone is enough.
    if (effects.size() == 1 && effects.first() && m_collection->name() == effects.first()->title()) {
        m_detailsText->setText(effects.first()->manufacturer());
        return;
    }
    QString details = text(QStringLiteral("EffectLibraryPopoverContent_includes"));
    bool first = true;
    for (const EffectsCollectionEffectPtr& effect : effects) {
        if (!effect)
            continue;
        // The flag follows the effects written, not the position in the list, so a null entry at
        // the start leaves no leading comma. Two effects read "A (X), B (Y)" after the
        // introduction.
        if (!first)
            details += QStringLiteral(", ");
        first = false;
        // Both values go into one arg call, so a title that contains "%2" is not filled in by the
        // second.
        details += QStringLiteral("%1 (%2)").arg(effect->title(), effect->manufacturer());
    }
    m_detailsText->setText(details);
}

void EffectLibraryPopoverContent::updateCategory()
{
    if (!m_categoryPopup || !m_collection)
        return;
    const QString category = m_collection->category().isEmpty() ? QStringLiteral("none") : m_collection->category();
    // A category that is not in the popup is not found, and index -1 leaves the popup without a
    // selection; categoryChanged ignores that index.
    m_categoryPopup->setCurrentIndex(m_categoryPopup->findData(category));
}

void EffectLibraryPopoverContent::updateFavorite()
{
    if (!m_favoriteButton || !m_collection)
        return;
    const QString name = QStringLiteral("EffectLibraryPopoverContent_favorite_%1")
                             .arg(m_collection->isFavorite() ? QStringLiteral("selected") : QStringLiteral("normal"));
    m_favoriteButton->setIcon(QIcon(QPixmap::fromImage(libraryPopoverImage(name, m_favoriteButton->devicePixelRatioF()))));
    // An icon does not tell which picture it was made from, so the name is kept beside it as a
    // property.
    m_favoriteButton->setProperty("imageName", name);
}

void EffectLibraryPopoverContent::nameChanged()
{
    // Checked here as well as through the read-only field, so the name of a collection that is not
    // custom is never set from here.
    if (m_collection && m_titleText && m_collection->isCustom())
        m_collection->setName(m_titleText->text());
}

void EffectLibraryPopoverContent::categoryChanged()
{
    if (!m_collection || !m_categoryPopup || m_categoryPopup->currentIndex() < 0)
        return;
    const QString category = m_categoryPopup->currentData().toString();
    m_collection->setCategory(category == QLatin1String("none") ? QString() : category);
}

void EffectLibraryPopoverContent::toggleFavorite()
{
    // The icon is not touched here; it follows through favoriteChanged and updateFavorite.
    if (m_collection)
        m_collection->setFavorite(!m_collection->isFavorite());
}

// ---- ShapePopoverContent

ShapePopoverContent::ShapePopoverContent() = default;
ShapePopoverContent::~ShapePopoverContent() = default;

QWidget* ShapePopoverContent::loadView()
{
    auto* view = new QWidget;
    auto* grid = new QGridLayout(view);
    grid->setContentsMargins(14, 12, 14, 12);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    m_titleText = heading(view);
    m_imageView = new QLabel(view);
    m_imageView->setFixedSize(96, 96);
    m_commandControl = new QBLCommandControl(view);
    grid->addWidget(m_titleText, 0, 0, 1, 2);
    grid->addWidget(m_imageView, 1, 0, Qt::AlignTop);
    grid->addWidget(m_commandControl, 1, 1, Qt::AlignVCenter);
    // Extra width goes to the command control, while the picture keeps its fixed size.
    grid->setColumnStretch(1, 1);
    return view;
}

// Works without a shape too: the title and picture are emptied and the control is disabled, so
// nothing of an earlier shape remains.
void ShapePopoverContent::update()
{
    if (!isViewLoaded())
        return;
    m_titleText->setText(m_shape ? m_shape->title() : QString());
    const qreal ratio = m_imageView->devicePixelRatioF();
    const QSize size = m_imageView->size();
    QImage picture;
    if (m_shape && m_shape->valueMap()) {
        // The curve is drawn at the screen's pixels: 96 points at a ratio of 1.5 make 144. The
        // ratio set afterwards brings it back to 96 points.
        picture = m_shape->valueMap()->imageWithSize(
            QSize(int(std::lround(size.width() * ratio)), int(std::lround(size.height() * ratio))));
        picture.setDevicePixelRatio(ratio);
    }
    m_imageView->setPixmap(QPixmap::fromImage(picture));
    QBLCommand* command = m_shape ? LibraryCommands::commandWithIdentifier(m_shape->commandIdentifier()) : nullptr;
    // Set even when no command was found, so that the control does not go on showing the previous
    // shape's command.
    m_commandControl->setCommand(command);
    m_commandControl->setEnabled(command != nullptr);
    view()->adjustSize();
}
