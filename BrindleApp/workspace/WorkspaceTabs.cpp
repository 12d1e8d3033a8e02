/*
 * Holds the main window's navigation state and the set of open file lists, and emits changed after
 * a write that altered something. A list starts as an entry plus a stored input under a fresh id;
 * the first presentation() call builds the object that consumes that input and opens the list.
 * Later reports arrive through updateFileList, and closeList removes the entry, the input and the
 * presentation together.
 */
#include "BrindleApp/workspace/WorkspaceTabs.h"

#include "BrindleApp/workspace/WorkspaceFileListPresentation.h"

WorkspaceTabs::WorkspaceTabs(QObject *parent)
    : QObject(parent)
{
    // Set here so that presentation() can call the factory without a test; calling an empty
    // std::function would throw.
    makeStore = [] { return std::make_unique<SavedFileListStore>(); };
}

WorkspaceTabs::~WorkspaceTabs() = default;

void WorkspaceTabs::setSection(WorkspaceSection section) { assign(m_section, section); }
void WorkspaceTabs::setSelectedList(std::optional<QUuid> id) { assign(m_selectedList, std::move(id)); }
void WorkspaceTabs::setSelectedSearch(std::optional<QUuid> id) { assign(m_selectedSearch, std::move(id)); }
void WorkspaceTabs::setSelectedHub(std::optional<QString> address) { assign(m_selectedHub, std::move(address)); }
void WorkspaceTabs::setSelectedConversation(std::optional<WorkspaceConversation> conversation)
{
    assign(m_selectedConversation, std::move(conversation));
}

bool WorkspaceTabs::takeHubRequest(const QUuid &id)
{
    // Only the latest id is remembered. The field starts as a null QUuid, so a null id is refused
    // from the beginning.
    if (id == m_handledHubRequest)
        return false;
    m_handledHubRequest = id;
    return true;
}

// Selections of the other sections stay stored but do not show: with a list selected while the
// section is hubs, the result is the hub or the hubs row.
WorkspaceSidebarItem WorkspaceTabs::sidebarItem() const
{
    if (m_section == WorkspaceSection::fileLists && m_selectedList)
        return WorkspaceSidebarItem::list(*m_selectedList);
    if (m_section == WorkspaceSection::search && m_selectedSearch)
        return WorkspaceSidebarItem::search(*m_selectedSearch);
    if (m_section == WorkspaceSection::hubs && m_selectedHub)
        return WorkspaceSidebarItem::hub(*m_selectedHub);
    if (m_section == WorkspaceSection::messages && m_selectedConversation)
        return WorkspaceSidebarItem::conversation(*m_selectedConversation);
    return WorkspaceSidebarItem::section(m_section);
}

// Each setter emits on its own, so one call can emit twice. With the child written first, the
// section change lands directly on the new child; the other order would briefly report the child
// selected earlier in that section.
void WorkspaceTabs::setSidebarItem(const std::optional<WorkspaceSidebarItem> &item)
{
    if (!item)
        return;
    const auto &v = item->value;
    if (const auto *s = std::get_if<WorkspaceSection>(&v)) {
        // Choosing a section's own row clears its child selection, otherwise sidebarItem would go
        // on reporting the child.
        switch (*s) {
        case WorkspaceSection::hubs: setSelectedHub(std::nullopt); break;
        case WorkspaceSection::search: setSelectedSearch(std::nullopt); break;
        case WorkspaceSection::messages: setSelectedConversation(std::nullopt); break;
        case WorkspaceSection::fileLists: setSelectedList(std::nullopt); break;
        default: break;
        }
        setSection(*s);
    } else if (const auto *h = std::get_if<WorkspaceSidebarItem::Hub>(&v)) {
        setSelectedHub(h->address);
        setSection(WorkspaceSection::hubs);
    } else if (const auto *c = std::get_if<WorkspaceConversation>(&v)) {
        setSelectedConversation(*c);
        setSection(WorkspaceSection::messages);
    } else if (const auto *f = std::get_if<WorkspaceSidebarItem::Search>(&v)) {
        setSelectedSearch(f->id);
        setSection(WorkspaceSection::search);
    } else if (const auto *l = std::get_if<WorkspaceSidebarItem::List>(&v)) {
        // This may build the presentation and open the list before it is selected. An id without
        // an entry leaves both selection and section as they were.
        if (!presentation(l->id))
            return;
        setSelectedList(l->id);
        setSection(WorkspaceSection::fileLists);
    }
}

bool WorkspaceTabs::navigate(WorkspaceSection section)
{
    // The section is stored even when no window is open, so a window opened afterwards can start
    // from it. m_browser is a QPointer and turns null by itself when the window is destroyed.
    setSection(section);
    if (!m_browser)
        return false;
    if (bringForward)
        bringForward(m_browser);
    return true;
}

qsizetype WorkspaceTabs::indexOf(const QUuid &id) const
{
    for (qsizetype i = 0; i < m_fileLists.size(); ++i)
        if (m_fileLists[i].id == id)
            return i;
    return -1;
}

