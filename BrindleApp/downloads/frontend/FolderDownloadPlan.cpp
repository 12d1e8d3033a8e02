/*
 * Turns a folder of a remote file list into a plan of local files, and the plan into download jobs
 * and a summary text. build() walks the list depth first with its own stack, cleans each name and
 * sorts the files into files, emptyFiles or skipped. Paths in the plan are relative to the
 * destination, with "/" between the parts; destinationFor() and job() split them again and check
 * name and place. summary() only counts what build() recorded.
 */
#include "BrindleApp/downloads/frontend/FolderDownloadPlan.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/downloads/SingleDownloadSelection.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/foundation/FolderPool.h"

#include <QDir>
#include <QSet>

#include <array>

namespace {

QString grouped(qint64 n)
{
    return L10n::locale().toString(n);
}

QString joined(const QString &folder, const QString &name)
{
    // An empty folder adds no leading slash, so paths stay relative when the root's name is left
    // out.
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

QStringList parts(const QString &relativePath)
{
    return relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

QString FolderDownloadPlanError::errorDescription() const
{
    switch (m_kind) {
    case Kind::notADirectory:
        return L10n::tr(ru("Выбранный объект не папка."));
    case Kind::tooDeep:
        return L10n::tr(ru("Слишком глубокая вложенность папок."));
    case Kind::tooManyFiles:
        return L10n::tr(ru("В папке больше {0} файлов. Выберите подпапки по отдельности.", grouped(m_limit)));
    case Kind::emptyPlan:
        return L10n::tr(ru("В папке нет файлов, которые можно скачать."));
    case Kind::cancelled:
        return L10n::tr(ru("Подготовка загрузки папки отменена."));
    }
    return {};
}

// Spells each reason as its enumerator is written, whatever the user's language.
QString FolderDownloadPlan::rawValue(SkipReason reason)
{
    switch (reason) {
    case SkipReason::missingTTH:
        return QStringLiteral("missingTTH");
    case SkipReason::duplicateLocalPath:
        return QStringLiteral("duplicateLocalPath");
    case SkipReason::existsLocally:
        return QStringLiteral("existsLocally");
    case SkipReason::invalidName:
        return QStringLiteral("invalidName");
    case SkipReason::invalidTTH:
        return QStringLiteral("invalidTTH");
    case SkipReason::tooLarge:
        return QStringLiteral("tooLarge");
    }
    return {};
}

Result<FolderDownloadPlan, FolderDownloadPlanError> FolderDownloadPlan::build(const DCFileList &list, qint64 rootID,
                                                                              const QString &destination,
                                                                              bool includingRoot, const Exists &exists,
                                                                              const Cancelled &isCancelled, qint64 limit,
                                                                              const SingleDownloadPolicy &policy)
{
    using R = Result<FolderDownloadPlan, FolderDownloadPlanError>;
    // The range test comes first, so isDirectory() is asked only about an id within the list.
    if (rootID < 0 || rootID >= list.nodeCount() || !list.isDirectory(rootID))
        return R::failure(FolderDownloadPlanError::Kind::notADirectory);

    FolderDownloadPlan plan;
    plan.destination = destination;
    const QString rootRemote = list.name(rootID);
    // "/" cannot serve as a file name, so the top of a list becomes "download".
    plan.rootName = rootRemote == QLatin1String("/") ? QStringLiteral("download")
                                                      : SingleDownloadDestination::proposedFileName(rootRemote, policy);

    struct Step {
        qint64 id;
        QString relative;
        int depth;
    };
    std::vector<Step> stack;
    // With includingRoot a file in the folder Show becomes "Show/a.mkv", without it "a.mkv". The
    // root counts as depth 1.
    stack.push_back({rootID, includingRoot ? plan.rootName : QString(), 1});
    // Lower-case relative paths of the files accepted so far.
    QSet<QString> taken;
    qint64 popped = 0;
    const bool fullList = list.basePath() == QLatin1String("/");

    while (!stack.empty()) {
        Step step = std::move(stack.back());
        stack.pop_back();
        // Asks at the 256th node, the 512th and so on, so a folder with fewer nodes is built
        // without asking.
        if (++popped % 256 == 0 && isCancelled && isCancelled())
            return R::failure(FolderDownloadPlanError::Kind::cancelled);
        if (step.id < 0 || step.id >= list.nodeCount())
            continue;

        if (list.isDirectory(step.id)) {
            // Too deep a branch fails the whole plan; it is not quietly left out.
            if (step.depth > depthLimit)
                return R::failure(FolderDownloadPlanError::Kind::tooDeep);
            const auto children = list.children(step.id);
            // Records the lowest incomplete folder of a branch: one that has an incomplete direct
            // subfolder is passed over in favour of that subfolder. Node 0 of a list that starts
            // at "/" is not reported.
            if (list.isIncomplete(step.id) && !(step.id == 0 && fullList)) {
                bool deeper = false;
                for (const std::int32_t child : children) {
                    if (child >= 0 && child < list.nodeCount() && list.isDirectory(child) && list.isIncomplete(child)) {
                        deeper = true;
                        break;
                    }
                }
                if (!deeper)
                    plan.incompleteDirectories.append(list.path(step.id));
            }
            // Pushed in reverse, so the stack returns the children in list order. That order also
            // decides which of two clashing files is kept: the one met first.
            for (auto it = children.rbegin(); it != children.rend(); ++it) {
                const qint64 child = *it;
                if (child < 0 || child >= list.nodeCount())
                    continue;
                // The name is cleaned for the local path only; the remote path is read from the
                // list unchanged.
                const QString name = SingleDownloadDestination::proposedFileName(list.name(child), policy);
                stack.push_back({child, joined(step.relative, name), step.depth + 1});
            }
            continue;
        }

        const QString remotePath = list.path(step.id);
        // Each use is followed by continue, so a file is recorded once, with the first check it
        // fails.
        const auto skip = [&](SkipReason reason) { plan.skipped.push_back({remotePath, reason}); };
        const std::optional<QString> tth = list.tth(step.id);
        const qint64 size = list.size(step.id);
        if (!tth) {
            skip(SkipReason::missingTTH);
            continue;
        }
        if (!TigerTreeRoot::validating(*tth)) {
            skip(SkipReason::invalidTTH);
            continue;
        }
        if (size > policy.maximumSize) {
            skip(SkipReason::tooLarge);
            continue;
        }
        const QStringList pieces = parts(step.relative);
        if (!SingleDownloadDestination::validateFileName(pieces.isEmpty() ? QString() : pieces.last(), policy)) {
            skip(SkipReason::invalidName);
            continue;
        }
        // Letter case is ignored, so "Show/Readme.txt" and "show/README.TXT" clash; on a
        // case-insensitive file system they would name the same file.
        const QString folded = step.relative.toLower();
        if (taken.contains(folded)) {
            skip(SkipReason::duplicateLocalPath);
            continue;
        }
        // The callback is optional; without it no file is skipped as already present.
        if (exists && exists(step.relative)) {
            skip(SkipReason::existsLocally);
            continue;
        }
        taken.insert(folded);
        File file{step.id, step.relative, remotePath, size, *tth};
        // Files without content are kept apart, and the summary gives them a line of their own.
        if (size > 0)
            plan.files.push_back(std::move(file));
        else
            plan.emptyFiles.push_back(std::move(file));
        // Tested after adding, so a limit of 3 accepts three files and fails at the fourth. Empty
        // files count, skipped ones do not.
        if (qint64(plan.files.size() + plan.emptyFiles.size()) > limit)
            return R::failure(FolderDownloadPlanError(FolderDownloadPlanError::Kind::tooManyFiles, limit));
    }
    // A folder whose files were all skipped ends here too, and the recorded reasons are dropped
    // with the plan.
    if (plan.files.empty() && plan.emptyFiles.empty())
        return R::failure(FolderDownloadPlanError::Kind::emptyPlan);
    return plan;
}

Result<SingleDownloadDestination, SingleDownloadError> FolderDownloadPlan::destinationFor(
    const File &file, const SingleDownloadPolicy &policy) const
{
    using R = Result<SingleDownloadDestination, SingleDownloadError>;
    // For the destination "/data" and the relative path "Show/S1/a.mkv", the folder becomes
    // "/data/Show/S1" and the name "a.mkv".
    QStringList pieces = parts(file.relativePath);
    const QString name = pieces.isEmpty() ? QStringLiteral("download") : pieces.takeLast();
    QString folder = destination;
    for (const QString &piece : std::as_const(pieces))
        folder = joined(folder, piece);
    // Only an absolute local folder can receive files; anything else is not a place on disk.
    if (!QDir::isAbsolutePath(folder))
        return R::failure(SingleDownloadError::Kind::destinationNotDirectory);
    // Tested again because the caller passes the file and the policy, and neither has to be the
    // one build() worked with.
    if (const auto valid = SingleDownloadDestination::validateFileName(name, policy); !valid)
        return R::failure(SingleDownloadError::Kind::invalidFileName);
    return SingleDownloadDestination{FolderPool::shared().folder(folder), name};
}

Result<SingleDownloadJob, SingleDownloadError> FolderDownloadPlan::job(const File &file,
                                                                       const RemoteFileListSource &source,
                                                                       const SingleDownloadPolicy &policy) const
{
    using R = Result<SingleDownloadJob, SingleDownloadError>;
    const QStringList pieces = parts(file.relativePath);
    // This is the cleaned local name, not the spelling in the remote list; the remote path goes
    // along unchanged.
    const QString remoteName = pieces.isEmpty() ? file.remotePath : pieces.last();
    auto selection = SingleDownloadSelection::make(source, file.remotePath, remoteName, file.size, file.tth, policy);
    if (!selection)
        return R::failure(selection.error());
    // Worked out after the selection, so when both are bad the caller sees the selection's error.
    auto place = destinationFor(file, policy);
    if (!place)
        return R::failure(place.error());
    return SingleDownloadJob::make(std::move(selection).value()).authorizedFor(std::move(place).value());
}

QString FolderDownloadPlan::summary() const
{
    // Adds up only the files with content.
    qint64 total = 0;
    for (const File &f : files)
        total += f.size;
    QStringList lines;
    lines << L10n::tr(ru("Файлов: {0}, {1}", grouped(qint64(files.size())), FileSize::text(total)));
    if (!emptyFiles.empty())
        lines << L10n::tr(ru("пустых: {0} (создаются сразу)", grouped(qint64(emptyFiles.size()))));
    // Indexed by the number of the reason, so it needs one slot for each of them; a seventh reason
    // needs a larger array and a line of its own below.
    std::array<qint64, 6> counts{};
    for (const Skipped &s : skipped)
        ++counts[size_t(s.reason)];
    const auto count = [&](SkipReason r) { return QString::number(counts[size_t(r)]); };
    // A reason with a zero count adds no line, which keeps the text short for a folder without
    // trouble.
    if (counts[size_t(SkipReason::missingTTH)])
        lines << L10n::tr(ru("без TTH: {0}", count(SkipReason::missingTTH)));
    if (counts[size_t(SkipReason::existsLocally)])
        lines << L10n::tr(ru("уже есть на диске: {0}", count(SkipReason::existsLocally)));
    if (counts[size_t(SkipReason::duplicateLocalPath)])
        lines << L10n::tr(ru("совпадающих имён: {0}", count(SkipReason::duplicateLocalPath)));
    if (counts[size_t(SkipReason::invalidName)])
        lines << L10n::tr(ru("недопустимых имён: {0}", count(SkipReason::invalidName)));
    if (counts[size_t(SkipReason::invalidTTH)])
        lines << L10n::tr(ru("с неверным TTH: {0}", count(SkipReason::invalidTTH)));
    if (counts[size_t(SkipReason::tooLarge)])
        lines << L10n::tr(ru("больше {0}: {1}", FileSize::text(SingleDownloadPolicy::defaultMaximumSize),
                             count(SkipReason::tooLarge)));
    if (!incompleteDirectories.isEmpty())
        lines << L10n::tr(ru("неполных папок: {0} (их содержимое не запрашивается)",
                             QString::number(incompleteDirectories.size())));
    return lines.join(QStringLiteral("; "));
}

QString FolderDownloadPlan::summary(const std::vector<FolderDownloadPlan> &plans)
{
    if (plans.empty())
        return {};
    if (plans.size() == 1)
        return plans.front().summary();
    // The plans are joined so that counts and sizes add up in one text: plans of 2 and 3 files
    // report 5. Files that occur in several plans are counted each time.
    FolderDownloadPlan merged;
    merged.rootName = plans.front().rootName;
    merged.destination = plans.front().destination;
    for (const FolderDownloadPlan &p : plans) {
        merged.files.insert(merged.files.end(), p.files.begin(), p.files.end());
        merged.emptyFiles.insert(merged.emptyFiles.end(), p.emptyFiles.begin(), p.emptyFiles.end());
        merged.skipped.insert(merged.skipped.end(), p.skipped.begin(), p.skipped.end());
        merged.incompleteDirectories += p.incompleteDirectories;
    }
    return merged.summary();
}
