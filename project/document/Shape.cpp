/*
 * Turns a titled curve into automations and fade effects, and makes shapes reachable from scripts.
 * The "add" handler registered here leads to handleAdd(), which gives a layer a new fader effect
 * through fadeEffect(), or gives an effect a new automation through automationForEffect(). Both
 * build on automationAt(), which copies the curve so the shape stays untouched. The list of shapes
 * comes from a function installed with setLibrary(); library() and objectSpecifier() depend on it.
 */
#include "project/document/Shape.h"

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"
#include "platform/scripting/ScriptCommand.h"
#include "platform/scripting/ScriptingEnvironment.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/ModelValues.h"
#include "project/processors/QBLFaderAudioProcessor.h"

#include <QFile>

#include <cmath>
#include <utility>

QBL_REGISTER_CLASS(Shape, ScriptableObject);

namespace {

// Being a function's static, the hook is built on first use, so it is ready whatever order the
// program's statics are initialised in.
std::function<QList<ShapePtr>()>& libraryHook()
{
    static std::function<QList<ShapePtr>()> shapes;
    return shapes;
}

// The flag exists to run the registration while the program's statics are initialised.
const bool s_handler = [] {
    ScriptHandlers::shared().registerHandler(Shape::staticClassName(), QStringLiteral("add"), [](ScriptCommand& command) {
        const auto shape = std::dynamic_pointer_cast<Shape>(command.receiver());
        const QVariantMap arguments = command.evaluatedArguments();
        double at = 0;
        // A missing, non-numeric or non-finite position becomes 0.
        if (!ModelValues::number(arguments.value(QStringLiteral("at")), &at) || !std::isfinite(at))
            at = 0;
        const auto target = arguments.value(QStringLiteral("to")).value<ScriptableObjectPtr>();
        const auto result = shape ? shape->handleAdd(target, at) : nullptr;
        return result ? ScriptValue::object(result) : ScriptValue();
    });
    return true;
}();

}  // namespace

Shape::Shape()
    : m_valueMap(QBLValueMap::map())
{
}

// Reads the resource and builds new shapes on each call. An unreadable file or a root that is no
// list gives an empty list, and entries that are not maps are skipped.
QList<ShapePtr> Shape::shapesFromResource()
{
    QFile file(QStringLiteral(":/resources/shapes.plist"));
    QList<ShapePtr> shapes;
    if (!file.open(QIODevice::ReadOnly))
        return shapes;
    const QVariant root = PropertyList::read(file.readAll());
    for (const QVariant& entry : root.toList())
        if (entry.typeId() == QMetaType::QVariantMap) {
            auto shape = Shape::shape();
            shape->setProperties(entry.toMap());
            shapes.append(shape);
        }
    return shapes;
}

QVariantMap Shape::properties() const
{
    return {{QStringLiteral("group"), m_group}, {QStringLiteral("title"), m_title},
            {QStringLiteral("valueMap"), m_valueMap->properties()}};
}

// Entries that are missing or of the wrong type leave the present value as it is, so a partial map
// changes just what it names.
void Shape::setProperties(const QVariantMap& p)
{
    QString s;
    if (ModelValues::string(p.value(QStringLiteral("group")), &s))
        m_group = s;
    if (ModelValues::string(p.value(QStringLiteral("title")), &s))
        m_title = s;
    const QVariant map = p.value(QStringLiteral("valueMap"));
    if (map.typeId() == QMetaType::QVariantMap)
        m_valueMap->setProperties(map.toMap());
    // Derived again on each call, so the identifier and menu title follow m_title: "Swell" gives
    // "Shape_Swell".
    m_commandIdentifier = QStringLiteral("Shape_%1").arg(m_title);
    m_commandTitle = QStringLiteral("%1 %2").arg(QBLLocalizedString(QStringLiteral("Commands_shape_addPrefix")), m_title);
}

AutomationPtr Shape::automationAt(double location, double length) const
{
    auto automation = Automation::automation();
    automation->setLocation(location);
    automation->setLength(length);
    // An independent copy of the curve.
    automation->valueMap()->setProperties(m_valueMap->properties());
    automation->documentValueMap()->setAutomation(automation);
    return automation;
}

// Builds a complete effect, a fader with one automation of its "scalar" from 0 to 1, but inserts
// it nowhere; that is left to the caller. None if the fader cannot be initialised.
std::shared_ptr<Effect> Shape::fadeEffect(double location, double length) const
{
    auto fader = std::make_shared<QBLFaderAudioProcessor>();
    if (!fader->init())
        return nullptr;
    auto automation = automationAt(location, length);
    automation->setMinimum(0);
    automation->setMaximum(1);
    automation->setParameterKey(QStringLiteral("scalar"));
    auto effect = Effect::effect();
    effect->setProcessor(fader);
    effect->setName(m_title);
    effect->insertAutomations(QList<AutomationPtr>{automation}, IndexSet(0));
    return effect;
}

