/*
 * Runs text commands one at a time against the simulated EC, a battery model and a simulated
 * clock, and answers each with one line. Execute takes the lock, splits the line and hands it to
 * Dispatch, which picks a handler by the first word. Handlers write registers and faults through
 * the EC, or change the model and let PublishModel copy it into the registers while the model is
 * on. Tick moves the clock, and AdvanceModel steps the model and dispatches the queued "at"
 * commands that fall due. The private methods take no lock and rely on their caller's.
 */
#include "sim/sim_controller.h"

#include "sim/command_words.h"

#include <cstdio>
#include <fstream>

namespace orvane::sim {
namespace {

// Bounds that keep one command or one clock tick short: the model steps in whole seconds.
constexpr double kMaxSpeed = 10000;
// Ten days, 864000 seconds; the usage text in Battery spells out the same number, so change both
// together.
constexpr double kMaxAdvanceSeconds = 10 * 24 * 3600;

std::string Ok(const std::string& values = {}) {
    return values.empty() ? "ok" : "ok " + values;
}
// LoadScenario recognises a failure by this prefix and cuts off its six characters, so the two
// must stay in step.
std::string Error(const std::string& reason) {
    return "error " + reason;
}

}  // namespace

// Holds the lock for the whole command, so a Tick cannot fall between a change and its publishing.
// A line with no words, such as a blank or comment line in a scenario, is answered "ok".
std::string SimController::Execute(std::string_view line) {
    std::lock_guard lock(mutex_);
    std::string error;
    const Args args = SplitCommand(line, error);
    if (!error.empty())
        return Error(error);
    if (args.empty())
        return Ok();
    return Dispatch(args, line);
}

// Reads args[0] unchecked, so args must not be empty: Execute tests for that, and At refuses to
// queue an empty command. The raw line is passed along for At, which needs the text as typed.
std::string SimController::Dispatch(const Args& args, std::string_view line) {
    const std::string& verb = args[0];
    if (verb == "set")
        return Set(args);
    if (verb == "get")
        return Get(args);
    if (verb == "word")
        return Word(args);
    if (verb == "fill")
        return Fill(args);
    if (verb == "fault")
        return Fault(args);
    if (verb == "battery")
        return Battery(args);
    if (verb == "external")
        return External(args);
    if (verb == "pack")
        return PackCommand(args);
    if (verb == "at")
        return At(line);
    if (verb == "stats")
        return Stats(args);
    if (verb == "reset")
        return Reset();
    if (verb == "ping")
        return Ok("pong");
    return Error("unknown command '" + verb + "'");
}

// set ADDR VALUE...   bytes from ADDR on; a "quoted text" contributes its characters
std::string SimController::Set(const Args& args) {
    std::uint16_t address = 0;
    if (args.size() < 3 || !ParseAddress(args[1], address)) {
        return Error("usage: set ADDR BYTE|\"TEXT\"...");
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i].starts_with('"')) {
            // Skips the opening quote that SplitCommand leaves on the word. For example, set 0x10
            // "AB" 0 stores 0x41, 0x42 and 0x00 at 0x10 to 0x12.
            bytes.insert(bytes.end(), args[i].begin() + 1, args[i].end());
            continue;
        }
        unsigned long value = 0;
        if (!ParseNumber(args[i], 0xFF, value))
            return Error("bad byte '" + args[i] + "'");
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    // Tested before anything is written, so a refused command changes no register. Two bytes at
    // 0xFFFE end exactly at 0x10000 and pass; three would wrap to address 0 and are refused.
    if (address + bytes.size() > RegisterFile::kSize)
        return Error("past the end of the EC");
    // One call for all the bytes keeps the EC locked throughout, so the host never sees half of
    // them. The callback must not call other methods of ec_: they take the same non-recursive
    // mutex.
    ec_.WithRegisters([&](RegisterFile& registers) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            registers.Set(static_cast<std::uint16_t>(address + i), bytes[i]);
        }
    });
    return Ok();
}

// get ADDR [COUNT]
std::string SimController::Get(const Args& args) {
    std::uint16_t address = 0;
    unsigned long count = 1;
    if (args.size() < 2 || args.size() > 3 || !ParseAddress(args[1], address) ||
        (args.size() == 3 && !ParseNumber(args[2], 4096, count)) || count == 0) {
        return Error("usage: get ADDR [COUNT<=4096]");
    }
    if (address + count > RegisterFile::kSize)
        return Error("past the end of the EC");
    std::string values;
    ec_.WithRegisters([&](RegisterFile& registers) {
        for (unsigned long i = 0; i < count; ++i) {
            if (!values.empty())
                values += ' ';
            values += Hex(registers.Get(static_cast<std::uint16_t>(address + i)));
        }
    });
    return Ok(values);
}

