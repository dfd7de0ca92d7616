/*
 * Builds two lists of plain pointers, one in list order and one sorted, while m_automations holds
 * the ownership that keeps both valid.
 */
#include "project/core/QBLAudioAutomationSnapshot.h"

#include "project/core/QBLAudioAutomation.h"

#include <algorithm>
#include <cmath>

QBLAudioAutomationSnapshot::QBLAudioAutomationSnapshot(std::vector<std::shared_ptr<QBLAudioAutomation>> automations)
    : m_automations(std::move(automations))
{
    m_inOrder.reserve(m_automations.size());
    std::vector<double> locations;
    locations.reserve(m_automations.size());
    for (const auto& automation : m_automations) {
        // Null entries are not allowed, as each automation is dereferenced here.
        m_inOrder.push_back({automation.get(), automation->parameterKey()});
        locations.push_back(automation->location());
    }
    // Indices are sorted instead of entries, so that locations keeps matching m_inOrder.
    std::vector<size_t> order(m_inOrder.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Locations read once: a location changing meanwhile cannot break the ordering.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int keys = QString::compare(m_inOrder[a].parameterKey, m_inOrder[b].parameterKey);
        if (keys != 0)
            return keys < 0;
        // NaN last, so the comparison stays a strict weak ordering.
        const double x = locations[a], y = locations[b];
        // Locations 3, NaN, 1 under one key come out as 1, 3, NaN.
        return x < y || (!std::isnan(x) && std::isnan(y));
    });
    m_byParameterKey.reserve(order.size());
    for (size_t i : order)
        m_byParameterKey.push_back(m_inOrder[i]);
}
