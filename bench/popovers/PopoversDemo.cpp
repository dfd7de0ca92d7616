// The inspector popovers in a document window, opened from stand-in rows
// of the kit: popovers_demo <folder> [--dark] writes <folder>/<scene>.png
// for each scene and quits, saying how many pixels of the window after a
// close differ from before the open (both read back from the screen). Run
// it under Xvfb (xvfb-run -a) with QT_SCALE_FACTOR=1 or 2 to look at both
// densities.
#include "bench/support/DemoPalette.h"
#include "platform/audiodevice/AudioHardware.h"
#include "platform/ui/PopoverButton.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/document/Asset.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/popovers/AssetErrorPopoverContent.h"
#include "project/popovers/AssetPopoverContent.h"
#include "project/popovers/LayerPopoverContent.h"
#include "project/popovers/PopoverRowView.h"
#include "project/shell/ApplicationDefaults.h"
#include "project/window/FrameView.h"
#include "project/window/Toolbar.h"
#include "project/window/ToolbarButton.h"
#include "project/window/WindowController.h"

#include <QApplication>
#include <QDir>
#include <QHash>
#include <QLabel>
#include <QScreen>
#include <QStyleFactory>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using Configure = std::function<void(ViewController&)>;

// A list row with a name, opening one content.
class Row : public PopoverRowView {
public:
    // The label is a child of the row, so Qt deletes it with the row. Both callbacks are kept as
    // long as the row, so whatever they capture by reference has to be there whenever a popover
    // opens or lets go of its content.
    Row(QWidget* parent, const QString& name, QString className, Configure configure, Configure clear)
        : PopoverRowView(parent), m_name(new QLabel(name, this)), m_className(std::move(className)),
          m_configure(std::move(configure)), m_clear(std::move(clear))
    {
    }
    // The name and the callback travel together: configure casts the content statically to the
    // class it expects, with no check, so m_className has to name that very class.
    void openPopover() override { showContent(m_className, m_configure); }

protected:
    // The counterpart of m_configure: the same content comes back here, so that it drops the
    // objects it was given.
    void clearPopoverContent(ViewController& content) override { m_clear(content); }
    std::vector<std::pair<QWidget*, QRect>> framesForLayout() override
    {
        // With the pointer in the row or its popover open, the label stops 6 pixels short of the
        // button; otherwise it runs to ButtonMargin from the edge. A button at x = 200 gives right
        // = 194, and a label 186 wide from x = 8.
        const int right = mouseIn() || isPopoverOpen() ? popoverButton()->x() - 6 : width() - ButtonMargin;
        return {{m_name, QRect(8, 0, right - 8, height())}};
    }

private:
    QLabel* m_name;
    QString m_className;
    Configure m_configure;
    Configure m_clear;
};

// Pixels whose channels differ by more than the reference images' tolerance.
qsizetype differingPixels(const QImage& a, const QImage& b)
{
    // Images of different sizes can't be compared pixel by pixel, so the whole of the larger one
    // counts as different. A null image has no pixels, which makes the result the full area of the
    // other.
    if (a.size() != b.size())
        return qsizetype(std::max(a.width() * a.height(), b.width() * b.height()));
    // Both become 32 bits a pixel, whatever format the grab gave, which is what lets the loop read
    // a scan line as an array of QRgb.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    qsizetype count = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        // A pixel counts once, however many of its channels are off. Red 100 against 104 passes
        // and 100 against 105 counts; alpha isn't looked at.
        for (int col = 0; col < x.width(); ++col)
            if (std::abs(qRed(p[col]) - qRed(q[col])) > 4 || std::abs(qGreen(p[col]) - qGreen(q[col])) > 4
                || std::abs(qBlue(p[col]) - qBlue(q[col])) > 4)
                ++count;
    }
    return count;
}

}  // namespace

