#pragma once
// The default locale for one scope: the scope's end puts the locale before it
// back, also when a failed assertion leaves the test early, so later tests
// format numbers and dates as they expect.

#include <QLocale>

class ScopedLocale {
public:
    explicit ScopedLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~ScopedLocale() { QLocale::setDefault(m_previous); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    QLocale m_previous;
};
