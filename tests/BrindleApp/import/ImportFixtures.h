#pragma once
// The windows and the hub registry of the import command, answered by the tests.
#include "BrindleApp/import/flow/LegacyImportCommand.h"
#include "support/SyncWait.h"

#include <QList>

#include <optional>

namespace importfixtures {

struct FakeRegistry : LegacyImportRegistry {
    int port = 0;
    bool on = false;
    bool atLaunch = false;
    bool autoConnect = false;
    int activePort() const override { return port; }
    bool listening() const override { return on; }
    bool setActivePort(int p) override
    {
        if (on)
            return false;
        port = p;
        return true;
    }
    QCoro::Task<> stopActiveMode() override
    {
        on = false;
        co_return;
    }
    QCoro::Task<> startActiveMode() override
    {
        on = true;
        co_return;
    }
    void setActiveAtLaunch(bool v) override { atLaunch = v; }
    void setAutoConnect(bool v) override { autoConnect = v; }
};

struct Answers {
    std::optional<LegacyImportCommand::Summary> summary;
    QList<std::pair<QString, QString>> alerts;
    bool panelOpened = false;
    LegacyImportCommand::Answer answer{LegacyImportCommand::Choice::replace, false};
    // The answer to the question about files outside the download folders, and what it listed.
    bool carriesOutside = false;
    std::optional<std::pair<std::vector<QString>, QStringList>> outsideAsked;
    // The same for the other client's download folder.
    bool takesDownloadFolder = false;
    std::optional<std::pair<QString, QStringList>> downloadFolderAsked;
    LegacyImportCommand::Dialogs dialogs(const QString &folder)
    {
        LegacyImportCommand::Dialogs d;
        d.chooseFolder = [this, folder](QString) -> QCoro::Task<std::optional<QString>> {
            panelOpened = true;
            co_return folder;
        };
        d.confirm = [this](LegacyImportCommand::Summary s) -> QCoro::Task<LegacyImportCommand::Answer> {
            summary = s;
            co_return answer;
        };
        d.confirmOutside = [this](std::vector<QString> outside, QStringList roots) -> QCoro::Task<bool> {
            outsideAsked = std::make_pair(outside, roots);
            co_return carriesOutside;
        };
        d.confirmDownloadFolder = [this](QString folder, QStringList roots) -> QCoro::Task<bool> {
            downloadFolderAsked = std::make_pair(folder, roots);
            co_return takesDownloadFolder;
        };
        d.alert = [this](QString title, QString text) { alerts.append({title, text}); };
        return d;
    }
};

inline void runCommand(LegacyImportCommand::Stores stores, LegacyImportCommand::Dialogs dialogs)
{
    syncwait::wait([](LegacyImportCommand::Stores s, LegacyImportCommand::Dialogs d) -> QCoro::Task<int> {
        co_await LegacyImportCommand::run(s, d);
        co_return 0;
    }(stores, dialogs));
}

// The flow after the folder panel. Tests of other programs may run an eiskaltdcpp-daemon of
// this user at the same time, which would make `run` refuse.
inline void readFolder(const QString &folder, LegacyImportCommand::Stores stores, LegacyImportCommand::Dialogs dialogs)
{
    syncwait::wait([](QString f, LegacyImportCommand::Stores s, LegacyImportCommand::Dialogs d) -> QCoro::Task<int> {
        co_await LegacyImportCommand::read(f, s, d);
        co_return 0;
    }(folder, stores, dialogs));
}

}
