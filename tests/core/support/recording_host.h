// Records what the monitor cycle asks of its host.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "manager/core/alert_mail_starter.h"
#include "manager/core/monitor_host.h"

namespace tesl::testing {

class RecordingHost final : public MonitorHost {
  public:
    int buzzerStarts = 0;
    int countdownOpens = 0;
    int repaints = 0;
    int popUps = 0;
    // What the buzzer would be doing: a low tick starts it only while it does not run.
    bool buzzerRunning = false;
    bool buzzerSounding = false;
    std::vector<bool> ecAccessChanges;
    std::function<void()> onOpenCountdown;

    void SoundBuzzer(bool lowPower) override {
        buzzerSounding = lowPower;
        if (lowPower && !buzzerRunning)
            ++buzzerStarts;
    }
    void PopUpMainWindow() override { ++popUps; }
    void OpenCountdown() override {
        ++countdownOpens;
        if (onOpenCountdown)
            onOpenCountdown();
    }
    void Repaint() override { ++repaints; }
    void EcAccessChanged(bool available) override { ecAccessChanges.push_back(available); }
};

class RecordingMail final : public AlertMailStarter {
  public:
    struct Start {
        int mode;
        std::string text;
    };
    std::vector<Start> starts;
    void StartMailJob(int mode, const std::string& alertText) override {
        starts.push_back({mode, alertText});
    }
};

}  // namespace tesl::testing
