/*
 * Builds the editors that show one metadata item's value and, apart from the read-only UMID field,
 * write the user's changes back. loadView() creates the controls and connects their signals,
 * show() fills them from item()->value(), and an edit runs a handler that converts the controls'
 * content and hands it to write(). loadView() has to run first, because show() uses the controls
 * without checking them. Filling a control must not count as an edit: line edits rely on their
 * modified flag, some editors on m_showing, the rest on signals that only user actions emit.
 * Writing an invalid QVariant clears the value.
 */
#include "project/popovers/MetadataPopoverAccessories.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/FilePanel.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLMIDINoteFormatter.h"
#include "project/core/QBLNumberText.h"
#include "project/document/MetadataItem.h"
#include "project/popovers/MetadataValues.h"

#include <QFile>
#include <QFormLayout>
#include <QGridLayout>
#include <QPainter>
#include <QRadioButton>

#include <algorithm>

using namespace MetadataValues;

namespace {

// Width in pixels of each accessory view. Controls are placed against it by hand, so a change
// means revisiting their geometry: the two instrument pop-ups, for example, end at 168 + 170 =
// 338.
constexpr int kWidth = 338;

QString metadataPopoverAccessoriesText(const QString& key)
{
    return QBLLocalizedString(key);
}

// Hand-placed controls give the view no size of its own, so the caller passes the bottom edge of
// its lowest control, or a row count times an estimated row height for a form. Returns the same
// view so that loadView() can end with it.
QWidget* sized(QWidget* view, int height)
{
    view->resize(kWidth, height);
    return view;
}

// The dashed frame that stands in for a missing image. It occupies the same rectangle as the image
// label, and MetadataImageAccessory::show() hands both to showImage().
class NoImageView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The theme is judged by the window colour: a lightness below 128 of 255 counts as dark
        // and takes the palette's mid tone instead of light gray.
        const bool dark = palette().color(QPalette::Window).lightness() < 128;
        QPen pen(dark ? palette().color(QPalette::Mid) : QColor(Qt::lightGray), 2);
        // Dash lengths are in units of the pen width, so with a 2-pixel pen this gives 5-pixel
        // dashes and 2-pixel gaps.
        pen.setDashPattern({2.5, 1});
        painter.setPen(pen);
        // The 2-pixel pen reaches 1 pixel to each side of the path. The inset of 2 keeps the
        // stroke and its smoothed edge inside the widget, where it would otherwise be clipped.
        painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 28, 28);
    }
};

QColor warningColor(bool warn, const QWidget& widget)
{
    return warn ? QColor(Qt::red) : widget.palette().color(QPalette::Disabled, QPalette::WindowText);
}

}  // namespace

// Defines and registers an accessory that differs from its base only in the constructor arguments.
// They are taken as __VA_ARGS__ because the preprocessor would split a braced list of pairs at its
// commas; passed on together, they reach the base constructor intact.
#define SONAVEL_METADATA_ACCESSORY(Name, Base, ...)                                      \
    class Name final : public Base {                                                     \
    public:                                                                              \
        QBL_CLASS(Name)                                                                  \
        Name() : Base(__VA_ARGS__) {}                                                    \
    };                                                                                   \
    QBL_REGISTER_CLASS(Name, MetadataPopoverContentAccessory);

// The string selects the branches in MetadataFieldAccessory, so it must match the literals
// compared there. For the two ranged types it also becomes part of a text key: "integer" leads to
// MetadataPopoverContent_integerAccessory_range.
SONAVEL_METADATA_ACCESSORY(MetadataPopoverContent_textAccessory, MetadataFieldAccessory, QStringLiteral("text"))
SONAVEL_METADATA_ACCESSORY(MetadataPopoverContent_integerAccessory, MetadataFieldAccessory, QStringLiteral("integer"))
SONAVEL_METADATA_ACCESSORY(MetadataPopoverContent_realAccessory, MetadataFieldAccessory, QStringLiteral("real"))
SONAVEL_METADATA_ACCESSORY(MetadataPopoverContent_midiNoteAccessory, MetadataFieldAccessory, QStringLiteral("midiNote"))
SONAVEL_METADATA_ACCESSORY(MetadataPopoverContent_dateAccessory, MetadataDateAccessory, false)
SONAVEL_METADATA_ACCESSORY(MetadataPopoverContent_timeAccessory, MetadataDateAccessory, true)
SONAVEL_METADATA_ACCESSORY(MetadataPopoverContent_musicalKeyAccessory, MetadataPopupAccessory, QStringLiteral("musicalKey"))
SONAVEL_METADATA_ACCESSORY(MetadataPopoverContent_musicalScaleAccessory, MetadataPopupAccessory, QStringLiteral("musicalScale"))
SONAVEL_METADATA_ACCESSORY(MetadataPopoverContent_playbackTypeAccessory, MetadataPopupAccessory, QStringLiteral("playbackType"))
SONAVEL_METADATA_ACCESSORY(MetadataPopoverContent_genreCodeAccessory, MetadataPopupAccessory, QStringLiteral("genreCode"))
SONAVEL_METADATA_ACCESSORY(MetadataPopoverContent_fileSetAccessory, MetadataRecordAccessory,
                           QList<std::pair<QString, QString>>{{"total_files", "MetadataPopoverContent_fileSet_totalFiles"},
                                                              {"family_uid", "MetadataPopoverContent_fileSet_familyUID"},
                                                              {"family_name", "MetadataPopoverContent_fileSet_familyName"},
                                                              {"file_set_index", "MetadataPopoverContent_fileSet_index"}})
