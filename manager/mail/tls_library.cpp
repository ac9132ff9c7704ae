/*
 * Handles the OpenSSL state a session relies on: one-time set-up, the thread's error queue and the
 * SIGPIPE mask. The queue and the mask belong to the calling thread, so these functions and the
 * guard must run on the thread that makes the TLS calls.
 */
#include "manager/mail/tls_library.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>

#include <ctime>
#include <mutex>

namespace tesl::mail {

bool EnsureTlsLibrary() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        ready = OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                                 nullptr) == 1;
    });
    return ready;
}

void ForgetTlsThreadErrors() {
    ERR_clear_error();
}

std::string DrainTlsErrors() {
    std::string text;
    while (const unsigned long error = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(error, line, sizeof line);
        if (!text.empty())
            text += "; ";
        text += line;
    }
    return text;
}

SigpipeGuard::SigpipeGuard() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE pending before the guard is not its own, so the destructor then leaves it queued.
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &previous_);
}

SigpipeGuard::~SigpipeGuard() {
    if (!wasPending_) {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        const timespec none{0, 0};
        // Take away a SIGPIPE raised while the guard lived, if any.
        while (sigtimedwait(&pipe, nullptr, &none) > 0) {
        }
    }
    // Restored last: unblocking while the signal is still pending would deliver it.
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace tesl::mail
