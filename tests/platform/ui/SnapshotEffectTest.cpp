#include "platform/ui/SnapshotEffect.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Counts the paint events a widget gets.
class PaintCounter final : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::Paint;
        return false;
    }
};

// A row of controls inside a host that carries the effect, in a window.
struct Row {
    QWidget window;
    QWidget* host = new QWidget(&window);
    QLineEdit* field = new QLineEdit(host);
    QCheckBox* box = new QCheckBox(host);
    QComboBox* popup = new QComboBox(host);
    PaintCounter counter;
    SnapshotEffect* effect = nullptr;

    explicit Row(bool snapshot = true)
    {
        // Away from the pointer, and not taking the activation from others.
        window.setAttribute(Qt::WA_ShowWithoutActivating);
        window.setGeometry(400, 400, 300, 40);
        host->setGeometry(0, 0, 300, 24);
        field->setGeometry(0, 0, 120, 22);
        field->setText(QStringLiteral("1.000"));
        box->setGeometry(130, 0, 22, 22);
        popup->setGeometry(160, 0, 130, 22);
        popup->addItems({QStringLiteral("linear"), QStringLiteral("power")});
        if (snapshot)
            effect = new SnapshotEffect(host);
        // No control takes the focus when the window shows.
        for (QWidget* control : std::initializer_list<QWidget*>{field, box, popup}) {
            control->setFocusPolicy(Qt::ClickFocus);
            control->installEventFilter(&counter);
        }
        window.show();
        QApplication::processEvents();
    }
    // The window as drawn now, its pixels.
    QImage drawn()
    {
        window.repaint();
        return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
};

// The same controls without the effect, set up the same way.
QImage reference(const std::function<void(Row&)>& change)
{
    Row row(false);
    if (change)
        change(row);
    return row.drawn();
}

// Pixels further apart than a level of rounding (a picture at a fractional
// scale adds one).
int differing(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            count += std::abs(p.red() - q.red()) > 1 || std::abs(p.green() - q.green()) > 1
                     || std::abs(p.blue() - q.blue()) > 1;
        }
    return count;
}

}  // namespace

TEST(SnapshotEffect, UnchangedControlsAreDrawnFromThePictureAndLookTheSame)
{
    Row row;
    const QImage expected = reference({});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(differing(row.drawn(), expected), 0);
    ASSERT_TRUE(row.effect->hasSnapshot());
    // Moving the host and drawing again paints no control.
    row.host->move(0, 10);
    row.host->move(0, 0);
    row.counter.count = 0;
    EXPECT_EQ(differing(row.drawn(), expected), 0);
    row.window.repaint();
    EXPECT_EQ(row.counter.count, 0);
}

TEST(SnapshotEffect, AChangeSetByCodeOrAnEventIsDrawn)
{
    const std::vector<std::pair<const char*, std::function<void(Row&)>>> cases{
        {"text", [](Row& r) { r.field->setText(QStringLiteral("2.500")); }},
        {"check", [](Row& r) { r.box->setChecked(true); }},
        {"current item", [](Row& r) { r.popup->setCurrentIndex(1); }},
        {"item text", [](Row& r) { r.popup->setItemText(0, QStringLiteral("easeIn")); }},
        {"items cleared", [](Row& r) { r.popup->clear(); }},
        {"disabled", [](Row& r) { r.field->setEnabled(false); }},
        {"hidden", [](Row& r) { r.box->hide(); }},
        {"resized", [](Row& r) { r.field->resize(60, 22); }},
        {"new child", [](Row& r) { (new QCheckBox(r.host))->setGeometry(100, 0, 22, 22); }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        Row row;
        for (int i = 0; i < 3; ++i)
            row.drawn();
        ASSERT_TRUE(row.effect->hasSnapshot());
        change(row);
        EXPECT_FALSE(row.effect->hasSnapshot());
        const QImage expected = reference(change);
        EXPECT_EQ(differing(row.drawn(), expected), 0);
        EXPECT_EQ(differing(row.drawn(), expected), 0);
    }
}

TEST(SnapshotEffect, AFocusedFieldIsDrawnEachTime)
{
    Row row;
    row.window.activateWindow();
    row.field->setFocus();
    QApplication::processEvents();
    for (int i = 0; i < 3; ++i)
        row.drawn();
    EXPECT_FALSE(row.effect->hasSnapshot());
    row.counter.count = 0;
    row.window.repaint();
    EXPECT_GT(row.counter.count, 0);
}
