// What the monitor cycle asks of the object that runs it (the battery monitor). Every call
// returns at once.
#pragma once

namespace tesl {

class MonitorHost {
  public:
    virtual ~MonitorHost() = default;
    // The working tick's low-power decision: the buzzer sounds while it is true (and starts when
    // it does not run yet).
    virtual void SoundBuzzer(bool lowPower) = 0;
    // Open the shutdown countdown and return without waiting for it. When it closes, the host
    // calls MonitorCycle::CountdownClosed(), which finishes the tick that opened it. The
    // cycle's timer keeps ticking meanwhile.
    virtual void OpenCountdown() = 0;
    // A low-power episode began: show the operator the main window, once per episode.
    virtual void PopUpMainWindow() {}
    // Repaint the whole battery view.
    virtual void Repaint() = 0;
    // The EC could no longer be reached (false: no device, the driver gone or stalled), or can
    // be again (true). Called once per change; the snapshot keeps its last values meanwhile.
    virtual void EcAccessChanged(bool available) { static_cast<void>(available); }
};

}  // namespace tesl
