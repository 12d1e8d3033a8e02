#pragma once
// The logic of a section's tab strip: which segments the control shows, their tooltips, which one
// is selected for a bound value, and what a click writes. The control itself is in ui/workspace.
#include <QList>
#include <QString>

#include <functional>
#include <optional>

template <typename T>
struct WorkspaceSectionTab {
    QString title; // already localized
    T value;
    friend bool operator==(const WorkspaceSectionTab &, const WorkspaceSectionTab &) = default;
};

template <typename T>
class WorkspaceSectionTabs {
public:
    // Applies the latest tabs; true when the segments had to be rebuilt (a new title, order or
    // count), false when only the selection may move.
    bool update(const QList<WorkspaceSectionTab<T>> &tabs, const std::optional<QString> &help)
    {
        m_help = help;
        if (tabs == m_installed)
            return false;
        m_installed = tabs;
        return true;
    }
    const QList<WorkspaceSectionTab<T>> &installed() const { return m_installed; }
    QString toolTip(int segment) const
    {
        const QString &title = m_installed[segment].title;
        return m_help ? title + QStringLiteral(". ") + *m_help : title;
    }
    // The first tab carrying the value; -1 when none does.
    int selectedSegment(const T &selection) const
    {
        for (int i = 0; i < m_installed.size(); ++i)
            if (m_installed[i].value == selection)
                return i;
        return -1;
    }
    // The value a click on `segment` writes, or none (an invalid segment, or the value already bound).
    std::optional<T> select(int segment, const T &selection) const
    {
        if (segment < 0 || segment >= m_installed.size() || m_installed[segment].value == selection)
            return std::nullopt;
        return m_installed[segment].value;
    }

private:
    QList<WorkspaceSectionTab<T>> m_installed;
    std::optional<QString> m_help;
};
