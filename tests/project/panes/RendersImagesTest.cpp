// Reference images of render rows in each state and of the render popover.

#include "project/document/Document.h"
#include "project/document/Workspace.h"
#include "project/jobs/Render.h"
#include "project/panes/RendersPane.h"
#include "project/panes/RendersPaneTableCellView.h"
#include "project/popovers/RenderPopoverContent.h"
#include "tests/project/window/WindowTestSupport.h"
#include "tests/support/UiTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Appends a render after those the workspace already has, as the insertion index is the current
// count. Name, times, format and history text are fixed values, so a picture drawn from them comes
// out the same on each run. No audio file is written for it.
std::shared_ptr<Render> makeRender(Workspace& workspace, const QString& name, const QString& format, bool success)
{
    auto render = Render::render();
    render->setProperties({{"name", name},
                           {"instructions", QVariantMap{{"format", format}, {"sampleRate", 44100.0}, {"bitDepth", 16},
                                                        {"converter", "Tellvane SRC"}, {"start", 0.0}, {"end", 12.25}}},
                           {"success", success},
                           {"history", "2026-01-02 10:00:00: Rendered\n"}});
    workspace.insertRecords(WorkspaceRecord::Kind::Render, {render}, IndexSet(workspace.countOfRecords(WorkspaceRecord::Kind::Render)));
    return render;
}

TEST(RendersImages, RowsInEachState)
{
    WindowFixture fixture;
    Workspace& workspace = *fixture.document->currentWorkspace();
    const auto done = makeRender(workspace, "Final Master", "WAVE File", true);
    const auto failed = makeRender(workspace, "Broken Export", "FLAC Audio File", false);
    const auto busy = makeRender(workspace, "Album Mixdown", "AIFF File", false);
    // The busy render has success false, just like the failed one, so what tells the two rows
    // apart is the busy state, the name and the format.
    busy->setBusy(true);
    busy->setProgress(0.4f);

    const struct {
        const char* name;
        std::shared_ptr<Render> render;
        bool hovered;
        bool selected;
    } cases[] = {
        {"render-row-idle", done, false, false},
        {"render-row-busy", busy, false, false},
        {"render-row-failed", failed, false, false},
        {"render-row-selected", done, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RendersPaneTableCellView row;
        row.resize(220, int(RendersPane::RowHeight));
        // Away from the pointer, which rests at the screen's origin.
        row.move(300, 300);
        row.show();
        row.setRender(c.render);
        // Called directly so that the 0.4 set above reaches the bar without waiting for the row's
        // half-second poll.
        row.updateProgress();
        row.setMouseIn(c.hovered);
        row.setBackgroundStyle(c.selected ? 1 : 0);
        row.updateFrames(false);
        processEvents();
        QImage image(row.size(), QImage::Format_ARGB32_Premultiplied);
        // The widget is drawn below with DrawChildren alone, which leaves out its window
        // background, so the image has to be filled first with the colour a table would show
        // behind the row.
        image.fill(c.selected ? row.palette().color(QPalette::Highlight) : row.palette().color(QPalette::Base));
        // The QWidget qualifier is needed because the row's own render(), which returns its
        // Render, hides the drawing method of the same name.
        row.QWidget::render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_TRUE(compareWithReference(image, QString::fromLatin1(c.name)));
    }
    busy->setBusy(false);
}

TEST(RendersImages, Popover)
{
    WindowFixture fixture;
    const auto render = makeRender(*fixture.document->currentWorkspace(), "Final Master", "WAVE File", true);
    RenderPopoverContent content;
    content.setRender(render);
    QWidget* view = content.view();
    // The fixed size keeps the grabbed image at the dimensions of the reference.
    view->resize(300, 330);
    // The history's time stamp is the record's own.
    EXPECT_TRUE(compareWithReference(view->grab().toImage(), QStringLiteral("render-popover")));
}

}  // namespace
