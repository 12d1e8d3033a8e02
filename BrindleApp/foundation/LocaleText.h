#pragma once
// Numbers and times as the interface shows them, in L10n::locale() (the user's region with the
// interface language): one place for every count and clock time put into a text. Sizes go
// through FileSize.
#include <QDateTime>
#include <QString>

namespace LocaleText {
// A count with the locale's digits and grouping ("12 345", "12,345").
QString count(qint64 value);
// The clock time of `moment` in the locale's short time style, without the date ("14:05").
QString shortTime(const QDateTime &moment);
}
