/*
 * Fills the raw-import controls from the stored dictionary, keeps the sample kind valid for the
 * bit depth and writes the choice back. setView() restores the controls once the view exists and
 * ends in update(), which applies the sign rules before it stores instructions(). Picking a bit
 * depth runs update() again. The other controls get no handler here; their values are read when
 * update() or instructions() next runs.
 */
#include "project/window/ImportRawAccessoryViewController.h"

#include "platform/foundation/UserDefaults.h"
#include "project/core/QBLLocalizedString.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QStandardItemModel>

#include <algorithm>
#include <cmath>
#include <mutex>

QBL_REGISTER_CLASS(ImportRawAccessoryViewController, ViewController);

namespace {

const QString kKey = QString::fromLatin1(ImportRawAccessoryViewController::DefaultsKey);

const QString kBitDepth = QStringLiteral("bitDepth");
const QString kEndian = QStringLiteral("endian");
const QString kIsSigned = QStringLiteral("isSigned");
const QString kIsFloatingPoint = QStringLiteral("isFloatingPoint");
const QString kNumberOfChannels = QStringLiteral("numberOfChannels");
const QString kSampleRate = QStringLiteral("sampleRate");
const QString kOffset = QStringLiteral("offset");

// Guards against stored values of another type: a string such as "24", or a double that is
// infinite or NaN, does not count as a number, and entry() then uses the default.
bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    case QMetaType::Double:
        return std::isfinite(value.toDouble());
    default:
        return false;
    }
}

// The stored entry when it is a number, else the registered one.
QVariant entry(const QVariantMap& stored, const QString& key)
{
    const QVariant value = stored.value(key);
    return isNumber(value) ? value : ImportRawAccessoryViewController::defaultInstructions().value(key);
}

qint64 integerValue(const QLineEdit* field)
{
    // As a text field's integer value: the leading number, 0 for none.
    // Counts and offsets are unsigned.
    const double value = field->text().trimmed().toDouble();
    // Drops fractions and negatives, so 2.7 gives 2 and -4 gives 0. The cap of 9.0e18 lies below
    // the largest qint64, so the cast cannot overflow.
    return std::isfinite(value) && value > 0 ? qint64(std::min(value, 9.0e18)) : 0;
}

double doubleValue(const QLineEdit* field)
{
    const double value = field->text().trimmed().toDouble();
    return std::isfinite(value) ? value : 0.0;
}

QString text(const char* key) { return QBLLocalizedString(QString::fromLatin1(key)); }

}  // namespace

ImportRawAccessoryViewController::ImportRawAccessoryViewController()
{
    // Registered once per process, however many controllers are made.
    static std::once_flag registered;
    std::call_once(registered, [] { UserDefaults::standard().registerDefaults({{kKey, defaultInstructions()}}); });
}

QVariantMap ImportRawAccessoryViewController::defaultInstructions()
{
    return {{kBitDepth, 16}, {kEndian, BigEndian},       {kIsSigned, true},
            {kNumberOfChannels, 1}, {kSampleRate, 48000.0}, {kOffset, 0}};
}

QWidget* ImportRawAccessoryViewController::loadView()
{
    auto* view = new QWidget;
    auto* form = new QFormLayout(view);
    m_bitDepthPopup = new QComboBox(view);
    // The number of bits is the item's data, which setView() searches and instructions() reads;
    // the label is only for show.
    for (const int bits : {8, 16, 24, 32, 64})
        m_bitDepthPopup->addItem(QBLLocalizedString(QStringLiteral("ImportRaw_bitDepth_%1").arg(bits)), bits);
    m_endianPopup = new QComboBox(view);
    m_endianPopup->addItem(text("ImportRaw_endian_little"), LittleEndian);
    m_endianPopup->addItem(text("ImportRaw_endian_big"), BigEndian);
    m_signPopup = new QComboBox(view);
    // Added in the order of SignIndex, since these items are addressed by index and carry no data.
    m_signPopup->addItem(text("ImportRaw_sign_signed"));
    m_signPopup->addItem(text("ImportRaw_sign_unsigned"));
    m_signPopup->addItem(text("ImportRaw_sign_floatingPoint"));
    m_channelsText = new QLineEdit(view);
    m_sampleRateText = new QLineEdit(view);
    m_offsetText = new QLineEdit(view);
    form->addRow(text("ImportRaw_bitDepth"), m_bitDepthPopup);
    form->addRow(text("ImportRaw_endian"), m_endianPopup);
    form->addRow(text("ImportRaw_sign"), m_signPopup);
    form->addRow(text("ImportRaw_numberOfChannels"), m_channelsText);
    form->addRow(text("ImportRaw_sampleRate"), m_sampleRateText);
    form->addRow(text("ImportRaw_offset"), m_offsetText);
    // Qt sends activated only for the user's choice, so setCurrentIndex() in setView() does not
    // start update() halfway through restoring.
    connect(m_bitDepthPopup, &QComboBox::activated, this, [this] { bitDepthChanged(); });
    return view;
}

