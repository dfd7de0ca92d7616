// Text in columns keeps one advance per glyph whatever family the desktop
// names as its monospace font.
#include "platform/ui/FixedPitchFont.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(FixedPitchFont, KeepsAMonospacedFamilyAndReplacesAProportionalOne)
{
    const QFont mono(QStringLiteral("DejaVu Sans Mono"), 11);
    EXPECT_TRUE(hasOneAdvance(mono));
    EXPECT_EQ(fixedPitchFont(mono), mono);

    QFont proportional(QStringLiteral("DejaVu Sans"), 11);
    proportional.setBold(true);
    EXPECT_FALSE(hasOneAdvance(proportional));
    const QFont chosen = fixedPitchFont(proportional);
    EXPECT_EQ(QFontInfo(chosen).family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(chosen.pointSizeF(), 11);
    EXPECT_TRUE(chosen.bold());
    EXPECT_TRUE(hasOneAdvance(chosen));
}

// A desktop whose "monospace" resolves to a proportional family (as when a
// fallback font package's rules put one first): the fixed font falls back.
// Fontconfig reads its configuration once, so this runs in a child.
TEST(FixedPitchFont, DesktopMonospaceThatIsProportionalFallsBack)
{
    if (qEnvironmentVariableIsSet("SONAVEL_PROPORTIONAL_MONOSPACE")) {
        EXPECT_FALSE(hasOneAdvance(QFont(QStringLiteral("monospace"))));
        const QFont font = fixedPitchFont();
        EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("DejaVu Sans Mono"));
        EXPECT_TRUE(hasOneAdvance(font));
        return;
    }
    const QByteArray base = qgetenv("FONTCONFIG_FILE");
    ASSERT_FALSE(base.isEmpty()) << "the test main pins the fonts";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile conf(dir.filePath(QStringLiteral("fonts.conf")));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write("<?xml version=\"1.0\"?>\n<fontconfig>\n  <include>" + base +
               "</include>\n"
               "  <match target=\"pattern\">\n"
               "    <test name=\"family\"><string>monospace</string></test>\n"
               "    <edit name=\"family\" mode=\"prepend\" binding=\"strong\"><string>DejaVu Sans</string></edit>\n"
               "  </match>\n</fontconfig>\n");
    conf.close();

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SONAVEL_PROPORTIONAL_MONOSPACE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("SONAVEL_TEST_FONTS"), conf.fileName());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=FixedPitchFont.DesktopMonospaceThatIsProportionalFallsBack")});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
}
