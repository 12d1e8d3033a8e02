#pragma once
// How byte counts of a kilobyte and more are written: decimal multiples (1 KB = 1000 bytes),
// the units KB, MB, GB and TB only (nothing larger, never bare bytes), the locale's digits and
// separators, no spelled-out zero and no exact count in parentheses. A plain value: copy it,
// change its locale, format with it; a table that formats many sizes keeps one.
#include <QLocale>
#include <QString>
#include <QtGlobal>

class ByteCountFormatStyle {
public:
    QLocale locale;

    QString format(qint64 bytes) const;
    ByteCountFormatStyle withLocale(const QLocale &other) const;
};