QUuid WorkspaceTabs::prepareFile(const QUrl &file)
{
    // Paths are compared after normalizing, so /lists/./a.xml finds the entry of /lists/a.xml. The
    // input keeps the URL as it was given, and nothing is opened until presentation() is called.
    if (const auto known = fileListID(file))
        return *known;
    const QUuid id = QUuid::createUuid();
    m_fileInputs.insert(id, WorkspaceFileListInput{file});
    m_fileLists.append(WorkspaceFileListEntry{id, file.adjusted(QUrl::NormalizePathSegments), QString(), true, false, {}});
    emit changed();
    return id;
}

QUuid WorkspaceTabs::prepareRemote(const RemoteFileListSource &source, const std::optional<QString> &reveal,
                                   SavedFileListStore::LoadOperation load)
{
    // When the source already has an entry, the new reveal path and load operation are dropped and
    // the entry stays as it is.
    if (const auto known = remoteFileListID(source))
        return *known;
    const QUuid id = QUuid::createUuid();
    m_fileInputs.insert(id, WorkspaceFileListInput{WorkspaceFileListInput::Remote{source, reveal, std::move(load)}});
    m_fileLists.append(WorkspaceFileListEntry{id, source, QString(), true, false, {}});
    emit changed();
    return id;
}

std::optional<QUuid> WorkspaceTabs::fileListID(const QUrl &file) const
{
    const QUrl wanted = file.adjusted(QUrl::NormalizePathSegments);
    // isLocal goes first because std::get throws when the origin holds another type.
    for (const WorkspaceFileListEntry &e : m_fileLists)
        if (e.isLocal() && std::get<QUrl>(e.origin) == wanted)
            return e.id;
    return std::nullopt;
}

std::optional<QUuid> WorkspaceTabs::remoteFileListID(const RemoteFileListSource &source) const
{
    for (const WorkspaceFileListEntry &e : m_fileLists)
        if (const RemoteFileListSource *r = e.remote(); r && *r == source)
            return e.id;
    return std::nullopt;
}

void WorkspaceTabs::updateFileList(const QUuid &id, const QString &currentPath, bool isLoading, bool hasDocument,
                                   const std::optional<QString> &error)
{
    // A report that comes after closeList finds no entry and is dropped.
    const qsizetype i = indexOf(id);
    if (i < 0)
        return;
    // A stored list that ended with nothing to show goes away; a user's list stays for a retry.
    if (!isLoading && !hasDocument && !error && m_fileLists[i].isLocal()) {
        closeList(id);
        return;
    }
    // The new state is built on a copy and compared as a whole, so a repeated report emits
    // nothing.
    WorkspaceFileListEntry next = m_fileLists[i];
    next.currentPath = currentPath;
    next.isLoading = isLoading;
    next.hasDocument = hasDocument;
    next.error = error;
    if (next == m_fileLists[i])
        return;
    m_fileLists[i] = std::move(next);
    emit changed();
}

void WorkspaceTabs::closeList(const QUuid &id)
{
    // The presentation leaves the map before stop() runs, so existingPresentation no longer hands
    // it out. deleteLater keeps the object alive until control is back in the event loop, which
    // matters when the close was started from its own code.
    if (WorkspaceFileListPresentation *p = m_presentations.take(id)) {
        p->stop();
        p->deleteLater();
    }
    m_fileInputs.remove(id);
    const qsizetype i = indexOf(id);
    if (i < 0)
        return;
    m_fileLists.removeAt(i);
    // The selection moves to the entry that slid into the closed place, or to the last one.
    // Closing index 2 of 3 leaves two entries and gives min(2, 1) = 1; closing index 0 gives the
    // former second entry. The field is written directly so that the single signal below covers
    // both changes.
    if (m_selectedList == id) {
        if (m_fileLists.isEmpty())
            m_selectedList.reset();
        else
            m_selectedList = m_fileLists[std::min(i, m_fileLists.size() - 1)].id;
    }
    emit changed();
}

WorkspaceFileListPresentation *WorkspaceTabs::presentation(const QUuid &id)
{
    if (WorkspaceFileListPresentation *known = m_presentations.value(id))
        return known;
    if (indexOf(id) < 0)
        return nullptr;
    std::unique_ptr<SavedFileListStore> store = makeStore();
    // The hook is copied when the store is made, so setting onListOpened later affects only
    // presentations built after that.
    if (onListOpened)
        store->onOpened = onListOpened;
    auto *p = new WorkspaceFileListPresentation(id, this, std::move(store), this);
    // In the map before it opens, so a state copy during the open finds it.
    m_presentations.insert(id, p);
    if (auto input = m_fileInputs.find(id); input != m_fileInputs.end()) {
        // The input is copied out and erased before open(), because a call back into this object
        // could change the hash and invalidate the iterator. It also means an input is opened
        // once.
        const WorkspaceFileListInput pending = *input;
        m_fileInputs.erase(input);
        p->open(pending);
    }
    return p;
}
