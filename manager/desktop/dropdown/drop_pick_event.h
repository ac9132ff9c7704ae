// The notification of a pick in a drop-down: an event of its own type (kDropPickMessage),
// carrying the control identifier of the CDropButton and the picked row. The list sends it to its
// button, and the button posts it on to its parent, once per pick, as a queued event.
#pragma once

#include <QEvent>

namespace tesl {

inline constexpr int kDropPickMessage = 0x466;

class DropPickEvent final : public QEvent {
  public:
    DropPickEvent(int controlId, int row) : QEvent(Type()), controlId_(controlId), row_(row) {}

    // A user event type of its own, reserved once per process.
    static QEvent::Type Type();

    int ControlId() const { return controlId_; }
    int Row() const { return row_; }

  private:
    int controlId_;
    int row_;
};

}  // namespace tesl
