#pragma once

#include <QString>

// The text for `key`: the core library's "qblcore" table first, then the
// application's main table; the key itself when neither has it. A null key
// gives a null text, an empty key an empty text.
QString QBLLocalizedString(const QString& key);
