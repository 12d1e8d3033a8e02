#pragma once
// The chat tab: the ignored nicknames and the hidden phrases of the chat filter, each in a small
// list editor, and the filter's status line.
#include <QWidget>

class ChatFilterStore;
class EditableList;
class QLabel;

class ChatSettingsPane : public QWidget {
    Q_OBJECT
public:
    explicit ChatSettingsPane(ChatFilterStore &filter, QWidget *parent = nullptr);

private:
    void refresh();
    ChatFilterStore &m_filter;
    EditableList *m_ignored;
    EditableList *m_phrases;
    QLabel *m_status;
};
