/*
 * Shows one asset as a row with an icon, an editable name, a details line and, while a job runs on
 * the asset, its progress. Setting an asset drops everything watched on the previous one and
 * observes the new one's name, job, channels and edits; their signals lead back to the row's own
 * update, which rewrites the texts and then the colours. A typed name is not written to the asset
 * directly: it leaves as script text addressed to the document, and the row follows the asset's
 * change signal. Two sets of observations are kept, because those on channels and edits are
 * rebuilt far more often than those on the asset itself.
 */
#include "project/panes/AssetLibraryCellView.h"

#include "platform/foundation/MainThread.h"
#include "platform/foundation/Operation.h"
#include "platform/scripting/ScriptQuoting.h"
#include "platform/ui/PopoverButton.h"
#include "project/core/QBLAudioChannelManager.h"
#include "project/core/QBLAudioChannelSet.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLTimeFormatter.h"
#include "project/document/Asset.h"
#include "project/document/Document.h"
#include "project/document/ReadDamage.h"
#include "project/jobs/FlattenOperation.h"
#include "project/jobs/GenerateOperation.h"
#include "project/jobs/ImportOperation.h"
#include "project/jobs/ProcessOperation.h"
#include "project/panes/AssetLibrary.h"
#include "project/popovers/AssetErrorPopoverContent.h"
#include "project/popovers/AssetPopoverContent.h"
#include "project/window/NamedImages.h"
#include "project/window/WindowController.h"

#include <QLocale>
#include <QPainter>
#include <QPalette>
#include <QPointer>

#include <algorithm>

namespace {

constexpr int kIconLeft = 6;
constexpr int kIconSize = 24;
// The name and the details line start right of the icon.
constexpr int kAssetLibraryCellViewLeft = kIconLeft + kIconSize + AssetLibraryCellView::Gap;

QString assetLibraryCellViewText(const char* key)
{
    return QBLLocalizedString(QString::fromLatin1(key));
}

// What the asset's job is doing; none for a job of another kind.
QString operationText(const Operation& operation)
{
    if (dynamic_cast<const ImportOperation*>(&operation))
        return assetLibraryCellViewText("AssetLibraryCellView_importing");
    if (dynamic_cast<const GenerateOperation*>(&operation))
        return assetLibraryCellViewText("AssetLibraryCellView_generating");
    if (dynamic_cast<const ProcessOperation*>(&operation))
        return assetLibraryCellViewText("AssetLibraryCellView_processing");
    if (dynamic_cast<const FlattenOperation*>(&operation))
        return assetLibraryCellViewText("AssetLibraryCellView_flattening");
    // The caller takes an empty text as a reason to leave the details line as it was.
    return {};
}

QString formatLine(const Asset& asset)
{
    const auto set = QBLAudioChannelManager::manager().setForNumberOfChannels(uint64_t(asset.countOfChannels()));
    const QString layout = set ? set->name() : QString();
    // The C locale keeps the decimal point a dot whatever the user's settings, and the shortest
    // form adds no padding: 44100 gives "44100" and 22050.5 keeps its half.
    const QString rate = QLocale::c().toString(asset.sampleRate(), 'g', QLocale::FloatingPointShortest);
    QBLTimeFormatter formatter;
    formatter.setFormat(12);
    const QString length = formatter.stringForObjectValue(asset.length());
    // One call with three arguments fills the places in a single pass, so a percent sign in the
    // layout's name is not taken for a place.
    return QStringLiteral("%1, %2 Hz, %3").arg(layout, rate, length);
}

// Gives either asset popover its asset (none lets go of it).
void setContentAsset(ViewController& content, const std::shared_ptr<Asset>& asset)
{
    if (auto* inspector = dynamic_cast<AssetPopoverContent*>(&content))
        inspector->setAsset(asset);
    else if (auto* failure = dynamic_cast<AssetErrorPopoverContent*>(&content))
        failure->setAsset(asset);
}

}  // namespace

