#pragma once
// One typed handle per settings key: the key, its type, its default and, for numbers, the range
// it is held to. A stored value of another type reads as the default, like a missing one.
//
//     inline const DefaultsSetting<qint64> filesAtOnce{QStringLiteral("downloads.filesAtOnce.v1"), 3, {{1, 100}}};
//     qint64 n = filesAtOnce.read(defaults);
#include "BrindleApp/platform/UserDefaults.h"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>

template <typename T>
class DefaultsSetting {
    static_assert(std::is_same_v<T, bool> || std::is_same_v<T, qint64> || std::is_same_v<T, double> || std::is_same_v<T, QString>
                      || std::is_same_v<T, QStringList> || std::is_same_v<T, QByteArray> || std::is_same_v<T, QVariantMap>,
                  "a type the defaults store keeps");
    static constexpr bool ranged = std::is_same_v<T, qint64> || std::is_same_v<T, double>;

public:
    using Range = std::pair<T, T>; // inclusive bounds, numbers only

    DefaultsSetting(QString key, T fallback, std::optional<Range> range = std::nullopt)
        : m_key(std::move(key)), m_fallback(std::move(fallback)), m_range(std::move(range))
    {
    }

    const QString &key() const { return m_key; }
    const T &fallback() const { return m_fallback; }

    // The stored value, held to the range; the default when absent or of another type (and for a
    // double, when it is not a number).
    T read(const UserDefaults &defaults) const
    {
        std::optional<T> v = stored(defaults);
        if (!v)
            return m_fallback;
        if constexpr (std::is_same_v<T, double>) {
            if (*v != *v)
                return m_fallback;
        }
        return held(*v);
    }
    // Whether a value of this setting's type is stored.
    bool isSet(const UserDefaults &defaults) const { return stored(defaults).has_value(); }

    // False when the value could not be saved; the stored value is then unchanged.
    bool write(UserDefaults &defaults, const T &value) const { return defaults.setValue(m_key, QVariant::fromValue(held(value))); }
    bool reset(UserDefaults &defaults) const { return defaults.remove(m_key); }

private:
    std::optional<T> stored(const UserDefaults &d) const
    {
        if constexpr (std::is_same_v<T, bool>)
            return d.boolValue(m_key);
        else if constexpr (std::is_same_v<T, qint64>)
            return d.integer(m_key);
        else if constexpr (std::is_same_v<T, double>)
            return d.doubleValue(m_key);
        else if constexpr (std::is_same_v<T, QString>)
            return d.string(m_key);
        else if constexpr (std::is_same_v<T, QStringList>)
            return d.stringList(m_key);
        else if constexpr (std::is_same_v<T, QByteArray>)
            return d.data(m_key);
        else
            return d.dictionary(m_key);
    }

    T held(const T &value) const
    {
        if constexpr (ranged) {
            if (m_range)
                return std::clamp(value, m_range->first, m_range->second);
        }
        return value;
    }

    QString m_key;
    T m_fallback;
    std::optional<Range> m_range;
};
