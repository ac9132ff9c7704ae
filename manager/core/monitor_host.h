// What the monitor cycle asks of the program that hosts it (the battery page, or the headless
// runner). Every call returns at once.
#pragma once

namespace tesl {

class MonitorHost {
  public:
    virtual ~MonitorHost() = default;
    // Start the buzzer thread (only called while the buzzer is not running).
    virtual void StartBuzzer() = 0;
    // Open the shutdown countdown and return without waiting for it. When it closes, the host
    // calls MonitorCycle::CountdownClosed(), which finishes the tick that opened it. The
    // cycle's timer keeps ticking meanwhile.
    virtual void OpenCountdown() = 0;
    // Repaint the whole battery view.
    virtual void Repaint() = 0;
    // The EC could no longer be reached (false: no device, the driver gone or stalled), or can
    // be again (true). Called once per change; the snapshot keeps its last values meanwhile.
    virtual void EcAccessChanged(bool available) { static_cast<void>(available); }
};

}  // namespace tesl
