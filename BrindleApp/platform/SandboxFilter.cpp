/*
 * Builds a seccomp filter for a helper process and returns it as a sealed in-memory file of BPF
 * code. The filter allows calls by default, so each rule group only adds refusals, which answer
 * with an errno instead of killing the process. The groups run in sequence on one libseccomp
 * context, and a failure in one skips the rest, so a partly built filter is never exported.
 */
#include "BrindleApp/platform/SandboxFilter.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/sched.h>
#include <memory>
#include <netinet/in.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace SandboxFilter {

namespace {
struct ContextDeleter {
    void operator()(scmp_filter_ctx ctx) const { seccomp_release(ctx); }
};
using Context = std::unique_ptr<void, ContextDeleter>;

// Every flag that makes a new namespace through clone or unshare.
constexpr unsigned long namespaceFlags[] = {CLONE_NEWNS,  CLONE_NEWCGROUP, CLONE_NEWUTS, CLONE_NEWIPC,
                                            CLONE_NEWUSER, CLONE_NEWPID,   CLONE_NEWNET, CLONE_NEWTIME};

// One argument comparison (the library's own macros are C compound literals).
scmp_arg_cmp compare(unsigned index, scmp_compare op, std::uint64_t value)
{
    return scmp_arg_cmp{index, op, value, 0};
}
// The argument masked with `mask` equals `value`.
scmp_arg_cmp masked(unsigned index, std::uint64_t mask, std::uint64_t value)
{
    return scmp_arg_cmp{index, SCMP_CMP_MASKED_EQ, mask, value};
}

// Comparisons in `args` must all match for the rule to apply, while separate rules for one call
// act as alternatives. An empty list refuses the call whatever its arguments.
bool deny(scmp_filter_ctx ctx, int error, int call, std::initializer_list<scmp_arg_cmp> args = {})
{
    return seccomp_rule_add_array(ctx, SCMP_ACT_ERRNO(std::uint32_t(error)), call, unsigned(args.size()),
                                  args.size() ? args.begin() : nullptr) == 0;
}

// Each flag needs its own clone rule: a single mask of them all would match only a call that sets
// every one.
bool addNamespaceRules(scmp_filter_ctx ctx)
{
    bool ok = deny(ctx, EPERM, SCMP_SYS(unshare)) && deny(ctx, EPERM, SCMP_SYS(setns));
    for (unsigned long flag : namespaceFlags)
        ok = ok && deny(ctx, EPERM, SCMP_SYS(clone), {masked(0, flag, flag)});
    // clone3 hides its flags behind a pointer: the C library falls back to clone on ENOSYS.
    return ok && deny(ctx, ENOSYS, SCMP_SYS(clone3));
}

// Matches clone when CLONE_THREAD is clear, so new threads still start while new processes get
// EPERM.
bool addProcessRules(scmp_filter_ctx ctx)
{
    return deny(ctx, EPERM, SCMP_SYS(fork)) && deny(ctx, EPERM, SCMP_SYS(vfork)) &&
           deny(ctx, EPERM, SCMP_SYS(clone), {masked(0, CLONE_THREAD, 0)});
}

bool addSocketRules(scmp_filter_ctx ctx, Network network)
{
    bool ok = deny(ctx, EACCES, SCMP_SYS(socketpair));
    if (network == Network::none)
        return ok && deny(ctx, EACCES, SCMP_SYS(socket));
    // socket(AF_INET, SOCK_STREAM [| SOCK_NONBLOCK | SOCK_CLOEXEC], 0 or IPPROTO_TCP) only.
    ok = ok && deny(ctx, EAFNOSUPPORT, SCMP_SYS(socket), {compare(0, SCMP_CMP_NE, AF_INET)});
    constexpr unsigned typeMask = 0xf;
    // A masked comparison can only test equality, so each unwanted type gets a rule. SOCK_DGRAM |
    // SOCK_CLOEXEC masks to 2 and is refused; SOCK_STREAM | SOCK_NONBLOCK masks to 1 and passes.
    for (unsigned type = 0; type <= typeMask; ++type) {
        if (type != SOCK_STREAM)
            ok = ok && deny(ctx, EACCES, SCMP_SYS(socket), {masked(1, typeMask, type)});
    }
    // IPPROTO_TCP is 6: this refuses 7 and up, the loop refuses 1 to 5, leaving 0 and 6.
    ok = ok && deny(ctx, EACCES, SCMP_SYS(socket), {compare(2, SCMP_CMP_GT, IPPROTO_TCP)});
    for (int protocol = 1; protocol < IPPROTO_TCP; ++protocol)
        ok = ok && deny(ctx, EACCES, SCMP_SYS(socket), {compare(2, SCMP_CMP_EQ, std::uint64_t(protocol))});
    // The helper only ever connects out.
    for (int call : {SCMP_SYS(bind), SCMP_SYS(listen), SCMP_SYS(accept), SCMP_SYS(accept4)})
        ok = ok && deny(ctx, EACCES, call);
    return ok;
}
}

// The caller owns the returned descriptor. On failure the result is -1, and `error`, which may be
// null, gets the reason.
int program(Network network, QString *error)
{
    auto failed = [error](const char *what) {
        if (error)
            *error = QString::fromLatin1(what);
        return -1;
    };
    Context ctx(seccomp_init(SCMP_ACT_ALLOW));
    if (!ctx)
        return failed("the filter library cannot be used");
    // Calls of another architecture's table (such as the 32-bit one) could sidestep the rules.
    if (seccomp_attr_set(ctx.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) != 0)
        return failed("the filter cannot refuse other architectures");
    bool ok = addNamespaceRules(ctx.get()) && addSocketRules(ctx.get(), network);
    if (!sanitizedBuild)
        ok = ok && addProcessRules(ctx.get());
    if (!ok)
        return failed("the filter rules cannot be made");
    const int fd = ::memfd_create("helper-filter", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return failed("no memory file for the filter");
    // The export leaves the offset at the end, so it is rewound for the reader. Sealing comes last
    // because F_SEAL_WRITE would block the export itself.
    if (seccomp_export_bpf(ctx.get(), fd) != 0 || ::lseek(fd, 0, SEEK_SET) != 0 ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        ::close(fd);
        return failed("the filter cannot be written");
    }
    return fd;
}

}
