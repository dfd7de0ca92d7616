// 10,000 labels on 8 layers in the labels pane of a document window: a
// type toggled off and on, a sort change, a search keystroke and a moved
// label, each refreshing the list; beside a QListView over a
// QSortFilterProxyModel on a QStandardItemModel that filters the same
// types and text and sorts the same keys, in one run. Built into one
// program with the renders pane's lists (ListsBench.cpp, whose main runs
// both).
#include "project/core/QBLExtension.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/panes/LabelsPane.h"
#include "project/window/DetailsArea.h"
#include "project/window/WindowController.h"

#include <QCoreApplication>
#include <QCollator>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <benchmark/benchmark.h>

namespace {

// Puts the labels pane and a proxy-backed list view through the same loop: a type off and on, a
// new sort key, a search text and one moved label. Window builds the document side, while the
// second benchmark fills its own model with the same names, types and locations. The step counter
// drives both loops, with even steps sorting by name and searching "v", and odd steps sorting by
// location with the search cleared. Both finish each step by handling posted events and reading
// the row count, so that pending updates fall inside the measured time.
constexpr int kLayers = 8;
constexpr int kLabels = 10000;
const char* const kTypes[] = {"marker", "region", "cue", "loop"};

QString nameOf(int i)
{
    // With 997 numbers for 10,000 labels, each name occurs ten or eleven times, so a sort by name
    // meets many equal names.
    return QStringLiteral("Take %1 verse").arg(i % 997);
}

struct Window {
    std::shared_ptr<Document> document = Document::document();
    std::shared_ptr<WindowController> window;
    LabelsPane* pane = nullptr;
    // Filled layer by layer, so the position here is not the label number: labels[1] is number 8,
    // the second label on layer 0.
    QList<std::shared_ptr<Label>> labels;
    Window()
    {
        DocumentController::shared().addDocument(document);
        window = std::shared_ptr<WindowController>(new WindowController);
        document->addWindowController(window);
        window->show();
        const auto workspace = document->currentWorkspace();
        for (int l = 0; l < kLayers; ++l) {
            auto layer = Layer::layer();
            layer->setName(QStringLiteral("Layer %1").arg(l));
            QList<std::shared_ptr<Label>> list;
            // Every eighth number goes to the same layer, 1,250 labels each. As 8 is a multiple of
            // the four types, a layer holds a single type: layer 1 holds regions alone.
            for (int i = l; i < kLabels; i += kLayers) {
                auto label = Label::labelOfType(QString::fromLatin1(kTypes[i % 4]));
                // 7919 shares no factor with 10,000, so the locations are 0 to 9,999 in a
                // scattered order without repeats: label 1 is at 7919 and label 2 at 5838.
                label->setLocation(double((i * 7919) % kLabels));
                // Regions, the type at index 1, get a length; the other types are points in time.
                label->setLength(i % 4 == 1 ? 1.0 : 0.0);
                label->setValueForUndefinedKey(nameOf(i), QStringLiteral("name"));
                list.append(label);
                labels.append(label);
            }
            layer->insertLabels(list, IndexSet(IndexSet::Range{0, IndexSet::Index(list.size())}));
            workspace->insertLayers({layer}, IndexSet(IndexSet::Index(l)));
        }
        pane = dynamic_cast<LabelsPane*>(window->detailsArea()->paneForIdentifier(QStringLiteral("labels")));
        QCoreApplication::processEvents();
    }
    ~Window() { document->close(); }
};

void BM_LabelsPaneList(benchmark::State& state)
{
    Window w;
    int step = 0;
    for (auto _ : state) {
        // Taking the type out and putting it back leaves the set as it was, so the filter does its
        // work twice without changing the later steps.
        w.pane->removeTypesObject(QStringLiteral("cue"));
        w.pane->addTypesObject(QStringLiteral("cue"));
        w.pane->setSortKey(step % 2 ? QStringLiteral("location") : QStringLiteral("name"));
        w.pane->updateWithAnimation(true);
        // Each name contains "verse", so the text "v" is tested against the labels without
        // removing any.
        w.pane->searchField()->setText(step % 2 ? QString() : QStringLiteral("v"));
        // The label goes past the highest starting location, 9,999, and each step lands one
        // further on, so a list sorted by location has to take it to the end.
        w.labels[step % kLabels]->setLocation(double(kLabels + step));
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(w.pane->displayedLabels().size());
        ++step;
    }
}
// The count is fixed so that both benchmarks go through steps 0 to 19, half of them even and half
// odd.
BENCHMARK(BM_LabelsPaneList)->Iterations(20)->Unit(benchmark::kMillisecond);

class Proxy : public QSortFilterProxyModel {
public:
    // The types to show. An empty set accepts no row, so it has to be filled before the proxy is
    // of use.
    QSet<QString> types;
    QStringList words;
    QCollator collator;
    Proxy()
    {
        collator.setNumericMode(true);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
    }
    void refilter() { invalidateFilter(); }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        const QModelIndex index = sourceModel()->index(row, 0, parent);
        const QString type = index.data(Qt::UserRole + 1).toString();
        if (!types.contains(type))
            return false;
        if (words.isEmpty())
            return true;
        const QString name = index.data(Qt::DisplayRole).toString();
        auto allIn = [this](const QString& text) {
            return std::all_of(words.begin(), words.end(),
                               [&text](const QString& w) { return QBLExtension::containsCaseDiacriticInsensitive(text, w); });
        };
        // All the words have to be in the type or all in the name. "cue" and "take" together do
        // not match a cue named "Take 2 verse", since each text holds only one of them.
        return allIn(type) || allIn(name);
    }
    bool lessThan(const QModelIndex& a, const QModelIndex& b) const override
    {
        // Names go through the numeric collator, so "Take 9 verse" precedes "Take 10 verse"; any
        // other role is compared as a number.
        if (sortRole() == Qt::DisplayRole)
            return collator.compare(a.data().toString(), b.data().toString()) < 0;
        return a.data(sortRole()).toDouble() < b.data(sortRole()).toDouble();
    }
};

