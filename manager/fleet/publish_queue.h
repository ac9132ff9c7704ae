// The messages waiting for the publisher thread. Bounded: when it is full, the oldest status
// goes first (a newer one says more), events are never pushed out by statuses. Events have a
// bound of their own that only a broker gone for days would reach; past it the oldest event
// goes, so that memory stays bounded. Every message dropped is counted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace tesl::fleet {

enum class MessageKind { Status, Event };

struct OutgoingMessage {
    MessageKind kind = MessageKind::Status;
    std::string topic;
    std::string payload;
    bool retained = false;
};

struct QueueCounters {
    std::uint64_t statusesDropped = 0;
    std::uint64_t eventsDropped = 0;
};

inline constexpr std::size_t kDefaultStatusCapacity = 16;
inline constexpr std::size_t kDefaultEventCapacity = 4096;

class PublishQueue {
  public:
    explicit PublishQueue(std::size_t statusCapacity = kDefaultStatusCapacity,
                          std::size_t eventCapacity = kDefaultEventCapacity);

    // Never blocks for longer than the lock.
    void Push(OutgoingMessage message);
    // Puts back, in front, messages that were taken but not delivered (a lost connection).
    void PushFront(OutgoingMessage message);
    // The oldest message, or nothing.
    std::optional<OutgoingMessage> Pop();
    // Waits until a message is there, Wake() is called or the time has passed.
    void WaitFor(std::chrono::milliseconds limit);
    void Wake();

    std::size_t Size() const;
    bool HasStatus() const;
    bool HasMessageFor(const std::string& topic) const;
    QueueCounters Counters() const;

  private:
    void DropOldest(MessageKind kind);

    const std::size_t statusCapacity_;
    const std::size_t eventCapacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<OutgoingMessage> messages_;
    std::size_t statuses_ = 0;
    std::size_t events_ = 0;
    bool woken_ = false;
    QueueCounters counters_;
};

}  // namespace tesl::fleet
