/*
 * Writes a small workspace and an automation as one property list and checks the bytes in two
 * ways. First a Python script embedded as a string loads the saved file and compares the type of
 * each listed key with a table. Then the same bytes are read into newly made objects, whose own
 * write must match the first byte for byte. The type check catches a number or flag saved as
 * another kind, and the second write catches a value that is lost or altered on the way in.
 */
#include "DocumentTestSupport.h"

#include "platform/foundation/PropertyList.h"
#include "project/document/Automation.h"
#include "project/document/Label.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestProcess.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace DocumentTest;

namespace {

// Checks every key's type as python3's plistlib reads it.
const char* const TypeCheck = R"(
import plistlib, sys
d = plistlib.load(open(sys.argv[1], 'rb'))
def check(obj, table, where):
    for key, kind in table.items():
        if key not in obj:
            sys.exit('%s: %s missing' % (where, key))
        if kind is int and isinstance(obj[key], bool):
            sys.exit('%s: %s is a boolean' % (where, key))
        if not isinstance(obj[key], kind):
            sys.exit('%s: %s is %s' % (where, key, type(obj[key]).__name__))
w = d['workspace']
check(w, {'name': str, 'numberOfChannels': int, 'ordinal': int, 'current': bool, 'masterLayer': dict,
          'layout': dict, 'layers': list, 'metadata': dict, 'analyses': list, 'renders': list, 'burns': list,
          'waveformDisplayLocation': float, 'waveformDisplayLength': float, 'waveformDisplayScalar': float,
          'waveformDisplayZeroOffset': float, 'rulerGridOffset': float}, 'workspace')
channel = w['layers'][0]['arrangement']['channels'][0]
check(channel, {'class': str, 'enabled': bool, 'edits': list, 'name': str, 'abbreviation': str,
                'outputChannelIndexes': list}, 'channel')
if not all(isinstance(i, int) and not isinstance(i, bool) for i in channel['outputChannelIndexes']):
    sys.exit('channel: output indexes are not integers')
check(channel['edits'][0], {'class': str, 'assetKey': str, 'location': float, 'length': float, 'assetStart': float,
                            'enabled': bool, 'gain': float, 'phaseInverted': bool, 'reversed': bool,
                            'startFadeType': str, 'startFadeLength': float, 'endFadeType': str,
                            'endFadeLength': float, 'name': str, 'locked': bool, 'colorIndex': int}, 'edit')
check(d['automation'], {'class': str, 'location': float, 'length': float, 'valueMap': dict, 'minimum': float,
                        'maximum': float, 'enabled': bool, 'parameterKey': str, 'name': str}, 'automation')
if d['automation']['class'] != 'Automation' or channel['edits'][0]['class'] != 'Edit':
    sys.exit('class names')
)";

}  // namespace

TEST(SavedForm, PythonReadsEveryKeyWithItsTypeAndASecondWriteIsIdentical)
{
    // The model must hold a layer with a channel and an edit, because the script indexes the first
    // of each and a missing one ends it with an exception.
    WorkspaceFixture f;
    f.workspace->setNumberOfChannels(2);
    auto layer = f.addLayer(2, QStringLiteral("Voice"));
    auto channel = layer->objectInChannelsAtIndex(0);
    // With an empty list the script's all() test would pass without looking at a single index.
    channel->setOutputChannelIndexes({0, 1});
    // Location and length are whole numbers on purpose: a 1 saved as an integer comes back from
    // plistlib as int, which is not a float, and fails the check.
    auto edit = makeEdit(1, 2);
    edit->setAssetKey(QStringLiteral("A.00"));
    channel->insertObjectInEditsAtIndex(edit, 0);
    auto label = Label::labelOfType(QStringLiteral("region"));
    // The type table has no entry for labels and asks only that metadata is a dictionary, so what
    // these two hold is covered by the byte comparison alone.
    label->setValueForUndefinedKey(QStringLiteral("Intro"), QStringLiteral("name"));
    layer->insertLabels({label}, IndexSet(0));
    f.workspace->setMetadataValue(QStringLiteral("Album"), QStringLiteral("title"));
    auto automation = Automation::automation();
    automation->setShape(QStringLiteral("cubic"));
    automation->setParameterKey(QStringLiteral("scalar"));
    automation->setLength(3);

    const QVariantMap saved{{"workspace", f.workspace->properties()}, {"automation", automation->properties()}};
    const QByteArray first = PropertyList::write(saved);
    ASSERT_FALSE(first.isEmpty());
    QTemporaryDir dir;
    const QString path = dir.filePath("saved.plist"), script = dir.filePath("check.py");
    ASSERT_TRUE(writeFile(path, first));
    ASSERT_TRUE(writeFile(script, TypeCheck));
    // In Python, sys.exit with a message ends the process with status 1, as does an uncaught
    // KeyError or IndexError, so 0 means that the whole table matched.
    EXPECT_EQ(runTool(QStandardPaths::findExecutable("python3"), {script, path}), 0);

    // Read back into new objects and written again: the same bytes.
    const QVariantMap read = PropertyList::read(first).toMap();
    auto workspace = Workspace::workspace();
    workspace->setProperties(read.value("workspace").toMap());
    auto readAutomation = Automation::automation();
    readAutomation->setProperties(read.value("automation").toMap());
    // QVariantMap keeps its keys sorted, so the order in which entries are inserted cannot make
    // the bytes differ. A key that both writes leave out would go unnoticed here.
    EXPECT_EQ(PropertyList::write(QVariantMap{{"workspace", workspace->properties()},
                                              {"automation", readAutomation->properties()}}),
              first);
}
