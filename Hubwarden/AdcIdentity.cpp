/*
 * Derives the identity and password strings of an ADC login from Tiger hashes and base32. Failures
 * come back as empty strings instead of exceptions, so callers test the result for emptiness or
 * length. A PID from randomPID or fromBase32 goes into cidOf, while passwordAnswer hashes the
 * password together with the hub's salt.
 */
#include "Hubwarden/AdcIdentity.h"

#include "Base32Codec/Base32Codec.h"
#include "Hubwarden/Checks.h"

#include <rhash.h>

#include <sys/random.h>

#include <cerrno>
#include <mutex>

namespace hubbrowser {

std::string AdcIdentity::fromBase32(std::string_view text, std::size_t length)
{
    std::string bytes(length, '\0');
    if (!kestrix::Base32Codec::decodeExact(text, reinterpret_cast<unsigned char *>(bytes.data()), length))
        return {};
    return bytes;
}

std::string AdcIdentity::tiger(std::string_view bytes)
{
    static std::once_flag once;
    // The library must be initialized before the first hash, and call_once keeps that to one run
    // even with several threads.
    std::call_once(once, [] { rhash_library_init(); });
    rhash context = rhash_init(RHASH_TIGER);
    if (!context)
        return {};
    std::string out(24, '\0');
    const bool ok = rhash_update(context, bytes.data(), bytes.size()) == 0
        && rhash_final(context, reinterpret_cast<unsigned char *>(out.data())) == 0;
    // The context is released before the result is tested, so a failed hash does not leak it.
    rhash_free(context);
    if (!ok)
        return {};
    return out;
}

std::string AdcIdentity::passwordAnswer(std::string_view password, std::string_view salt)
{
    if (salt.empty())
        return {};
    std::string material;
    // Reserving the full size keeps the appends from reallocating, which would leave a copy of the
    // password in freed memory that wipe cannot reach.
    material.reserve(password.size() + salt.size());
    material.append(password);
    material.append(salt);
    std::string hash = tiger(material);
    wipe(material);
    if (hash.empty())
        return {};
    std::string answer = kestrix::Base32Codec::encode(hash);
    wipe(hash);
    return answer;
}

std::string AdcIdentity::randomPID()
{
    std::string out(24, '\0');
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from the bytes already filled.
    while (got < out.size()) {
        const ssize_t n = getrandom(out.data() + got, out.size() - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            wipe(out);
            return {};
        }
        got += static_cast<std::size_t>(n);
    }
    return out;
}

std::string AdcIdentity::cidOf(std::string_view pid)
{
    if (pid.size() != 24)
        return {};
    const std::string hash = tiger(pid);
    if (hash.size() != 24)
        return {};
    // 24 bytes are 192 bits, which take 39 base32 characters, the length Browser::connect checks
    // for.
    return kestrix::Base32Codec::encode(hash);
}

}
