#include "manager/fleet/fleet_publisher.h"

#include <algorithm>
#include <utility>

namespace tesl::fleet {
namespace {

constexpr int kDrainSliceMs = 50;
// How late a deadline may be met, so that deadlines close to each other are met by one
// wake-up: a time-out is given up, a keep-alive sent, up to this much after it fell due.
constexpr std::chrono::milliseconds kDeadlineSlack{1000};

int WaitMs(std::chrono::steady_clock::duration wait) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return static_cast<int>(std::clamp<std::int64_t>(ms, 0, 24 * 3600 * 1000));
}

std::string ElapsedText(std::chrono::milliseconds wait) {
    const auto tenths = (wait.count() + 50) / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

}  // namespace

FleetPublisher::FleetPublisher(FleetSettings settings, std::function<std::string()> will,
                               PublisherTimings timings,
                               std::function<void(const std::string&)> log)
    : settings_(std::move(settings)),
      will_(std::move(will)),
      timings_(timings),
      log_(std::move(log)),
      statusTopic_(settings_.prefix + "/" + settings_.unit + "/status"),
      eventTopic_(settings_.prefix + "/" + settings_.unit + "/event"),
      healthTopic_(settings_.prefix + "/" + settings_.unit + "/health"),
      clientId_("tesl-" + settings_.prefix + "-" + settings_.unit),
      keepAliveSeconds_(std::max(timings.keepAliveSeconds, kShortestKeepAliveSeconds)),
      queue_(timings.statusCapacity, timings.eventCapacity),
      reconnect_(timings.firstRetry, timings.longestRetry, timings.connectTimeout) {}

FleetPublisher::~FleetPublisher() {
    if (thread_.joinable()) {
        stopping_ = true;
        wake_.Signal();
        thread_.join();
    }
}

void FleetPublisher::SetPeriodicJob(std::chrono::milliseconds period, std::function<void()> job) {
    if (thread_.joinable())
        return;
    jobPeriod_ = std::max(period, std::chrono::milliseconds(1));
    job_ = std::move(job);
    std::lock_guard lock(stateMutex_);
    jobDue_ = Clock::now();
}

void FleetPublisher::RunJobSoon(std::chrono::milliseconds delay) {
    {
        std::lock_guard lock(stateMutex_);
        jobDue_ = std::min(jobDue_, Clock::now() + delay);
    }
    wake_.Signal();
}

void FleetPublisher::Start() {
    if (thread_.joinable())
        return;
    reconnect_.AttemptNow(Clock::now());
    thread_ = std::thread([this] { Run(); });
}

void FleetPublisher::PublishStatus(std::string payload) {
    {
        std::lock_guard lock(stateMutex_);
        latestStatus_ = payload;
    }
    queue_.Push({MessageKind::Status, statusTopic_, std::move(payload), true});
    WakeForMessage();
}

void FleetPublisher::PublishHealth(std::string payload) {
    {
        std::lock_guard lock(stateMutex_);
        latestHealth_ = payload;
    }
    queue_.Push({MessageKind::Event, healthTopic_, std::move(payload), true});
    WakeForMessage();
}

void FleetPublisher::PublishEvent(std::string payload) {
    queue_.Push({MessageKind::Event, eventTopic_, std::move(payload), false});
    WakeForMessage();
}

// Only a connection takes messages: without one the thread sleeps until its next attempt, and
// what was queued meanwhile goes out once it is connected.
void FleetPublisher::WakeForMessage() {
    if (listening_.load())
        wake_.Signal();
}

void FleetPublisher::Stop(const std::string& offlinePayload) {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(stateMutex_);
        latestStatus_.clear();  // a reconnect from now on must not bring the unit back online
    }
    queue_.Push({MessageKind::Status, statusTopic_, offlinePayload, true});
    stopping_ = true;
    wake_.Signal();
    thread_.join();
}

PublisherCounters FleetPublisher::Counters() const {
    const QueueCounters dropped = queue_.Counters();
    std::lock_guard lock(stateMutex_);
    PublisherCounters counters = counters_;
    counters.statusesDropped = dropped.statusesDropped;
    counters.eventsDropped = dropped.eventsDropped;
    return counters;
}

