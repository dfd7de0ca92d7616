#pragma once
// Tells once, as a document opens, which of its effects cannot be had (not
// installed, refused by their provider): one alert on its window listing
// them, as the damaged values are told. Effects whose plug-in a scan under
// way may still list are not named while it runs: the alert waits for its
// end and names those still missing then (those that came alive are not).
// Main thread only.

#include <QStringList>

#include <memory>

class Document;
class QWidget;

namespace UnavailableEffects {

// One line per effect of any workspace of the document that passes its
// input on and waits for no scan, naming it, its layer and why.
QStringList linesOf(const Document& document);
// True while an effect of the document waits for a scan.
bool waits(const Document& document);

// Once per document opened: now when no effect waits, else when the scan
// ends; nothing when none is left out. A document told already, or closed
// meanwhile, is not told again.
void tellOnce(const std::shared_ptr<Document>& document, QWidget* window);

}  // namespace UnavailableEffects
