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

using namespace MetadataValues;

namespace {

constexpr int kWidth = 338;

QString text(const QString& key)
{
    return QBLLocalizedString(key);
}

QWidget* sized(QWidget* view, int height)
{
    view->resize(kWidth, height);
    return view;
}

class NoImageView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = palette().color(QPalette::Window).lightness() < 128;
        QPen pen(dark ? palette().color(QPalette::Mid) : QColor(Qt::lightGray), 2);
        pen.setDashPattern({2.5, 1});
        painter.setPen(pen);
        painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 28, 28);
    }
};

QColor warningColor(bool warn, const QWidget& widget)
{
    return warn ? QColor(Qt::red) : widget.palette().color(QPalette::Disabled, QPalette::WindowText);
}

}  // namespace

#define SONAVEL_METADATA_ACCESSORY(Name, Base, ...)                                      \
    class Name final : public Base {                                                     \
    public:                                                                              \
        QBL_CLASS(Name)                                                                  \
        Name() : Base(__VA_ARGS__) {}                                                    \
    };                                                                                   \
    QBL_REGISTER_CLASS(Name, MetadataPopoverContentAccessory);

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
    if (m_valueType == QLatin1String("midiNote"))
        m_noteText->hide();
    connect(m_valueText, &QLineEdit::textEdited, this, [this] { updateNote(); });
    connect(m_valueText, &QLineEdit::editingFinished, this, [this] {
        if (m_valueText->isModified())
            valueTextChanged();
    });
    return sized(view, m_valueType == QLatin1String("midiNote") ? 24 : 44);
}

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
        m_noteText->setVisible(item->maxCharacters() != 0);
    } else if (m_valueType == QLatin1String("real")) {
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
        const bool ranged = item->minimum() != 0 || item->maximum() != 0;
        m_noteText->setVisible(ranged);
        if (ranged)
            m_noteText->setText(cocoaFormat(text(QStringLiteral("MetadataPopoverContent_%1Accessory_range").arg(m_valueType)),
                                            item->minimum(), item->maximum()));
    }
    m_valueText->setText(shown);
    m_valueText->setModified(false);
    updateNote();
}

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
        warn = !typed.isEmpty() && (number < item->minimum() || number > item->maximum());
    } else {
        return;
    }
    QPalette palette = m_noteText->palette();
    palette.setColor(QPalette::WindowText, warningColor(warn, *m_noteText));
    m_noteText->setPalette(palette);
}

void MetadataFieldAccessory::valueTextChanged()
{
    m_valueText->setModified(false);
    const auto item = this->item();
    if (!item || m_valueText->isReadOnly())
        return;
    const QString typed = m_valueText->text();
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
    show();
}

// ---- boolean

QWidget* MetadataBooleanAccessory::loadView()
{
    auto* view = new QWidget;
    m_valueButton = new QCheckBox(text(QStringLiteral("MetadataPopoverContent_booleanAccessory_on")), view);
    m_valueButton->setGeometry(0, 0, kWidth, 22);
    connect(m_valueButton, &QCheckBox::clicked, this, [this](bool on) { write(on); });
    return sized(view, 22);
}

void MetadataBooleanAccessory::show()
{
    const auto n = item() ? integerOf(item()->value()) : std::nullopt;
    m_valueButton->setChecked(n && *n != 0);
}

// ---- date and time

QWidget* MetadataDateAccessory::loadView()
{
    auto* view = new QWidget;
    m_picker = new QDateTimeEdit(QDateTime::currentDateTime(), view);
    m_picker->setDisplayFormat(m_time ? QStringLiteral("HH:mm:ss") : QStringLiteral("yyyy-MM-dd"));
    m_picker->setCalendarPopup(!m_time);
    m_picker->setGeometry(0, 0, 160, 24);
    connect(m_picker, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& date) {
        if (!m_showing)
            write(date);
    });
    return sized(view, 24);
}

void MetadataDateAccessory::show()
{
    const auto date = item() ? dateOf(item()->value()) : std::nullopt;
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
    m_noImageView = new NoImageView(view);
    m_noImageView->setGeometry(0, 0, 128, 128);
    m_chooseButton = new QPushButton(text(QStringLiteral("MetadataPopoverContent_imageAccessory_choose")), view);
    m_chooseButton->setGeometry(140, 72, 100, 26);
    m_clearButton = new QPushButton(text(QStringLiteral("MetadataPopoverContent_imageAccessory_clear")), view);
    m_clearButton->setGeometry(140, 102, 100, 26);
    connect(m_chooseButton, &QPushButton::clicked, this, [this] { choose(); });
    connect(m_clearButton, &QPushButton::clicked, this, [this] { clear(); });
    return sized(view, 128);
}

