#pragma once
// A stored automation curve of the shape library: a value map with a group
// and a title. Its menu command (built by the application's command list)
// takes the identifier "Shape_<title>" and the title "<prefix> <title>" kept
// here. The "add" script command turns a shape into an automation on an
// effect, or into a new fader effect on a layer.

#include "platform/scripting/ScriptableObject.h"
#include "project/arrangement/QBLValueMap.h"
#include "project/document/Automation.h"

#include <QByteArray>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class Effect;
class Layer;
class Pasteboard;
class QBLAudioProcessor;

// An effect as a shape reaches it: its processor and its automations.
class ShapeEffectTarget {
public:
    virtual ~ShapeEffectTarget() = default;
    virtual std::shared_ptr<QBLAudioProcessor> effectProcessor() const = 0;
    virtual qsizetype countOfAutomations() const = 0;
    virtual void insertAutomations(const QList<AutomationPtr>& automations, const IndexSet& indexes) = 0;
};

class Shape : public ScriptableObject {
    Q_OBJECT
    Q_PROPERTY(QString group READ group WRITE setGroup)
    Q_PROPERTY(QString title READ title WRITE setTitle)
public:
    QBL_CLASS(Shape)
    static constexpr const char* pasteboardType = "com.kestrelle.sonavel.shape";
    Shape();
    static std::shared_ptr<Shape> shape() { return std::make_shared<Shape>(); }
    // The library: the shapes of the bundle resource "shapes.plist".
    static QList<std::shared_ptr<Shape>> shapesFromResource();

    QString group() const { return m_group; }
    void setGroup(const QString& group) { m_group = group; }
    QString title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    std::shared_ptr<QBLValueMap> valueMap() const { return m_valueMap; }
    QString commandIdentifier() const { return m_commandIdentifier; }
    QString commandTitle() const { return m_commandTitle; }

    QVariantMap properties() const;
    void setProperties(const QVariantMap& properties);

    // Pasteboard (ModelPasteboard.cpp): the keyed archive of the properties.
    static QStringList readableTypesForPasteboard(const Pasteboard& pasteboard);
    QStringList writableTypesForPasteboard(const Pasteboard& pasteboard) const;
    // Null for another type.
    QByteArray pasteboardPropertyListForType(const QString& type) const;
    // A new shape from the data, whatever the type.
    static std::shared_ptr<Shape> objectWithPasteboardPropertyList(const QByteArray& data, const QString& type,
                                                                   const Pasteboard& pasteboard,
                                                                   const std::shared_ptr<const void>& source);

    // A new fade over [location, location + length] seconds: a fader effect
    // named after the shape whose "scalar" (0 to 1) follows the shape. None
    // when the fader cannot be made.
    std::shared_ptr<Effect> fadeEffect(double location, double length) const;
    // An automation of the effect's first settable parameter (a fader's
    // scalar from 0 to 1) over the span, named after the parameter; not yet
    // inserted. None when nothing is settable.
    AutomationPtr automationForEffect(const ShapeEffectTarget& effect, double location, double length) const;

    // "add": the evaluated arguments "to" (a layer or an effect) and "at"
    // (seconds, 0 when missing); a 3-second fade appended to the layer's
    // effects or automation appended to the effect's; the new effect or
    // automation, none for any other target or an effect without a settable
    // parameter.
    std::shared_ptr<ScriptableObject> handleAdd(const std::shared_ptr<ScriptableObject>& target, double at) const;

    // The application's shapes, for specifiers ("shape N"); gives back the
    // library it replaced.
    static std::function<QList<std::shared_ptr<Shape>>()> setLibrary(std::function<QList<std::shared_ptr<Shape>>()> library);
    // The installed library's shapes in order; none without one.
    static QList<std::shared_ptr<Shape>> library();
    ScriptSpecifierRef objectSpecifier() const override;

private:
    AutomationPtr automationAt(double location, double length) const;

    QString m_group;
    QString m_title;
    std::shared_ptr<QBLValueMap> m_valueMap;
    QString m_commandIdentifier;
    QString m_commandTitle;
};

using ShapePtr = std::shared_ptr<Shape>;
