/*
 * Moves test time by hand, compares rendered images with stored references and prints layer trees
 * as text. The clock makes itself the shared UiClock, so code that asks for the shared clock sees
 * time move only through advance(). A comparison brings both images to one pixel format, counts
 * the pixels beyond the tolerance and writes images only when it fails. The output folder is
 * chosen on the first failure and kept for the rest of the process.
 */
#include "tests/support/UiTestSupport.h"

#include "platform/ui/GraphicsLayer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cxxabi.h>
#include <typeinfo>

FakeClock::FakeClock() { UiClock::setShared(this); }

FakeClock::~FakeClock()
{
    // Another clock may have been installed since; clearing the pointer then would remove that
    // one.
    if (&UiClock::shared() == this)
        UiClock::setShared(nullptr);
}

void FakeClock::advance(double seconds)
{
    const double end = m_now + seconds;
    for (;;) {
        // Asked afresh each round, so a timer that a callback starts within the span still fires
        // in this call.
        const double due = nextDueTime();
        // A negative time ends the loop. The slack absorbs rounding: ten steps of 0.1 add up to
        // 0.9999999999999999, and a timer due at 1.0 must still fire on the tenth.
        if (due < 0 || due > end + 1e-12)
            break;
        // An overdue timer fires at the current time, so the clock isn't set back to its due time.
        m_now = std::max(m_now, due);
        fireTimersUpTo(m_now);
    }
    m_now = end;
}

namespace {

QString referencePath(const QString& name)
{
    QString root = qEnvironmentVariable("SONAVEL_TEST_DATA");
    if (root.isEmpty())
        root = QStringLiteral(SONAVEL_SOURCE_DIR "/tests/data");
    return root + QStringLiteral("/ui/") + name + QStringLiteral(".png");
}

// Where a failed comparison leaves its images: SONAVEL_UI_OUTPUT, else a
// folder of the executable's own in the temporary folder (never the build
// tree or the sources). Printed once, when first made.
QString outputFolder()
{
    static const QString dir = [] {
        QString made = qEnvironmentVariable("SONAVEL_UI_OUTPUT");
        if (made.isEmpty())
            made = QDir::tempPath() + QStringLiteral("/sonavel-ui-output/")
                   + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        QDir().mkpath(made);
        std::fprintf(stderr, "Images of failed comparisons: %s\n", qPrintable(made));
        return made;
    }();
    return dir;
}

QString outputPath(const QString& name, const char* kind)
{
    return outputFolder() + QLatin1Char('/') + name + QLatin1Char('-') + QLatin1String(kind) + QStringLiteral(".png");
}

} // namespace

::testing::AssertionResult compareWithReference(const QImage& image, const QString& name, int tolerance)
{
    const QImage actual = image.convertToFormat(QImage::Format_ARGB32);
    const QString path = referencePath(name);
    // Returns before the reference is read, so a run in this mode compares nothing.
    if (qEnvironmentVariable("SONAVEL_UPDATE_REFERENCES") == QLatin1String("1")) {
        QDir().mkpath(QFileInfo(path).path());
        if (!actual.save(path))
            return ::testing::AssertionFailure() << "could not write " << path.toStdString();
        return ::testing::AssertionSuccess();
    }
    // A missing or unreadable file gives a null image, which stays null through the conversion and
    // is caught below.
    const QImage reference = QImage(path).convertToFormat(QImage::Format_ARGB32);
    auto fail = [&](const std::string& why) {
        actual.save(outputPath(name, "actual"));
        return ::testing::AssertionFailure() << name.toStdString() << ": " << why << " (actual written to "
                                             << outputPath(name, "actual").toStdString() << ")";
    };
    if (reference.isNull())
        return fail("no reference image " + path.toStdString());
    // Must precede the loop, which reads both images at the same coordinates.
    if (reference.size() != actual.size())
        return fail("size differs from the reference");
    QImage diff(actual.size(), QImage::Format_ARGB32);
    diff.fill(Qt::white);
    int bad = 0;
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x) {
            const QRgb a = actual.pixel(x, y), r = reference.pixel(x, y);
            // The largest channel difference decides, not the sum: with tolerance 4, four channels
            // each off by 4 pass, while a single one off by 5 fails.
            const int d = std::max({std::abs(qRed(a) - qRed(r)), std::abs(qGreen(a) - qGreen(r)),
                                    std::abs(qBlue(a) - qBlue(r)), std::abs(qAlpha(a) - qAlpha(r))});
            if (d > tolerance) {
                ++bad;
                diff.setPixel(x, y, qRgb(255, 0, 0));
            }
        }
    if (bad == 0)
        return ::testing::AssertionSuccess();
    diff.save(outputPath(name, "diff"));
    return fail(std::to_string(bad) + " pixels differ beyond " + std::to_string(tolerance));
}

QString dumpLayerTree(const GraphicsLayer& layer)
{
    QString out;
    std::function<void(const GraphicsLayer&, int)> dump = [&](const GraphicsLayer& l, int depth) {
        int status = 0;
        // The returned buffer is malloc'ed and owned by the caller, so it is freed once QString
        // has copied the text.
        char* demangled = abi::__cxa_demangle(typeid(l).name(), nullptr, nullptr, &status);
        const QString cls = QString::fromLatin1(status == 0 ? demangled : typeid(l).name());
        std::free(demangled);
        const QRectF f = l.frame();
        QString line = QString(depth * 2, QLatin1Char(' ')) + cls
                       + QStringLiteral(" {%1, %2, %3, %4}").arg(f.x()).arg(f.y()).arg(f.width()).arg(f.height());
        if (l.isHidden())
            line += QStringLiteral(" hidden");
        if (l.opacity() != 1)
            line += QStringLiteral(" opacity=%1").arg(l.opacity());
        if (l.backgroundColor().isValid())
            line += QStringLiteral(" background=") + l.backgroundColor().name(QColor::HexArgb);
        if (l.masksToBounds())
            line += QStringLiteral(" masksToBounds");
        if (l.mask())
            line += QStringLiteral(" mask");
        // A parent's line goes out before its sublayers, which follow in their stored order. A
        // mask is only flagged, not descended into.
        out += line + QLatin1Char('\n');
        for (const auto& c : l.sublayers())
            dump(*c, depth + 1);
    };
    dump(layer, 0);
    return out;
}

void processEvents()
{
    QCoreApplication::processEvents();
    // The second pass picks up work that handlers in the first left queued.
    QCoreApplication::processEvents();
}
