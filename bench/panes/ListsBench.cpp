// 2,000 renders, 50 of them busy, listed by the renders pane in its window
// beside a QListView over a QSortFilterProxyModel and a QStandardItemModel
// whose QStyledItemDelegate paints the same two texts and progress bars, in
// one run: a search keystroke, a format change and a progress tick, each
// followed by an event-loop pass and a paint of the list. Offscreen unless
// told otherwise.

#include "platform/audiodevice/AudioHardware.h"
#include "platform/ui/UiClock.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Workspace.h"
#include "project/jobs/Render.h"
#include "project/panes/RendersPane.h"
#include "project/window/DetailsArea.h"
#include "project/window/WindowController.h"

#include <QApplication>
#include <QListView>
#include <QPainter>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

#include <benchmark/benchmark.h>

namespace {

constexpr int kRenders = 2000;
constexpr int kBusy = 50;

// A clock moved by hand, so the rows' progress timers tick on demand.
class ManualClock final : public UiClock {
public:
    ManualClock() { UiClock::setShared(this); }
    ~ManualClock() override { UiClock::setShared(nullptr); }
    double now() const override { return m_now; }
    void advance(double seconds)
    {
        m_now += seconds;
        fireTimersUpTo(m_now);
    }

private:
    double m_now = 0;
};

const char* const kFormats[] = {"WAVE File", "AIFF File", "MP3 Audio File", "FLAC Audio File", "M4A Audio File"};

QString nameAt(int i)
{
    static const char* const stems[] = {"Take", "Mix", "Master", "Radio Edit", "Stem"};
    return QStringLiteral("%1 %2").arg(QLatin1String(stems[i % 5])).arg(i);
}

enum Role { FormatRole = Qt::UserRole + 1, KeywordsRole, BusyRole, ProgressRole };

class RowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {200, 36}; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (option.state & QStyle::State_Selected)
            painter->fillRect(option.rect, option.palette.highlight());
        const QRect r = option.rect;
        QFont name = option.font;
        name.setPointSizeF(12);
        painter->setFont(name);
        painter->drawText(QRect(r.left() + 6, r.top() + 3, r.width() - 70, 18), Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(Qt::DisplayRole).toString());
        QFont details = option.font;
        details.setPointSizeF(10);
        painter->setFont(details);
        painter->drawText(QRect(r.left() + 6, r.top() + 20, r.width() - 70, 14), Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(FormatRole).toString());
        if (index.data(BusyRole).toBool()) {
            QStyleOptionProgressBar bar;
            bar.rect = QRect(r.right() - 60, r.top() + 13, 50, 10);
            bar.minimum = 0;
            bar.maximum = 1000;
            bar.progress = int(index.data(ProgressRole).toDouble() * 1000);
            QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter);
        }
    }
};

// Keywords containing every word, and a format in the set.
class RendersFilter final : public QSortFilterProxyModel {
public:
    QStringList words;
    QSet<QString> formats;
    void refilter() { invalidateFilter(); }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        const QModelIndex index = sourceModel()->index(row, 0, parent);
        if (!formats.isEmpty() && !formats.contains(index.data(FormatRole).toString()))
            return false;
        const QString keywords = index.data(KeywordsRole).toString();
        for (const QString& word : words)
            if (word.isEmpty() || !keywords.contains(word, Qt::CaseInsensitive))
                return false;
        return true;
    }
};

struct OurList {
    std::shared_ptr<Document> document = Document::document();
    std::shared_ptr<WindowController> window = std::make_shared<WindowController>();
    RendersPane* pane = nullptr;
    QList<std::shared_ptr<Render>> renders;
    OurList()
    {
        DocumentController::shared().addDocument(document);
        document->addWindowController(window);
        window->show();
        auto& workspace = *document->currentWorkspace();
        QList<WorkspaceRecordPtr> records;
        for (int i = 0; i < kRenders; ++i) {
            auto render = Render::render();
            render->setProperties({{"name", nameAt(i)},
                                   {"instructions", QVariantMap{{"format", kFormats[i % 5]}, {"sampleRate", 44100.0}}},
                                   {"success", true}});
            records.append(render);
            renders.append(render);
        }
        workspace.insertRecords(WorkspaceRecord::Kind::Render, records, IndexSet(IndexSet::Range{0, kRenders}));
        for (int i = 0; i < kBusy; ++i)
            renders[i * (kRenders / kBusy)]->setBusy(true);
        pane = dynamic_cast<RendersPane*>(window->detailsArea()->paneForIdentifier("renders"));
        window->detailsArea()->setCurrentPaneIdentifier("renders");
        QCoreApplication::processEvents();
    }
    ~OurList() { document->close(); }
    void paint()
    {
        QCoreApplication::processEvents();
        pane->table()->viewport()->repaint();
    }
};

