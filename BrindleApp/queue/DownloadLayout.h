#pragma once
// Which folder below the chosen download folder a download lands in: the chosen folder itself,
// a folder per person, or a section and collection folder found by collection routing.
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

class DownloadLayout {
public:
    DownloadLayout() = delete;

    enum class Mode : unsigned char { asChosen, byPerson, byCollection };

    static inline const QString modeKey = QStringLiteral("downloads.folderMode.v1");
    static inline const QString perPersonKey = QStringLiteral("downloads.folderPerPerson.v1");

    static QString rawValue(Mode mode);
    static std::optional<Mode> modeFromRaw(const QString &raw);
    // The stored setting: the mode's text when it names a mode, else the older Bool, else byPerson.
    // An invalid QVariant stands for an absent key.
    static Mode storedMode(const QVariant &modeValue, const QVariant &perPersonValue);

    // A safe folder name made from a free text (a nickname), or nothing.
    static std::optional<QString> folder(const QString &text);

    // The folder a download lands in under `mode`, starting at the chosen folder.
    static QString place(Mode mode, const QString &start, const QString &nickname, const QStringList &remoteFolders);
    // `name` inside `folder`, with one slash between them whether or not the folder ends in one.
    static QString appended(const QString &folder, const QString &name);
};
