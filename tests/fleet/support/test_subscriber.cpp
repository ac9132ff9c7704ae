/*
 * Runs a libmosquitto client whose network thread fills a message list that the test thread waits
 * on. The constructor only starts the connection; OnConnect then subscribes, OnSubscribe records
 * the acknowledgement and OnMessage appends what arrives. The mutex guards the list and the
 * subscribed flag, and each change wakes the waiting calls.
 */
#include "tests/fleet/support/test_subscriber.h"

#include <mosquitto.h>

#include <unistd.h>

#include <atomic>

namespace fleettest {
namespace {

// A broker drops an existing client when another one connects with the same id. The process id
// separates test programs, the counter the subscribers within one.
std::string NextClientId() {
    static std::atomic<int> counter{0};
    return "fleet-test-subscriber-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

}  // namespace

TestSubscriber::TestSubscriber(std::uint16_t port, const std::string& filter, SubscriberLogin login)
    : filter_(filter) {
    mosquitto_lib_init();
    // The last argument comes back as self in the callbacks. If no client can be made, the waits
    // simply run into their limits.
    client_ = mosquitto_new(NextClientId().c_str(), true, this);
    if (client_ == nullptr)
        return;
    // Callbacks are set before the network thread starts, so no early answer is missed.
    mosquitto_connect_callback_set(client_, &TestSubscriber::OnConnect);
    mosquitto_subscribe_callback_set(client_, &TestSubscriber::OnSubscribe);
    mosquitto_message_callback_set(client_, &TestSubscriber::OnMessage);
    if (!login.user.empty())
        mosquitto_username_pw_set(client_, login.user.c_str(), login.password.c_str());
    if (!login.caFile.empty())
        mosquitto_tls_set(client_, login.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    // A keep-alive longer than any stall a test makes, so this connection outlives it.
    mosquitto_connect_async(client_, login.caFile.empty() ? "127.0.0.1" : "localhost", port, 300);
    mosquitto_loop_start(client_);
}

TestSubscriber::~TestSubscriber() {
    if (client_ == nullptr)
        return;
    // The callbacks use this object, so the network thread must have ended before the client and
    // the members go away.
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, true);
    mosquitto_destroy(client_);
}

// Subscribing here and not in the constructor renews the subscription after a reconnect, since a
// clean session keeps none. A refused login never subscribes.
void TestSubscriber::OnConnect(mosquitto* client, void* self, int rc) {
    if (rc == 0)
        mosquitto_subscribe(client, nullptr, static_cast<TestSubscriber*>(self)->filter_.c_str(),
                            1);
}

void TestSubscriber::OnSubscribe(mosquitto*, void* self, int, int, const int*) {
    auto* subscriber = static_cast<TestSubscriber*>(self);
    std::lock_guard lock(subscriber->mutex_);
    subscriber->subscribed_ = true;
    subscriber->changed_.notify_all();
}

void TestSubscriber::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* subscriber = static_cast<TestSubscriber*>(self);
    std::lock_guard lock(subscriber->mutex_);
    // Topic and payload are copied because libmosquitto frees the message after the callback. An
    // empty payload has no data to read and becomes an empty string.
    subscriber->messages_.push_back(
        {message->topic,
         message->payloadlen > 0 ? std::string(static_cast<const char*>(message->payload),
                                               static_cast<std::size_t>(message->payloadlen))
                                 : std::string(),
         message->retain});
    subscriber->changed_.notify_all();
}

bool TestSubscriber::WaitSubscribed(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return subscribed_; });
}

// Messages already received count too. The condition runs with the mutex held, so it must not call
// Messages() or Latest(), which lock it again.
bool TestSubscriber::WaitFor(
    const std::function<bool(const std::vector<ReceivedMessage>&)>& condition,
    std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return condition(messages_); });
}

std::vector<ReceivedMessage> TestSubscriber::Messages() {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::map<std::string, std::string> TestSubscriber::Latest() {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::string> latest;
    // The list is in order of arrival, so later payloads overwrite earlier ones.
    for (const auto& m : messages_)
        latest[m.topic] = m.payload;
    return latest;
}

}  // namespace fleettest