void MetadataImageAccessory::show()
{
    const QVariant value = item() ? item()->value() : QVariant();
    const qreal ratio = m_imageView->devicePixelRatioF();
    const QImage image = value.typeId() == QMetaType::QByteArray
                             ? decodedImage(value.toByteArray(), QSize(int(128 * ratio), int(128 * ratio)))
                             : QImage();
    const bool has = value.typeId() == QMetaType::QByteArray && !value.toByteArray().isEmpty();
    if (image.isNull()) {
        m_imageView->clear();
        m_imageView->hide();
        m_noImageView->show();
    } else {
        QPixmap pixmap = QPixmap::fromImage(image);
        pixmap.setDevicePixelRatio(ratio);
        m_imageView->setPixmap(pixmap);
        m_imageView->show();
        m_noImageView->hide();
    }
    m_clearButton->setEnabled(has);
}

void MetadataImageAccessory::choose()
{
    FilePanelRequest request;
    request.mode = FilePanelRequest::Mode::Open;
    request.allowedFileTypes = {"png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff", "webp"};
    QPointer<MetadataImageAccessory> self(this);
    FilePanel::shared().run(request, nullptr, [self](int response, const QList<QUrl>& urls) {
        if (!self || response != NSModalResponseOK || urls.size() != 1)
            return;
        QFile file(urls.first().toLocalFile());
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly) && file.size() <= MaximumImageBytes)
            bytes = file.read(MaximumImageBytes + 1);
        if (!isStorableImage(bytes)) {
            Alert alert;
            alert.messageText = text(QStringLiteral("MetadataPopoverContent_imageAccessory_refused_title"));
            alert.informativeText = text(QStringLiteral("MetadataPopoverContent_imageAccessory_refused_message"));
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
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSizeF(10);
    m_valueText->setFont(mono);
    return sized(view, 24);
}

void MetadataUMIDAccessory::show()
{
    const QVariant value = item() ? item()->value() : QVariant();
    m_valueText->setText(value.typeId() == QMetaType::QByteArray ? hexText(value.toByteArray(), true) : QString());
    m_valueText->setCursorPosition(0);
}

// ---- pop-ups

QWidget* MetadataPopupAccessory::loadView()
{
    auto* view = new QWidget;
    m_valuePopup = new QComboBox(view);
    if (m_valueType == QLatin1String("musicalKey")) {
        m_valuePopup->addItem(text(QStringLiteral("MetadataValues_none")));
        for (const QString& key : musicalKeys())
            m_valuePopup->addItem(key, key);
    } else {
        const QList<Choice> choices = m_valueType == QLatin1String("musicalScale")   ? musicalScaleChoices()
                                      : m_valueType == QLatin1String("playbackType") ? playbackTypeChoices()
                                                                                      : genreChoices();
        for (const Choice& choice : choices)
            m_valuePopup->addItem(choice.title, choice.data);
    }
    m_valuePopup->setGeometry(0, 0, 200, 24);
    connect(m_valuePopup, &QComboBox::activated, this, [this] { valuePopupChanged(); });
    return sized(view, 24);
}

void MetadataPopupAccessory::show()
{
    const QVariant value = item() ? item()->value() : QVariant();
    int index = 0;
    if (m_valueType == QLatin1String("musicalKey")) {
        index = musicalKeyIndex(value);
    } else if (m_valueType == QLatin1String("genreCode")) {
        const auto code = integerOf(value);
        index = code && *code > 0 && *code < m_valuePopup->count() ? int(*code) : 0;
    } else if (value.typeId() == QMetaType::QString) {
        index = std::max(0, m_valuePopup->findData(value));
    }
    m_valuePopup->setCurrentIndex(index);
}

void MetadataPopupAccessory::valuePopupChanged()
{
    const int index = m_valuePopup->currentIndex();
    if (index <= 0)
        write({});
    else if (m_valueType == QLatin1String("genreCode"))
        write(qint64(index));
    else
        write(m_valuePopup->itemData(index));
}

// ---- records

QWidget* MetadataRecordAccessory::loadView()
{
    auto* view = new QWidget;
    auto* form = new QFormLayout(view);
    form->setContentsMargins(0, 0, 0, 0);
    for (const auto& [key, titleKey] : m_keys) {
        auto* field = new QLineEdit(view);
        m_fields.insert(key, field);
        form->addRow(text(titleKey), field);
        connect(field, &QLineEdit::editingFinished, this, [this, field] {
            if (field->isModified())
                valueTextChanged();
        });
    }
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

void MetadataRecordAccessory::valueTextChanged()
{
    QVariantMap record;
    for (const auto& [key, title] : m_keys) {
        QLineEdit* field = m_fields.value(key);
        field->setModified(false);
        record.insert(key, field->text().trimmed());
    }
    write(record);
}
