// A subscriber for the tests, on libmosquitto's own network thread: collects every message
// under a topic filter and waits, with a generous bound, for a condition over them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace fleettest {

struct ReceivedMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
};

struct SubscriberLogin {
    std::string user, password;
    std::string caFile;  // TLS when set (server name "localhost")
};

class TestSubscriber {
  public:
    TestSubscriber(std::uint16_t port, const std::string& filter, SubscriberLogin login = {});
    ~TestSubscriber();
    TestSubscriber(const TestSubscriber&) = delete;
    TestSubscriber& operator=(const TestSubscriber&) = delete;

    // Waits until the subscription is acknowledged.
    bool WaitSubscribed(std::chrono::seconds limit = std::chrono::seconds(20));
    // Waits until condition(messages) holds.
    bool WaitFor(const std::function<bool(const std::vector<ReceivedMessage>&)>& condition,
                 std::chrono::seconds limit = std::chrono::seconds(30));
    std::vector<ReceivedMessage> Messages();
    // The latest payload per topic.
    std::map<std::string, std::string> Latest();

  private:
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnSubscribe(mosquitto*, void* self, int, int, const int*);
    static void OnMessage(mosquitto*, void* self, const ::mosquitto_message* message);

    std::string filter_;
    mosquitto* client_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool subscribed_ = false;
    std::vector<ReceivedMessage> messages_;
};

}  // namespace fleettest
