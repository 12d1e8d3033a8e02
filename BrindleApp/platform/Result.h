#pragma once
// A value or an error, for operations that can fail in an expected way (no exceptions).
#include <utility>
#include <variant>

template <typename T, typename E>
class Result {
public:
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    static Result failure(E error) { return Result(std::in_place_index<1>, std::move(error)); }

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }
    T &value() & { return std::get<0>(m_v); }
    const T &value() const & { return std::get<0>(m_v); }
    T &&value() && { return std::get<0>(std::move(m_v)); }
    const E &error() const { return std::get<1>(m_v); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }
    T &operator*() { return value(); }
    const T &operator*() const { return value(); }

private:
    template <std::size_t I, typename V>
    Result(std::in_place_index_t<I> i, V &&v) : m_v(i, std::forward<V>(v)) {}
    std::variant<T, E> m_v;
};

// Result for operations with no value.
struct Unit {
    friend bool operator==(Unit, Unit) = default;
};
