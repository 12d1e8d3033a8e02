/*
 * Answers a view's questions about the hub user table by reading users straight from HubUserTable
 * and turning their fields and tag parts into text, colour, alignment and icons. The proxy keeps
 * the source's row and column numbers, so an index's row is also the position in m_table.rows()
 * and its column casts directly to HubUserTable::Column. Nothing is cached but the icons and the
 * column facts: texts are built on request, so a language switch needs no more than retitle() and
 * a repaint.
 */
#include "BrindleApp/ui/hubsession/HubUserCells.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/ui/app/TableColumns.h"
#include "BrindleApp/ui/hubsession/HubSessionLook.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QStyle>

namespace {
using C = HubUserTable::Column;

// The person icon of the theme, marked with a coloured dot for operators (gold) and bots (slate).
QIcon personIcon(const QColor &mark)
{
    QIcon base = QIcon::fromTheme(QStringLiteral("avatar-default"));
    // Platforms without an icon theme, or themes lacking this name, give a null icon; the style's
    // information icon then stands in.
    if (base.isNull())
        base = QApplication::style()->standardIcon(QStyle::SP_FileDialogInfoView);
    // An invalid colour, as in personIcon({}), asks for the plain icon without a dot.
    if (!mark.isValid())
        return base;
    QPixmap pixmap = base.pixmap(16, 16);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(mark);
    // The dot sits in the lower right quarter: 8.5 + 7 = 15.5, and the 1 pixel white pen adds half
    // a pixel on either side, so the ring spans 8 to 16 and stays within the 16 pixel icon.
    painter.drawEllipse(QRectF(8.5, 8.5, 7, 7));
    return QIcon(pixmap);
}

}

const std::vector<HubUserCells::ColumnFacts> &HubUserCells::columns()
{
    // The fields are start width, least width and whether the column starts hidden. The four
    // hidden columns repeat parts of the tag, which has a visible column of its own.
    static const std::vector<ColumnFacts> all{
        {C::nick, 180, 110, false},      {C::share, 85, 60, false},    {C::description, 220, 80, false},
        {C::tag, 210, 80, false},        {C::connection, 95, 60, false}, {C::email, 140, 60, false},
        {C::client, 130, 70, true},      {C::mode, 90, 60, true},      {C::slotCount, 55, 40, true},
        {C::hubs, 70, 50, true},
    };
    return all;
}

QString HubUserCells::title(HubUserTable::Column column)
{
    switch (column) {
    case C::nick: return L10n::tr(ru("Ник"));
    case C::share: return L10n::tr(ru("Раздача"));
    case C::description: return L10n::tr(ru("Описание"));
    case C::tag: return L10n::tr(ru("Тег"));
    case C::connection: return L10n::tr(ru("Соединение"));
    case C::email: return QStringLiteral("E-mail");
    case C::client: return L10n::tr(ru("Клиент"));
    case C::mode: return L10n::tr(ru("Режим"));
    case C::slotCount: return L10n::tr(ru("Слоты"));
    case C::hubs: return L10n::tr(ru("Хабы"));
    }
    return {};
}

HubUserCells::HubUserCells(HubUserTable &table, QObject *parent) : QIdentityProxyModel(parent), m_table(table)
{
    setSourceModel(&table);
}

void HubUserCells::retitle() { emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1); }

QVariant HubUserCells::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The range check comes before the cast to Column; other sections, orientations and roles go
    // to the base class.
    if (orientation == Qt::Horizontal && section >= 0 && section < HubUserTable::columnCount_) {
        if (role == Qt::DisplayRole)
            return title(C(section));
        if (role == TableColumns::idRole)
            return HubUserTable::identifier(C(section));
        if (role == Qt::TextAlignmentRole && (C(section) == C::share || C(section) == C::slotCount))
            return int(Qt::AlignRight | Qt::AlignVCenter);
    }
    return QIdentityProxyModel::headerData(section, orientation, role);
}

