/*
 * Reads folders of ".aupreset" files into a tree of groups and moves presets between those files
 * and a hosted unit. A group is empty until refresh() fills it, recursing into subfolders; the
 * accessors then answer from that snapshot without touching the disk. The free functions keep no
 * state of their own: they work on the unit bound to the processor passed in, and on paths.
 * Saving, renaming or deleting does not update a group read earlier, so refresh() has to follow
 * before the change shows.
 */
#include "project/processors/APLAudioUnitUserPresetGroup.h"

#include "platform/audiounits/AudioUnitInstance.h"
#include "platform/foundation/PlatformError.h"
#include "platform/foundation/PropertyList.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/processors/APLAudioUnitAudioProcessor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace {

const QString kExtension = QStringLiteral("aupreset");

// Shared by the user and system folders, so both have the same layout and differ only in their
// base.
QString presetsPath(const QString& base, const QString& manufacturer, const QString& name)
{
    return base + QStringLiteral("/Presets/") + QBLExtension::safeComponent(manufacturer) + u'/'
        + QBLExtension::safeComponent(name);
}

}  // namespace

// The folder is not read here, and the name stays empty until the caller sets it.
std::shared_ptr<APLAudioUnitUserPresetGroup> APLAudioUnitUserPresetGroup::groupWithBaseURL(const QUrl& url)
{
    auto group = std::make_shared<APLAudioUnitUserPresetGroup>();
    group->m_url = url;
    return group;
}

// Subgroups are made anew each time, so one a caller still holds from before keeps its old
// contents and no longer belongs to this tree.
void APLAudioUnitUserPresetGroup::refresh()
{
    m_contents.clear();
    const QDir folder(m_url.toLocalFile());
    if (!folder.exists())
        return;
    // Without NoDotAndDotDot the recursion below would enter the folder itself and its parent, and
    // never end.
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                                                       QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        // suffix() is the part after the last dot, so "Warm.v2.AUPRESET" matches. A folder named
        // "Pads.aupreset" fails isFile() and becomes a group.
        if (entry.suffix().toLower() == kExtension && entry.isFile()) {
            m_contents.push_back({QUrl::fromLocalFile(entry.absoluteFilePath()), nullptr});
        } else if (entry.isDir()) {
            auto sub = groupWithBaseURL(QUrl::fromLocalFile(entry.absoluteFilePath()));
            // "Pads.old" is shown as "Pads"; ".pads" has nothing before its last dot, so the whole
            // file name is used.
            sub->setName(entry.completeBaseName().isEmpty() ? entry.fileName() : entry.completeBaseName());
            // Must come before hasItems(), since a new group has no contents to judge by.
            sub->refresh();
            if (sub->hasItems())
                m_contents.push_back({QUrl(), sub});
        }
    }
}

bool APLAudioUnitUserPresetGroup::hasItems() const
{
    for (const Item& item : m_contents) {
        if (!item.preset.isEmpty() || (item.group && item.group->hasItems()))
            return true;
    }
    return false;
}

APLAudioUnitUserPresetGroup::Item APLAudioUnitUserPresetGroup::itemAtIndex(qsizetype index) const
{
    return index >= 0 && index < m_contents.size() ? m_contents[index] : Item{};
}