SONAVEL_METADATA_ACCESSORY(MetadataPopoverContent_historyAccessory, MetadataRecordAccessory,
                           QList<std::pair<QString, QString>>{{"original_filename", "MetadataPopoverContent_history_original"},
                                                              {"parent_filename", "MetadataPopoverContent_history_parent"},
                                                              {"parent_uid", "MetadataPopoverContent_history_parentUID"}})

class MetadataPopoverContent_booleanAccessory final : public MetadataBooleanAccessory {
public:
    QBL_CLASS(MetadataPopoverContent_booleanAccessory)
};
QBL_REGISTER_CLASS(MetadataPopoverContent_booleanAccessory, MetadataPopoverContentAccessory);
class MetadataPopoverContent_imageAccessory final : public MetadataImageAccessory {
public:
    QBL_CLASS(MetadataPopoverContent_imageAccessory)
};
QBL_REGISTER_CLASS(MetadataPopoverContent_imageAccessory, MetadataPopoverContentAccessory);
class MetadataPopoverContent_umidAccessory final : public MetadataUMIDAccessory {
public:
    QBL_CLASS(MetadataPopoverContent_umidAccessory)
};
QBL_REGISTER_CLASS(MetadataPopoverContent_umidAccessory, MetadataPopoverContentAccessory);

// ---- fields

QWidget* MetadataFieldAccessory::loadView()
{
    auto* view = new QWidget;
    m_valueText = new QLineEdit(view);
    m_valueText->setGeometry(0, 0, kWidth, 24);
    m_noteText = new QLabel(view);
    m_noteText->setGeometry(0, 28, kWidth, 16);
    m_noteText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont small = m_noteText->font();
    small.setPointSizeF(10);
    m_noteText->setFont(small);
    // A MIDI note has neither a character limit nor a range to report, so its view ends below the
    // text field at 24 instead of below the note at 28 + 16 = 44.
    if (m_valueType == QLatin1String("midiNote"))
        m_noteText->hide();
    // textEdited is emitted for typing but not for setText(), which is why show() has to call
    // updateNote() itself.
    connect(m_valueText, &QLineEdit::textEdited, this, [this] { updateNote(); });
    // editingFinished also comes when the field merely loses focus. Without the modified check, a
    // real of 1.23456 shown with two decimals would be written back as 1.23 just by tabbing
    // through.
    connect(m_valueText, &QLineEdit::editingFinished, this, [this] {
        if (m_valueText->isModified())
            valueTextChanged();
    });
    return sized(view, m_valueType == QLatin1String("midiNote") ? 24 : 44);
}

// Formats the stored value according to m_valueType. A value that doesn't convert to that type
// leaves the field empty, and without an item the field keeps its content.
void MetadataFieldAccessory::show()
{
    const auto item = this->item();
    if (!item)
        return;
    const QVariant value = item->value();
    QString shown;
    if (m_valueType == QLatin1String("text")) {
        shown = value.typeId() == QMetaType::QString ? value.toString() : QString();
        m_valueText->setReadOnly(item->isReadOnly());
        // A limit of 0 means unlimited, so there is no remaining count to show.
        m_noteText->setVisible(item->maxCharacters() != 0);
    } else if (m_valueType == QLatin1String("real")) {
        // The limit is applied while the number is still an unsigned 64-bit one; a huge precision
        // narrowed to int first could turn negative. With a precision of 2, a value of 0.5 is
        // shown as "0.50".
        const int precision = int(std::min<quint64>(item->precision(), 17));
        if (const auto d = realOf(value))
            shown = QString::asprintf("%.*f", precision, *d);
    } else if (m_valueType == QLatin1String("midiNote")) {
        if (const auto n = integerOf(value))
            shown = QBLMIDINoteFormatter().stringForObjectValue(*n);
    } else if (const auto n = integerOf(value)) {
        shown = QString::number(*n);
    }
    if (m_valueType == QLatin1String("integer") || m_valueType == QLatin1String("real")) {
        // A minimum and maximum that are both 0 mean that no range is set. A range such as 0 to 10
        // still counts, since one end differs from 0.
        const bool ranged = item->minimum() != 0 || item->maximum() != 0;
        m_noteText->setVisible(ranged);
        if (ranged)
            m_noteText->setText(cocoaFormat(metadataPopoverAccessoriesText(QStringLiteral("MetadataPopoverContent_%1Accessory_range").arg(m_valueType)),
                                            item->minimum(), item->maximum()));
    }
    m_valueText->setText(shown);
    // The text now stands for the stored value, so leaving the field must not write it.
    m_valueText->setModified(false);
    updateNote();
}

// Refreshes the note while the user types and after show(). It only changes the note's text and
// colour; the item is written by valueTextChanged().
void MetadataFieldAccessory::updateNote()
{
    const auto item = this->item();
    if (!item)
        return;
    const QString typed = m_valueText->text();
    bool warn = false;
    if (m_valueType == QLatin1String("text")) {
        if (item->maxCharacters() == 0)
            return;
        // Counts UTF-16 units, as QString::size() does, and is signed so that it can go below
        // zero: a limit of 10 with 12 typed shows -2 and warns.
        const qint64 remaining = qint64(item->maxCharacters()) - typed.size();
        m_noteText->setText(QString::number(remaining));
        warn = remaining < 0;
    } else if (m_valueType == QLatin1String("integer") || m_valueType == QLatin1String("real")) {
        if (item->minimum() == 0 && item->maximum() == 0)
            return;
        double number = 0;
        if (m_valueType == QLatin1String("integer")) {
            int64_t n = 0;
            QBLReadInteger(typed, &n);
            number = double(n);
        } else {
            QBLReadDecimal(typed, &number);
        }
        // An empty field is not out of range, because it stands for clearing the value. With a
        // range of 1 to 10, "12" warns while 1 and 10 themselves do not.
        warn = !typed.isEmpty() && (number < item->minimum() || number > item->maximum());
    } else {
        return;
    }
    QPalette palette = m_noteText->palette();
    palette.setColor(QPalette::WindowText, warningColor(warn, *m_noteText));
    m_noteText->setPalette(palette);
}