QString HubUserCells::nickToolTip(const HubUser &user)
{
    QStringList lines{user.nick};
    // The marks are independent, so an away operator without TLS gets three lines: nick, operator,
    // away, plus the tag summary if there is one.
    if (user.isOperator)
        lines.append(L10n::tr(ru("Оператор хаба")));
    if (user.isBot)
        lines.append(L10n::tr(ru("Бот хаба")));
    if (user.isAway)
        lines.append(L10n::tr(ru("Отошёл")));
    if (user.speaksTLS)
        lines.append(L10n::tr(ru("Шифрует соединения с другими клиентами")));
    const QString summary = HubUserTag(user.tag).summary();
    if (!summary.isEmpty())
        lines.append(summary);
    return lines.join(QLatin1Char('\n'));
}

QVariant HubUserCells::data(const QModelIndex &index, int role) const
{
    // A row past the end of the user list yields an empty value instead of reaching at(), which
    // requires a valid position.
    if (!index.isValid() || index.row() >= m_table.rows().size())
        return {};
    const HubUser &user = m_table.rows().at(index.row());
    const C column = C(index.column());
    // The nick is returned for any column, before the tag is parsed.
    if (role == userRole)
        return user.nick;
    const HubUserTag tag(user.tag);
    QString text;
    switch (column) {
    case C::nick: text = user.nick; break;
    // A share of zero or less shows a dash, matching the tooltip and the faded colour below.
    case C::share: text = user.share <= 0 ? QStringLiteral("\u2014") : FileSize::text(user.share); break;
    case C::description: text = user.description; break;
    case C::tag: text = user.tag; break;
    case C::connection: text = user.connection; break;
    case C::email: text = user.email; break;
    case C::client: text = HubUserTable::tagClient(tag); break;
    case C::mode: text = tag.modeTitle().value_or(QString()); break;
    case C::slotCount: text = tag.slotCount ? QString::number(*tag.slotCount) : QString(); break;
    case C::hubs: text = tag.hubs.value_or(QString()); break;
    }
    switch (role) {
    case Qt::DisplayRole: return text;
    case Qt::ToolTipRole:
        if (column == C::nick)
            return nickToolTip(user);
        if (column == C::share) {
            return user.share <= 0 ? L10n::tr(ru("Ничего не раздаёт"))
                                   : L10n::tr(ru("{0} байт", QLocale::system().toString(user.share)));
        }
        if (column == C::tag) {
            const QString summary = tag.summary();
            if (user.tag.isEmpty())
                return {};
            return summary.isEmpty() ? user.tag : user.tag + QLatin1Char('\n') + summary;
        }
        if (column == C::hubs && tag.hubs)
            return L10n::tr(ru("Хабы: {0} (обычный, зарегистрированный, оператор)", *tag.hubs));
        return text.isEmpty() ? QVariant() : QVariant(text);
    case Qt::DecorationRole:
        if (column != C::nick)
            return {};
        // Built on the first request for a nick icon, when the application and its style exist,
        // and then reused for all rows. An operator who is also a bot gets the operator's gold
        // dot.
        static const QIcon person = personIcon({});
        static const QIcon operatorIcon = personIcon(QColor(0xE0, 0xA0, 0x10));
        static const QIcon botIcon = personIcon(QColor(0x60, 0x70, 0x80));
        return user.isOperator ? operatorIcon : user.isBot ? botIcon : person;
    case Qt::ForegroundRole:
        if (column == C::nick)
            return user.isAway ? QVariant(HubSessionLook::secondary()) : QVariant();
        if (column == C::share) {
            if (user.share > 0)
                return {};
            // No share: the secondary colour at half opacity, fainter than the ordinary secondary
            // columns.
            QColor tertiary = HubSessionLook::secondary();
            tertiary.setAlphaF(0.5f);
            return tertiary;
        }
        return HubSessionLook::secondary();
    case Qt::TextAlignmentRole:
        if (column == C::share || column == C::slotCount)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::AccessibleTextRole:
        if (column == C::nick && user.isOperator)
            return L10n::tr(ru("Оператор"));
        if (column == C::nick && user.isBot)
            return L10n::tr(ru("Бот"));
        return text;
    default: return {};
    }
}
