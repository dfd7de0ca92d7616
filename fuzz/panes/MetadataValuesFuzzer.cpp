// The bytes as a property-list value (and, as they are, as data) given to a
// metadata item of each of the nineteen value types, shown in its row cell
// and in its popover editor; image bytes decode under the allocation limit.

#include "platform/foundation/PropertyList.h"
#include "project/document/MetadataItem.h"
#include "project/panes/MetadataPaneTableCells.h"
#include "project/popovers/MetadataPopoverContent.h"

#include <QApplication>

#include <memory>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void widgetApplication()
{
    static int argc = 1;
    static char name[] = "fuzz_metadata_values";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler(quiet);
        return new QApplication(argc, argv);
    }();
    (void)app;
}

const char* const kTypes[] = {"text", "integer", "real", "boolean", "midiNote", "date", "time",
                              "image", "umid", "musicalKey", "musicalScale", "playbackType", "instrument",
                              "descriptors", "genreCode", "fileSet", "history", "speed", "trackList"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    widgetApplication();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QVariant parsed = PropertyList::read(bytes);
    static auto* content = new MetadataPopoverContent;  // lives as long as the run
    for (const char* type : kTypes) {
        auto item = MetadataItem::metadataItemWithDescriptor(
            {{"key", "k"}, {"valueType", type}, {"precision", 3}, {"maxCharacters", 10}, {"minimum", 1}, {"maximum", 9}});
        std::unique_ptr<MetadataPaneTableCellView> cell(MetadataPaneTableCellView::cellForValueType(item->valueType()));
        cell->resize(300, 84);
        cell->setItem(item);
        content->setItem(item);
        for (const QVariant& value : {parsed, QVariant(bytes)}) {
            item->setValue(value);  // the cell and the editor follow
            cell->update();
        }
        content->setItem(nullptr);
        cell->setItem(nullptr);
    }
    return 0;
}