// word ADDR VALUE     a 16-bit value, low byte at ADDR
std::string SimController::Word(const Args& args) {
    std::uint16_t address = 0;
    unsigned long value = 0;
    // Address 0xFFFF is refused because SetWord would wrap and put the high byte at address 0.
    if (args.size() != 3 || !ParseAddress(args[1], address) || address == 0xFFFF ||
        !ParseNumber(args[2], 0xFFFF, value)) {
        return Error("usage: word ADDR VALUE");
    }
    ec_.WithRegisters([&](RegisterFile& registers) {
        registers.SetWord(address, static_cast<std::uint16_t>(value));
    });
    return Ok();
}

// fill FIRST LAST BYTE
std::string SimController::Fill(const Args& args) {
    std::uint16_t first = 0;
    std::uint16_t last = 0;
    unsigned long value = 0;
    if (args.size() != 4 || !ParseAddress(args[1], first) || !ParseAddress(args[2], last) ||
        last < first || !ParseNumber(args[3], 0xFF, value)) {
        return Error("usage: fill FIRST LAST BYTE");
    }
    ec_.WithRegisters([&](RegisterFile& registers) {
        // The counter is wider than 16 bits on purpose: with LAST at 0xFFFF a 16-bit one would
        // wrap to 0 and the loop would never end.
        for (unsigned a = first; a <= last; ++a) {
            registers.Set(static_cast<std::uint16_t>(a), static_cast<std::uint8_t>(value));
        }
    });
    return Ok();
}

// Faults add up: each command changes its own setting and leaves the others alone until "clear".
// The numeric branches test the word count before parsing args[2], which may not exist.
std::string SimController::Fault(const Args& args) {
    static const std::string kUsage =
        "usage: fault obf-stuck|command-ignored|data-lost [ADDR]|stale BYTE|silent-after N|"
        "slow POLLS|delay MICROSECONDS|clear";
    if (args.size() < 2)
        return Error(kUsage);
    const std::string& kind = args[1];
    unsigned long n = 0;
    if (kind == "clear" && args.size() == 2) {
        ec_.ClearFaults();
    } else if (kind == "obf-stuck" && args.size() == 2) {
        ec_.WithFaults([](EcFaults& f) { f.outputStuckFull = true; });
    } else if (kind == "command-ignored" && args.size() == 2) {
        ec_.WithFaults([](EcFaults& f) { f.commandIgnored = true; });
    } else if (kind == "data-lost" && args.size() == 2) {
        ec_.WithFaults([](EcFaults& f) { f.dataLost = true; });
    } else if (kind == "data-lost" && args.size() == 3 && ParseNumber(args[2], 0xFFFF, n)) {
        // Repeating the command with other addresses widens the set; without an address the fault
        // covers all reads.
        ec_.WithFaults([n](EcFaults& f) { f.dataLostAt.insert(static_cast<std::uint16_t>(n)); });
    } else if (kind == "stale" && args.size() == 3 && ParseNumber(args[2], 0xFF, n)) {
        // Puts a single byte in the output buffer instead of setting a lasting fault, so "fault
        // clear" does not take it back.
        ec_.InjectStaleByte(static_cast<std::uint8_t>(n));
    } else if (kind == "silent-after" && args.size() == 3 && ParseNumber(args[2], 0xFFFFFFFF, n)) {
        ec_.WithFaults([n](EcFaults& f) { f.silentAfterReads = static_cast<std::uint32_t>(n); });
    } else if (kind == "slow" && args.size() == 3 && ParseNumber(args[2], 1000000, n)) {
        // A count of 0 turns the slowdown off again, as 0 does for "delay".
        ec_.WithFaults([n](EcFaults& f) { f.slowPolls = static_cast<std::uint32_t>(n); });
    } else if (kind == "delay" && args.size() == 3 && ParseNumber(args[2], 10000000, n)) {
        ec_.WithFaults([n](EcFaults& f) { f.delayMicros = static_cast<std::uint32_t>(n); });
    } else {
        return Error(kUsage);
    }
    return Ok();
}