// The row's icon: the template in the row's text colour, faint while
// disabled. Clicks pass to the row, also while it is disabled.
class AssetIconView final : public QWidget {
public:
    static constexpr double DisabledOpacity = 0.4;

    explicit AssetIconView(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    void setInk(const QColor& ink)
    {
        // Every update of the row ends up here, mostly with the same colour, so an unchanged one
        // costs no repaint.
        if (ink == m_ink)
            return;
        m_ink = ink;
        QWidget::update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const qreal ratio = devicePixelRatioF();
        // The tinted image is kept until the colour or the screen's pixel ratio changes. Being
        // enabled is not part of the test, since the fading is applied when the image is drawn.
        if (m_tinted.isNull() || m_tintedInk != m_ink || m_tintedRatio != ratio) {
            QImage image = namedImage(QStringLiteral("AssetLibraryCellView_asset"), ratio);
            if (!image.isNull()) {
                // The tint needs a format that a painter can draw on and that has an alpha
                // channel.
                image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
                QPainter tint(&image);
                // SourceIn keeps the template's alpha and replaces its colour, so the fill takes
                // the shape of the icon.
                tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
                // The painter counts in logical units: an image of 48 pixels with a ratio of 2 is
                // filled as 24.
                tint.fillRect(QRectF(QPointF(0, 0), image.deviceIndependentSize()), m_ink);
            }
            m_tinted = image;
            m_tintedInk = m_ink;
            m_tintedRatio = ratio;
        }
        QPainter painter(this);
        painter.setOpacity(isEnabled() ? 1.0 : DisabledOpacity);
        painter.drawImage(QPointF(0, 0), m_tinted);
    }

private:
    QColor m_ink;
    QImage m_tinted;
    QColor m_tintedInk;
    qreal m_tintedRatio = 0;
};

AssetLibraryCellView::AssetLibraryCellView(QWidget* parent) : PaneRowCell(parent)
{
    m_imageView = new AssetIconView(this);
    m_imageView->resize(kIconSize, kIconSize);
    m_imageView->setEnabled(false);
    m_textField = new QLineEdit(this);
    QFont font = m_textField->font();
    font.setPointSizeF(12);
    m_textField->setFont(font);
    m_textField->setFrame(false);
    // Files dropped on a row are the list's, never text for the name.
    m_textField->setAcceptDrops(false);
    // With no filled background and a transparent base colour, the row's own background shows
    // through the name field.
    m_textField->setAutoFillBackground(false);
    m_textField->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = m_textField->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    m_textField->setPalette(palette);
    m_detailsTextField = new CellLabel(this, 10);
    // Return and the focus leaving both end the edit.
    connect(m_textField, &QLineEdit::editingFinished, this, &AssetLibraryCellView::nameChanged);
    // Comes last because it colours the icon, the name and the details line, which must exist by
    // then.
    setBackgroundStyle(0);
}

AssetLibraryCellView::~AssetLibraryCellView() = default;

void AssetLibraryCellView::setAsset(const std::shared_ptr<Asset>& asset)
{
    if (asset == m_asset)
        return;
    // A timer started for the previous asset must not outlive it here.
    setProgressRunning(false);
    // Done while the row still holds the previous asset, before the pointer is replaced.
    if (m_asset)
        detachPopover();
    m_observations.clear();
    m_contentObservations.clear();
    m_asset = asset;
    setMouseIn(false);
    if (!m_asset) {
        progressIndicator()->hide();
        m_imageView->setEnabled(false);
        return;
    }
    // The asset may arrive with a job already running, for which no change signal would come.
    if (m_asset->operation()) {
        setProgressRunning(true);
        updateProgress();
    }
    m_observations.connect(m_asset.get(), &Asset::nameChanged, [this] { update(); });
    m_observations.connect(m_asset.get(), &Asset::operationChanged, [this] { operationChanged(); });
    m_observations.connect(m_asset->arrangement().get(), &QBLAudioArrangement::channelsChanged, [this](const ToManyChange&) {
        observeChannels();
        update();
    });
    observeChannels();
    // Without this, a half-typed name for the previous asset would count as an edit in progress,
    // and the update below would leave it standing beside the new asset.
    m_textField->setModified(false);
    update();
    updateFrames(false);
}

// Rebuilds the observations below the asset: each channel's list of edits, and each edit's
// location and length, since moving or resizing an edit can alter the details line. With no asset
// it only clears them.
void AssetLibraryCellView::observeChannels()
{
    // Channels and edits are observed afresh whenever a list of them changes.
    m_contentObservations.clear();
    if (!m_asset)
        return;
    for (const auto& channel : m_asset->arrangement()->channels()) {
        m_contentObservations.connect(channel.get(), &QBLAudioArrangementChannel::editsChanged, [this](const ToManyChange&) {
            observeChannels();
            update();
        });
        for (const auto& edit : channel->edits()) {
            m_contentObservations.connect(edit.get(), &QBLAudioArrangementEdit::locationChanged, [this] { update(); });
            m_contentObservations.connect(edit.get(), &QBLAudioArrangementEdit::lengthChanged, [this] { update(); });
        }
    }
}

void AssetLibraryCellView::operationChanged()
{
    Q_ASSERT(isMainThread());
    if (!m_asset)
        return;
    setProgressRunning(bool(m_asset->operation()));
    // Does nothing once the job is gone, so the indicator keeps its last value while the frames
    // below move.
    updateProgress();
    updateFrames(true);
    update();
}

void AssetLibraryCellView::updateProgress()
{
    const auto operation = m_asset ? m_asset->operation() : nullptr;
    // Progress is clamped before scaling, and the cast cuts off the fraction: 0.25 gives 250, and
    // 1.7 gives 1000.
    if (operation)
        progressIndicator()->setValue(int(std::clamp(operation->progress(), 0.0f, 1.0f) * 1000));
}

// Hides the widget's function of the same name, so a plain repaint has to be asked for as
// QWidget::update. Safe to repeat: it reads everything afresh from the asset and returns at once
// without one.
void AssetLibraryCellView::update()
{
    Q_ASSERT(isMainThread());
    if (!m_asset)
        return;
    // A name being typed stays until the edit ends.
    if (!(m_textField->hasFocus() && m_textField->isModified())) {
        m_textField->setText(m_asset->name());
        m_textField->setModified(false);
        // A name too long for the field then shows its beginning rather than its end.
        m_textField->setCursorPosition(0);
    }
    const auto operation = m_asset->operation();
    // Cleared first and set only in the last branch below; the colouring at the end reads it, so
    // that call must follow the branches.
    m_failed = false;
    // Only an asset made and holding sound can be played.
    const bool readable =
        m_asset->countOfChannels() > 0 && !m_asset->details().contains(ReadDamage::assetFailureKey);
    m_imageView->setEnabled(!operation && readable);
    if (operation) {
        const QString doing = operationText(*operation);
        if (!doing.isEmpty())
            m_detailsTextField->setText(doing);
    } else if (readable) {
        m_detailsTextField->setText(formatLine(*m_asset));
    } else {
        m_detailsTextField->setText(assetLibraryCellViewText("AssetLibraryCellView_error"));
        m_failed = true;
    }
    setBackgroundStyle(backgroundStyle());
    QWidget::update();
}

void AssetLibraryCellView::nameChanged()
{
    if (!m_asset || !m_textField->isModified())
        return;
    // Cleared before the script runs: if a failure's alert takes the focus, the field can report
    // the end of editing again, and the test above then stops a second run. It also lets an update
    // replace the text while the field still has the focus.
    m_textField->setModified(false);
    const QString name = m_textField->text();
    if (name == m_asset->name())
        return;
    const QString source = renameScript(*m_asset, name);
    // The script runs synchronously, so its failure is known here and the old name is put back.
    // The asset is tested again because the row may have been given another, or none, during the
    // run.
    if (source.isEmpty() || !AssetLibrary::runScript(source, false, window()))
        m_textField->setText(m_asset ? m_asset->name() : QString());
}

QWidget* AssetLibraryCellView::imageView() const
{
    return m_imageView;
}

// Builds the text that renames the asset by its position, counted from 1: the asset at index 2 is
// addressed as "asset 3". The name goes in quoted, so quotation marks in it do not end the string.
// The result is empty when the document has no reference or does not list the asset, which the
// caller treats as a failure.
QString AssetLibraryCellView::renameScript(const Asset& asset, const QString& name)
{
    const auto document = std::dynamic_pointer_cast<Document>(asset.document());
    const QString reference = WindowController::referenceForDocument(document.get());
    const qsizetype index = document ? document->indexOfObjectInAssets(&asset) : -1;
    if (reference.isEmpty() || index < 0)
        return {};
    return QStringLiteral("set name of asset %1 of %2 to %3").arg(index + 1).arg(reference, appleScriptQuoted(name));
}

void AssetLibraryCellView::openPopover()
{
    // The copy, also captured by the function below, keeps the asset alive even if the row is
    // given another one meanwhile.
    const auto asset = m_asset;
    if (!asset)
        return;
    // A running job counts as content even before there are channels, so an asset still being made
    // does not open the error popover.
    const bool content = asset->operation()
                         || (asset->countOfChannels() > 0 && !asset->details().contains(ReadDamage::assetFailureKey));
    showContent(content ? QStringLiteral("AssetPopoverContent") : QStringLiteral("AssetErrorPopoverContent"),
                [asset](ViewController& popoverContent) { setContentAsset(popoverContent, asset); });
}

void AssetLibraryCellView::clearPopoverContent(ViewController& content)
{
    setContentAsset(content, nullptr);
}

void AssetLibraryCellView::setBackgroundStyle(qint64 style)
{
    setStyleValue(style);
    m_detailsTextField->setTextColor(detailsColor(style, palette()));
    QColor name = palette().color(style == 1 ? QPalette::HighlightedText : QPalette::Text);
    // The icon gets the full colour, before the name is made half transparent for a failed asset;
    // its own fading comes from being disabled.
    m_imageView->setInk(name);
    if (m_failed)
        name.setAlphaF(0.5f);
    QPalette palette = m_textField->palette();
    // Setting a palette makes the field restyle and repaint, so it is done only when the text
    // colour differs.
    if (palette.color(QPalette::Text) != name) {
        palette.setColor(QPalette::Text, name);
        m_textField->setPalette(palette);
    }
    popoverButton()->setBackgroundStyle(style);
}

PaneRowCell::Lines AssetLibraryCellView::lines() const
{
    return PaneRowCell::lines(m_textField->font(), m_detailsTextField->font(), 2, 19);
}

// Lists the frames that depend on the popover button and the progress indicator. The name starts
// one point left of the text edge and is widened by the same point, so it still ends at the edge:
// with a left of 36 and an edge of 200 it runs from 35 for 165. A row too narrow gives a width of
// 0, not a negative one.
std::vector<std::pair<QWidget*, QRect>> AssetLibraryCellView::framesForLayout()
{
    std::vector<std::pair<QWidget*, QRect>> frames;
    const int edge = placeProgress(frames, textEdge(mouseIn() || isPopoverOpen()));
    const Lines l = lines();
    frames.emplace_back(m_textField, QRect(kAssetLibraryCellViewLeft - 1, l.nameTop,
                                           std::max(0, edge - kAssetLibraryCellViewLeft + 1), l.nameHeight));
    return frames;
}

void AssetLibraryCellView::updateFrames(bool animated)
{
    // The details line keeps its place: it spans the row but the button.
    const Lines l = lines();
    m_detailsTextField->setGeometry(kAssetLibraryCellViewLeft, l.detailsTop,
                                    std::max(0, popoverButton()->geometry().left() - kAssetLibraryCellViewLeft),
                                    l.detailsHeight);
    // Centres the icon vertically: a row 36 high puts it at 6.
    m_imageView->move(kIconLeft, (height() - kIconSize) / 2);
    PaneRowCell::updateFrames(animated);
}
