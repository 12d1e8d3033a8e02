#pragma once
// A user-visible text: the Russian source text as lookup key, with {n} in place of each
// embedded value, and the values already turned into text.
//
// Code writes every user text in exactly one recognisable form, so that the string-table
// check can find them all:
//     ru("Не удалось записать журнал: {0}", error)
// Plain labels picked at run time from a fixed set are written as ruLabel("Загрузки").
#include <QLocale>
#include <QString>
#include <QStringList>

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

struct LocalizedMessage {
    QString key;
    QStringList arguments;

    LocalizedMessage() = default;
    LocalizedMessage(QString k, QStringList args = {}) : key(std::move(k)), arguments(std::move(args)) {}
    friend bool operator==(const LocalizedMessage &, const LocalizedMessage &) = default;
};

namespace l10n_detail {
// The value's standard textual description: text unchanged, integers as plain decimal digits.
inline QString describe(const QString &s) { return s; }
inline QString describe(const QStringView s) { return s.toString(); }
inline QString describe(const char *s) { return QString::fromUtf8(s); }
inline QString describe(const std::string &s) { return QString::fromStdString(s); }
inline QString describe(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
inline QString describe(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
QString describe(T v)
{
    return QString::number(v);
}
// The shortest text that reads back as the same number; a whole number keeps ".0" so that it
// still reads as a fraction ("2.0", "0.1", "1e+20").
inline QString describe(double v)
{
    QString s = QString::number(v, 'g', QLocale::FloatingPointShortest);
    bool plain = true;
    for (QChar c : s)
        plain = plain && (c.isDigit() || c == QLatin1Char('-'));
    if (plain)
        s += QStringLiteral(".0");
    return s;
}
// A message embedded in another is shown as its text in the current language (its key alone
// would show Russian with unfilled placeholders). Defined in L10n.cpp.
QString describe(const LocalizedMessage &m);
}

// Builds a message from a Russian literal whose placeholders are written out as {0}, {1}, ...
template <std::size_t N, typename... Args>
LocalizedMessage ru(const char (&key)[N], const Args &...args)
{
    LocalizedMessage m;
    m.key = QString::fromUtf8(key, qsizetype(N - 1));
    m.arguments.reserve(qsizetype(sizeof...(Args)));
    (m.arguments.append(l10n_detail::describe(args)), ...);
    return m;
}

// A plain label text from a fixed set, looked up with L10n::legacyLabel.
template <std::size_t N>
QString ruLabel(const char (&text)[N])
{
    return QString::fromUtf8(text, qsizetype(N - 1));
}
