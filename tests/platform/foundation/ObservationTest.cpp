#include "platform/foundation/Observation.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>

#include <gtest/gtest.h>

#include <thread>

namespace {

// The shape a model class with a to-many key takes.
class Model : public QObject {
    Q_OBJECT
public:
    qsizetype countOfLabels() const { return m_labels.size(); }
    QString objectInLabelsAtIndex(qsizetype i) const { return m_labels.at(i); }
    void insertLabels(const QStringList& objects, const IndexSet& indexes)
    {
        qsizetype k = 0;
        for (IndexSet::Index i : indexes)
            m_labels.insert(i, objects.at(k++));
        emit labelsChanged({ToManyChange::Kind::Insertion, indexes});
    }

signals:
    void labelsChanged(const ToManyChange& change);

private:
    QStringList m_labels;
};

}  // namespace

TEST(Observation, ToManyChangeTravelsThroughQueuedSignals)
{
    Model model;
    QObject receiver;
    ToManyChange received;
    QEventLoop loop;
    QObject::connect(&model, &Model::labelsChanged, &receiver, [&](const ToManyChange& change) {
        received = change;
        loop.quit();
    }, Qt::QueuedConnection);
    // The change is made (and signalled) on another thread. A plain thread
    // joined before the loop runs, so that the thread sanitizer sees the
    // hand-over, which it cannot through Qt's own thread and queue.
    std::thread other([&] { model.insertLabels({QStringLiteral("a"), QStringLiteral("b")}, IndexSet{0, 1}); });
    other.join();
    loop.exec();

    EXPECT_EQ(received.kind, ToManyChange::Kind::Insertion);
    EXPECT_EQ(received.indexes, (IndexSet{0, 1}));
    EXPECT_EQ(model.countOfLabels(), 2);
    EXPECT_EQ(model.objectInLabelsAtIndex(1), QStringLiteral("b"));
    EXPECT_TRUE(QMetaType::fromName("ToManyChange").isValid());
}

#include "ObservationTest.moc"
