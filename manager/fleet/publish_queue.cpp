/*
 * Holds outgoing messages of both kinds in one deque, so that they leave in the order they came,
 * with a separate count and bound for each kind. Producers call Push(); the consumer waits in
 * WaitFor(), takes with Pop() and returns undelivered messages with PushFront(). One mutex guards
 * the deque, counts and wake flag, and the counts must change together with the deque.
 */
#include "manager/fleet/publish_queue.h"

#include <algorithm>

namespace tesl::fleet {

// At least 1 each: with a bound of 0 PushFront() would find the queue full even when empty and
// discard what it is given.
PublishQueue::PublishQueue(std::size_t statusCapacity, std::size_t eventCapacity)
    : statusCapacity_(std::max<std::size_t>(statusCapacity, 1)),
      eventCapacity_(std::max<std::size_t>(eventCapacity, 1)) {}

// The caller holds the mutex. The front is the oldest end, so the first match is the oldest of its
// kind, though messages of the other kind may stand before it.
void PublishQueue::DropOldest(MessageKind kind) {
    const auto oldest = std::find_if(messages_.begin(), messages_.end(),
                                     [kind](const OutgoingMessage& m) { return m.kind == kind; });
    if (oldest == messages_.end())
        return;
    messages_.erase(oldest);
    if (kind == MessageKind::Status) {
        --statuses_;
        ++counters_.statusesDropped;
    } else {
        --events_;
        ++counters_.eventsDropped;
    }
}

void PublishQueue::Push(OutgoingMessage message) {
    {
        std::lock_guard lock(mutex_);
        const MessageKind kind = message.kind;
        // With 16 statuses queued and a bound of 16, the oldest goes and the count is 16 again
        // after the push; queued events are untouched.
        if (kind == MessageKind::Status && statuses_ >= statusCapacity_)
            DropOldest(MessageKind::Status);
        if (kind == MessageKind::Event && events_ >= eventCapacity_)
            DropOldest(MessageKind::Event);
        (kind == MessageKind::Status ? statuses_ : events_)++;
        messages_.push_back(std::move(message));
    }
    // Notified after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    changed_.notify_one();
}

// Several messages have to be returned newest first to end up in their old order.
void PublishQueue::PushFront(OutgoingMessage message) {
    {
        std::lock_guard lock(mutex_);
        const MessageKind kind = message.kind;
        const bool full =
            kind == MessageKind::Status ? statuses_ >= statusCapacity_ : events_ >= eventCapacity_;
        if (full) {
            // What is queued is newer than what comes back: the returned one is the oldest.
            ++(kind == MessageKind::Status ? counters_.statusesDropped : counters_.eventsDropped);
            return;
        }
        (kind == MessageKind::Status ? statuses_ : events_)++;
        messages_.push_front(std::move(message));
    }
    changed_.notify_one();
}

std::optional<OutgoingMessage> PublishQueue::Pop() {
    std::lock_guard lock(mutex_);
    if (messages_.empty())
        return std::nullopt;
    OutgoingMessage message = std::move(messages_.front());
    messages_.pop_front();
    --(message.kind == MessageKind::Status ? statuses_ : events_);
    return message;
}

void PublishQueue::WaitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The flag is tested under the mutex, so a Wake() that came before the wait still ends it.
    // Clearing it afterwards makes one Wake() count for one wait.
    changed_.wait_for(lock, limit, [this] { return woken_ || !messages_.empty(); });
    woken_ = false;
}

void PublishQueue::Wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    changed_.notify_all();
}

std::size_t PublishQueue::Size() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
}

bool PublishQueue::HasStatus() const {
    std::lock_guard lock(mutex_);
    return statuses_ > 0;
}

bool PublishQueue::HasMessageFor(const std::string& topic) const {
    std::lock_guard lock(mutex_);
    return std::any_of(messages_.begin(), messages_.end(),
                       [&topic](const OutgoingMessage& m) { return m.topic == topic; });
}

QueueCounters PublishQueue::Counters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

}  // namespace tesl::fleet
