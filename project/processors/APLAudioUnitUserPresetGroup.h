#pragma once
// Preset files of hosted units: ".aupreset" property lists holding a unit's
// class info. APLAudioUnitUserPresetGroup is one preset folder and its
// subfolders; APLAudioUnitPresets finds the folders and saves, loads,
// renames and deletes presets. The editor's menus are built from these.

#include "project/core/QBLError.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>

class APLAudioUnitAudioProcessor;

class APLAudioUnitUserPresetGroup {
public:
    static std::shared_ptr<APLAudioUnitUserPresetGroup> groupWithBaseURL(const QUrl& url);

    // A preset file or a subfolder group; exactly one is set.
    struct Item {
        QUrl preset;
        std::shared_ptr<APLAudioUnitUserPresetGroup> group;
    };

    QUrl url() const { return m_url; }
    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    const QList<Item>& contents() const { return m_contents; }

    // Re-reads the folder: ".aupreset" files (any case) in the order the
    // file system gives, and subfolders that hold one, however deep. A
    // missing folder gives an empty group.
    void refresh();
    bool hasItems() const;
    qsizetype numberOfItems() const { return m_contents.size(); }
    // An empty item at or beyond the count.
    Item itemAtIndex(qsizetype index) const;

private:
    QUrl m_url;
    QString m_name;
    QList<Item> m_contents;
};

namespace APLAudioUnitPresets {

// "<data folder>/Presets/<maker>/<name>", each part one safe component.
QUrl userFolder(const QString& manufacturer, const QString& name);
// The same under every other XDG data folder of the program.
QList<QUrl> systemFolders(const QString& manufacturer, const QString& name);

enum class SaveResult { Saved, Exists, Failed };
// Sets the unit's present preset to {-1, name} and writes its class info to
// "<folder>/<safe name>.aupreset", creating the folder. An existing file is
// left alone (Exists) unless `replace`; a replacement is written to a
// temporary file that is renamed over the old one, so a failure leaves the
// old preset whole.
SaveResult savePreset(APLAudioUnitAudioProcessor& processor, const QUrl& folder, const QString& name, bool replace,
                      QBLErrorRef* error = nullptr);
// Applies the file's dictionary as the unit's class info, names the present
// preset after the file and tells the unit's listeners. A file that is not a
// dictionary, or that the unit refuses, changes nothing (false; error code
// -10851 or the property-list reader's).
bool loadPreset(APLAudioUnitAudioProcessor& processor, const QUrl& file, QBLErrorRef* error = nullptr);
// The unit's factory preset `number`, then the listeners are told.
bool loadFactoryPreset(APLAudioUnitAudioProcessor& processor, int number, const QString& name);
// A new name within the same folder (one path component; the extension is
// kept when the name has none).
bool renamePreset(const QUrl& file, const QString& name, QBLErrorRef* error = nullptr);
bool deletePreset(const QUrl& file, QBLErrorRef* error = nullptr);

}  // namespace APLAudioUnitPresets
