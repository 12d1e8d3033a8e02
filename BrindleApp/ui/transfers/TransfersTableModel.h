#pragma once
// The rows of the transfers table: running downloads with their peer connections as child rows
// (shown while their download is expanded), the people the queue rests on and running uploads.
#include "BrindleApp/transfers/TransfersSection.h"
#include "BrindleApp/ui/transfers/SectionParts.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QIcon>
#include <QSet>

#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

class TransfersTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int rowIdRole = Qt::UserRole + 0x5410;
    static constexpr int depthRole = Qt::UserRole + 0x5411;     // 1 for a connection row
    static constexpr int expandableRole = Qt::UserRole + 0x5412; // has children
    static constexpr int expandedRole = Qt::UserRole + 0x5413;
    static QStringList columnIDs();
    static QString columnTitle(const QString &id);
    // The columns with their width bounds, in the model's order.
    static std::span<const SectionParts::Column> columns();
    // The desktop's interface fonts draw digits of equal width already; Qt 6.4 cannot ask for them.
    static QFont tabular(QFont font) { return font; }

    explicit TransfersTableModel(QObject *parent = nullptr) : QAbstractTableModel(parent) {}
    // Rows as listed (top-level rows with the children of expanded ones).
    void setRows(TransfersSection::Rows rows, const QSet<QString> &expanded);
    const TransfersSection::Rows &rows() const { return m_rows; }
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void retitle();

private:
    // The rows' icons, each made once: a style's own icon is decoded from its image file when it
    // is first drawn, which for an icon made per call was every row of every repaint.
    enum class Icon { waiting, connection, upload, download, secure, count };
    const QIcon &icon(Icon which) const;
    // dataChanged for each row's changed columns (a bit per column), neighbours with the same
    // columns in one signal.
    void announce(const std::vector<std::pair<int, quint32>> &changed);

    TransfersSection::Rows m_rows;
    QSet<QString> m_expanded;
    mutable std::array<std::optional<QIcon>, size_t(Icon::count)> m_icons;
};