void FleetPublisher::Log(const std::string& text) {
    if (log_)
        log_("Fleet: " + text);
}

// The thread sleeps until something is to be done: a message queued (the wake event), the
// broker's socket, or the earliest deadline (the next connect attempt, the connect time-out,
// the oldest acknowledgement due, the keep-alive), never on a polling timer.
void FleetPublisher::Run() {
    while (!stopping_) {
        RunJobIfDue();
        if (!session_) {
            const auto now = Clock::now();
            if (!reconnect_.AttemptDue(now)) {
                auto wait = reconnect_.UntilNextAttempt(now);
                if (job_) {
                    std::lock_guard lock(stateMutex_);
                    wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(
                                              std::max(jobDue_ - now, Clock::duration::zero())));
                }
                WaitForStop(wait);
                continue;
            }
            StartAttempt();
            continue;
        }
        // Before the queue is looked at: a later push wakes the loop below. Only after a wake-up:
        // the event is otherwise empty.
        if (std::exchange(wakePending_, false))
            wake_.Drain();
        if (sessionUp_)
            FeedInFlight();
        std::string why;
        const int waitMs = WaitMs(NextDeadline() - Clock::now());
        if (!session_->Loop(waitMs, &why, wake_.Fd(), &wakePending_) || sessionLost_) {
            GiveUp(sessionLost_ ? lostWhy_ : why);
            continue;
        }
        CheckTimeouts();
    }
    Drain();
}

void FleetPublisher::RunJobIfDue() {
    if (!job_ || stopping_)
        return;
    const auto now = Clock::now();
    {
        std::lock_guard lock(stateMutex_);
        if (now < jobDue_)
            return;
        jobDue_ = now + jobPeriod_;
    }
    job_();
}

void FleetPublisher::WaitForStop(std::chrono::milliseconds limit) {
    wake_.Wait(WaitMs(limit));
    wake_.Drain();
}

// The latest moment to wake: each deadline may be met up to kDeadlineSlack late, so the
// earliest of them, plus its slack, also meets every other one that falls due by then.
FleetPublisher::Clock::time_point FleetPublisher::NextDeadline() const {
    Clock::time_point due = Clock::time_point::max();
    if (!sessionUp_) {
        due = reconnect_.AttemptStartedAt() + reconnect_.ConnectTimeout();
    } else {
        // libmosquitto sends its keep-alive from its housekeeping step when the connection
        // has been quiet for the keep-alive interval (and gives a connection up whose last one
        // went unanswered by then).
        due = lastSent_ + std::chrono::seconds(keepAliveSeconds_);
    }
    for (const auto& [mid, entry] : inFlight_)
        due = std::min(due, entry.sent + timings_.ackTimeout);
    due += kDeadlineSlack;
    if (job_) {
        std::lock_guard lock(stateMutex_);
        due = std::min(due, jobDue_);
    }
    return due;
}

void FleetPublisher::StartAttempt() {
    sessionUp_ = false;
    sessionLost_ = false;
    reconnect_.AttemptStarted(Clock::now());
    MqttSession::Callbacks callbacks;
    callbacks.connected = [this](int code, const std::string& text) {
        if (code != 0) {
            sessionLost_ = true;
            lostWhy_ = "the broker refused the connection: " + text;
            return;
        }
        sessionUp_ = true;
        listening_ = true;
        lastSent_ = Clock::now();
        reconnect_.Connected();
        lastProblemLogged_.clear();
        std::string latest, health;
        {
            std::lock_guard lock(stateMutex_);
            ++counters_.connects;
            counters_.connected = true;
            latest = latestStatus_;
            health = latestHealth_;
        }
        if (!health.empty() && !queue_.HasMessageFor(healthTopic_))
            queue_.PushFront({MessageKind::Event, healthTopic_, health, true});
        if (!latest.empty() && !queue_.HasStatus())
            queue_.PushFront({MessageKind::Status, statusTopic_, latest, true});
        Log("connected to " + settings_.url + " as " + settings_.unit);
    };
    callbacks.disconnected = [this](const std::string& text) {
        if (!sessionLost_)
            lostWhy_ = text;  // a refusal said more already
        sessionLost_ = true;
    };
    callbacks.published = [this](int mid) {
        if (inFlight_.erase(mid) > 0) {
            std::lock_guard lock(stateMutex_);
            ++counters_.acknowledged;
        }
    };
    session_ = std::make_unique<MqttSession>(settings_, clientId_, std::move(callbacks));
    std::string why;
    const std::optional<LastWill> will =
        will_ ? std::optional<LastWill>(LastWill{statusTopic_, will_()}) : std::nullopt;
    if (!session_->Connect(will, keepAliveSeconds_, &why))
        GiveUp(why);
}