struct QtList {
    QStandardItemModel model;
    RendersFilter filter;
    QListView view;
    QList<QStandardItem*> busy;
    QtList()
    {
        for (int i = 0; i < kRenders; ++i) {
            auto* item = new QStandardItem(nameAt(i));
            item->setData(QString::fromLatin1(kFormats[i % 5]), FormatRole);
            item->setData(nameAt(i) + " " + kFormats[i % 5] + " 44100", KeywordsRole);
            const bool isBusy = i % (kRenders / kBusy) == 0;
            item->setData(isBusy, BusyRole);
            item->setData(0.0, ProgressRole);
            if (isBusy)
                busy.append(item);
            model.appendRow(item);
        }
        filter.setSourceModel(&model);
        filter.setSortCaseSensitivity(Qt::CaseInsensitive);
        filter.sort(0);
        view.setModel(&filter);
        view.setItemDelegate(new RowDelegate(&view));
        view.setUniformItemSizes(true);
        view.resize(220, 600);
        view.show();
        QCoreApplication::processEvents();
    }
    // The event loop's pass first: the view lays its rows out and sets its
    // scroll bar on a zero timer after a change, as the pane does at once.
    void paint()
    {
        QCoreApplication::processEvents();
        view.viewport()->repaint();
    }
};

void BM_SearchKeystroke_RendersPane(benchmark::State& state)
{
    OurList list;
    int i = 0;
    for (auto _ : state) {
        list.pane->searchField()->setText(i++ % 2 ? QStringLiteral("ta") : QStringLiteral("tak"));
        list.paint();
    }
}

void BM_SearchKeystroke_QListView(benchmark::State& state)
{
    QtList list;
    int i = 0;
    for (auto _ : state) {
        list.filter.words = QStringList{i++ % 2 ? QStringLiteral("ta") : QStringLiteral("tak")};
        list.filter.refilter();
        list.paint();
    }
}

// The list's part of a format change (the pop-up's action also marks the
// document edited, which the other side has no counterpart for).
void BM_FormatChange_RendersPane(benchmark::State& state)
{
    OurList list;
    const QStringList all = RendersPane::allFormats();
    const QStringList compressed{"MP3 Audio File", "AAC Audio File", "M4A Audio File", "Apple Lossless File",
                                 "Ogg Vorbis Audio File", "FLAC Audio File"};
    int i = 0;
    for (auto _ : state) {
        list.pane->setLayout({{"rendersPaneFormats", i++ % 2 ? all : compressed}});
        list.pane->updateWithAnimation(true);
        list.pane->updateControls();
        list.paint();
    }
}

void BM_FormatChange_QListView(benchmark::State& state)
{
    QtList list;
    const QStringList all = RendersPane::allFormats();
    const QSet<QString> every(all.cbegin(), all.cend());
    const QSet<QString> compressed{"MP3 Audio File", "AAC Audio File", "M4A Audio File", "Apple Lossless File",
                                   "Ogg Vorbis Audio File", "FLAC Audio File"};
    int i = 0;
    for (auto _ : state) {
        list.filter.formats = i++ % 2 ? every : compressed;
        list.filter.refilter();
        list.paint();
    }
}

void BM_ProgressTick_RendersPane(benchmark::State& state)
{
    ManualClock clock;
    OurList list;
    float progress = 0;
    for (auto _ : state) {
        progress = progress >= 1 ? 0 : progress + 0.01f;
        for (int i = 0; i < kBusy; ++i)
            list.renders[i * (kRenders / kBusy)]->setProgress(progress);
        clock.advance(0.5);
        list.paint();
    }
}

void BM_ProgressTick_QListView(benchmark::State& state)
{
    QtList list;
    double progress = 0;
    for (auto _ : state) {
        progress = progress >= 1 ? 0 : progress + 0.01;
        for (QStandardItem* item : list.busy)
            item->setData(progress, ProgressRole);
        list.paint();
    }
}

BENCHMARK(BM_SearchKeystroke_RendersPane)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchKeystroke_QListView)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FormatChange_RendersPane)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FormatChange_QListView)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProgressTick_RendersPane)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProgressTick_QListView)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    AudioHardware::setPortAudioEnabled(false);
    QApplication app(argc, argv);
    UiClock::setDurationsZeroed(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
