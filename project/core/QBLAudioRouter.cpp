/*
 * Keeps a list of ties between input and output channels and uses it to mix one buffer list into
 * another. An edit takes the edit lock, builds a whole new list and hands it to replaceTies, which
 * holds the routing lock just for the swap. Lookups take the edit lock alone and a routing pass
 * takes the routing lock alone, so neither waits for the other. The same ties can be saved to and
 * restored from a property map.
 */
#include "project/core/QBLAudioRouter.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/IndexSet.h"
#include "platform/vector/Vector.h"
#include "project/core/QBLBufferList.h"

#include <QStringList>

#include <algorithm>

// Tie

std::shared_ptr<QBLAudioRouterTie> QBLAudioRouterTie::tieForInputChannel(uint64_t input, uint64_t output)
{
    return std::make_shared<QBLAudioRouterTie>(input, output);
}

std::shared_ptr<QBLAudioRouterTie> QBLAudioRouterTie::tieWithProperties(const QVariantMap& properties)
{
    return std::make_shared<QBLAudioRouterTie>(properties.value(QStringLiteral("inputChannel")).toULongLong(),
                                               properties.value(QStringLiteral("outputChannel")).toULongLong());
}

QVariantMap QBLAudioRouterTie::properties() const
{
    return {{QStringLiteral("inputChannel"), quint64(inputChannel())},
            {QStringLiteral("outputChannel"), quint64(outputChannel())}};
}

QString QBLAudioRouterTie::description() const
{
    return cocoaFormat(QStringLiteral("input channel %ld -> output channel %ld"), qint64(inputChannel()),
                       qint64(outputChannel()));
}

// Router

std::shared_ptr<QBLAudioRouter> QBLAudioRouter::router()
{
    return std::make_shared<QBLAudioRouter>();
}

std::shared_ptr<QBLAudioRouter> QBLAudioRouter::routerWithProperties(const QVariantMap& properties)
{
    auto router = std::make_shared<QBLAudioRouter>();
    router->setProperties(properties);
    return router;
}

std::shared_ptr<QBLAudioRouterTie> QBLAudioRouter::tieForInputChannel(uint64_t input, uint64_t output) const
{
    std::lock_guard edit(m_editLock);
    // Pairs can repeat after setProperties; the first match in list order is returned.
    for (const auto& tie : m_ties)
        if (tie->inputChannel() == input && tie->outputChannel() == output)
            return tie;
    return nullptr;
}

IndexSet QBLAudioRouter::inputChannelsTiedToOutputChannel(uint64_t output) const
{
    IndexSet set;
    std::lock_guard edit(m_editLock);
    // A channel above MaxIndex cannot be held by the set and is left out. Repeated pairs add the
    // same index once.
    for (const auto& tie : m_ties)
        if (tie->outputChannel() == output && tie->inputChannel() <= uint64_t(IndexSet::MaxIndex))
            set.addIndex(IndexSet::Index(tie->inputChannel()));
    return set;
}

IndexSet QBLAudioRouter::outputChannelsTiedToInputChannel(uint64_t input) const
{
    IndexSet set;
    std::lock_guard edit(m_editLock);
    for (const auto& tie : m_ties)
        if (tie->inputChannel() == input && tie->outputChannel() <= uint64_t(IndexSet::MaxIndex))
            set.addIndex(IndexSet::Index(tie->outputChannel()));
    return set;
}

std::vector<std::shared_ptr<QBLAudioRouterTie>> QBLAudioRouter::ties() const
{
    std::lock_guard edit(m_editLock);
    // The list is copied but the ties in it are shared, so changing a returned tie's channel
    // changes the routing.
    return m_ties;
}

// Called with the edit lock held; `ties` receives the old list, which the
// caller frees after both locks are released.
void QBLAudioRouter::replaceTies(Ties& ties)
{
    std::lock_guard lock(m_lock);
    m_ties.swap(ties);
}

void QBLAudioRouter::tieInputChannel(uint64_t input, uint64_t output)
{
    Ties old;
    {
        std::lock_guard edit(m_editLock);
        for (const auto& tie : m_ties)
            if (tie->inputChannel() == input && tie->outputChannel() == output)
                return;
        // Until the swap, `old` is the list being built: a copy of the current ties with room for
        // one more. After replaceTies it holds the previous list, which is freed when the function
        // returns.
        old.reserve(m_ties.size() + 1);
        old = m_ties;
        old.push_back(QBLAudioRouterTie::tieForInputChannel(input, output));
        replaceTies(old);
    }
}

