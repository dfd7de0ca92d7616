#pragma once
// The label types' pictures, served through namedImage: the list rows'
// 18 x 17 glyphs "Label_<type>_location" (point types) and
// "Label_<type>_start" (range types, with "Label_<type>_end" for the
// waveform's end heads), and the 64 x 40 scenes
// "LabelDescriptionPopoverContent_<type>" that show a type on a strip of
// audio. Each type keeps the colours the waveform draws it in.

#include <QImage>
#include <QString>

namespace LabelTypeImages {

// The image at `ratio` (1 or 2), its devicePixelRatio set; null for a name
// that is not one of these.
QImage image(const QString& name, int ratio);

}  // namespace LabelTypeImages
