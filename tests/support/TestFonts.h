#pragma once
// Text drawn by tests uses the fonts the build's fontconfig file lists
// (cmake/Sonavel.cmake), never the machine's: another monospace family or a
// fallback font installed by some desktop package would change metrics and
// reference images. A test that needs another font set for a child names
// its own file in SONAVEL_TEST_FONTS. Call before the application object
// exists; programs the test starts inherit it.

#include <QByteArray>
#include <QtGlobal>

inline void pinTestFonts()
{
    const QByteArray own = qgetenv("SONAVEL_TEST_FONTS");
    if (!own.isEmpty()) {
        qputenv("FONTCONFIG_FILE", own);
        return;
    }
#ifdef SONAVEL_TEST_FONTCONFIG
    qputenv("FONTCONFIG_FILE", SONAVEL_TEST_FONTCONFIG);
#endif
}