// Converts the typed text to the item's type and writes it. Runs when editing ends with modified
// text, not on each keystroke.
void MetadataFieldAccessory::valueTextChanged()
{
    // Cleared before anything else, so that a second editingFinished, such as the focus loss after
    // Return, doesn't write the same text again.
    m_valueText->setModified(false);
    const auto item = this->item();
    if (!item || m_valueText->isReadOnly())
        return;
    const QString typed = m_valueText->text();
    // Checked ahead of the types, so that an emptied field removes the value for each of them
    // instead of storing an empty string or a zero.
    if (typed.isEmpty()) {
        write({});
    } else if (m_valueType == QLatin1String("text")) {
        write(typed);
    } else if (m_valueType == QLatin1String("integer")) {
        int64_t n = 0;
        QBLReadInteger(typed, &n);
        write(qint64(n));
    } else if (m_valueType == QLatin1String("real")) {
        double d = 0;
        QBLReadDecimal(typed, &d);
        write(d);
    } else {
        QVariant note;
        QBLMIDINoteFormatter().getObjectValue(&note, typed);
        write(note);
    }
    // Shows the item's value in its standard form: with a precision of 2, a stored 1.5 typed as
    // "1.5" becomes "1.50".
    show();
}

// ---- boolean

QWidget* MetadataBooleanAccessory::loadView()
{
    auto* view = new QWidget;
    m_valueButton = new QCheckBox(metadataPopoverAccessoriesText(QStringLiteral("MetadataPopoverContent_booleanAccessory_on")), view);
    m_valueButton->setGeometry(0, 0, kWidth, 22);
    // clicked is emitted for the user's action but not for setChecked(), so show() can set the box
    // without causing a write. toggled would fire for both.
    connect(m_valueButton, &QCheckBox::clicked, this, [this](bool on) { write(on); });
    return sized(view, 22);
}

void MetadataBooleanAccessory::show()
{
    // An integer reading other than 0 ticks the box; a missing item, a missing value or one
    // without an integer reading unticks it.
    const auto n = item() ? integerOf(item()->value()) : std::nullopt;
    m_valueButton->setChecked(n && *n != 0);
}

// ---- date and time

QWidget* MetadataDateAccessory::loadView()
{
    auto* view = new QWidget;
    // The current moment is just a starting display. It is set before the signal is connected, so
    // it is not written.
    m_picker = new QDateTimeEdit(QDateTime::currentDateTime(), view);
    m_picker->setDisplayFormat(m_time ? QStringLiteral("HH:mm:ss") : QStringLiteral("yyyy-MM-dd"));
    m_picker->setCalendarPopup(!m_time);
    m_picker->setGeometry(0, 0, 160, 24);
    // dateTimeChanged is also emitted when code sets the picker, hence the m_showing check;
    // without it, displaying an item would write to it. The whole QDateTime is written although
    // only the date or the time can be edited, so the part out of sight keeps what show() put
    // there.
    connect(m_picker, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& date) {
        if (!m_showing)
            write(date);
    });
    return sized(view, 24);
}

void MetadataDateAccessory::show()
{
    const auto date = item() ? dateOf(item()->value()) : std::nullopt;
    // QDateTimeEdit has no empty state, so without a date the picker is left as it is.
    if (!date)
        return;
    m_showing = true;
    m_picker->setDateTime(*date);
    m_showing = false;
}

// ---- image

QWidget* MetadataImageAccessory::loadView()
{
    auto* view = new QWidget;
    m_imageView = new QLabel(view);
    m_imageView->setGeometry(0, 0, 128, 128);
    m_imageView->setAlignment(Qt::AlignCenter);
    // Placed exactly over the image label; both are passed to showImage() whenever the value is
    // shown.
    m_noImageView = new NoImageView(view);
    m_noImageView->setGeometry(0, 0, 128, 128);
    m_chooseButton = new QPushButton(metadataPopoverAccessoriesText(QStringLiteral("MetadataPopoverContent_imageAccessory_choose")), view);
    m_chooseButton->setGeometry(140, 72, 100, 26);
    m_clearButton = new QPushButton(metadataPopoverAccessoriesText(QStringLiteral("MetadataPopoverContent_imageAccessory_clear")), view);
    m_clearButton->setGeometry(140, 102, 100, 26);
    connect(m_chooseButton, &QPushButton::clicked, this, [this] { choose(); });
    connect(m_clearButton, &QPushButton::clicked, this, [this] { clear(); });
    return sized(view, 128);
}

void MetadataImageAccessory::show()
{
    const QVariant value = item() ? item()->value() : QVariant();
    // Only a non-empty byte array counts as an image here, so there is something to clear exactly
    // when this holds.
    const bool has = value.typeId() == QMetaType::QByteArray && !value.toByteArray().isEmpty();
    MetadataValues::showImage(*m_imageView, *m_noImageView, value, 128);
    m_clearButton->setEnabled(has);
}

