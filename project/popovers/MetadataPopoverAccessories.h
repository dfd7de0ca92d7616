#pragma once
// The metadata popover's editors, one per value type. Fields write their
// value when editing ends (Return, focus leaving, the popover closing);
// the live counts and range texts only warn, nothing typed is refused.

#include "project/popovers/MetadataPopoverContent.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

// text, integer, real and midiNote: a field, and for text the remaining
// characters, for numbers the allowed range.
class MetadataFieldAccessory : public MetadataPopoverContentAccessory {
    Q_OBJECT
public:
    QLineEdit* valueText() { view(); return m_valueText; }
    // text: the remaining count; integer and real: the range.
    QLabel* noteText() { view(); return m_noteText; }
    void show() override;
    void valueTextChanged();
    // The warning colour of the note for the field's text.
    void updateNote();

protected:
    explicit MetadataFieldAccessory(QString valueType) : m_valueType(std::move(valueType)) {}
    QWidget* loadView() override;

private:
    QString m_valueType;
    QLineEdit* m_valueText = nullptr;
    QLabel* m_noteText = nullptr;
};

class MetadataBooleanAccessory : public MetadataPopoverContentAccessory {
    Q_OBJECT
public:
    QCheckBox* valueButton() { view(); return m_valueButton; }
    void show() override;

protected:
    QWidget* loadView() override;

private:
    QCheckBox* m_valueButton = nullptr;
};

// date and time: a picker showing the date or the time of day; without a
// value it keeps what it shows and writes only when the user changes it.
class MetadataDateAccessory : public MetadataPopoverContentAccessory {
    Q_OBJECT
public:
    QDateTimeEdit* picker() { view(); return m_picker; }
    void show() override;

protected:
    explicit MetadataDateAccessory(bool time) : m_time(time) {}
    QWidget* loadView() override;

private:
    bool m_time;
    bool m_showing = false;
    QDateTimeEdit* m_picker = nullptr;
};

class MetadataImageAccessory : public MetadataPopoverContentAccessory {
    Q_OBJECT
public:
    QLabel* imageView() { view(); return m_imageView; }
    QWidget* noImageView() { view(); return m_noImageView; }
    QPushButton* clearButton() { view(); return m_clearButton; }
    QPushButton* chooseButton() { view(); return m_chooseButton; }
    void show() override;
    // An open panel for one image file; its bytes are stored unchanged when
    // they are an image of at most 16 MiB, otherwise an alert says why.
    void choose();
    void clear();

protected:
    QWidget* loadView() override;

private:
    QLabel* m_imageView = nullptr;
    QWidget* m_noImageView = nullptr;
    QPushButton* m_chooseButton = nullptr;
    QPushButton* m_clearButton = nullptr;
};

class MetadataUMIDAccessory : public MetadataPopoverContentAccessory {
    Q_OBJECT
public:
    QLineEdit* valueText() { view(); return m_valueText; }
    void show() override;

protected:
    QWidget* loadView() override;

private:
    QLineEdit* m_valueText = nullptr;
};

// musicalKey, musicalScale, playbackType and genreCode.
class MetadataPopupAccessory : public MetadataPopoverContentAccessory {
    Q_OBJECT
public:
    QComboBox* valuePopup() { view(); return m_valuePopup; }
    void show() override;
    void valuePopupChanged();

protected:
    explicit MetadataPopupAccessory(QString valueType) : m_valueType(std::move(valueType)) {}
    QWidget* loadView() override;

private:
    QString m_valueType;
    QComboBox* m_valuePopup = nullptr;
};

// fileSet and history: a field per key; any edit writes every key.
class MetadataRecordAccessory : public MetadataPopoverContentAccessory {
    Q_OBJECT
public:
    QLineEdit* field(const QString& key) { view(); return m_fields.value(key); }
    void show() override;
    void valueTextChanged();

protected:
    explicit MetadataRecordAccessory(QList<std::pair<QString, QString>> keysAndTitles)
        : m_keys(std::move(keysAndTitles)) {}
    QWidget* loadView() override;

private:
    QList<std::pair<QString, QString>> m_keys;  // key, title key
    QHash<QString, QLineEdit*> m_fields;
};

// A category pop-up whose items carry their instrument lists, and the
// instruments of the chosen category.
class MetadataInstrumentAccessory : public MetadataPopoverContentAccessory {
    Q_OBJECT
public:
    QComboBox* categoryPopup() { view(); return m_categoryPopup; }
    QComboBox* instrumentPopup() { view(); return m_instrumentPopup; }
    void show() override;
    void categoryPopupChanged();
    void instrumentPopupChanged();

protected:
    QWidget* loadView() override;

private:
    void fillInstruments(const QStringList& instruments);
    QComboBox* m_categoryPopup = nullptr;
    QComboBox* m_instrumentPopup = nullptr;
};

// Nine choices of a left word, nothing, or a right word.
class MetadataDescriptorsAccessory : public MetadataPopoverContentAccessory {
    Q_OBJECT
public:
    const QList<QButtonGroup*>& descriptorGroups() { view(); return m_groups; }
    void show() override;
    void descriptorChanged();

protected:
    QWidget* loadView() override;

private:
    QList<QButtonGroup*> m_groups;
};

// The iXML speed record; the time stamp is one unsigned 64-bit count
// stored as its two 32-bit words.
class MetadataSpeedAccessory : public MetadataPopoverContentAccessory {
    Q_OBJECT
public:
    QLineEdit* field(const QString& key) { view(); return m_fields.value(key); }
    QLineEdit* timestampSamplesText() { view(); return m_timestamp; }
    QComboBox* timecodeFlagPopup() { view(); return m_flag; }
    void show() override;
    // Writes the whole record; a count that is not an unsigned decimal
    // keeps the old one and marks the field.
    void valueTextChanged();
    bool timestampRefused() const { return m_refused; }

protected:
    QWidget* loadView() override;

private:
    QHash<QString, QLineEdit*> m_fields;
    QLineEdit* m_timestamp = nullptr;
    QComboBox* m_flag = nullptr;
    bool m_refused = false;
};

// The iXML track list: the tracks by name, the selected one's controls,
// add and remove.
class MetadataTrackListAccessory : public MetadataPopoverContentAccessory {
    Q_OBJECT
public:
    QListWidget* table() { view(); return m_table; }
    QPushButton* removeButton() { view(); return m_removeButton; }
    QLineEdit* nameText() { view(); return m_nameText; }
    QComboBox* functionPopup() { view(); return m_functionPopup; }
    QLineEdit* channelIndexText() { view(); return m_channelIndexText; }
    QLineEdit* interleaveIndexText() { view(); return m_interleaveIndexText; }
    void show() override;
    void valueChanged();
    void add();
    void remove();

protected:
    QWidget* loadView() override;

private:
    void select(int row);
    void showSelected();
    QListWidget* m_table = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_removeButton = nullptr;
    QLineEdit* m_nameText = nullptr;
    QComboBox* m_functionPopup = nullptr;
    QLineEdit* m_channelIndexText = nullptr;
    QLineEdit* m_interleaveIndexText = nullptr;
    const MetadataItem* m_shownItem = nullptr;  // a new item selects row 0
    bool m_showing = false;
};
