// The fleet view's side of the broker: one connection that subscribes to every unit under a
// prefix (<prefix>/+/+: the statuses, retained, and the events) and keeps what it hears in a
// FleetState. Everything runs on the caller's thread inside Pump(); a lost or refused
// connection is tried again with the same back-off and jitter as the units'.
//
// Settled(): the broker acknowledged the subscription and then stayed quiet for a moment, so
// the retained statuses of every unit have arrived (MQTT has no end-of-retained marker; over a
// busy fleet the live messages never leave a quiet moment, so a bound ends the wait too).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "manager/fleet/fleet_settings.h"
#include "manager/fleet/fleet_state.h"
#include "manager/fleet/mqtt_session.h"
#include "manager/fleet/reconnect_policy.h"

namespace tesl::fleet {

struct WatcherTimings {
    std::chrono::milliseconds firstRetry{1000};
    std::chrono::milliseconds longestRetry{60000};
    std::chrono::milliseconds connectTimeout{10000};
    std::chrono::milliseconds quietGap{500};
    std::chrono::milliseconds settleLimit{15000};
    int keepAliveSeconds = 30;
};

enum class WatcherPhase { Connecting, Subscribing, Receiving, Waiting };

class FleetWatcher {
  public:
    explicit FleetWatcher(FleetSettings settings, WatcherTimings timings = {});
    ~FleetWatcher();
    FleetWatcher(const FleetWatcher&) = delete;
    FleetWatcher& operator=(const FleetWatcher&) = delete;

    // Runs the network and the callbacks for up to sliceMs.
    void Pump(int sliceMs);

    const FleetState& State() const { return state_; }
    WatcherPhase Phase() const { return phase_; }
    bool Settled() const;
    // Connection attempts that failed (refused, unreachable, timed out) since the last success.
    int FailedAttempts() const { return failedAttempts_; }
    // The latest trouble; empty while connected.
    const std::string& Problem() const { return problem_; }
    // "connected", "connecting", "cannot connect: <why>; next try in 4 s"
    std::string ConnectionText() const;
    // Grows with every message taken in: the view redraws when it moved.
    std::uint64_t Changes() const { return changes_; }

  private:
    using Clock = std::chrono::steady_clock;

    void StartAttempt();
    void GiveUp(const std::string& why);

    const FleetSettings settings_;
    const WatcherTimings timings_;
    const std::string clientId_;
    FleetState state_;
    ReconnectPolicy reconnect_;
    std::unique_ptr<MqttSession> session_;
    WatcherPhase phase_ = WatcherPhase::Waiting;
    bool lost_ = false;
    std::string lostWhy_;
    std::string problem_;
    int failedAttempts_ = 0;
    Clock::time_point subscribedAt_;
    Clock::time_point lastMessage_;
    std::uint64_t changes_ = 0;
};

}  // namespace tesl::fleet
