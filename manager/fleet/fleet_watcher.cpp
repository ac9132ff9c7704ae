/*
 * Moves one broker session through connecting, subscribing, receiving and waiting, a slice at a
 * time as the caller repeats Pump(). Pump() starts an attempt when reconnect_ says one is due,
 * then runs the session's Loop(), whose callbacks advance phase_ and feed state_. On trouble the
 * callbacks only set lost_ and lostWhy_. Pump() looks at these after Loop() has returned and then
 * calls GiveUp(), because destroying the session from inside its own callback would free an object
 * still in use.
 */
#include "manager/fleet/fleet_watcher.h"

#include <unistd.h>

#include <random>
#include <thread>

namespace tesl::fleet {
namespace {

// QoS 1, so nothing is lost between the broker and the view. A broker hands a new subscriber
// the retained statuses through its queue, which must hold the whole fleet (Mosquitto keeps
// 1000 by default and drops the rest, at QoS 0 too): see README.md, max_queued_messages.
constexpr int kViewQos = 1;

// Unique per viewer, so two service desks watching the same prefix never take over each
// other's connection.
std::string ViewerClientId() {
    std::random_device random;
    // The process id alone can repeat on another machine, hence the random part. At most 10 + 11 +
    // 1 + 8 characters, so the buffer holds it whole.
    char id[64];
    std::snprintf(id, sizeof id, "tesl-view-%d-%08x", static_cast<int>(getpid()), random());
    return id;
}

std::string SecondsText(std::chrono::steady_clock::duration wait) {
    // Rounded up: 3.2 s left reads "4 s", and "0 s" appears only once the time is reached or past.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
    return std::to_string(seconds < 0 ? 0 : seconds) + " s";
}

}  // namespace

FleetWatcher::FleetWatcher(FleetSettings settings, WatcherTimings timings)
    : settings_(std::move(settings)),
      timings_(timings),
      clientId_(ViewerClientId()),
      state_(settings_.prefix),
      reconnect_(timings.firstRetry, timings.longestRetry, timings.connectTimeout) {
    reconnect_.AttemptNow(Clock::now());
}

FleetWatcher::~FleetWatcher() {
    if (session_ && phase_ != WatcherPhase::Connecting)
        session_->Disconnect();
}

bool FleetWatcher::Settled() const {
    if (phase_ != WatcherPhase::Receiving)
        return false;
    const auto now = Clock::now();
    // lastMessage_ survives a reconnect, so an older one must not count as quiet on this
    // connection. With the default timings, a last message 2 s after the subscription settles at
    // 2.5 s, and unbroken traffic at 15 s.
    const auto since = std::max(subscribedAt_, lastMessage_);
    return now - since >= timings_.quietGap || now - subscribedAt_ >= timings_.settleLimit;
}

std::string FleetWatcher::ConnectionText() const {
    switch (phase_) {
        case WatcherPhase::Receiving:
            return "connected";
        case WatcherPhase::Connecting:
        case WatcherPhase::Subscribing:
            return problem_.empty() ? "connecting" : "connecting again (" + problem_ + ")";
        case WatcherPhase::Waiting:
            break;
    }
    if (problem_.empty())
        return "connecting";
    return "cannot connect: " + problem_ + "; next try in " +
           SecondsText(reconnect_.NextAttempt() - Clock::now());
}

void FleetWatcher::Pump(int sliceMs) {
    if (!session_) {
        const auto now = Clock::now();
        if (!reconnect_.AttemptDue(now)) {
            std::this_thread::sleep_for(
                std::min(reconnect_.UntilNextAttempt(now), std::chrono::milliseconds(sliceMs)));
            return;
        }
        StartAttempt();
        // StartAttempt() can fail at once, and GiveUp() has then already dropped the session.
        if (!session_)
            return;
    }
    std::string why;
    // A refusal is seen through lost_ even when Loop() itself succeeds, and the callback's reason
    // is preferred to Loop()'s.
    if (!session_->Loop(sliceMs, &why) || lost_) {
        GiveUp(lost_ ? lostWhy_ : why);
        return;
    }
    if (phase_ == WatcherPhase::Connecting && reconnect_.AttemptTimedOut(Clock::now()))
        GiveUp("no answer from the broker");
}

void FleetWatcher::StartAttempt() {
    phase_ = WatcherPhase::Connecting;
    lost_ = false;
    reconnect_.AttemptStarted(Clock::now());
    MqttSession::Callbacks callbacks;
    callbacks.connected = [this](int code, const std::string& text) {
        if (code != 0) {
            lost_ = true;
            lostWhy_ = "the broker refused the connection: " + text;
            return;
        }
        std::string why;
        if (!session_->Subscribe(settings_.prefix + "/+/+", kViewQos, &why)) {
            lost_ = true;
            lostWhy_ = "subscription failed: " + why;
            return;
        }
        phase_ = WatcherPhase::Subscribing;
    };
    callbacks.subscribed = [this] {
        phase_ = WatcherPhase::Receiving;
        subscribedAt_ = Clock::now();
        // Failures and back-off are cleared here, not on connecting, so a broker that accepts the
        // connection but fails the subscription still counts as failed.
        problem_.clear();
        failedAttempts_ = 0;
        reconnect_.Connected();
        ++changes_;
    };
    callbacks.disconnected = [this](const std::string& text) {
        // The first reason stands: a disconnect that follows a refusal does not overwrite it.
        if (!lost_)
            lostWhy_ = text;
        lost_ = true;
    };
    callbacks.message = [this](std::string_view topic, std::string_view payload) {
        lastMessage_ = Clock::now();
        if (state_.Apply(topic, payload))
            ++changes_;
    };
    session_ = std::make_unique<MqttSession>(settings_, clientId_, std::move(callbacks));
    std::string why;
    if (!session_->Connect(std::nullopt,
                           std::max(timings_.keepAliveSeconds, kShortestKeepAliveSeconds), &why))
        GiveUp(why);
}

void FleetWatcher::GiveUp(const std::string& why) {
    // Losing a connection that was receiving is not a failed attempt.
    if (phase_ != WatcherPhase::Receiving)
        ++failedAttempts_;
    session_.reset();
    phase_ = WatcherPhase::Waiting;
    lost_ = false;
    problem_ = why.empty() ? "connection lost" : why;
    reconnect_.Failed(Clock::now());
    ++changes_;
}

}  // namespace tesl::fleet
