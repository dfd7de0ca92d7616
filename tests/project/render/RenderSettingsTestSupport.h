#pragma once
// The render sheet's panes store their settings whenever they are shown, so a
// test that opens the sheet starts from none stored: it then reads what it
// stores itself, never what an earlier test's sheet left.

#include "platform/foundation/UserDefaults.h"
#include "project/render/RenderDitherPane.h"
#include "project/render/RenderTitlePane.h"

inline void forgetRenderSettings()
{
    for (const char* pane : {"RenderContentPane", "RenderFormatPane", "RenderSampleRatePane", "RenderAIFFPane", "RenderWAVEPane",
                             "RenderSFILPane", "RenderCAFPane", "RenderAUPane", "RenderWAV64Pane", "RenderFLACPane",
                             "RenderM4APane", "RenderMP3Pane", "RenderVorbisPane", "RenderDDPPane", "RenderDitherPane"})
        UserDefaults::standard().removeValue(QString::fromLatin1(pane) + QStringLiteral("_instructions"));
    UserDefaults::standard().removeValue(QString::fromLatin1(RenderDitherPane::DefaultsKey));
    UserDefaults::standard().removeValue(QString::fromLatin1(RenderTitlePane::DefaultsKey));
}
