#pragma once
// A process-wide setting changed for one scope. The setter gives back what it
// replaced, and the scope's end puts that back, so no later test in the same
// process (in whatever order the tests run) sees the change, nor an empty
// setting where the libraries had installed one.

#include <type_traits>
#include <utility>

template <class Value>
class ScopedSetting {
public:
    ScopedSetting(Value (*set)(Value), std::type_identity_t<Value> value) : m_set(set), m_previous(set(std::move(value))) {}
    ~ScopedSetting() { m_set(std::move(m_previous)); }
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

private:
    Value (*m_set)(Value);
    Value m_previous;
};