// Asks for one image file and stores its bytes as they are in the file, not as decoded pixels. The
// item is left unchanged if the panel is cancelled or the image is refused.
void MetadataImageAccessory::choose()
{
    FilePanelRequest request;
    request.mode = FilePanelRequest::Mode::Open;
    // This filters by file name extension only. The content itself is judged by isStorableImage()
    // once it has been read.
    request.allowedFileTypes = {"png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff", "webp"};
    // The popover can go away before the panel answers. A QPointer turns null when its object is
    // destroyed, whereas a captured this would dangle.
    QPointer<MetadataImageAccessory> self(this);
    FilePanel::shared().run(request, nullptr, [self](int response, const QList<QUrl>& urls) {
        if (!self || response != NSModalResponseOK || urls.size() != 1)
            return;
        QFile file(urls.first().toLocalFile());
        QByteArray bytes;
        // Checking the size first avoids loading a huge file. Reading may still go one byte past
        // the limit, so that a file which grew in the meantime shows up as too long instead of
        // being cut to a length that fits. A file that can't be opened, or is too large, leaves
        // bytes empty for the check below.
        if (file.open(QIODevice::ReadOnly) && file.size() <= MaximumImageBytes)
            bytes = file.read(MaximumImageBytes + 1);
        if (!isStorableImage(bytes)) {
            Alert alert;
            alert.messageText = metadataPopoverAccessoriesText(QStringLiteral("MetadataPopoverContent_imageAccessory_refused_title"));
            alert.informativeText = metadataPopoverAccessoriesText(QStringLiteral("MetadataPopoverContent_imageAccessory_refused_message"));
            AlertPresenter::shared().present(alert, nullptr, [](int) {});
            return;
        }
        self->write(bytes);
    });
}

void MetadataImageAccessory::clear()
{
    write({});
}

// ---- UMID

QWidget* MetadataUMIDAccessory::loadView()
{
    auto* view = new QWidget;
    m_valueText = new QLineEdit(view);
    m_valueText->setReadOnly(true);
    m_valueText->setGeometry(0, 0, kWidth, 24);
    QFont mono(QStringLiteral("monospace"));
    // If the system has no family called "monospace", the hint makes Qt look for a fixed-width
    // font, which keeps the hex digits aligned.
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSizeF(10);
    m_valueText->setFont(mono);
    return sized(view, 24);
}

void MetadataUMIDAccessory::show()
{
    const QVariant value = item() ? item()->value() : QVariant();
    // A value that is not a byte array shows as an empty field.
    m_valueText->setText(value.typeId() == QMetaType::QByteArray ? hexText(value.toByteArray(), true) : QString());
    // setText() leaves the cursor at the end, which would scroll a long UMID to its tail. Moving
    // the cursor back shows its beginning.
    m_valueText->setCursorPosition(0);
}

// ---- pop-ups

QWidget* MetadataPopupAccessory::loadView()
{
    auto* view = new QWidget;
    m_valuePopup = new QComboBox(view);
    if (m_valueType == QLatin1String("musicalKey")) {
        // This entry carries no data, unlike the keys below, which carry their own text as data.
        m_valuePopup->addItem(metadataPopoverAccessoriesText(QStringLiteral("MetadataValues_none")));
        for (const QString& key : musicalKeys())
            m_valuePopup->addItem(key, key);
    } else {
        // The genre list is the fallback for any type not named here, so a new pop-up type needs
        // its own branch.
        const QList<Choice> choices = m_valueType == QLatin1String("musicalScale")   ? musicalScaleChoices()
                                      : m_valueType == QLatin1String("playbackType") ? playbackTypeChoices()
                                                                                      : genreChoices();
        for (const Choice& choice : choices)
            m_valuePopup->addItem(choice.title, choice.data);
    }
    m_valuePopup->setGeometry(0, 0, 200, 24);
    // activated is emitted for the user's choice but not for setCurrentIndex(), so show() needs no
    // guard against writing.
    connect(m_valuePopup, &QComboBox::activated, this, [this] { valuePopupChanged(); });
    return sized(view, 24);
}

void MetadataPopupAccessory::show()
{
    const QVariant value = item() ? item()->value() : QVariant();
    // valueItemIndex() maps a value to an entry and valueOfItem(), used on a change, maps an entry
    // to a value. Both get the same m_valueType and have to agree, or a choice would show up as a
    // different entry.
    m_valuePopup->setCurrentIndex(MetadataValues::valueItemIndex(*m_valuePopup, m_valueType, value));
}

void MetadataPopupAccessory::valuePopupChanged()
{
    write(MetadataValues::valueOfItem(*m_valuePopup, m_valueType, m_valuePopup->currentIndex()));
}

// ---- records

QWidget* MetadataRecordAccessory::loadView()
{
    auto* view = new QWidget;
    auto* form = new QFormLayout(view);
    form->setContentsMargins(0, 0, 0, 0);
    // The order of m_keys is the order of the rows. Each pair holds the key inside the record and
    // the key of the localized row title.
    for (const auto& [key, titleKey] : m_keys) {
        auto* field = new QLineEdit(view);
        m_fields.insert(key, field);
        form->addRow(metadataPopoverAccessoriesText(titleKey), field);
        connect(field, &QLineEdit::editingFinished, this, [this, field] {
            if (field->isModified())
                valueTextChanged();
        });
    }
    // The view height is estimated at 30 pixels a row: four keys give 120, three give 90.
    return sized(view, int(m_keys.size()) * 30);
}