namespace APLAudioUnitPresets {

QUrl userFolder(const QString& manufacturer, const QString& name)
{
    return QUrl::fromLocalFile(presetsPath(QBLExtension::dataFolderPath(), manufacturer, name));
}

QList<QUrl> systemFolders(const QString& manufacturer, const QString& name)
{
    const QString user = QBLExtension::dataFolderPath();
    QList<QUrl> folders;
    for (const QString& base : QBLExtension::dataFolderPaths()) {
        // The user's own folder is left out because userFolder() gives it.
        if (base != user)
            folders.push_back(QUrl::fromLocalFile(presetsPath(base, manufacturer, name)));
    }
    return folders;
}

SaveResult savePreset(APLAudioUnitAudioProcessor& processor, const QUrl& folder, const QString& name, bool replace,
                      QBLErrorRef* error)
{
    AudioUnitInstance* unit = processor.audioUnit();
    if (!unit) {
        QBLFail<APLAudioUnitAudioProcessorError>(error, 1, QString());
        return SaveResult::Failed;
    }
    const QString fileName = QBLExtension::safeComponent(name) + u'.' + kExtension;
    const QString target = QDir(folder.toLocalFile()).filePath(fileName);
    // Checked before the unit or the disk is touched, so after Exists the caller can ask and call
    // again with `replace`.
    if (QFileInfo::exists(target) && !replace)
        return SaveResult::Exists;
    if (!QBLExtension::createDirectory(folder, error))
        return SaveResult::Failed;
    // Set before the class info is read, so that what the unit returns can already carry the new
    // name. A negative number marks a user preset rather than a factory one.
    const AUPreset present{-1, QBLExtension::safeComponent(name)};
    unit->setProperty(kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &present, sizeof present);
    QVariantMap info;
    // The property hands over a QVariantMap object, so the size is that of the object, not of its
    // contents.
    uint32_t size = sizeof info;
    if (const OSStatus status = unit->getProperty(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &info,
                                                  &size);
        status != noErr) {
        QBLFail<APLAudioUnitAudioProcessorError>(
            error, status, QBLLocalizedString(QStringLiteral("APLAudioUnitAudioProcessor_action_gettingProperty")));
        return SaveResult::Failed;
    }
    PlatformError platformError;
    const QByteArray bytes = PropertyList::write(info, &platformError);
    // A temporary file renamed over the target: the old preset stays whole
    // until the new one is complete.
    QSaveFile file(target);
    // The order matters: commit() is reached only after every byte was accepted, and a QSaveFile
    // destroyed without it discards the temporary file.
    if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        QBLFail<QBLFileError>(error, EIO, QString());
        return SaveResult::Failed;
    }
    return SaveResult::Saved;
}

bool loadPreset(APLAudioUnitAudioProcessor& processor, const QUrl& file, QBLErrorRef* error)
{
    AudioUnitInstance* unit = processor.audioUnit();
    if (!unit)
        return QBLFail<APLAudioUnitAudioProcessorError>(error, 1, QString());
    PlatformError platformError;
    const QVariant root = PropertyList::readFile(file.toLocalFile(), &platformError);
    if (root.typeId() != QMetaType::QVariantMap) {
        if (!platformError.isNull() && error)
            *error = QBLError::errorWithNSError(platformError);
        else
            QBLFail<APLAudioUnitAudioProcessorError>(error, kAudioUnitErr_InvalidPropertyValue, QString());
        return false;
    }
    const QVariantMap info = root.toMap();
    if (const OSStatus status =
            unit->setProperty(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &info, sizeof info);
        status != noErr)
        return QBLFail<APLAudioUnitAudioProcessorError>(error, status, QString());
    // Follows the class info, which may carry a name of its own; the file's name wins, so a
    // renamed file shows its new name.
    const AUPreset present{-1, QFileInfo(file.toLocalFile()).completeBaseName()};
    unit->setProperty(kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &present, sizeof present);
    // Class info can change many parameters at once, so one notification for any parameter stands
    // for them all.
    AUParameterListenerNotify(nullptr, unit, kAUParameterListener_AnyParameter);
    return true;
}

bool loadFactoryPreset(APLAudioUnitAudioProcessor& processor, int number, const QString& name)
{
    AudioUnitInstance* unit = processor.audioUnit();
    if (!unit)
        return false;
    const AUPreset preset{number, name};
    if (unit->setProperty(kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &preset, sizeof preset)
        != noErr)
        return false;
    AUParameterListenerNotify(nullptr, unit, kAUParameterListener_AnyParameter);
    return true;
}

bool renamePreset(const QUrl& file, const QString& name, QBLErrorRef* error)
{
    return QBLExtension::renameTo(file, name, error);
}

bool deletePreset(const QUrl& file, QBLErrorRef* error)
{
    return QBLExtension::deleteItem(file, error);
}

}  // namespace APLAudioUnitPresets