void BM_LabelsProxyListView(benchmark::State& state)
{
    QStandardItemModel model;
    for (int i = 0; i < kLabels; ++i) {
        auto* item = new QStandardItem(nameOf(i));
        // The first user role holds the type and the second the location; the proxy reads the same
        // numbers, so they have to agree.
        item->setData(QString::fromLatin1(kTypes[i % 4]), Qt::UserRole + 1);
        item->setData(double((i * 7919) % kLabels), Qt::UserRole + 2);
        model.appendRow(item);
    }
    Proxy proxy;
    for (const char* type : kTypes)
        proxy.types.insert(QString::fromLatin1(type));
    proxy.setSourceModel(&model);
    proxy.setSortRole(Qt::UserRole + 2);
    proxy.sort(0);
    // Declared after the proxy and the model, so it is destroyed before them.
    QListView view;
    view.setModel(&proxy);
    view.resize(240, 600);
    view.show();
    QCoreApplication::processEvents();
    int step = 0;
    for (auto _ : state) {
        proxy.types.remove(QStringLiteral("cue"));
        // The proxy cannot see a change in its own set, so each half of the toggle needs a
        // refilter of its own.
        proxy.refilter();
        proxy.types.insert(QStringLiteral("cue"));
        proxy.refilter();
        proxy.setSortRole(step % 2 ? Qt::UserRole + 2 : Qt::DisplayRole);
        proxy.sort(0);
        proxy.words = step % 2 ? QStringList() : QBLExtension::searchWords(QStringLiteral("v"));
        proxy.refilter();
        // item counts rows of the source model, so the step picks the same label whatever order
        // the proxy shows.
        model.item(step % kLabels)->setData(double(kLabels + step), Qt::UserRole + 2);
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(proxy.rowCount());
        ++step;
    }
}
BENCHMARK(BM_LabelsProxyListView)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