void MetadataRecordAccessory::show()
{
    const QVariant value = item() ? item()->value() : QVariant();
    for (const auto& [key, title] : m_keys) {
        QLineEdit* field = m_fields.value(key);
        field->setText(stringIn(value, key));
        field->setModified(false);
    }
}

// Rebuilds the record from all the fields, whichever one was edited, so a key has to be listed in
// m_keys to be part of the result. An empty field is stored as an empty string, not left out.
void MetadataRecordAccessory::valueTextChanged()
{
    QVariantMap record;
    for (const auto& [key, title] : m_keys) {
        QLineEdit* field = m_fields.value(key);
        // The one write below covers all the fields, so none of them may stay marked as edited and
        // trigger another.
        field->setModified(false);
        record.insert(key, field->text().trimmed());
    }
    write(record);
}

class MetadataPopoverContent_instrumentAccessory final : public MetadataInstrumentAccessory {
public:
    QBL_CLASS(MetadataPopoverContent_instrumentAccessory)
};
QBL_REGISTER_CLASS(MetadataPopoverContent_instrumentAccessory, MetadataPopoverContentAccessory);
class MetadataPopoverContent_descriptorsAccessory final : public MetadataDescriptorsAccessory {
public:
    QBL_CLASS(MetadataPopoverContent_descriptorsAccessory)
};
QBL_REGISTER_CLASS(MetadataPopoverContent_descriptorsAccessory, MetadataPopoverContentAccessory);
class MetadataPopoverContent_speedAccessory final : public MetadataSpeedAccessory {
public:
    QBL_CLASS(MetadataPopoverContent_speedAccessory)
};
QBL_REGISTER_CLASS(MetadataPopoverContent_speedAccessory, MetadataPopoverContentAccessory);
class MetadataPopoverContent_trackListAccessory final : public MetadataTrackListAccessory {
public:
    QBL_CLASS(MetadataPopoverContent_trackListAccessory)
};
QBL_REGISTER_CLASS(MetadataPopoverContent_trackListAccessory, MetadataPopoverContentAccessory);

// ---- instrument

QWidget* MetadataInstrumentAccessory::loadView()
{
    auto* view = new QWidget;
    m_categoryPopup = new QComboBox(view);
    m_categoryPopup->addItem(QStringLiteral("--"));
    // A category brings its instruments along as item data. One without instruments gets an
    // invalid QVariant, which toStringList() later turns into an empty list.
    for (const Category& category : instrumentCategories())
        m_categoryPopup->addItem(category.title,
                                 category.instruments.isEmpty() ? QVariant() : QVariant(category.instruments));
    m_categoryPopup->setGeometry(0, 0, 160, 24);
    m_instrumentPopup = new QComboBox(view);
    m_instrumentPopup->setGeometry(168, 0, 170, 24);
    connect(m_categoryPopup, &QComboBox::activated, this, [this] { categoryPopupChanged(); });
    connect(m_instrumentPopup, &QComboBox::activated, this, [this] { instrumentPopupChanged(); });
    // Gives the second pop-up its disabled placeholder, so that it isn't blank before the first
    // show().
    fillInstruments({});
    return sized(view, 24);
}

// Replaces the entries of the second pop-up. For an empty list it shows a placeholder and disables
// the pop-up, and instrumentPopupChanged() relies on that disabled state to keep the placeholder
// text out of the value.
void MetadataInstrumentAccessory::fillInstruments(const QStringList& instruments)
{
    m_instrumentPopup->clear();
    if (instruments.isEmpty())
        m_instrumentPopup->addItem(metadataPopoverAccessoriesText(QStringLiteral("MetadataPopoverContent_instrumentAccessory_none")));
    else
        m_instrumentPopup->addItems(instruments);
    m_instrumentPopup->setEnabled(!instruments.isEmpty());
}

void MetadataInstrumentAccessory::show()
{
    const QVariant value = item() ? item()->value() : QVariant();
    // The stored form is "category" or "category>instrument", so splitting gives one or two parts.
    // A value that is empty or not a string gives none.
    const QStringList parts = value.typeId() == QMetaType::QString && !value.toString().isEmpty()
                                  ? value.toString().split(QLatin1Char('>'))
                                  : QStringList();
    if (parts.size() > 2)
        return;  // not a form this editor writes: left as shown
    if (parts.isEmpty()) {
        m_categoryPopup->setCurrentIndex(0);
        fillInstruments({});
        return;
    }
    // findText() returns -1 for an unknown category, which max() turns into 0, the "--" entry.
    // That entry has no data, so the instrument list below then comes out empty too.
    m_categoryPopup->setCurrentIndex(std::max(0, m_categoryPopup->findText(parts[0])));
    if (parts.size() == 1) {
        fillInstruments({});
        return;
    }
    fillInstruments(m_categoryPopup->currentData().toStringList());
    // An instrument that is not in the list selects the first entry for display; nothing is
    // written until the user picks one.
    m_instrumentPopup->setCurrentIndex(std::max(0, m_instrumentPopup->findText(parts[1])));
}

