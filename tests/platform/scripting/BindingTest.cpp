// A model class as later steps write them: Q_PROPERTYs and indexed to-many
// accessors bound by key, reached by scripts without any overrides.

#include "platform/scripting/Script.h"
#include "platform/scripting/ScriptableObject.h"
#include "platform/scripting/ScriptingEnvironment.h"

#include <gtest/gtest.h>

namespace {

// The page count has no WRITE function and is a constant, so it serves as the read-only property.
// The name can be changed.
class BoundBook : public ScriptableObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName)
    Q_PROPERTY(int pages READ pages)
public:
    QBL_CLASS(BoundBook)
    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    int pages() const { return 12; }

private:
    QString m_name;
};

class BoundShelf : public ScriptableObject {
    Q_OBJECT
    Q_PROPERTY(BoundBook* favourite READ favourite WRITE setFavourite)
public:
    QBL_CLASS(BoundShelf)
    BoundBook* favourite() const { return m_favourite; }
    // The shelf borrows this pointer and doesn't own the book. It stays valid only while something
    // else, here the list of books, keeps the book alive.
    void setFavourite(BoundBook* book) { m_favourite = book; }
    bool isScriptingRoot() const override { return true; }
    QString scriptingApplicationName() const override { return QStringLiteral("Sonavel"); }

    qsizetype countOfBooks() const { return qsizetype(m_books.size()); }
    // The index is not checked, so it must lie between 0 and the count minus 1.
    std::shared_ptr<BoundBook> objectInBooksAtIndex(qsizetype i) const { return m_books[size_t(i)]; }
    // The index may equal the count, which appends. The container link uses shared_from_this, so
    // the shelf itself has to be owned by a shared_ptr, as the one made in the test is.
    void insertBook(const std::shared_ptr<BoundBook>& book, qsizetype i)
    {
        m_books.insert(m_books.begin() + i, book);
        book->setScriptingContainer(shared_from_this(), QStringLiteral("books"));
    }
    void removeBookAtIndex(qsizetype i) { m_books.erase(m_books.begin() + i); }

private:
    std::vector<std::shared_ptr<BoundBook>> m_books;
    BoundBook* m_favourite = nullptr;
};

}  // namespace

QBL_REGISTER_CLASS(BoundBook, ScriptableObject);
QBL_REGISTER_CLASS(BoundShelf, ScriptableObject);

TEST(ScriptBinding, QPropertiesAndRegisteredToManyAccessors)
{
    // The accessors come in the order count, get, insert and remove. They cast to BoundShelf
    // without a check, which relies on their being called just for the class they are registered
    // under.
    ScriptableObject::registerToMany(
        "BoundShelf", "books",
        {[](const ScriptableObject& o) { return static_cast<const BoundShelf&>(o).countOfBooks(); },
         [](const ScriptableObject& o, qsizetype i) -> ScriptableObjectPtr { return static_cast<const BoundShelf&>(o).objectInBooksAtIndex(i); },
         [](ScriptableObject& o, const ScriptableObjectPtr& book, qsizetype i) {
             // An object of another class gives null here, so nothing is inserted and the accessor
             // returns false.
             auto b = std::dynamic_pointer_cast<BoundBook>(book);
             if (b)
                 static_cast<BoundShelf&>(o).insertBook(b, i);
             return b != nullptr;
         },
         [](ScriptableObject& o, qsizetype i) {
             static_cast<BoundShelf&>(o).removeBookAtIndex(i);
             return true;
         }});
    auto shelf = std::make_shared<BoundShelf>();
    // The dictionary ties script terms to keys of the classes above. "page count" leads to the key
    // "pages" and is also marked read-only by its access entry.
    const QVariantMap plist{
        {"classes",
         QVariantList{QVariantMap{{"term", "shelf"}, {"className", "BoundShelf"},
                                  {"elements", QVariantList{QVariantMap{{"class", "book"}, {"key", "books"}}}},
                                  {"properties", QVariantList{QVariantMap{{"term", "favourite"}, {"key", "favourite"}, {"type", "book"}}}}},
                      QVariantMap{{"term", "book"}, {"className", "BoundBook"},
                                  {"properties", QVariantList{QVariantMap{{"term", "name"}, {"key", "name"}, {"type", "text"}},
                                                              QVariantMap{{"term", "page count"}, {"key", "pages"}, {"type", "integer"}, {"access", "r"}}}}}}}};
    ScriptingEnvironment environment;
    environment.setApplication(std::make_shared<ScriptApplication>("Sonavel", ScriptDictionary::fromPropertyList(plist), shelf));
    Script::Options options;
    options.environment = &environment;
    // The list runs A, then A B, then C A B after the insertion at the beginning. Renaming book 2
    // gives C A2 B, and deleting book 3 leaves C A2. The lookup by "a2" finds A2, so names match
    // without regard to case.
    Script script("make new book with properties {name:\"A\"}\nmake new book with properties {name:\"B\"}\n"
                  "make new book at beginning of me with properties {name:\"C\"}\n"
                  "set name of book 2 to \"A2\"\ndelete book 3\nset favourite to book 2\n"
                  "{count books, name of every book, page count of book 1, name of book \"a2\", name of favourite}",
                  options);
    ScriptError error;
    const ScriptValue result = script.execute(&error);
    ASSERT_TRUE(error.isNull()) << error.number << " " << error.message.toStdString();
    EXPECT_EQ(result.displayString(), "{2, {\"C\", \"A2\"}, 12, \"A2\", \"A2\"}");
    // Scripts count from 1, so book 2 is at index 1. The property must hold that same object and
    // not a copy.
    EXPECT_EQ(shelf->favourite(), shelf->objectInBooksAtIndex(1).get());
    ASSERT_EQ(shelf->countOfBooks(), 2);
    EXPECT_EQ(shelf->objectInBooksAtIndex(1)->name(), "A2");

    Script readOnly("set page count of book 1 to 3", options);
    readOnly.execute(&error);
    // The same error variable was null after the first script, so this number comes from the
    // refused assignment.
    EXPECT_EQ(error.number, -10006);
}

#include "BindingTest.moc"
