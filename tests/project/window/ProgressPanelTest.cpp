// The modal progress sheet: its title and operation rules, polling on the
// interface clock, and the document's sheet hook.
#include "platform/foundation/Operation.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/ui/Sheets.h"
#include "project/window/ModalProgressPanel.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/UiTestSupport.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// A job whose progress the test sets, counting how often it is read.
class ProgressOperation final : public Operation {
public:
    explicit ProgressOperation(bool reports = true) : m_reports(reports) {}
    std::atomic<float> fraction{0};
    // Mutable because progress() is const and still has to count its calls.
    mutable std::atomic<int> reads{0};
    float progress() const override
    {
        ++reads;
        // Without reports, the answer is the base class's progress, which is what an operation
        // that does not override it gives. The read is counted either way.
        return m_reports ? fraction.load() : Operation::progress();
    }

private:
    bool m_reports;
};

}  // namespace

TEST(ModalProgressPanelTest, TitleAndOperationRules)
{
    // The clock comes first so that it exists before the panel starts a timer and is destroyed
    // after the panel has gone.
    struct Fixture {
        FakeClock clock;
        ModalProgressPanel panel;
        std::shared_ptr<ProgressOperation> job = std::make_shared<ProgressOperation>();
        std::shared_ptr<ProgressOperation> other = std::make_shared<ProgressOperation>();
    };
    struct Case {
        const char* name;
        std::function<void(Fixture&)> act;
        QString label;       // after the window loads
        bool polling;
        double value;        // the indicator after a second
    };
    const Case cases[] = {
        {"title before load", [](Fixture& f) { f.panel.setTitle(QStringLiteral("Importing")); }, QStringLiteral("Importing"),
         false, 0},
        {"equal title",
         [](Fixture& f) {
             f.panel.setTitle(QStringLiteral("A"));
             f.panel.loadWindow();
             // The label is changed behind the panel's back. If setting the equal title did any
             // work, it would overwrite this text.
             f.panel.titleLabel()->setText(QStringLiteral("changed elsewhere"));
             f.panel.setTitle(QStringLiteral("A"));   // changes nothing
         },
         QStringLiteral("changed elsewhere"), false, 0},
        {"nil shows empty",
         [](Fixture& f) {
             f.panel.setTitle(QStringLiteral("A"));
             f.panel.setTitle(QString());
         },
         QString(), false, 0},
        {"bound job polls", [](Fixture& f) { f.panel.setOperation(f.job); f.job->fraction = 0.25f; }, QString(), true, 0.25},
        {"same operation keeps its timer",
         [](Fixture& f) {
             // Binding the same job at 0.05 s must not restart the wait. The first poll falls at
             // 1/15, about 0.067 s, so one read has happened by 0.07 s; a restarted timer would
             // not be due before about 0.117 s.
             f.panel.setOperation(f.job);
             f.clock.advance(0.05);
             f.panel.setOperation(f.job);
             f.job->fraction = 0.5f;
             f.clock.advance(0.02);   // the first poll was still due at 1/15 s
             EXPECT_EQ(f.job->reads.load(), 1);
         },
         QString(), true, 0.5},
        {"another restarts it",
         [](Fixture& f) {
             // The first job's 0.9 must not reach the indicator: after the change, polls go to the
             // other job and show its 0.3.
             f.panel.setOperation(f.job);
             f.job->fraction = 0.9f;
             f.panel.setOperation(f.other);
             f.other->fraction = 0.3f;
         },
         QString(), true, 0.3},
        {"nil stops it",
         [](Fixture& f) {
             f.panel.setOperation(f.job);
             f.panel.setOperation(nullptr);
             f.job->fraction = 0.7f;
         },
         QString(), false, 0},
        {"closing stops it while the job runs",
         [](Fixture& f) {
             // The poll at about 0.067 s shows 0.2. Closing ends the polling, so the later 0.8 is
             // not picked up although the job is still bound and unfinished.
             f.panel.setOperation(f.job);
             f.panel.show();
             f.job->fraction = 0.2f;
             f.clock.advance(0.1);
             f.panel.done(QDialog::Accepted);
             f.job->fraction = 0.8f;
         },
         QString(), false, 0.2},
        {"a job without progress stays at 0",
         [](Fixture& f) { f.panel.setOperation(std::make_shared<ProgressOperation>(false)); }, QString(), true, 0},
    };
    for (const Case& c : cases) {
        Fixture f;
        c.act(f);
        // A whole second leaves room for many polls, so a timer that should have stopped would
        // have changed the value by now.
        f.clock.advance(1.0);
        f.panel.loadWindow();
        EXPECT_EQ(f.panel.titleLabel()->text(), c.label) << c.name;
        EXPECT_EQ(f.panel.isPolling(), c.polling) << c.name;
        EXPECT_NEAR(f.panel.doubleValue(), c.value, 1e-3) << c.name;
        EXPECT_EQ(f.panel.indicator()->maximum(), ModalProgressPanel::IndicatorSteps);
    }
}