void MetadataInstrumentAccessory::categoryPopupChanged()
{
    const int index = m_categoryPopup->currentIndex();
    // Covers both "--" at index 0 and no selection at -1.
    if (index <= 0) {
        write({});
        show();
        return;
    }
    const QStringList instruments = m_categoryPopup->currentData().toStringList();
    const QString category = m_categoryPopup->currentText();
    // Choosing a category with instruments also chooses its first one, so category A with
    // instruments B and C writes "A>B". A category without instruments is written alone.
    write(instruments.isEmpty() ? category : QStringLiteral("%1>%2").arg(category, instruments.first()));
    // Refills the instrument pop-up for the category just chosen.
    show();
}

void MetadataInstrumentAccessory::instrumentPopupChanged()
{
    if (m_categoryPopup->currentIndex() <= 0 || !m_instrumentPopup->isEnabled())
        return;
    write(QStringLiteral("%1>%2").arg(m_categoryPopup->currentText(), m_instrumentPopup->currentText()));
}

// ---- descriptors

QWidget* MetadataDescriptorsAccessory::loadView()
{
    auto* view = new QWidget;
    auto* grid = new QGridLayout(view);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(2);
    int row = 0;
    // Each pair of opposites becomes a row with its own exclusive group. The button ids equal the
    // columns: 0 is the left word, 1 the untitled neutral choice, 2 the right word. show() depends
    // on these ids.
    for (const auto& [left, right] : descriptorPairs()) {
        auto* group = new QButtonGroup(view);
        const QString titles[] = {left, QString(), right};
        for (int i = 0; i < 3; ++i) {
            auto* button = new QRadioButton(titles[i], view);
            group->addButton(button, i);
            grid->addWidget(button, row, i);
        }
        group->button(1)->setChecked(true);
        // idClicked comes from user clicks and not from setChecked(), so show() can select buttons
        // without causing a write.
        connect(group, &QButtonGroup::idClicked, this, [this] { descriptorChanged(); });
        m_groups.append(group);
        ++row;
    }
    // After the loop, row equals the number of pairs.
    return sized(view, row * 22);
}

void MetadataDescriptorsAccessory::show()
{
    QStringList words;
    for (const QVariant& word : listOf(item() ? item()->value() : QVariant()))
        if (word.typeId() == QMetaType::QString)
            words.append(word.toString());
    // A row starts out as neutral and takes the first button whose title is in the list. If a
    // value contained both words of a pair, the left one would win.
    for (QButtonGroup* group : m_groups) {
        int chosen = 1;
        for (int i : {0, 1, 2})
            if (words.contains(group->button(i)->text())) {
                chosen = i;
                break;
            }
        group->button(chosen)->setChecked(true);
    }
}

// Collects the checked words of all the rows in row order. Neutral buttons have no title and add
// nothing.
void MetadataDescriptorsAccessory::descriptorChanged()
{
    QVariantList words;
    for (QButtonGroup* group : m_groups)
        if (QAbstractButton* checked = group->checkedButton(); checked && !checked->text().isEmpty())
            words.append(checked->text());
    // With all rows neutral, the value is cleared instead of being stored as an empty list.
    write(words.isEmpty() ? QVariant() : QVariant(words));
}

// ---- speed

namespace {

// Pairs of record key and title key for the eight plain text rows. The timecode flag and the
// timestamp get rows of their own in loadView(), so adding a key here also changes the row count
// in that view's height.
const char* const kSpeedKeys[][2] = {
    {"note", "MetadataPopoverContent_speed_note"},
    {"master_speed", "MetadataPopoverContent_speed_masterSpeed"},
    {"current_speed", "MetadataPopoverContent_speed_currentSpeed"},
    {"timecode_rate", "MetadataPopoverContent_speed_timecodeRate"},
    {"file_sample_rate", "MetadataPopoverContent_speed_fileSampleRate"},
    {"audio_bit_depth", "MetadataPopoverContent_speed_audioBitDepth"},
    {"digitizer_sample_rate", "MetadataPopoverContent_speed_digitizerRate"},
    {"timestamp_sample_rate", "MetadataPopoverContent_speed_timestampRate"},
};

// An unsigned 32-bit decimal word; 0 for anything else.
quint64 word(const QString& text)
{
    // The upper bound matters to show(), which joins two such words with a shift: a larger low
    // word would spill into the bits of the high one.
    bool ok = false;
    const quint64 n = text.toULongLong(&ok);
    return ok && n <= 0xFFFFFFFFull ? n : 0;
}

}  // namespace

QWidget* MetadataSpeedAccessory::loadView()
{
    auto* view = new QWidget;
    auto* form = new QFormLayout(view);
    form->setContentsMargins(0, 0, 0, 0);
    form->setVerticalSpacing(2);
    for (const auto& [key, titleKey] : kSpeedKeys) {
        auto* field = new QLineEdit(view);
        m_fields.insert(QString::fromLatin1(key), field);
        form->addRow(metadataPopoverAccessoriesText(QString::fromLatin1(titleKey)), field);
        connect(field, &QLineEdit::editingFinished, this, [this, field] {
            if (field->isModified())
                valueTextChanged();
        });
    }
    m_flag = new QComboBox(view);
    m_flag->addItem(metadataPopoverAccessoriesText(QStringLiteral("MetadataPopoverContent_speed_NDF")));
    m_flag->addItem(metadataPopoverAccessoriesText(QStringLiteral("MetadataPopoverContent_speed_DF")));
    form->addRow(metadataPopoverAccessoriesText(QStringLiteral("MetadataPopoverContent_speed_timecodeFlag")), m_flag);
    connect(m_flag, &QComboBox::activated, this, [this] { valueTextChanged(); });
    m_timestamp = new QLineEdit(view);
    form->addRow(metadataPopoverAccessoriesText(QStringLiteral("MetadataPopoverContent_speed_timestampSamples")), m_timestamp);
    connect(m_timestamp, &QLineEdit::editingFinished, this, [this] {
        if (m_timestamp->isModified())
            valueTextChanged();
    });
    // Eight text fields, the timecode flag and the timestamp make ten rows.
    return sized(view, 10 * 26);
}

