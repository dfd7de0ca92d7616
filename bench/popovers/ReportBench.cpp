// The analysis report of four channels with 10,000 clip events and 10,000
// peaks each: our build of the HTML beside QTextBrowser::setHtml of the same
// finished text, interleaved in one run. Prints min and median of each and
// their ratio (build / parse); the goal is at most one half.

#include "platform/ui/UiClock.h"
#include "project/document/Document.h"
#include "project/document/Workspace.h"
#include "project/jobs/Analysis.h"
#include "project/popovers/AnalysisReport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextBrowser>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Builds 80,000 entries in all: 10,000 clip events and 10,000 peaks for each of four channels.
std::shared_ptr<Analysis> bigAnalysis()
{
    QVariantList channels;
    for (int c = 0; c < 4; ++c) {
        QVariantList clips, peaks;
        for (int i = 0; i < 10000; ++i) {
            // Events lie 0.01 apart, the last at 99.99, within the length of 100 set below. Each
            // peak falls halfway to the next event, so no two entries of a channel share a
            // location.
            clips.append(QVariantMap{{"location", i * 0.01}, {"length", 0.0001}});
            peaks.append(QVariantMap{{"location", i * 0.01 + 0.005}, {"value", 0.5 + i * 1e-5}});
        }
        // The total equals the number of events listed.
        channels.append(QVariantMap{{"title", QStringLiteral("Channel %1").arg(c + 1)},
                                    {"abbreviation", QStringLiteral("C%1").arg(c + 1)},
                                    {"rms", 0.3},
                                    {"totalClipEvents", quint64(clips.size())},
                                    {"peaks", peaks},
                                    {"clipEvents", clips}});
    }
    auto analysis = Analysis::analysis();
    analysis->setProperties({{"name", "Bench"},
                             {"description", "Mix of the workspace"},
                             {"date", QDateTime::currentDateTimeUtc()},
                             {"location", 0.0},
                             {"length", 100.0},
                             {"sampleRate", 48000.0},
                             {"channels", channels}});
    return analysis;
}

// Takes a copy, since sorting reorders it. An even count gives the upper of the two middle values:
// 1, 2, 3, 4 gives 3. The list must not be empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt reads this when the application is constructed, so it has to be set before. A platform
    // chosen by the caller is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    UiClock::setDurationsZeroed(true);
    const auto document = Document::document();
    const auto workspace = document->currentWorkspace();
    const auto analysis = bigAnalysis();
    workspace->insertRecords(WorkspaceRecord::Kind::Analysis, {analysis}, IndexSet(0));
    // Built once outside the timing: setHtml gets this same text in every run, and the first
    // call's one-time costs stay out of the numbers.
    const QString finished = AnalysisReport::html(*analysis);
    QTextBrowser browser;
    browser.resize(360, 420);

    // Text that isn't a number reads as 0 and becomes 1, so the minimum and median below have at
    // least one value.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    std::vector<double> build, parse;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QString html = AnalysisReport::html(*analysis);
        build.push_back(double(timer.nsecsElapsed()) / 1e6);
        // A build of another length isn't the same work as the parse beside it, so the run ends
        // with an error.
        if (html.size() != finished.size())
            return 1;
        timer.restart();
        browser.setHtml(finished);
        parse.push_back(double(timer.nsecsElapsed()) / 1e6);
        // Each setHtml starts from an empty browser, and the clearing falls after the time was
        // taken.
        browser.clear();
    }
    const double buildMin = *std::min_element(build.begin(), build.end());
    const double parseMin = *std::min_element(parse.begin(), parse.end());
    std::printf("report of %lld characters, %d interleaved runs\n", static_cast<long long>(finished.size()), runs);
    std::printf("build  min %8.2f ms  median %8.2f ms\n", buildMin, median(build));
    std::printf("setHtml min %8.2f ms  median %8.2f ms\n", parseMin, median(parse));
    // Ratios of the two minimums and of the two medians, not a median of the ratios of single
    // runs.
    std::printf("ratio build/setHtml: min %.3f  median %.3f\n", buildMin / parseMin, median(build) / median(parse));
    return 0;
}
