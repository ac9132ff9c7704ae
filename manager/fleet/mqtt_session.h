// One connection to the broker through libmosquitto, driven by the thread that owns it: the
// connection is started without waiting (the TCP connect and the TLS handshake complete inside
// Loop()), and every callback runs inside Loop() on that thread.
//
// TLS: against CAFile when it is set, else the system's trusted roots (SSL_CERT_FILE and
// SSL_CERT_DIR are honoured); the broker's certificate must name the host of the URL. A client
// certificate is offered when CertFile and KeyFile are set.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "manager/fleet/fleet_settings.h"

struct mosquitto;
struct mosquitto_message;

namespace tesl::fleet {

struct LastWill {
    std::string topic;
    std::string payload;
};

class MqttSession {
  public:
    struct Callbacks {
        std::function<void(int code, const std::string& text)> connected;  // code 0: accepted
        std::function<void(const std::string& text)> disconnected;
        std::function<void(int mid)> published;  // the broker acknowledged a QoS 1 message
        std::function<void()> subscribed;        // the broker acknowledged a subscription
        // The views are valid during the call only.
        std::function<void(std::string_view topic, std::string_view payload)> message;
    };

    MqttSession(const FleetSettings& settings, const std::string& clientId, Callbacks callbacks);
    ~MqttSession();
    MqttSession(const MqttSession&) = delete;
    MqttSession& operator=(const MqttSession&) = delete;

    // Starts the connection; false with the reason when it cannot even be started.
    bool Connect(const std::optional<LastWill>& will, int keepAliveSeconds, std::string* problem);
    // Runs the network for up to timeoutMs, or until wakeFd (when given) becomes readable (then
    // *woken is set); false when the connection is gone (why in problem).
    bool Loop(int timeoutMs, std::string* problem, int wakeFd = -1, bool* woken = nullptr);
    // Queues one QoS 1 message; the message id, or nothing when the library refused it.
    std::optional<int> Publish(const std::string& topic, const std::string& payload, bool retained,
                               std::string* problem);
    bool Subscribe(const std::string& pattern, int qos, std::string* problem);
    // Sends DISCONNECT (the broker then does not publish the will).
    void Disconnect();
    // True while bytes wait for the socket (a DISCONNECT not yet sent, say).
    bool WantsWrite() const;

  private:
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnDisconnect(mosquitto*, void* self, int rc);
    static void OnPublish(mosquitto*, void* self, int mid);
    static void OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void OnMessage(mosquitto*, void* self, const ::mosquitto_message* message);
    bool ConfigureTls(std::string* problem);
    int LoopWithWake(int timeoutMs, int wakeFd, bool* woken);

    FleetSettings settings_;
    Callbacks callbacks_;
    mosquitto* client_ = nullptr;
};

// Initialises libmosquitto once per process.
void EnsureMosquittoLibrary();

}  // namespace tesl::fleet