void MetadataSpeedAccessory::show()
{
    const QVariant value = item() ? item()->value() : QVariant();
    for (auto it = m_fields.cbegin(); it != m_fields.cend(); ++it) {
        (*it)->setText(stringIn(value, it.key()));
        (*it)->setModified(false);
    }
    // Anything but exactly "DF", including a missing entry, shows as the first choice.
    m_flag->setCurrentIndex(stringIn(value, QStringLiteral("timecode_flag")) == QLatin1String("DF") ? 1 : 0);
    // The 64-bit sample count is stored as two 32-bit decimal words and shown as one number: hi
    // "1" and lo "5" give 4294967296 + 5 = 4294967301.
    const quint64 hi = word(stringIn(value, QStringLiteral("timestamp_samples_since_midnight_hi")));
    const quint64 lo = word(stringIn(value, QStringLiteral("timestamp_samples_since_midnight_lo")));
    m_timestamp->setText(QString::number((hi << 32) | lo));
    m_timestamp->setModified(false);
    // The field shows the stored count again, so an earlier refusal no longer applies.
    m_refused = false;
    m_timestamp->setStyleSheet(QString());
}

// Rebuilds the whole record from the controls after a change to any of them. An unusable timestamp
// is marked red and doesn't stop the other fields from being written.
void MetadataSpeedAccessory::valueTextChanged()
{
    // Read before the write, because a refused timestamp takes its two words from here.
    const QVariant old = item() ? item()->value() : QVariant();
    bool ok = false;
    const QString typed = m_timestamp->text().trimmed();
    // Only digits: toULongLong alone would take a sign or a 0x prefix.
    const bool digits = !typed.isEmpty() && std::all_of(typed.cbegin(), typed.cend(), [](QChar c) { return c.isDigit(); });
    // ok stays false when the text isn't all digits, and toULongLong() sets it to false for a
    // number beyond 64 bits, so the one flag covers empty, malformed and overflowing input.
    const quint64 count = digits ? typed.toULongLong(&ok, 10) : 0;
    m_refused = !ok;
    m_timestamp->setStyleSheet(m_refused ? QStringLiteral("color: red") : QString());
    QVariantMap record;
    for (auto it = m_fields.cbegin(); it != m_fields.cend(); ++it) {
        (*it)->setModified(false);
        record.insert(it.key(), (*it)->text().trimmed());
    }
    record.insert(QStringLiteral("timecode_flag"), m_flag->currentIndex() == 1 ? QStringLiteral("DF") : QStringLiteral("NDF"));
    if (ok) {
        // The reverse of the joining in show(): 4294967301 is stored as lo "5" and hi "1".
        record.insert(QStringLiteral("timestamp_samples_since_midnight_lo"), QString::number(count & 0xFFFFFFFFull));
        record.insert(QStringLiteral("timestamp_samples_since_midnight_hi"), QString::number(count >> 32));
    } else {
        // The old words stay as they were.
        for (const char* key : {"timestamp_samples_since_midnight_lo", "timestamp_samples_since_midnight_hi"})
            record.insert(QString::fromLatin1(key), stringIn(old, QString::fromLatin1(key)));
    }
    m_timestamp->setModified(false);
    // Kept in a local because show(), if it runs during write(), resets m_refused.
    const bool refused = m_refused;
    write(record);
    if (refused) {  // showing the stored value again would hide the mark
        m_refused = true;
        m_timestamp->setStyleSheet(QStringLiteral("color: red"));
    }
}

// ---- track list

QWidget* MetadataTrackListAccessory::loadView()
{
    auto* view = new QWidget;
    m_table = new QListWidget(view);
    m_table->setGeometry(0, 0, 140, 150);
    m_addButton = new QPushButton(QStringLiteral("+"), view);
    m_addButton->setGeometry(0, 154, 30, 24);
    m_removeButton = new QPushButton(QStringLiteral("−"), view);
    m_removeButton->setGeometry(32, 154, 30, 24);
    auto* fields = new QWidget(view);
    fields->setGeometry(150, 0, kWidth - 150, 120);
    auto* form = new QFormLayout(fields);
    form->setContentsMargins(0, 0, 0, 0);
    m_nameText = new QLineEdit(fields);
    m_functionPopup = new QComboBox(fields);
    m_functionPopup->addItems(trackFunctions());
    m_channelIndexText = new QLineEdit(fields);
    m_interleaveIndexText = new QLineEdit(fields);
    form->addRow(metadataPopoverAccessoriesText(QStringLiteral("MetadataPopoverContent_trackList_name")), m_nameText);
    form->addRow(metadataPopoverAccessoriesText(QStringLiteral("MetadataPopoverContent_trackList_function")), m_functionPopup);
    form->addRow(metadataPopoverAccessoriesText(QStringLiteral("MetadataPopoverContent_trackList_channelIndex")), m_channelIndexText);
    form->addRow(metadataPopoverAccessoriesText(QStringLiteral("MetadataPopoverContent_trackList_interleaveIndex")), m_interleaveIndexText);
    // The flag is cleared before valueChanged(), so that an editingFinished arriving during the
    // write finds nothing left to store.
    for (QLineEdit* field : {m_nameText, m_channelIndexText, m_interleaveIndexText})
        connect(field, &QLineEdit::editingFinished, this, [this, field] {
            if (field->isModified()) {
                field->setModified(false);
                valueChanged();
            }
        });
    connect(m_functionPopup, &QComboBox::activated, this, [this] { valueChanged(); });
    connect(m_addButton, &QPushButton::clicked, this, [this] { add(); });
    connect(m_removeButton, &QPushButton::clicked, this, [this] { remove(); });
    // currentRowChanged is also emitted when code changes the row or empties the table. m_showing
    // masks those cases, so the fields aren't filled from a half-built table.
    connect(m_table, &QListWidget::currentRowChanged, this, [this] {
        if (!m_showing)
            showSelected();
    });
    return sized(view, 178);
}