// Branches that change the model fall through to PublishModel at the end, so the new state reaches
// the registers without waiting for a tick. "off" and "status" return early, having nothing to
// publish.
std::string SimController::Battery(const Args& args) {
    static const std::string kUsage =
        "usage: battery on|off|speed F<=10000|load MA|charge MA|name \"TEXT\"|advance "
        "SECONDS<=864000|swing LOW HIGH|swing off|status";
    if (args.size() < 2)
        return Error(kUsage);
    const std::string& what = args[1];
    double value = 0;
    if (what == "on" && args.size() == 2) {
        modelOn_ = true;
        // The name has its own write, here and in the "name" branch, because PublishModel calls
        // only WriteRegisters.
        ec_.WithRegisters([this](RegisterFile& registers) { model_.WriteName(registers); });
    } else if (what == "off" && args.size() == 2) {
        // The registers keep the last published values, and from here on PublishModel leaves them
        // alone.
        modelOn_ = false;
        return Ok();
    } else if (what == "status" && args.size() == 2) {
        return Ok((modelOn_ ? "model on | " : "model off | ") + model_.Describe());
    } else if (what == "swing" && args.size() == 3 && args[2] == "off") {
        model_.SetSwing({});
    } else if (what == "swing" && args.size() == 4) {
        unsigned long low = 0;
        unsigned long high = 0;
        if (!ParseNumber(args[2], 100, low) || !ParseNumber(args[3], 100, high) || low >= high)
            return Error("usage: battery swing LOW HIGH (percent, LOW < HIGH) | battery swing off");
        model_.SetSwing({true, static_cast<int>(low), static_cast<int>(high)});
    } else if (what == "name" && args.size() == 3 && args[2].starts_with('"')) {
        model_.SetName(args[2].substr(1));
        ec_.WithRegisters([this](RegisterFile& registers) { model_.WriteName(registers); });
    } else if (args.size() == 3 && ParseDouble(args[2], value)) {
        // The limit is part of the condition, so a speed of 10001 ends in the usage error. A speed
        // of 0 is accepted and stops Tick from moving the clock; "battery advance" still does.
        if (what == "speed" && value <= kMaxSpeed) {
            speed_ = value;
        } else if (what == "load") {
            model_.SetLoadMa(value);
        } else if (what == "charge") {
            model_.SetChargeMa(value);
        } else if (what == "advance" && value <= kMaxAdvanceSeconds) {
            AdvanceModel(value);
        } else {
            return Error(kUsage);
        }
    } else {
        return Error(kUsage);
    }
    PublishModel();
    return Ok();
}

std::string SimController::External(const Args& args) {
    bool on = false;
    if (args.size() != 2 || !ParseOnOff(args[1], on))
        return Error("usage: external on|off");
    model_.SetExternalPower(on);
    PublishModel();
    return Ok();
}

// pack A|B|C insert|remove|remaining N|percent N|full N|cycles N|temp N|namelen N|wear MAH
std::string SimController::PackCommand(const Args& args) {
    static const std::string kUsage =
        "usage: pack A|B|C insert|remove|remaining N|percent N|full N|cycles N|temp N|namelen N|"
        "wear MAH";
    Pack which = Pack::A;
    if (args.size() < 3 || !ParsePack(args[1], which))
        return Error(kUsage);
    PackModel& pack = model_.At(which);
    const std::string& what = args[2];
    unsigned long n = 0;
    double wear = 0;
    // Handled ahead of the ParseNumber branch because that one yields whole numbers only.
    if (what == "wear" && args.size() == 4) {
        // The full-charge capacity lost per completed cycle, in mAh (fractions add up).
        if (!ParseDouble(args[3], wear) || !(wear >= 0) || wear > 7800)
            return Error("usage: pack A|B|C wear MAH (0..7800 per cycle)");
        pack.wearPerCycle = wear;
    } else if (what == "insert" && args.size() == 3) {
        pack.present = true;
    } else if (what == "remove" && args.size() == 3) {
        pack.present = false;
    } else if (args.size() == 4 && ParseNumber(args[3], 65535, n)) {
        if (what == "remaining") {
            pack.remaining = static_cast<double>(n);
        } else if (what == "percent" && n <= 100) {
            // With a full charge of 5000, "percent 40" sets 2000. The result is fixed now: a later
            // "full" does not rescale it.
            pack.remaining = pack.fullCharge * static_cast<double>(n) / 100.0;
        } else if (what == "full") {
            pack.fullCharge = static_cast<std::uint16_t>(n);
            // Lowering the full charge pulls the remaining charge down with it: 5000 remaining
            // becomes 3000 after "full 3000". Raising it leaves the remaining charge alone.
            pack.remaining = std::min<double>(pack.remaining, pack.fullCharge);
        } else if (what == "cycles") {
            pack.cycles = static_cast<std::uint16_t>(n);
        } else if (what == "temp" && n <= 255) {
            pack.ambientCelsius = static_cast<int>(n);
        } else if (what == "namelen" && n <= 255) {
            pack.nameLength = static_cast<int>(n);
        } else {
            return Error(kUsage);
        }
    } else {
        return Error(kUsage);
    }
    PublishModel();
    return Ok();
}