void FleetPublisher::FeedInFlight() {
    while (inFlight_.size() < timings_.maxInFlight) {
        std::optional<OutgoingMessage> message = queue_.Pop();
        if (!message)
            return;
        std::string why;
        const auto mid =
            session_->Publish(message->topic, message->payload, message->retained, &why);
        if (!mid) {
            queue_.PushFront(std::move(*message));
            sessionLost_ = true;
            lostWhy_ = "publish failed: " + why;
            return;
        }
        lastSent_ = Clock::now();
        inFlight_[*mid] = {std::move(*message), lastSent_};
    }
}

void FleetPublisher::CheckTimeouts() {
    const auto now = Clock::now();
    if (!sessionUp_ && reconnect_.AttemptTimedOut(now)) {
        GiveUp("no answer from the broker within " + ElapsedText(reconnect_.ConnectTimeout()));
        return;
    }
    for (const auto& [mid, entry] : inFlight_) {
        if (now - entry.sent > timings_.ackTimeout) {
            GiveUp("the broker stopped acknowledging");
            return;
        }
    }
    // Past the keep-alive interval the housekeeping step in Loop() has sent the ping (or given
    // up the connection, whose previous ping was never answered).
    if (sessionUp_ && now - lastSent_ >= std::chrono::seconds(keepAliveSeconds_))
        lastSent_ = now;
}

void FleetPublisher::GiveUp(const std::string& why) {
    // What was in flight goes back in front, oldest first, to be published again.
    for (auto it = inFlight_.rbegin(); it != inFlight_.rend(); ++it)
        queue_.PushFront(std::move(it->second.message));
    inFlight_.clear();
    session_.reset();
    const bool wasUp = sessionUp_;
    sessionUp_ = false;
    listening_ = false;
    sessionLost_ = false;
    {
        std::lock_guard lock(stateMutex_);
        counters_.connected = false;
        if (!wasUp)
            ++counters_.connectFailures;
    }
    const std::chrono::milliseconds wait = reconnect_.Failed(Clock::now());
    // One line per new trouble, not one per retry.
    if (why != lastProblemLogged_) {
        lastProblemLogged_ = why;
        Log((wasUp ? "connection to " : "cannot connect to ") + settings_.url + ": " + why +
            "; retrying in " + ElapsedText(wait) + " and later with longer waits");
    }
}

void FleetPublisher::Drain() {
    if (!session_ || !sessionUp_)
        return;  // the broker publishes the will for us, or already has
    const auto deadline = Clock::now() + timings_.stopDrainLimit;
    while (Clock::now() < deadline && !sessionLost_) {
        FeedInFlight();
        if (inFlight_.empty() && queue_.Size() == 0)
            break;
        std::string why;
        if (!session_->Loop(kDrainSliceMs, &why))
            return;
    }
    session_->Disconnect();
    for (int i = 0; i < 10 && session_->WantsWrite(); ++i) {
        std::string why;
        if (!session_->Loop(kDrainSliceMs, &why))
            break;
    }
    session_.reset();
    std::lock_guard lock(stateMutex_);
    counters_.connected = false;
}

}  // namespace tesl::fleet
