/*
 * Lists the edit colours as rows of a painted swatch and a name field, and keeps the fields equal
 * to the "colorTitles" array in the user defaults. The row number ties everything together:
 * swatch, field, the delegate's colour and the array entry share one index. A finished edit goes
 * through itemChanged into the array; a change to the array, from here or elsewhere, comes back
 * through the observer to updateControls.
 */
#include "project/shell/preferences/ColorsPreferencesPane.h"

#include "platform/foundation/MainThread.h"
#include "platform/foundation/UserDefaults.h"
#include "project/core/QBLLocalizedString.h"
#include "project/shell/interface/ApplicationDelegate.h"
#include "project/shell/interface/QBLApplication.h"
#include "project/shell/preferences/PreferencesControls.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

QBL_REGISTER_CLASS(ColorsPreferencesPane, ViewController);

namespace {

const QString kColorTitles = QStringLiteral("colorTitles");

// Moves each RGB channel the given fraction of the way to the other colour and keeps the first
// colour's alpha. With 0.4 towards white, a channel of 0.5 becomes 0.5 + 0.5 * 0.4 = 0.7.
QColor blended(const QColor& color, double fraction, const QColor& with)
{
    const QColor a = color.toRgb();
    const QColor b = with.toRgb();
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * fraction),
                            float(a.greenF() + (b.greenF() - a.greenF()) * fraction),
                            float(a.blueF() + (b.blueF() - a.blueF()) * fraction), a.alphaF());
}

}  // namespace

ColorsPreferencesPaneSwatchView::ColorsPreferencesPaneSwatchView(QWidget* parent) : QWidget(parent)
{
    // At the minimum height of 20, the corner radius of 10 used in paintEvent turns the ends into
    // half circles.
    setMinimumSize(40, 20);
}

void ColorsPreferencesPaneSwatchView::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void ColorsPreferencesPaneSwatchView::paintEvent(QPaintEvent*)
{
    // A swatch that was given no colour stays blank, without even the edge.
    if (!m_color.isValid())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    QPainterPath shape;
    shape.addRoundedRect(bounds, 10, 10);
    // Angle 90 runs bottom to top: the lighter end is at the top.
    QLinearGradient gradient(bounds.bottomLeft(), bounds.topLeft());
    gradient.setColorAt(0, m_color);
    gradient.setColorAt(1, blended(m_color, 0.4, Qt::white));
    painter.fillPath(shape, gradient);
    QPainterPath edge;
    // Half a point inwards, so that the pen, one point wide, lies wholly inside the widget and is
    // not cut off at its border.
    edge.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.33f), 1));
    painter.drawPath(edge);
}

ColorsPreferencesPane::ColorsPreferencesPane()
{
    QPointer<ColorsPreferencesPane> self(this);
    // Before the view is loaded there are no fields, and updateControls then loops over nothing.
    // The returned number is kept for the destructor, which ends the observation.
    m_observer = UserDefaults::standard().addObserver(kColorTitles, [self](const QString&, const QVariant&) {
        // A change may come from any thread; the fields live on the main one.
        if (isMainThread()) {
            if (self)
                self->updateControls();
            return;
        }
        dispatchToMainThread([self] {
            if (self)
                self->updateControls();
        });
    });
}

ColorsPreferencesPane::~ColorsPreferencesPane()
{
    UserDefaults::standard().removeObserver(m_observer);
}

QWidget* ColorsPreferencesPane::loadView()
{
    QWidget* view = PreferencesControls::paneView(QStringLiteral("Preferences_colors"));
    auto* grid = new QGridLayout(view);
    // Without an application or delegate the fields still work; only the swatches stay blank.
    const ApplicationDelegate* delegate = QBLApplication::instance() ? QBLApplication::instance()->delegate() : nullptr;
    for (int i = 0; i < numberOfSwatches; ++i) {
        auto* swatch = new ColorsPreferencesPaneSwatchView(view);
        if (delegate)
            swatch->setColor(delegate->colorAtIndex(i));
        auto* field = new QLineEdit(view);
        field->setMinimumWidth(200);
        swatchViews.append(swatch);
        titleTexts.append(field);
        grid->addWidget(swatch, i, 0);
        grid->addWidget(field, i, 1);
        // Sent on Return or when the field loses focus, even if nothing was typed; itemChanged
        // sorts out the unchanged case.
        connect(field, &QLineEdit::editingFinished, this, [this, field] { itemChanged(field); });
    }
    updateControls();
    titleTexts.first()->setFocus();
    return view;
}

void ColorsPreferencesPane::updateControls()
{
    const QVariantList titles = UserDefaults::standard().arrayForKey(kColorTitles);
    for (int i = 0; i < titleTexts.size(); ++i) {
        // An index past the end of the array gives an invalid value and so an empty title; a short
        // or missing array is no special case.
        const QString title = titles.value(i).toString();
        // Setting the same text again would still move the cursor, so an equal field is left
        // alone. This also covers the notification that follows the field's own change.
        if (titleTexts[i]->text() != title)
            titleTexts[i]->setText(title);
    }
}

void ColorsPreferencesPane::itemChanged(QLineEdit* sender)
{
    const qsizetype index = titleTexts.indexOf(sender);
    if (index < 0)
        return;
    QVariantList titles = UserDefaults::standard().arrayForKey(kColorTitles);
    // A missing entry compares as empty, so leaving an empty field does not lengthen the array.
    if (titles.value(index).toString() == sender->text())
        return;
    // Fills the gap up to this row with empty names: with two stored titles and an edit in row 4,
    // rows 2 to 4 are appended and row 4 is then set.
    while (titles.size() <= index)
        titles.append(QString());
    titles[index] = sender->text();
    UserDefaults::standard().setValue(kColorTitles, titles);
}
