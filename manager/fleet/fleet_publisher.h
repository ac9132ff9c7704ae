// The publisher thread of the fleet link. The host's thread only puts messages in a bounded
// queue (PublishStatus, PublishEvent) and never waits for the broker; this thread connects,
// publishes with QoS 1, keeps each message until the broker acknowledged it (a message in
// flight on a lost connection is queued again) and reconnects with back-off and jitter.
//
// Connection: the last will is the unit's offline status (retained). After every connect the
// latest status is published again, so the retained status never stays offline for a unit
// that is back. A connect that the broker does not answer, and a connection on which
// acknowledgements stop, are given up after their time-outs and tried again.
//
// Stop() queues the offline status, gives the queue a bounded time to drain, disconnects
// cleanly (the broker then keeps the offline status, not the will) and joins the thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "manager/fleet/fleet_settings.h"
#include "manager/fleet/mqtt_session.h"
#include "manager/fleet/publish_queue.h"
#include "manager/fleet/reconnect_policy.h"
#include "platform/wake_event.h"

namespace tesl::fleet {

struct PublisherTimings {
    std::chrono::milliseconds firstRetry{1000};
    std::chrono::milliseconds longestRetry{60000};
    std::chrono::milliseconds connectTimeout{10000};  // TCP, TLS and CONNACK together
    std::chrono::milliseconds ackTimeout{30000};      // the oldest message in flight
    int keepAliveSeconds = 30;
    std::chrono::milliseconds stopDrainLimit{2000};
    std::size_t maxInFlight = 32;
    // The fleet link's health figures: read at the start and this often, and this long after
    // a pack came or went (so that the battery history has its new line by then).
    std::chrono::milliseconds healthPeriod{std::chrono::hours(1)};
    std::chrono::milliseconds healthAfterPackChange{10000};
    std::size_t statusCapacity = kDefaultStatusCapacity;
    std::size_t eventCapacity = kDefaultEventCapacity;
};

struct PublisherCounters {
    std::uint64_t statusesDropped = 0;
    std::uint64_t eventsDropped = 0;
    std::uint64_t acknowledged = 0;
    std::uint64_t connects = 0;
    std::uint64_t connectFailures = 0;
    bool connected = false;
};

class FleetPublisher {
  public:
    // will(): the offline status, built afresh for every connection.
    FleetPublisher(FleetSettings settings, std::function<std::string()> will,
                   PublisherTimings timings = {},
                   std::function<void(const std::string&)> log = nullptr);
    ~FleetPublisher();
    FleetPublisher(const FleetPublisher&) = delete;
    FleetPublisher& operator=(const FleetPublisher&) = delete;

    // A job for the publisher thread (before Start()): run at the start, then every `period`,
    // and soon after RunJobSoon(). It may take its time (a database read, say): only this
    // thread waits for it, never the host's.
    void SetPeriodicJob(std::chrono::milliseconds period, std::function<void()> job);
    // From any thread: the job runs again `delay` from now (unless it is due earlier anyway).
    void RunJobSoon(std::chrono::milliseconds delay);

    void Start();
    // Never block for longer than the queue's lock.
    void PublishStatus(std::string payload);
    void PublishEvent(std::string payload);
    // The retained health message on <prefix>/<unit>/health; like the status, the latest one
    // is published again after every reconnect.
    void PublishHealth(std::string payload);
    // Publishes offlinePayload as the last status (when connected), disconnects and joins.
    void Stop(const std::string& offlinePayload);

    PublisherCounters Counters() const;
    const std::string& StatusTopic() const { return statusTopic_; }
    const std::string& EventTopic() const { return eventTopic_; }
    const std::string& HealthTopic() const { return healthTopic_; }
    const FleetSettings& Settings() const { return settings_; }
    const PublisherTimings& Timings() const { return timings_; }

  private:
    struct InFlight {
        OutgoingMessage message;
        std::chrono::steady_clock::time_point sent;
    };
    using Clock = std::chrono::steady_clock;

    void Run();
    void WakeForMessage();
    void WaitForStop(std::chrono::milliseconds limit);
    void RunJobIfDue();
    Clock::time_point NextDeadline() const;
    void StartAttempt();
    void FeedInFlight();
    void CheckTimeouts();
    void GiveUp(const std::string& why);
    void Drain();
    void Log(const std::string& text);

    const FleetSettings settings_;
    const std::function<std::string()> will_;
    const PublisherTimings timings_;
    const std::function<void(const std::string&)> log_;
    const std::string statusTopic_;
    const std::string eventTopic_;
    const std::string healthTopic_;
    const std::string clientId_;
    const int keepAliveSeconds_;

    PublishQueue queue_;
    // Wakes the publisher thread from its wait on the broker's socket when a message is queued
    // (while it is connected: listening_) and when it is to stop.
    platform::WakeEvent wake_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> listening_{false};

    // Publisher thread only.
    std::unique_ptr<MqttSession> session_;
    bool sessionUp_ = false;
    bool wakePending_ = true;  // the wake event may hold a signal not yet drained
    bool sessionLost_ = false;
    std::string lostWhy_;
    ReconnectPolicy reconnect_;
    std::map<int, InFlight> inFlight_;
    Clock::time_point lastSent_{};  // the latest packet this client wrote, for the keep-alive
    std::string lastProblemLogged_;

    std::chrono::milliseconds jobPeriod_{0};
    std::function<void()> job_;

    mutable std::mutex stateMutex_;  // the members below
    std::string latestStatus_;
    std::string latestHealth_;
    Clock::time_point jobDue_{};
    PublisherCounters counters_;
};

}  // namespace tesl::fleet
