/*
 * Runs the battery monitor's scheduler from the Qt event loop. The constructor wires the timer,
 * the event sinks and the services; Start takes the first reading and sets the tasks going. From
 * then on each timeout runs what is due and arms the timer for the next deadline, and any change
 * to the scheduler arms it again.
 */
#include "manager/desktop/desktop_engine.h"

#include <algorithm>
#include <iostream>

#include "manager/mail/alert_mail_job.h"
#include "manager/remote/lan_exchange.h"

namespace tesl {

// The monitor is given scheduler_ and events_, so both must stay declared before it in the class:
// members are built in declaration order and destroyed in reverse.
DesktopEngine::DesktopEngine(EngineDependencies deps)
    : deps_(std::move(deps)), monitor_(deps_.monitor, scheduler_, events_) {
    events_.Add(&systemLog_);
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &DesktopEngine::OnTimer);
    scheduler_.RunDue(MonotonicMs());  // the scheduler's time; nothing runs yet
    scheduler_.SetOnChange([this] { Arm(scheduler_.NextDue()); });

    // Attaching happens inside the constructor, before Start, so periodic tasks added by the
    // services are only noted in tasks_ and begin with the monitor.
    if (deps_.attach) {
        AttachedUnitServices services = deps_.attach(*this, deps_.monitor.settings);
        servicesOwner_ = std::move(services.owner);
        mail_ = services.mail;
        lan_ = services.lan;
        fleet_ = services.fleet;
    }
    if (lan_ == nullptr) {
        ownLan_ = std::make_unique<remote::LanExchange>(remote::SystemLanServices(), false);
        ownLan_->FindOwnAddress();
        lan_ = ownLan_.get();
    }
    if (mail_ == nullptr) {
        const AppSettings& settings = deps_.monitor.settings;
        // The settings are captured by reference and copied at each call, so the job sees their
        // current values; the object must outlive the engine.
        ownMail_ = std::make_unique<mail::AlertMailJob>([&settings] { return settings; },
                                                        [this] { return AddressText(); });
        mail_ = ownMail_.get();
        monitor_.SetMailStarter(mail_);
    }
}

DesktopEngine::~DesktopEngine() {
    // The timer stops first, and the hooks then run in the order they were added, while the
    // monitor and the services still exist.
    timer_.stop();
    for (auto& hook : stopHooks_)
        hook();
    monitor_.Stop();
}

std::string DesktopEngine::AddressText() const {
    return lan_ != nullptr ? lan_->LocalAddressText() : std::string();
}

void DesktopEngine::Start() {
    if (started_)
        return;
    started_ = true;
    // Brings the scheduler's time up to now before anything starts, since it was last set in the
    // constructor.
    scheduler_.RunDue(MonotonicMs());
    // The first reading before the window's first paint.
    monitor_.Start(true);
    for (Scheduler::TimerId id : tasks_)
        scheduler_.Start(id);
}

void DesktopEngine::AddPeriodicTask(std::chrono::milliseconds period, std::function<void()> task) {
    // On the working ticks' deadlines where the period allows: one wake-up for both.
    const Scheduler::TimerId id = monitor_.AddPeriodicTask(period, std::move(task));
    tasks_.push_back(id);
    // Once the engine has started, a new task begins at once; earlier ones wait for the loop in
    // Start.
    if (started_)
        scheduler_.Start(id, MonotonicMs());
}

void DesktopEngine::AddStopHook(std::function<void()> hook) {
    stopHooks_.push_back(std::move(hook));
}

void DesktopEngine::Log(const std::string& line) {
    std::cerr << "tesl: " << line << "\n";
}

void DesktopEngine::OnTimer() {
    Arm(scheduler_.RunDue(MonotonicMs()));
}

void DesktopEngine::Arm(std::int64_t dueMs) {
    if (dueMs == Scheduler::kNothingDue) {
        timer_.stop();
        return;
    }
    // A deadline already past gives 0, so it runs on the next pass of the event loop. The cap of
    // one day, 86,400,000 ms, keeps the value within an int; waking early only arms the timer
    // again.
    const std::int64_t wait = std::max<std::int64_t>(0, dueMs - MonotonicMs());
    timer_.start(static_cast<int>(std::min<std::int64_t>(wait, 24 * 60 * 60 * 1000)));
}

}  // namespace tesl
