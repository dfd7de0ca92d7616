/*
 * Hands the user defaults one batch of fallback values, with the color titles looked up during
 * that single run and not refreshed by later calls.
 */
#include "project/document/DocumentModel.h"

#include "platform/foundation/UserDefaults.h"
#include "project/core/QBLLocalizedString.h"

#include <QVariantList>

#include <mutex>

void DocumentModel::registerDefaults()
{
    static std::once_flag once;
    // A thread that arrives during the first run waits here until it ends, so no caller returns
    // before the values are registered.
    std::call_once(once, [] {
        QVariantList titles;
        // Order matters: Color_normal lands at index 0 and Color_gray at 6, and a key inserted
        // between them shifts the later titles.
        for (const char* key : {"Color_normal", "Color_red", "Color_orange", "Color_green", "Color_blue",
                                "Color_purple", "Color_gray"})
            titles.append(QBLLocalizedString(QString::fromLatin1(key)));
        UserDefaults::standard().registerDefaults({{"smartEditFadeType", QStringLiteral("linear")},
                                                    {"colorTitles", titles},
                                                    {"workspaceDisplayLength", 3.0},
                                                    {"levelsOfUndo", QStringLiteral("unlimited")},
                                                    {"layerArrangeSpacingBefore", 0.0},
                                                    {"layerArrangeSpacingAfter", 2.0},
                                                    {"addNewAssetToNewLayer", false},
                                                    {"analyzeWithAnalogSimulation", false}});
    });
}
