/*
 * Runs one libmosquitto client for the thread that owns the session. The constructor copies the
 * settings, creates the client and registers the static callbacks; Connect() hands over login,
 * will and TLS and starts the connection; the caller then keeps calling Loop(), which moves bytes
 * both ways. From inside that loop the library calls the static functions, which turn the `self`
 * pointer back into the session and pass the event to the matching std::function when one is set.
 * Results therefore arrive in two steps: a return value says that the library took a request, a
 * callback says what the broker answered.
 */
#include "manager/fleet/mqtt_session.h"

#include <mosquitto.h>
#include <openssl/x509.h>
#include <poll.h>

#include <cerrno>

#include <mutex>

#include "platform/paths.h"

namespace tesl::fleet {
namespace {

// Used for publishes and for the will; Subscribe() takes its own level. At QoS 1 the broker
// acknowledges each publish, so OnPublish means the message arrived there and not merely that it
// was written.
constexpr int kQos = 1;

// Returns false whatever happens, so that a caller can report and leave in one statement; a null
// `problem` drops the text.
bool Fail(std::string* problem, const std::string& text) {
    if (problem != nullptr)
        *problem = text;
    return false;
}

// The library reads a null pointer as "not given", while an empty string would be taken as a
// value, such as a file name.
const char* OrNull(const std::string& text) {
    return text.empty() ? nullptr : text.c_str();
}

}  // namespace

// The library's initialisation must come before its other calls and is not thread safe; call_once
// makes sessions built at the same time on several threads wait for the one that runs it.
void EnsureMosquittoLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

MqttSession::MqttSession(const FleetSettings& settings, const std::string& clientId,
                         Callbacks callbacks)
    : settings_(settings), callbacks_(std::move(callbacks)) {
    EnsureMosquittoLibrary();
    // `this` comes back as `self` in the callbacks, so the object must stay at its address while
    // the client lives. The `true` asks for a clean session: the broker keeps no subscriptions
    // from an earlier connection, and the owner has to subscribe again after each connect.
    client_ = mosquitto_new(clientId.c_str(), true, this);
    if (client_ == nullptr)
        return;
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(client_, &MqttSession::OnConnect);
    mosquitto_disconnect_callback_set(client_, &MqttSession::OnDisconnect);
    mosquitto_publish_callback_set(client_, &MqttSession::OnPublish);
    mosquitto_message_callback_set(client_, &MqttSession::OnMessage);
    mosquitto_subscribe_callback_set(client_, &MqttSession::OnSubscribe);
}

// Destroying the client sends no DISCONNECT. Unless Disconnect() was called and its bytes went
// out, the broker sees a lost connection and publishes the will.
MqttSession::~MqttSession() {
    if (client_ != nullptr)
        mosquitto_destroy(client_);
}

// Has to run before the connection starts, because the handshake uses what is set here. Without a
// CA file or a client certificate `rc` stays at success and only the checks at the end are set.
bool MqttSession::ConfigureTls(std::string* problem) {
    int rc = MOSQ_ERR_SUCCESS;
    if (settings_.caFile.empty()) {
        // The system's roots; SSL_CERT_FILE / SSL_CERT_DIR are honoured by OpenSSL.
        mosquitto_int_option(client_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        if (!settings_.certFile.empty()) {
            // The library takes a client certificate only beside a CA file or folder: the
            // system's folder, which the system roots include anyway.
            const std::string folder =
                platform::EnvOr(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
            rc = mosquitto_tls_set(client_, nullptr, folder.c_str(), settings_.certFile.c_str(),
                                   settings_.keyFile.c_str(), nullptr);
        }
    } else {
        rc = mosquitto_tls_set(client_, settings_.caFile.c_str(), nullptr,
                               OrNull(settings_.certFile), OrNull(settings_.keyFile), nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS)
        return Fail(problem, std::string("TLS set-up failed: ") + mosquitto_strerror(rc));
    // The two nulls keep the library's default TLS version and cipher list.
    rc = mosquitto_tls_opts_set(client_, 1, nullptr, nullptr);  // verify the peer
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_tls_insecure_set(client_, false);  // and its name
    if (rc != MOSQ_ERR_SUCCESS)
        return Fail(problem, std::string("TLS set-up failed: ") + mosquitto_strerror(rc));
    return true;
}

// Login, will and TLS come before the connect call since they go into the handshake and the
// CONNECT packet. True means only that the attempt has started; acceptance or refusal comes
// through the `connected` callback during Loop().
bool MqttSession::Connect(const std::optional<LastWill>& will, int keepAliveSeconds,
                          std::string* problem) {
    if (client_ == nullptr)
        return Fail(problem, "out of memory for the MQTT client");
    int rc = MOSQ_ERR_SUCCESS;
    if (!settings_.user.empty()) {
        rc = mosquitto_username_pw_set(client_, settings_.user.c_str(), OrNull(settings_.password));
        if (rc != MOSQ_ERR_SUCCESS)
            return Fail(problem, std::string("login not accepted: ") + mosquitto_strerror(rc));
    }
    if (will) {
        // Retained, so that a client subscribing after the unit was lost still receives the will.
        // The payload goes by length and may hold zero bytes.
        rc =
            mosquitto_will_set(client_, will->topic.c_str(), static_cast<int>(will->payload.size()),
                               will->payload.data(), kQos, true);
        if (rc != MOSQ_ERR_SUCCESS)
            return Fail(problem, std::string("last will not accepted: ") + mosquitto_strerror(rc));
    }
    if (settings_.endpoint.tls && !ConfigureTls(problem))
        return false;
    rc = mosquitto_connect_async(client_, settings_.endpoint.host.c_str(), settings_.endpoint.port,
                                 keepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        // For MOSQ_ERR_ERRNO the library's text would be that of whatever errno holds at this
        // point, so a fixed text stands in.
        const std::string why =
            rc == MOSQ_ERR_ERRNO ? std::string("connection failed") : mosquitto_strerror(rc);
        return Fail(problem, why);
    }
    return true;
}

bool MqttSession::Loop(int timeoutMs, std::string* problem, int wakeFd, bool* woken) {
    const int rc =
        wakeFd < 0 ? mosquitto_loop(client_, timeoutMs, 1) : LoopWithWake(timeoutMs, wakeFd, woken);
    if (rc == MOSQ_ERR_SUCCESS)
        return true;
    return Fail(problem, rc == MOSQ_ERR_ERRNO ? std::string("connection lost")
                                              : std::string(mosquitto_strerror(rc)));
}

// mosquitto_loop() with one more descriptor to wait on: the library's own read, write and
// housekeeping steps around a poll() of ours.
int MqttSession::LoopWithWake(int timeoutMs, int wakeFd, bool* woken) {
    const int socket = mosquitto_socket(client_);
    if (socket < 0)
        return MOSQ_ERR_NO_CONN;
    // POLLOUT is asked for only while bytes wait. An idle socket is nearly always writable, and
    // asking each time would make poll() return at once and the loop spin.
    pollfd fds[2] = {
        {socket, static_cast<short>(POLLIN | (mosquitto_want_write(client_) ? POLLOUT : 0)), 0},
        {wakeFd, POLLIN, 0}};
    // A signal counts as an uneventful round; the function leaves before looking at `revents`,
    // which a failed poll() does not fill in.
    if (poll(fds, 2, timeoutMs) < 0)
        return errno == EINTR ? MOSQ_ERR_SUCCESS : MOSQ_ERR_ERRNO;
    // `*woken` is only ever set here, so the caller clears it beforehand. The descriptor is not
    // read either: until its owner drains it, the next poll() returns at once.
    if (woken != nullptr && (fds[1].revents & POLLIN))
        *woken = true;
    // A publish from this thread is written at once; what the socket did not take then waits
    // for POLLOUT here, like the connect and the TLS handshake.
    int rc = MOSQ_ERR_SUCCESS;
    // Errors and hang-ups go to the read step too, where the library meets the failure and returns
    // its code.
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP))
        rc = mosquitto_loop_read(client_, 1);
    // The read step may have closed the socket, so it is looked up again before writing.
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(client_) >= 0 && (fds[0].revents & POLLOUT))
        rc = mosquitto_loop_write(client_, 1);
    // Runs after a plain time-out as well, because the library sends its keep-alive pings from
    // here.
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_loop_misc(client_);
    return rc;
}

// The returned id is the one `published` later gets for this message, which lets a caller match
// acknowledgements to what it sent.
std::optional<int> MqttSession::Publish(const std::string& topic, const std::string& payload,
                                        bool retained, std::string* problem) {
    int mid = 0;
    const int rc = mosquitto_publish(client_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.data(), kQos, retained);
    if (rc != MOSQ_ERR_SUCCESS) {
        Fail(problem, mosquitto_strerror(rc));
        return std::nullopt;
    }
    return mid;
}

// True means the request was accepted locally. The message id is not kept, so the `subscribed`
// callback does not tell which pattern was acknowledged.
bool MqttSession::Subscribe(const std::string& pattern, int qos, std::string* problem) {
    const int rc = mosquitto_subscribe(client_, nullptr, pattern.c_str(), qos);
    return rc == MOSQ_ERR_SUCCESS || Fail(problem, mosquitto_strerror(rc));
}

// The packet may still be waiting when this returns; Loop() has to go on while WantsWrite() is
// true for it to reach the broker.
void MqttSession::Disconnect() {
    if (client_ != nullptr)
        mosquitto_disconnect(client_);
}

bool MqttSession::WantsWrite() const {
    return client_ != nullptr && mosquitto_want_write(client_);
}

void MqttSession::OnConnect(mosquitto*, void* self, int rc) {
    auto* session = static_cast<MqttSession*>(self);
    if (session->callbacks_.connected)
        session->callbacks_.connected(rc, rc == 0 ? "connected" : mosquitto_connack_string(rc));
}

// Code 0 is a disconnect this side asked for; other codes are unexpected losses.
void MqttSession::OnDisconnect(mosquitto*, void* self, int rc) {
    auto* session = static_cast<MqttSession*>(self);
    if (session->callbacks_.disconnected)
        session->callbacks_.disconnected(rc == 0 ? "disconnected" : mosquitto_strerror(rc));
}

void MqttSession::OnPublish(mosquitto*, void* self, int mid) {
    auto* session = static_cast<MqttSession*>(self);
    if (session->callbacks_.published)
        session->callbacks_.published(mid);
}

void MqttSession::OnSubscribe(mosquitto*, void* self, int, int, const int*) {
    auto* session = static_cast<MqttSession*>(self);
    if (session->callbacks_.subscribed)
        session->callbacks_.subscribed();
}

void MqttSession::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* session = static_cast<MqttSession*>(self);
    if (!session->callbacks_.message || message == nullptr || message->topic == nullptr)
        return;
    // A message without a payload, such as one that clears a retained topic, has a null pointer
    // and is passed on as an empty view.
    const auto* bytes = static_cast<const char*>(message->payload);
    session->callbacks_.message(
        message->topic, bytes != nullptr
                            ? std::string_view(bytes, static_cast<std::size_t>(message->payloadlen))
                            : std::string_view());
}

}  // namespace tesl::fleet