void QBLAudioRouter::untieInputChannel(uint64_t input, uint64_t output)
{
    Ties old;
    {
        std::lock_guard edit(m_editLock);
        // Only the first match is dropped, so a pair restored twice stays tied once after a single
        // call.
        auto it = std::find_if(m_ties.begin(), m_ties.end(), [&](const auto& tie) {
            return tie->inputChannel() == input && tie->outputChannel() == output;
        });
        if (it == m_ties.end())
            return;
        old.reserve(m_ties.size());
        for (auto t = m_ties.begin(); t != m_ties.end(); ++t)
            if (t != it)
                old.push_back(*t);
        replaceTies(old);
    }
}

void QBLAudioRouter::clearTies()
{
    // Declared before the guard and so destroyed after it: the old ties are freed with the edit
    // lock released.
    Ties old;
    std::lock_guard edit(m_editLock);
    replaceTies(old);
}

bool QBLAudioRouter::routeInputs(const QBLAudioBufferList* inputs, QBLAudioBufferList* outputs, QBLErrorRef*) const
{
    if (!outputs)
        return false;
    // No input at all is a successful pass of silence, while differing frame counts also give
    // silence but report failure.
    if (!inputs || inputs->frames() != outputs->frames()) {
        outputs->clear();
        return inputs == nullptr;
    }
    const uint64_t frames = outputs->frames();
    const uint64_t inputChannels = inputs->numberOfChannels();
    const uint64_t outputChannels = outputs->numberOfChannels();
    // The first input into an output channel is copied rather than added to
    // silence; channels nothing reaches are cleared afterwards. Lists wider
    // than the mask are cleared first and only added into.
    const bool tracked = outputChannels <= 64;
    uint64_t written = 0;
    if (!tracked)
        outputs->clear();
    {
        std::lock_guard lock(m_lock);
        for (const auto& tie : m_ties) {
            // Each channel is read once into a local, because another thread may change the tie
            // between the range check and the use.
            const uint64_t in = tie->inputChannel();
            const uint64_t out = tie->outputChannel();
            if (in >= inputChannels || out >= outputChannels)
                continue;
            float* d = outputs->channel(out);
            // A shift by 64 or more is undefined, so the bit is formed only when every output
            // channel fits the mask.
            const uint64_t bit = tracked ? uint64_t(1) << out : 0;
            // With two outputs and ties 0->1 and 2->1, the first tie copies input 0 and sets
            // `written` to 2, the second adds input 2, and channel 0 is cleared below.
            if (tracked && !(written & bit)) {
                Vector::copy(inputs->channel(in), d, frames);
                written |= bit;
            } else {
                Vector::add(d, inputs->channel(in), d, frames);
            }
        }
    }
    if (tracked)
        for (uint64_t c = 0; c < outputChannels; ++c)
            if (!(written & (uint64_t(1) << c)))
                Vector::clear(outputs->channel(c), frames);
    return true;
}

QVariantMap QBLAudioRouter::properties() const
{
    QVariantList ties;
    for (const auto& tie : this->ties())
        ties.append(tie->properties());
    return {{QStringLiteral("ties"), ties}};
}

void QBLAudioRouter::setProperties(const QVariantMap& properties)
{
    const auto entries = properties.constFind(QStringLiteral("ties"));
    // A missing key keeps the current ties, but a present, empty list removes them all.
    if (entries == properties.cend())
        return;
    Ties ties;
    for (const QVariant& entry : entries->toList())
        ties.push_back(QBLAudioRouterTie::tieWithProperties(entry.toMap()));
    // The new list is complete before either lock is taken.
    std::lock_guard edit(m_editLock);
    replaceTies(ties);
}

QString QBLAudioRouter::description() const
{
    QStringList parts;
    for (const auto& tie : ties())
        parts.append(tie->description());
    return QStringLiteral("{(%1)}").arg(parts.join(QStringLiteral(", ")));
}
