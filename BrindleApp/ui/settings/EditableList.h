#pragma once
// A framed list of text rows over a bar with a text field, an add and a remove button. It keeps
// no values of its own: the owner hands it the rows and answers its requests.
#include <QFrame>
#include <QSet>

class QLineEdit;
class QListWidget;
class QToolButton;

class EditableList : public QFrame {
    Q_OBJECT
public:
    EditableList(const QString &prompt, const QString &identifier, int listHeight, QWidget *parent = nullptr);
    void setValues(const QStringList &values);
    QSet<QString> selection() const;
    QLineEdit *field() const { return m_field; }
    QListWidget *list() const { return m_list; }

signals:
    void addRequested(const QString &text);
    void removeRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateButtons();
    QListWidget *m_list;
    QLineEdit *m_field;
    QToolButton *m_add;
    QToolButton *m_remove;
};
