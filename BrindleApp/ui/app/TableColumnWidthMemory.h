#pragma once
// Remembers a table's column widths under "table.<name>.widths.v1", each column known by the
// title its header shows now (`titles`: stable identifier -> title in the current language, so
// widths outlive a language switch). Widths are restored when the memory is attached (but for the
// last section the header stretches, which takes the room left over) and stored only when the
// user drags a column edge, merged into what is stored.
#include <QHeaderView>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <utility>

class UserDefaults;

struct TableColumnWidthConfiguration {
    QString key;
    QList<std::pair<QString, QString>> titles;
    friend bool operator==(const TableColumnWidthConfiguration &, const TableColumnWidthConfiguration &) = default;
};

class TableColumnWidthMemory : public QObject {
    Q_OBJECT
public:
    TableColumnWidthMemory(QHeaderView *header, TableColumnWidthConfiguration configuration, UserDefaults &defaults,
                           QObject *parent = nullptr);

    const TableColumnWidthConfiguration &configuration() const { return m_configuration; }
    void restore();
    void save();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::optional<QString> id(int logical) const;

    QPointer<QHeaderView> m_header;
    TableColumnWidthConfiguration m_configuration;
    UserDefaults &m_defaults;
    bool m_applying = false;
    bool m_userDragging = false; // a mouse button is down in the header
};