TEST(ModalProgressPanelTest, PollsFifteenTimesASecondAndStopsWhenDestroyed)
{
    FakeClock clock;
    auto job = std::make_shared<ProgressOperation>();
    // The count is compared with this starting value, so timers the clock may already carry do not
    // matter.
    const std::size_t before = clock.activeTimerCount();
    {
        ModalProgressPanel panel;
        panel.setOperation(job);
        clock.advance(1.0);
        EXPECT_EQ(job->reads.load(), 15);
        EXPECT_EQ(clock.activeTimerCount(), before + 1);
    }
    EXPECT_EQ(clock.activeTimerCount(), before);
    // The test still holds the job, so a timer left over from the destroyed panel would show up as
    // more than 15 reads.
    clock.advance(1.0);
    EXPECT_EQ(job->reads.load(), 15);
}

TEST(ModalProgressPanelTest, DocumentSheetBeginsOnTheWindowAndEnds)
{
    WindowFixture fixture;
    FakeClock clock;
    DocumentProgressSheet* sheets = DocumentBase::progressSheet();
    ASSERT_TRUE(sheets);
    auto job = std::make_shared<ProgressOperation>();
    QDialog* announced = nullptr;
    // The test has no other handle on the panel that begin() makes; the announcer passes it on.
    // The connection must stand before begin() is called.
    QObject::connect(SheetAnnouncer::forWindow(fixture.window.get()), &SheetAnnouncer::willBeginSheet,
                     [&](QDialog* sheet) { announced = sheet; });
    sheets->begin(*fixture.document, QStringLiteral("Exporting"), job);
    auto* panel = qobject_cast<ModalProgressPanel*>(announced);
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->parentWidget(), fixture.window.get());
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_EQ(panel->titleLabel()->text(), QStringLiteral("Exporting"));
    job->fraction = 0.6f;
    clock.advance(0.1);
    EXPECT_NEAR(panel->doubleValue(), 0.6, 1e-3);
    // The panel may be deleted at once or later when the sheet ends. A guarded pointer turns null
    // in either case, so the checks below can be made without touching a deleted object.
    QPointer<ModalProgressPanel> watched = panel;
    sheets->end(*fixture.document);
    EXPECT_FALSE(watched && watched->isVisible());
    EXPECT_FALSE(watched && watched->isPolling());
    // Deferred deletions wait for the event loop, which is not running here, so they are delivered
    // by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
    sheets->end(*fixture.document);   // nothing left to end
}

TEST(ModalProgressPanelTest, ReferenceImage)
{
    FakeClock clock;
    ModalProgressPanel panel;
    panel.setTitle(QStringLiteral("Exporting Final Cut Pro XML…"));
    auto job = std::make_shared<ProgressOperation>();
    job->fraction = 0.4f;
    panel.setOperation(job);
    panel.show();
    // Goes past the first poll at 1/15 s, so the picture shows the bar at 0.4 rather than empty.
    clock.advance(0.1);
    processEvents();
    EXPECT_TRUE(compareWithReference(panel.grab().toImage(), QStringLiteral("progress-sheet")));
}

TEST(ModalProgressPanelTest, PollsAJobRunningOnItsQueue)
{
    // The job moves its progress on a worker thread while the panel reads it.
    class Steps final : public Operation {
    public:
        std::atomic<float> fraction{0};
        // Keeps the job running after its last step until the test lets it go, so the panel can
        // read 1.0 from an operation that is still executing.
        std::atomic<bool> release{false};
        // Relaxed order is enough, because the number stands alone: no other data are published
        // through it.
        float progress() const override { return fraction.load(std::memory_order_relaxed); }

    protected:
        void main() override
        {
            // The last step stores 1000 / 1000.0f, which is exactly 1, so the final comparison
            // needs no tolerance. Both loops also leave on cancellation, so a cancelled job cannot
            // hold its queue.
            for (int i = 1; i <= 1000 && !isCancelled(); ++i)
                fraction.store(i / 1000.0f, std::memory_order_relaxed);
            while (!release.load() && !isCancelled())
                std::this_thread::yield();
        }
    };
    FakeClock clock;
    OperationQueue queue;
    auto job = std::make_shared<Steps>();
    ModalProgressPanel panel;
    panel.setOperation(job);
    queue.addOperation(job);
    // The number of polls is bounded, so this may end before the worker has reached 1.0. The poll
    // made after the job has finished gives the value that is checked.
    for (int i = 0; i < 200 && panel.doubleValue() < 1.0; ++i) {
        clock.advance(ModalProgressPanel::PollInterval);
        std::this_thread::yield();
    }
    job->release = true;
    job->waitUntilFinished();
    clock.advance(ModalProgressPanel::PollInterval);
    EXPECT_DOUBLE_EQ(panel.doubleValue(), 1.0);
    panel.setOperation(nullptr);
}