// Selects a row and refreshes the fields exactly once. setCurrentRow() emits nothing if the row is
// already current, so the refresh can't be left to the signal; m_showing keeps a row that does
// change from refreshing twice. A row of -1 selects nothing.
void MetadataTrackListAccessory::select(int row)
{
    m_showing = true;
    m_table->setCurrentRow(row);
    m_showing = false;
    showSelected();
}

void MetadataTrackListAccessory::show()
{
    const QVariantList tracks = listOf(item() ? item()->value() : QVariant());
    // A different item starts at its first track, while showing the same one again, as after an
    // edit, keeps the user's row. The stored pointer serves only for this comparison.
    const bool newItem = item().get() != m_shownItem;
    m_shownItem = item().get();
    // Has to be read before clear(), which drops the selection.
    const int row = newItem ? 0 : m_table->currentRow();
    m_showing = true;
    m_table->clear();
    for (const QVariant& track : tracks)
        m_table->addItem(stringIn(track, QStringLiteral("name")));
    m_showing = false;
    // A row past the end becomes -1, as does row 0 of an empty list. A row that was already -1
    // passes the test and stays so.
    select(row < m_table->count() ? row : -1);
}

// Fills the fields from the item's value, not from the table, which holds just the names. Without
// a valid selection the fields are emptied and disabled.
void MetadataTrackListAccessory::showSelected()
{
    const QVariantList tracks = listOf(item() ? item()->value() : QVariant());
    m_removeButton->setEnabled(item() && item()->value().isValid());
    const int row = m_table->currentRow();
    // The row comes from the table but indexes the stored list, so it is checked against the
    // length of that list.
    const bool selected = row >= 0 && row < tracks.size();
    for (QWidget* control : std::initializer_list<QWidget*>{m_nameText, m_functionPopup, m_channelIndexText, m_interleaveIndexText})
        control->setEnabled(selected);
    const QVariant track = selected ? tracks[row] : QVariant();
    m_nameText->setText(stringIn(track, QStringLiteral("name")));
    // A function name missing from the pop-up falls back to its first entry, since max() turns the
    // -1 of findText() into 0.
    m_functionPopup->setCurrentIndex(selected ? std::max(0, m_functionPopup->findText(stringIn(track, QStringLiteral("function")))) : 0);
    m_channelIndexText->setText(stringIn(track, QStringLiteral("channel_index")));
    m_interleaveIndexText->setText(stringIn(track, QStringLiteral("interleave_index")));
}

// Replaces the selected track in a copy of the list and writes the whole list. The new entry
// consists of the four fields shown, whichever of them was edited.
void MetadataTrackListAccessory::valueChanged()
{
    QVariantList tracks = listOf(item() ? item()->value() : QVariant());
    const int row = m_table->currentRow();
    if (row < 0 || row >= tracks.size())
        return;
    tracks[row] = QVariantMap{{QStringLiteral("name"), m_nameText->text()},
                              {QStringLiteral("function"), m_functionPopup->currentText()},
                              {QStringLiteral("channel_index"), m_channelIndexText->text()},
                              {QStringLiteral("interleave_index"), m_interleaveIndexText->text()}};
    write(tracks);
    select(row);
}

// Appends a track with default values and selects it for editing. The table itself is filled in
// show() alone, so the new row has to have arrived that way before select() can find it.
void MetadataTrackListAccessory::add()
{
    QVariantList tracks = listOf(item() ? item()->value() : QVariant());
    tracks.append(QVariantMap{{QStringLiteral("name"), QStringLiteral("new track")},
                              {QStringLiteral("function"), QStringLiteral("LEFT")},
                              {QStringLiteral("channel_index"), QStringLiteral("1")},
                              {QStringLiteral("interleave_index"), QStringLiteral("1")}});
    write(tracks);
    select(int(tracks.size()) - 1);
}

void MetadataTrackListAccessory::remove()
{
    QVariantList tracks = listOf(item() ? item()->value() : QVariant());
    const int row = m_table->currentRow();
    // Nothing selected: nothing to remove.
    if (row < 0 || row >= tracks.size())
        return;
    tracks.removeAt(row);
    // Removing the last track clears the value instead of storing an empty list, and leaves no row
    // to select.
    if (tracks.isEmpty()) {
        write({});
        return;
    }
    write(tracks);
    // Moves to the track above the removed one: removing row 2 of three selects row 1. Removing
    // row 0 gives -1, which is clamped to 0, the track that moved up.
    select(std::clamp(row - 1, 0, int(tracks.size()) - 1));
}
