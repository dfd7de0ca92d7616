/*
 * Checks that a shared registry builds an object from a class name only when that name is
 * registered and descends from the requested base, and that a hook set on one class is found
 * through its subclasses. Two classes are registered in a chain and one apart from it, at file
 * scope, so both tests query the same shared registry.
 */
#include "platform/foundation/ClassRegistry.h"

#include <gtest/gtest.h>

namespace {

class Shape : public RegisteredObject {
public:
    QBL_CLASS(Shape)
};
class Circle : public Shape {
public:
    QBL_CLASS(Circle)
};
class Unrelated : public RegisteredObject {
public:
    QBL_CLASS(Unrelated)
};

QBL_REGISTER_CLASS(Shape, RegisteredObject);
QBL_REGISTER_CLASS(Circle, Shape, [](ClassDescriptor& d) {
    d.hooks.insert(QStringLiteral("supports"), std::function<bool(QString)>([](QString s) { return s == "round"; }));
});
QBL_REGISTER_CLASS(Unrelated, RegisteredObject);

}  // namespace

TEST(ClassRegistry, CreatesOnlyRegisteredClassesOfTheExpectedBase)
{
    auto& r = ClassRegistry::shared();
    auto circle = r.create<Shape>("Circle");
    ASSERT_TRUE(circle);
    EXPECT_EQ(circle->className(), "Circle");
    EXPECT_TRUE(r.isSubclass("Circle", "Shape"));
    EXPECT_FALSE(r.isSubclass("Shape", "Circle"));

    // A name from data that is registered but foreign to the base is refused.
    EXPECT_FALSE(r.create<Shape>("Unrelated"));
    EXPECT_FALSE(r.create<Shape>("NoSuchClass"));
    EXPECT_FALSE(r.create<Shape>(""));
    EXPECT_EQ(r.subclassesOf("Shape"), QStringList{"Circle"});
}

TEST(ClassRegistry, HooksAreInheritedAlongTheSuperclassChain)
{
    auto& r = ClassRegistry::shared();
    auto hook = r.hook<std::function<bool(QString)>>("Circle", "supports");
    ASSERT_TRUE(hook);
    EXPECT_TRUE((*hook)("round"));
    // Lookup climbs towards the base only: what Circle registers is not visible from Shape.
    EXPECT_FALSE(r.hook<std::function<bool(QString)>>("Shape", "supports"));

    // Zero is a found value: if it were taken for a missing hook, value_or would give -1.
    r.setHook("Shape", "sides", 0);
    EXPECT_EQ(r.hook<int>("Circle", "sides").value_or(-1), 0);
    // The wrong hook type answers none instead of a bad cast.
    EXPECT_FALSE(r.hook<double>("Circle", "sides"));
}
