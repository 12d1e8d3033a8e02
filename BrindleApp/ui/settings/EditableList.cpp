#include "BrindleApp/ui/settings/EditableList.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/ui/settings/SettingsListBox.h"
#include "BrindleApp/ui/settings/SettingsPaneLayout.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QToolButton>
#include <QVBoxLayout>

EditableList::EditableList(const QString &prompt, const QString &identifier, int listHeight, QWidget *parent) : QFrame(parent)
{
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(SettingsLayout::contentWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    m_list = new QListWidget(this);
    m_list->setObjectName(identifier);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setAlternatingRowColors(true);
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setFixedHeight(listHeight);
    m_list->installEventFilter(this);
    column->addWidget(m_list);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    column->addWidget(line);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(6, 1, 6, 1);
    bar->setSpacing(6);
    m_field = new QLineEdit(this);
    m_field->setObjectName(identifier + QStringLiteral(".field"));
    m_field->setPlaceholderText(prompt);
    m_field->setFrame(false);
    bar->addWidget(m_field, 1);
    m_add = SettingsListBox::barButton(QStringLiteral("list-add"), QStringLiteral("+"), L10n::tr(ru("Добавить")), this);
    m_remove = SettingsListBox::barButton(QStringLiteral("list-remove"), QStringLiteral("−"), L10n::tr(ru("Удалить выбранные")), this);
    bar->addWidget(m_add);
    bar->addWidget(m_remove);
    column->addLayout(bar);
    // Return always hands the text on: the owner decides what a blank entry means.
    connect(m_field, &QLineEdit::returnPressed, this, [this] { emit addRequested(m_field->text()); });
    connect(m_add, &QToolButton::clicked, this, [this] { emit addRequested(m_field->text()); });
    connect(m_remove, &QToolButton::clicked, this, &EditableList::removeRequested);
    connect(m_field, &QLineEdit::textChanged, this, &EditableList::updateButtons);
    connect(m_list, &QListWidget::itemSelectionChanged, this, &EditableList::updateButtons);
    updateButtons();
}

void EditableList::setValues(const QStringList &values)
{
    const QSet<QString> kept = selection();
    m_list->clear();
    for (const QString &v : values) {
        auto *item = new QListWidgetItem(v, m_list);
        item->setToolTip(v);
        item->setSelected(kept.contains(v));
    }
    updateButtons();
}

QSet<QString> EditableList::selection() const
{
    QSet<QString> out;
    for (const QListWidgetItem *item : m_list->selectedItems())
        out.insert(item->text());
    return out;
}

bool EditableList::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Delete) || key->key() == Qt::Key_Backspace) {
            if (!selection().isEmpty())
                emit removeRequested();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void EditableList::updateButtons()
{
    QString blanks = m_field->text();
    blanks.remove(QLatin1Char(' ')).remove(QLatin1Char('\t'));
    m_add->setEnabled(!blanks.isEmpty());
    m_remove->setEnabled(!m_list->selectedItems().isEmpty());
}