// Picks the parameter to automate and takes range and name from its description. None without a
// processor or a settable parameter. The caller inserts the result.
AutomationPtr Shape::automationForEffect(const ShapeEffectTarget& effect, double location, double length) const
{
    const auto processor = effect.effectProcessor();
    if (!processor)
        return nullptr;
    QString key;
    QVariantMap description;
    if (std::dynamic_pointer_cast<QBLFaderAudioProcessor>(processor)) {
        // A fade on a fader runs over its linear scalar from 0 to 1, as on a
        // layer: the fader describes its whole float range.
        key = QStringLiteral("scalar");
        description = processor->descriptionOfParameterWithKey(key);
        // Replaces the described limits but keeps the rest, such as the name read below.
        description.insert(QStringLiteral("minimum"), 0.0);
        description.insert(QStringLiteral("maximum"), 1.0);
    } else {
        for (const QString& candidate : processor->parameterKeys()) {
            const QVariantMap d = processor->descriptionOfParameterWithKey(candidate);
            bool settable = false;
            // The first settable parameter in the processor's order wins: with a fixed, b and c
            // settable, b is taken. A value that is not a flag counts as not settable.
            if (ModelValues::flag(d.value(QStringLiteral("isSettable")), &settable) && settable) {
                key = candidate;
                description = d;
                break;
            }
        }
    }
    // Null means that neither branch chose a parameter.
    if (key.isNull())
        return nullptr;
    auto automation = automationAt(location, length);
    // A limit the description lacks is not set, so the automation keeps its own.
    double minimum = 0, maximum = 0;
    if (ModelValues::number(description.value(QStringLiteral("minimum")), &minimum))
        automation->setMinimum(float(minimum));
    if (ModelValues::number(description.value(QStringLiteral("maximum")), &maximum))
        automation->setMaximum(float(maximum));
    automation->setParameterKey(key);
    QString name;
    if (ModelValues::string(description.value(QStringLiteral("name")), &name))
        automation->setName(name);
    return automation;
}

// A layer is tried first and gets a whole new effect; other targets must be a ShapeEffectTarget
// and get an automation. Either lasts 3.0 from `at`. Returns what was inserted, or none when the
// target fits neither or building failed, and then nothing has been inserted.
std::shared_ptr<ScriptableObject> Shape::handleAdd(const std::shared_ptr<ScriptableObject>& target, double at) const
{
    if (auto layer = std::dynamic_pointer_cast<Layer>(target)) {
        auto effect = fadeEffect(at, 3.0);
        if (!effect)
            return nullptr;
        layer->insertEffects({effect}, IndexSet(layer->countOfEffects()));
        return effect;
    }
    // A cast across to the interface, on the raw pointer; `target` keeps the object alive
    // meanwhile. A null target gives null here and ends below.
    auto* effect = dynamic_cast<ShapeEffectTarget*>(target.get());
    if (!effect)
        return nullptr;
    auto automation = automationForEffect(*effect, at, 3.0);
    if (!automation)
        return nullptr;
    // An index equal to the count appends behind the existing automations.
    effect->insertAutomations({automation}, IndexSet(effect->countOfAutomations()));
    return automation;
}

// Returns the function it replaces, so a caller can put it back later. An empty one leaves
// library() empty and shapes without a specifier.
std::function<QList<ShapePtr>()> Shape::setLibrary(std::function<QList<ShapePtr>()> shapes)
{
    return std::exchange(libraryHook(), std::move(shapes));
}

QList<ShapePtr> Shape::library()
{
    return libraryHook() ? libraryHook()() : QList<ShapePtr>();
}

// Finds the shape by address, not by title, so the installed function must hand out the same
// objects from call to call; an equal copy is not found and gives none.
ScriptSpecifierRef Shape::objectSpecifier() const
{
    if (!libraryHook())
        return nullptr;
    const QList<ShapePtr> shapes = libraryHook()();
    for (qsizetype i = 0; i < shapes.size(); ++i)
        if (shapes[i].get() == this)
            return ScriptSpecifier::index(ScriptSpecifier::application(QStringLiteral("Sonavel")), QStringLiteral("shapes"),
                                          {}, i + 1);
    return nullptr;
}