int main(int argc, char** argv)
{
    // Comes before the application, document and window are made, so all of them are built with
    // the setting in place.
    AudioHardware::setPortAudioEnabled(false);
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    // The folder has to come first: the argument at 1 is taken as the folder whatever it says,
    // while --dark is looked for in the whole list.
    if (args.size() < 2) {
        qCritical("usage: popovers_demo <folder> [--dark]");
        return 2;
    }
    const QDir out(args.at(1));
    // Saving an image doesn't create folders, so this one, with its parents, has to exist before
    // the first scene.
    QDir().mkpath(out.path());
    if (args.contains(QStringLiteral("--dark"))) {
        // Fusion draws from the palette, which a native style may ignore. Both are set before
        // there is a widget, so everything is built dark.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(demoDarkPalette());
    }
    ApplicationDefaults::registerDefaults();

    auto document = Document::document();
    DocumentController::shared().addDocument(document);
    auto window = std::make_shared<WindowController>();
    document->addWindowController(window);
    // The fixed positions of the rows below, down to y = 420, count on a window of about this
    // size.
    window->resize(1200, 800);
    window->show();
    const auto workspace = document->currentWorkspace();
    auto voice = Layer::layer();
    // Names have to be set before layerRow is called, since a row copies the name into its label
    // once and doesn't follow later changes.
    voice->setName(QStringLiteral("Voice"));
    voice->setColorIndex(2);
    voice->setLevel(0.5f);
    voice->setPreSpacing(1.5);
    auto drums = Layer::layer();
    drums->setName(QStringLiteral("Drums"));
    // One index for each layer in the list: drums goes to 0 and voice to 1.
    workspace->insertLayers({drums, voice}, IndexSet(IndexSet::Range{0, 2}));

    // Makes a row for one layer. The layer is captured by value, so the callback keeps its own
    // pointer after this call returns; document and workspace are main's locals, reached by
    // reference.
    auto layerRow = [&](QWidget* parent, const LayerPtr& layer) {
        return new Row(
            parent, layer->name(), QStringLiteral("LayerPopoverContent"),
            [&, layer](ViewController& content) {
                // Given from the outside in: document, workspace, then the layer.
                auto& c = static_cast<LayerPopoverContent&>(content);
                c.setDocument(document);
                c.setWorkspace(workspace);
                c.setLayer(layer);
            },
            [](ViewController& content) {
                // Let go in the reverse order, so the content doesn't hold a layer whose workspace
                // or document is already gone.
                auto& c = static_cast<LayerPopoverContent&>(content);
                c.setLayer(nullptr);
                c.setWorkspace(nullptr);
                c.setDocument(nullptr);
            });
    };
    QWidget* contentView = window->contentView();
    auto* left = new QWidget(contentView);
    left->setGeometry(10, 120, 220, 60);
    // Rows 22 high at a step of 24, which leaves 2 pixels between them; the second ends at 46,
    // inside the 60 of its parent.
    Row* leftRows[] = {layerRow(left, drums), layerRow(left, voice)};
    for (int i = 0; i < 2; ++i)
        leftRows[i]->setGeometry(0, i * 24, 220, 22);
    auto* right = new QWidget(contentView);
    // 230 is the row's width of 220 and a margin of 10: a view 1200 wide puts it at x = 970. A
    // popover from this row has just those 10 pixels of window to its right.
    right->setGeometry(contentView->width() - 230, 420, 220, 30);
    Row* rightRow = layerRow(right, voice);
    rightRow->setGeometry(0, 0, 220, 22);
    for (QWidget* list : {left, right}) {
        // A child added to a window already shown stays hidden until it is shown itself, and raise
        // puts it above the views the window has there.
        list->show();
        list->raise();
    }

    // An asset of a second of two tones (drawn from its samples) and one
    // whose import failed, on rows of their own.
    document->setFileURL(QUrl());
    auto tone = Asset::asset();
    tone->setName(QStringLiteral("Room Tone"));
    tone->setDetail(QStringLiteral("date"), QDateTime::currentDateTime().addDays(-1));
    document->insertAssets({tone}, IndexSet(0));
    QList<ChannelPtr> toneChannels;
    for (int c = 0; c < 2; ++c) {
        std::vector<float> samples(48000);
        // At 48000 samples a second the first channel is about 15 Hz and the second about 30. The
        // slow sine is an envelope: it peaks near sample 22440, crosses zero near 44880 and rises
        // a little again by the end.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.7f * float(std::sin(0.002 * double(i) * (c + 1))) * float(std::sin(0.00007 * double(i)));
        QString key;
        // QByteArray copies the 192000 bytes, so the vector may go at the end of the pass. The key
        // comes back through the pointer and is how the edit below finds its samples.
        document->assetController()->addAssetData(
            QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float))), 48000,
            &key);
        auto edit = Edit::edit();
        edit->setAssetKey(key);
        // One second, to match 48000 samples at a rate of 48000.
        edit->setLength(1);
        auto channel = Channel::channel();
        channel->insertEdits({edit}, IndexSet(0));
        toneChannels.append(channel);
    }
    tone->insertChannels(toneChannels, IndexSet(IndexSet::Range{0, 2}));
    // Has two details and no channels, and isn't inserted into the document; the error row's
    // callback hands it over directly.
    auto failed = Asset::asset();
    failed->setDetail(QStringLiteral("URL"), Asset::storedURL(QUrl::fromLocalFile("/music/Session 12.aiff")));
    failed->setDetail(QStringLiteral("errorDescription"),
                      QStringLiteral("The file is not a kind of audio file this program reads."));
    auto* assets = new QWidget(contentView);
    assets->setGeometry(10, 200, 220, 60);
    auto* toneRow = new Row(
        assets, tone->name(), QStringLiteral("AssetPopoverContent"),
        [&](ViewController& c) { static_cast<AssetPopoverContent&>(c).setAsset(tone); },
        [](ViewController& c) { static_cast<AssetPopoverContent&>(c).setAsset(nullptr); });
    auto* failedRow = new Row(
        assets, QStringLiteral("Session 12"), QStringLiteral("AssetErrorPopoverContent"),
        [&](ViewController& c) { static_cast<AssetErrorPopoverContent&>(c).setAsset(failed); },
        [](ViewController& c) { static_cast<AssetErrorPopoverContent&>(c).setAsset(nullptr); });
    toneRow->setGeometry(0, 0, 220, 22);
    failedRow->setGeometry(0, 24, 220, 22);
    assets->show();
    assets->raise();

    // One picture: set changes the window, and the shot is taken a while later. A scene starts
    // from whatever the one before it left open or hidden, so the order of the list matters.
    struct Scene {
        QString name;
        std::function<void()> set;
        // Read back from the screen (the window as painted, not drawn anew),
        // and the scene it must match pixel for pixel.
        bool fromScreen = false;
        // Has to name an earlier scene. An unknown name looks up a null image, and every pixel is
        // then reported as different.
        QString sameAs = {};
    };
    // A row of the layers pane, when the pane is in the program.
    auto paneRow = [&]() -> PopoverRowView* {
        // The search goes through all descendants, the demo's own rows among them, so those are
        // left out by type. A row without a button has nothing to click.
        for (PopoverRowView* row : window->findChildren<PopoverRowView*>())
            if (!dynamic_cast<Row*>(row) && row->isVisible() && row->popoverButton())
                return row;
        return nullptr;
    };
    const QList<Scene> scenes{
        {QStringLiteral("layers-pane-row"),
         [&] {
             // The left rows are raised above the window's own views and would cover what lies
             // there.
             left->hide();
             if (PopoverRowView* row = paneRow())
                 row->popoverButton()->click();
             else
                 qWarning("no layers pane row");
         }},
        {QStringLiteral("layer-before"),
         [&] {
             // The pane row's popover must be gone and the left rows back, because both later
             // "closed" scenes are compared with this state.
             window->popover()->close();
             left->show();
         },
         true},
        {QStringLiteral("layer-on-row"), [&] { leftRows[1]->popoverButton()->click(); }},
        // Closed again: what lay under it must show as before.
        {QStringLiteral("layer-closed"), [&] { leftRows[1]->popoverButton()->click(); }, true,
         QStringLiteral("layer-before")},
        {QStringLiteral("layer-flipped"), [&] { rightRow->popoverButton()->click(); }},
        {QStringLiteral("layer-flipped-closed"), [&] { rightRow->popoverButton()->click(); }, true,
         QStringLiteral("layer-before")},
        {QStringLiteral("asset"), [&] { toneRow->popoverButton()->click(); }},
        {QStringLiteral("asset-error"), [&] { failedRow->popoverButton()->click(); }},
        {QStringLiteral("generate"),
         [&] {
             // Without a button of this type the scene only warns; its picture is still saved and
             // the run goes on.
             auto* area = static_cast<ToolbarArea*>(window->toolbarArea().get());
             if (auto* button = dynamic_cast<ImportButton*>(area->button(QStringLiteral("importButton"))))
                 button->generate();
             else
                 qWarning("no import button");
         }},
    };
    QHash<QString, QImage> shots;
    int index = 0;
    // Runs one scene, waits, saves its picture and calls itself for the next. It is a
    // std::function so that the lambda can name itself, and it is captured by reference, so it has
    // to outlive app.exec().
    std::function<void()> next = [&] {
        if (index == scenes.size()) {
            app.quit();
            return;
        }
        scenes.at(index).set();
        // The wait returns to the event loop, so the click's popover can open or close and be
        // painted before the shot.
        QTimer::singleShot(300, [&] {
            const Scene& scene = scenes.at(index);
            QScreen* screen = window->screen();
            // A screen grab shows pixels a closed popover left behind; QWidget::grab paints the
            // window again and would hide them.
            const QImage image = scene.fromScreen && screen ? screen->grabWindow(window->winId()).toImage()
                                                            : window->grab().toImage();
            image.save(out.filePath(scene.name + QStringLiteral(".png")));
            shots.insert(scene.name, image);
            if (!scene.sameAs.isEmpty())
                qInfo().noquote() << scene.name << "differs from" << scene.sameAs << "in"
                                  << differingPixels(image, shots.value(scene.sameAs)) << "pixels";
            // Advanced only after the shot, since the timer's callback looks up the scene by the
            // same index.
            ++index;
            next();
        });
    };
    QTimer::singleShot(500, next);
    const int result = app.exec();
    // Closed once the loop has ended but while the QApplication still exists, which widgets need.
    document->close();
    return result;
}
