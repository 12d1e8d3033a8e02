#pragma once
// The state behind the connect-to-hub window, made once and kept for the whole run: the address
// being typed, nickname, encoding, which favourite it stands for, the last error, and the two
// tokens that ask the window to take focus and to forget a typed password. Typing a favourite's
// address adopts its nickname and encoding; typing away from it gives the former ones back.
#include "BrindleApp/hublink/HubFavorite.h"
#include "BrindleApp/hublink/HubTextEncoding.h"

#include <QObject>
#include <QUuid>

#include <optional>
#include <vector>

class HubConnectionDraft : public QObject {
    Q_OBJECT
public:
    explicit HubConnectionDraft(QObject *parent = nullptr);

    const QString &address() const { return m_address; }
    const QString &nickname() const { return m_nickname; }
    HubTextEncoding encoding() const { return m_encoding; }
    const std::optional<QString> &selectedFavorite() const { return m_selectedFavorite; }
    const std::optional<QString> &error() const { return m_error; }
    const QUuid &focusToken() const { return m_focusToken; }
    const QUuid &requestID() const { return m_requestID; }
    void setAddress(const QString &address);
    void setNickname(const QString &nickname);
    void setEncoding(HubTextEncoding encoding);
    void setSelectedFavorite(const std::optional<QString> &address);
    void setError(const std::optional<QString> &error);
    void renewFocusToken();

    bool isPresented = false;
    QString defaultNickname;

    // A favourite's encoding text; anything but the three raw values reads as UTF-8.
    static HubTextEncoding encoding(const QString &text);

    void prepare(const std::optional<HubFavorite> &favorite, const QString &defaultNickname);
    void selectRecent(const QString &address, const std::vector<HubFavorite> &favorites);
    void choose(const HubFavorite &favorite);
    void selectFavorite(const HubFavorite &favorite);
    void didSaveFavorite(const HubFavorite &favorite);
    void addressDidChange(const std::vector<HubFavorite> &favorites);
    void didClose();
    bool canSubmit() const;

signals:
    void changed();

private:
    struct TypedFavorite {
        QString nickname;
        HubTextEncoding encoding;
        QString formerNickname;
        HubTextEncoding formerEncoding;
    };
    template <typename T>
    void assign(T &field, const T &value)
    {
        if (field == value)
            return;
        field = value;
        emit changed();
    }
    void renewRequest();

    QString m_address;
    QString m_nickname;
    HubTextEncoding m_encoding = HubTextEncoding::utf8;
    std::optional<QString> m_selectedFavorite;
    std::optional<QString> m_error;
    QUuid m_focusToken = QUuid::createUuid();
    QUuid m_requestID = QUuid::createUuid();
    std::optional<TypedFavorite> m_typedFavorite;
};