void ImportRawAccessoryViewController::setView(QWidget* view)
{
    // Comes first, because update() at the end asks for the view again.
    ViewController::setView(view);
    if (!view || !m_bitDepthPopup)
        return;
    const QVariantMap stored = UserDefaults::standard().dictionaryForKey(kKey);
    // A tag no item carries selects the registered default's item.
    const auto select = [&](QComboBox* popup, const QString& key) {
        int index = popup->findData(entry(stored, key).toInt());
        // For example, a stored depth of 12 has no item, so the item for 16 is chosen.
        if (index < 0)
            index = popup->findData(defaultInstructions().value(key).toInt());
        popup->setCurrentIndex(index);
    };
    select(m_bitDepthPopup, kBitDepth);
    select(m_endianPopup, kEndian);
    // Asked of the stored values directly, as the defaults have no such key. When true it wins
    // over isSigned.
    if (isNumber(stored.value(kIsFloatingPoint)) && stored.value(kIsFloatingPoint).toBool())
        m_signPopup->setCurrentIndex(FloatingPoint);
    else
        m_signPopup->setCurrentIndex(entry(stored, kIsSigned).toBool() ? Signed : Unsigned);
    m_channelsText->setText(QString::number(entry(stored, kNumberOfChannels).toLongLong()));
    // Fifteen digits keep large rates plain: with the usual six, 2822400 would read 2.8224e+06.
    m_sampleRateText->setText(QString::number(entry(stored, kSampleRate).toDouble(), 'g', 15));
    m_offsetText->setText(QString::number(entry(stored, kOffset).toLongLong()));
    update();
}

void ImportRawAccessoryViewController::bitDepthChanged() { update(); }

void ImportRawAccessoryViewController::setSignItemEnabled(int index, bool enabled)
{
    if (auto* model = qobject_cast<QStandardItemModel*>(m_signPopup->model()))
        if (QStandardItem* item = model->item(index))
            item->setEnabled(enabled);
}

void ImportRawAccessoryViewController::update()
{
    // The controls are null until the view is loaded.
    view();
    const int bits = m_bitDepthPopup->currentData().toInt();
    setSignItemEnabled(Unsigned, bits == 8);
    setSignItemEnabled(FloatingPoint, bits > 31);
    const int sign = m_signPopup->currentIndex();
    // Disabling an item does not deselect it, so a choice that no longer fits falls back to Signed
    // before it is stored. Going from 32 to 16 bits turns floating point into signed, and going
    // back does not restore it.
    if ((sign == Unsigned && bits != 8) || (sign == FloatingPoint && bits <= 31))
        m_signPopup->setCurrentIndex(Signed);
    UserDefaults::standard().setValue(kKey, instructions());
}

QVariantMap ImportRawAccessoryViewController::instructions()
{
    view();
    // Floating point is written as signed too; only Unsigned clears isSigned.
    const int sign = m_signPopup->currentIndex();
    return {
        {kBitDepth, m_bitDepthPopup->currentData().toInt()},
        {kEndian, m_endianPopup->currentData().toInt()},
        {kIsSigned, sign != Unsigned},
        {kIsFloatingPoint, sign == FloatingPoint},
        {kNumberOfChannels, integerValue(m_channelsText)},
        {kSampleRate, doubleValue(m_sampleRateText)},
        {kOffset, integerValue(m_offsetText)},
    };
}