// at SECONDS COMMAND...   runs COMMAND once simulated time reaches SECONDS
std::string SimController::At(std::string_view line) {
    std::string error;
    const Args args = SplitCommand(line, error);
    double when = 0;
    if (args.size() < 3 || !ParseDouble(args[1], when))
        return Error("usage: at SECONDS COMMAND");
    // The command is cut from the raw line, not rebuilt from args, since the split words have lost
    // their closing quotes. "at 60 pack A remove" leaves "pack A remove".
    const std::size_t keyword = line.find(args[1]);
    std::string command(line.substr(keyword + args[1].size()));
    const std::size_t start = command.find_first_not_of(" \t");
    command.erase(0, start);
    std::string checkError;
    const Args inner = SplitCommand(command, checkError);
    if (!checkError.empty() || inner.empty() || inner[0] == "at") {
        return Error("at needs one plain command");
    }
    // Commands with equal times run in the order they were added, as a multimap keeps it. A time
    // already past is accepted and runs at the next advance.
    timeline_.emplace(when, command);
    return Ok();
}

std::string SimController::Stats(const Args& args) {
    if (args.size() == 2 && args[1] == "reset") {
        ec_.ResetStats();
        return Ok();
    }
    if (args.size() != 1)
        return Error("usage: stats [reset]");
    const EcStats s = ec_.Stats();
    // Four 64-bit counters of up to 20 digits plus the labels take at most 119 bytes with the
    // terminator.
    char text[160];
    std::snprintf(text, sizeof text, "reads %llu writes %llu interleaved %llu abandoned %llu",
                  static_cast<unsigned long long>(s.reads),
                  static_cast<unsigned long long>(s.writes),
                  static_cast<unsigned long long>(s.interleaved),
                  static_cast<unsigned long long>(s.abandoned));
    return Ok(text);
}

std::string SimController::Reset() {
    ec_.Reset();
    model_ = BatteryModel{};
    modelOn_ = false;
    speed_ = 1.0;
    simTime_ = 0;
    timeline_.clear();
    return Ok();
}

// Moves the clock even with the model off, so queued commands still run. From 100, advancing 60
// with an event at 130 steps the model by 30, runs the event, then steps 30 more to 160.
void SimController::AdvanceModel(double simSeconds) {
    const double end = simTime_ + simSeconds;
    // Timeline events run at their moment, so a model step never straddles one.
    while (!timeline_.empty() && timeline_.begin()->first <= end) {
        // Copied before the erase, which destroys the entry the command text lives in.
        const auto [when, command] = *timeline_.begin();
        timeline_.erase(timeline_.begin());
        if (modelOn_ && when > simTime_)
            model_.Advance(when - simTime_);
        // An overdue event must not turn the clock back.
        simTime_ = std::max(simTime_, when);
        std::string error;
        Dispatch(SplitCommand(command, error), command);
    }
    // An event may itself run "battery advance" and carry the clock past end; then there is
    // nothing left to step and the later time stands.
    if (modelOn_ && end > simTime_)
        model_.Advance(end - simTime_);
    simTime_ = std::max(simTime_, end);
}

// Does nothing with the model off, so values set by hand stay. Settle comes first so that the
// registers are written from the settled state.
void SimController::PublishModel() {
    if (!modelOn_)
        return;
    model_.Settle();
    ec_.WithRegisters([this](RegisterFile& registers) { model_.WriteRegisters(registers); });
}

// Half a real second at speed 120 moves the clock by 60 simulated seconds. The registers are
// published once at the end, however many steps the events cut the time into.
void SimController::Tick(double realSeconds) {
    std::lock_guard lock(mutex_);
    if (speed_ <= 0 || realSeconds <= 0)
        return;
    AdvanceModel(realSeconds * speed_);
    PublishModel();
}

double SimController::SimulatedSeconds() {
    std::lock_guard lock(mutex_);
    return simTime_;
}

// Takes the lock per command through Execute, not for the whole file. Commands that ran before the
// failing one stay in effect.
bool SimController::LoadScenario(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read scenario file " + path;
        return false;
    }
    std::string line;
    // Blank and comment lines are counted too, so the number matches the line in the file.
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string reply = Execute(line);
        if (reply.starts_with("error")) {
            error = path + ":" + std::to_string(number) + ": " + reply.substr(6);
            return false;
        }
    }
    return true;
}

}  // namespace orvane::sim
