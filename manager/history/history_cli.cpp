/*
 * Implements the command line's view of the battery history: it parses the options into a
 * HistoryCommand, opens the store read-only and prints rows as CSV or JSON, prints health figures,
 * or hands the rows to a plot writer. The lines are chosen first by pack and date, then their rows
 * are visited at one resolution or at the finest stored. Rows for CSV and JSON are written as they
 * are read, while health and plots gather a line's rows in memory first. CSV of several lines is
 * formatted by parallel threads into separate texts and joined in line order. The exit status is 0
 * for success, 1 for a store, read or plot failure and 2 when plotting is not available.
 */
#include "manager/history/history_cli.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <ostream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

#include "manager/core/pack_state_text.h"
#include "manager/history/health_figures.h"
#include "manager/history/history_store.h"

namespace tesl::history {
namespace {

// The words are the ones --resolution accepts. The return after the switch serves a value outside
// the enumeration.
const char* ResolutionName(Resolution resolution) {
    switch (resolution) {
        case Resolution::Minute:
            return "minute";
        case Resolution::Hourly:
            return "hourly";
        case Resolution::Daily:
            return "daily";
    }
    return "minute";
}

// The cause's numeric value is the index, so the names must stay in the order of RowCause; a new
// cause needs its name at the same place. A value past the end reads as "periodic".
const char* CauseName(RowCause cause) {
    static constexpr const char* kNames[] = {"periodic", "inserted",  "removed",   "state",
                                             "external", "low-power", "countdown", "power-off",
                                             "stopped",  "aggregate"};
    const auto index = static_cast<std::size_t>(cause);
    return index < std::size(kNames) ? kNames[index] : "periodic";
}

// Reads a number of days before now ("30d") or a UTC date with an optional time. Anything not
// understood to its last character gives nothing, so a typing error is not taken for some other
// date.
std::optional<std::int64_t> ParseDate(const std::string& text, std::int64_t now) {
    if (text.size() >= 2 && text.back() == 'd') {
        const std::string count = text.substr(0, text.size() - 1);
        // Digits alone rule out a sign, and six of them at most keep stoll from throwing and the
        // product far inside 64 bits. "30d" gives now - 2592000.
        if (count.find_first_not_of("0123456789") == std::string::npos && count.size() <= 6)
            return now - std::stoll(count) * 86400;
        return std::nullopt;
    }
    std::tm tm{};
    int consumed = 0;
    // %n stores how many characters were read and is not counted in the result. Requiring 10
    // refuses short forms such as 2026-1-5, which reads three numbers from 8 characters.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &consumed) != 3 ||
        consumed != 10)
        return std::nullopt;
    std::string rest = text.substr(10);
    if (!rest.empty()) {
        int used = 0;
        // "T08:30" is six characters; "T8:30" is five and is refused.
        if (std::sscanf(rest.c_str(), "T%2d:%2d%n", &tm.tm_hour, &tm.tm_min, &used) != 2 ||
            used != 6)
            return std::nullopt;
        rest = rest.substr(6);
        // Seconds are optional, and when given they need two digits as well.
        if (rest.size() >= 3 && rest[0] == ':') {
            if (std::sscanf(rest.c_str(), ":%2d%n", &tm.tm_sec, &used) != 1 || used != 3)
                return std::nullopt;
            rest = rest.substr(3);
        }
        // The Z may be left out, as the time is taken as UTC either way. Whatever remains after
        // it, such as an offset of +02:00, is refused.
        if (rest == "Z")
            rest.clear();
        if (!rest.empty())
            return std::nullopt;
    }
    // Checked while the year and month are still as typed, before they are shifted for std::tm.
    if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
        tm.tm_min > 59 || tm.tm_sec > 59 || tm.tm_year < 1970)
        return std::nullopt;
    // std::tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    const int day = tm.tm_mday;
    // timegm reads the fields as UTC and normalises a day the month does not have: 30 February
    // 2026 comes back as 2 March. The day kept beforehand reveals it.
    const std::time_t t = timegm(&tm);
    if (tm.tm_mday != day)  // 2026-02-30
        return std::nullopt;
    return static_cast<std::int64_t>(t);
}

std::string Number(double value, int decimals) {
    char text[48];
    // The length passed makes snprintf cut a very long number at 47 characters instead of running
    // past the array.
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Quotes the field when a comma, quote or newline would split it, and doubles the quotes inside:
// a"b becomes "a""b".
std::string CsvText(const std::string& text) {
    if (text.find_first_of(",\"\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (const char c : text) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

std::vector<PackLine> SelectedLines(HistoryStore& store, const HistoryCommand& command) {
    std::vector<PackLine> selected;
    for (const PackLine& line : store.Lines()) {
        if (command.pack && line.slot != *command.pack)
            continue;
        // A line last seen before the start date is left out whole, instead of appearing without
        // rows. One last seen exactly then stays.
        if (line.lastSeen < command.since)
            continue;
        selected.push_back(line);
    }
    return selected;
}

// Without a chosen resolution the store picks the finest rows. INT64_MAX leaves the range open at
// its end. The result is false when the read failed, which the printers pass on to the exit
// status.
bool VisitLine(HistoryStore& store, const HistoryCommand& command, const PackLine& line,
               const HistoryStore::RowVisitor& visit) {
    if (command.resolution)
        return store.VisitRows({line.id, command.since, INT64_MAX, *command.resolution}, visit);
    return store.VisitFinestRows(line.id, command.since, INT64_MAX, visit);
}

// Holds the rows of the selected lines in memory together, as the fits and the plot need a line's
// whole series at once.
std::vector<LineRows> Gather(HistoryStore& store, const HistoryCommand& command) {
    std::vector<LineRows> gathered;
    for (const PackLine& line : SelectedLines(store, command)) {
        LineRows entry{line, {}};
        VisitLine(store, command, line,
                  [&entry](const HistoryRow& row) { entry.rows.push_back(row); });
        gathered.push_back(std::move(entry));
    }
    return gathered;
}

// The CSV of many rows is built in one buffer with std::to_chars and a cached date, so that
// five years of rows print in a fraction of a second.
class CsvWriter {
  public:
    explicit CsvWriter(std::ostream& out) : out_(out), buffer_(kSize) {}
    // The last bytes reach the stream here, so a writer must go out of scope before anything else
    // writes to the same stream.
    ~CsvWriter() { Flush(); }
    // A copy would hold the same unwritten bytes, and both destructors would write them.
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;

    void Text(std::string_view text) {
        if (text.size() > kSize - used_) {
            Flush();
            // Text bigger than the whole buffer goes straight to the stream, after the flush above
            // so that the order holds.
            if (text.size() > kSize) {
                out_.write(text.data(), static_cast<std::streamsize>(text.size()));
                return;
            }
        }
        std::memcpy(buffer_.data() + used_, text.data(), text.size());
        used_ += text.size();
    }
    // The rest write at most a few dozen characters; EndRow() keeps kRowRoom free.
    void Char(char c) { buffer_[used_++] = c; }
    void Integer(std::int64_t value) {
        // to_chars adds no terminator; the pointer it returns is the new end of the used part.
        const auto result = std::to_chars(buffer_.data() + used_, buffer_.data() + kSize, value);
        used_ = static_cast<std::size_t>(result.ptr - buffer_.data());
    }
    // Rounded to `decimals` (at most 3) in integer arithmetic; the library's fixed notation
    // goes through printf.
    void Fixed(double value, int decimals) {
        static constexpr std::int64_t kScale[] = {1, 10, 100, 1000};
        const std::int64_t scale = kScale[std::clamp(decimals, 0, 3)];
        // Rounding comes before the split into whole and fraction, so a carry crosses the point:
        // 91.96 with one decimal is 920 units and prints as 92.0.
        const double scaled = std::round(value * static_cast<double>(scale));
        // NaN, infinities and values too big for the integer conversion take the slower printf
        // way; near 9e15 a double also stops holding every whole number.
        if (!std::isfinite(scaled) || std::fabs(scaled) > 9e15) {
            Text(Number(value, decimals));
            return;
        }
        auto units = static_cast<std::int64_t>(scaled);
        // The sign is written on its own, because -0.4 has a whole part of 0 that would lose it.
        if (units < 0) {
            Char('-');
            units = -units;
        }
        Integer(units / scale);
        if (scale == 1)
            return;
        Char('.');
        std::int64_t fraction = units % scale;
        // Starting at the highest decimal place keeps leading zeros: 0.05 with three decimals is
        // 50 units and prints 0, 5, 0 after the point.
        for (std::int64_t digit = scale / 10; digit > 0; digit /= 10) {
            Char(static_cast<char>('0' + fraction / digit));
            fraction %= digit;
        }
    }
    void Time(std::int64_t seconds) {
        // Rounds down for times before 1970 too: second -1 belongs to day -1, where plain division
        // would give day 0 and a negative time of day.
        const std::int64_t day = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
        // Rows in time order mostly share their day, so the costly date formatting runs when the
        // day changes. The test for an empty prefix is needed because the initial cached day, 0,
        // is itself a real day.
        if (day != cachedDay_ || datePrefix_.empty()) {
            cachedDay_ = day;
            datePrefix_ = IsoTime(day * 86400).substr(0, 11);  // 2026-12-21T
        }
        const std::int64_t inDay = seconds - day * 86400;
        Text(datePrefix_);
        const auto two = [this](std::int64_t v) {
            Char(static_cast<char>('0' + v / 10));
            Char(static_cast<char>('0' + v % 10));
        };
        // For 1766322339 the second of the day is 47139, which prints as 13:05:39.
        two(inDay / 3600);
        Char(':');
        two(inDay / 60 % 60);
        Char(':');
        two(inDay % 60);
        Char('Z');
    }
    void EndRow() {
        Char('\n');
        // Char() and Integer() do not check for space, so the room for the next row is made here,
        // between rows.
        if (kSize - used_ < kRowRoom)
            Flush();
    }
    // Hands the bytes to the stream without flushing the stream itself.
    void Flush() {
        out_.write(buffer_.data(), static_cast<std::streamsize>(used_));
        used_ = 0;
    }

  private:
    static constexpr std::size_t kSize = 1 << 16;
    // Must exceed what a row appends through the unchecked writers; consider it when adding
    // columns.
    static constexpr std::size_t kRowRoom = 1024;
    // Must outlive the writer, whose destructor still writes to it.
    std::ostream& out_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    std::int64_t cachedDay_ = 0;
    std::string datePrefix_;
};

// One line's rows as CSV, through the writer.
bool LineCsv(HistoryStore& store, const HistoryCommand& command, const PackLine& line,
             CsvWriter& csv) {
    // These columns are the same for each row of the line, so they are built and escaped once.
    const std::string prefix =
        std::to_string(line.id) + "," + PackLetter(line.slot) + "," + CsvText(line.ecName) + ",";
    return VisitLine(store, command, line, [&](const HistoryRow& row) {
        csv.Text(prefix);
        csv.Time(row.time);
        csv.Char(',');
        csv.Text(ResolutionName(row.resolution));
        csv.Char(',');
        csv.Integer(row.samples);
        // The order of the stats, and of min, mean and max within each, must match the header
        // PrintCsv writes.
        for (const Stat* stat :
             {&row.fullChargeCapacity, &row.cycleCount, &row.temperature, &row.percent}) {
            csv.Char(',');
            // The extremes print as whole numbers; the mean keeps one decimal, as averaging gives
            // fractions.
            csv.Integer(static_cast<std::int64_t>(std::llround(stat->min)));
            csv.Char(',');
            csv.Fixed(stat->mean, 1);
            csv.Char(',');
            csv.Integer(static_cast<std::int64_t>(std::llround(stat->max)));
        }
        csv.Char(',');
        csv.Text(PackStateText(row.state, "?"));
        csv.Char(',');
        csv.Fixed(row.externalPowerShare, 3);
        csv.Char(',');
        csv.Integer(row.secondsAbove45C);
        csv.Char(',');
        csv.Text(CauseName(row.cause));
        csv.EndRow();
    });
}

// Several lines are read and formatted side by side, each on a connection of its own (up to
// four threads), and printed in their order; one line streams straight to the output.
bool PrintCsv(HistoryStore& store, const std::string& path, const HistoryCommand& command,
              std::ostream& out) {
    {
        // In a block of its own, so that the header is written out before another writer uses the
        // same stream.
        CsvWriter header(out);
        header.Text(
            "line,pack,name,time,resolution,samples,fcc_min,fcc_mean,fcc_max,cycles_min,"
            "cycles_mean,cycles_max,temp_min,temp_mean,temp_max,percent_min,percent_mean,"
            "percent_max,state,external_power,seconds_above_45c,cause");
        header.EndRow();
    }
    const std::vector<PackLine> lines = SelectedLines(store, command);
    if (lines.size() <= 1) {
        CsvWriter csv(out);
        // No matching line is a success with the header alone. A single line uses the store that
        // is already open and starts no thread.
        return lines.empty() || LineCsv(store, command, lines.front(), csv);
    }
    // Each line has its own text, so the threads share no output and the order of finishing does
    // not matter.
    std::vector<std::ostringstream> texts(lines.size());
    // Chars rather than vector<bool>, whose packed bits would make threads writing neighbouring
    // entries race.
    std::vector<char> done(lines.size(), 0);
    // The shared counter hands each index to one thread; a thread that finishes a short line
    // simply takes the next.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        auto opened = HistoryStore::Open(path, OpenMode::ReadOnly);
        for (std::size_t i = next++; i < lines.size(); i = next++) {
            // Without a connection the thread still uses up indexes, but their lines stay marked
            // undone and are read again at the end.
            if (!opened.store)
                continue;
            // Destroyed at the end of each turn, which completes the text before the thread is
            // joined and the text is read.
            CsvWriter csv(texts[i]);
            done[i] = LineCsv(*opened.store, command, lines[i], csv) ? 1 : 0;
        }
    };
    std::vector<std::thread> threads;
    const std::size_t count = std::min<std::size_t>(4, lines.size());
    // Starts at 1 because the calling thread works too: three lines mean two extra threads.
    for (std::size_t t = 1; t < count; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads: the others take more lines
        }
    }
    work();
    // After the joins, the texts and marks can be read without a lock.
    for (std::thread& thread : threads)
        thread.join();
    bool ok = true;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A line whose connection failed is read here, in order.
        if (done[i] == 0) {
            // Reads on the caller's store and writes directly; a partly filled text from the
            // failed attempt is not printed.
            CsvWriter csv(out);
            // The read stands before "&& ok" so that it still runs after an earlier line has
            // failed.
            ok = LineCsv(store, command, lines[i], csv) && ok;
            continue;
        }
        // Moving the text out of the stream avoids a second copy of what may be years of rows.
        const std::string text = std::move(texts[i]).str();
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    return ok;
}

std::string StatJson(const Stat& stat) {
    return "{\"min\":" + Number(stat.min, 0) + ",\"mean\":" + Number(stat.mean, 1) +
           ",\"max\":" + Number(stat.max, 0) + "}";
}

// Gives members without the surrounding braces, so that PrintJson and PrintHealth can add their
// own after them.
std::string LineJson(const PackLine& line) {
    return "\"line\":" + std::to_string(line.id) + ",\"pack\":\"" + PackLetter(line.slot) +
           "\",\"name\":" + JsonText(line.ecName) + ",\"first_seen\":\"" + IsoTime(line.firstSeen) +
           "\",\"last_seen\":\"" + IsoTime(line.lastSeen) + "\"";
}

// Writes the rows as they are read, so a failure shows up after part of the output is printed. The
// brackets are closed even then, and false is returned.
bool PrintJson(HistoryStore& store, const HistoryCommand& command, std::ostream& out) {
    bool ok = true;
    out << "[";
    bool firstLine = true;
    for (const PackLine& line : SelectedLines(store, command)) {
        // JSON allows no comma after the last element, so the separator goes before each element
        // but the first; the rows below do the same.
        out << (firstLine ? "\n" : ",\n") << "{" << LineJson(line) << ",\"rows\":[";
        firstLine = false;
        bool firstRow = true;
        // The visit comes first in the condition, so that one failed line does not keep the later
        // ones from being read.
        ok = VisitLine(store, command, line,
                       [&](const HistoryRow& row) {
                           out << (firstRow ? "\n" : ",\n") << "{\"time\":\"" << IsoTime(row.time)
                               << "\",\"resolution\":\"" << ResolutionName(row.resolution)
                               << "\",\"samples\":" << row.samples
                               << ",\"fcc\":" << StatJson(row.fullChargeCapacity)
                               << ",\"cycles\":" << StatJson(row.cycleCount)
                               << ",\"temperature\":" << StatJson(row.temperature)
                               << ",\"percent\":" << StatJson(row.percent) << ",\"state\":\""
                               << PackStateText(row.state, "?")
                               << "\",\"external_power\":" << Number(row.externalPowerShare, 3)
                               << ",\"seconds_above_45c\":" << row.secondsAbove45C
                               << ",\"cause\":\"" << CauseName(row.cause) << "\"}";
                           firstRow = false;
                       }) &&
             ok;
        out << "]}";
    }
    out << "\n]\n";
    return ok;
}

std::string Figure(const std::optional<double>& value, int decimals, const char* unit) {
    return value ? Number(*value, decimals) + unit : std::string("unknown");
}

// null keeps a figure the history does not support apart from a real 0.
std::string FigureJson(const std::optional<double>& value, int decimals) {
    return value ? Number(*value, decimals) : std::string("null");
}

std::string CrossingText(const HealthFigures& figures) {
    // Tested first, because ComputeHealth also sets a crossing time for a pack already under the
    // limit.
    if (figures.alreadyUnderFccUnder)
        return "already under the limit";
    if (!figures.crossesFccUnderAt)
        return "unknown";
    // The first ten characters of the ISO time are the date.
    return IsoTime(*figures.crossesFccUnderAt).substr(0, 10);
}

void PrintHealth(const std::vector<LineRows>& lines, std::int32_t fccUnder, OutputFormat format,
                 std::ostream& out) {
    if (format == OutputFormat::Json)
        out << "[";
    bool first = true;
    for (const LineRows& entry : lines) {
        // The rows were gathered from the start date on, so with --since the figures, hours above
        // 45 degrees included, cover that part of the history alone.
        HealthFigures figures = ComputeHealth(entry.rows, fccUnder);
        figures.lineId = entry.line.id;
        if (format == OutputFormat::Json) {
            out << (first ? "\n" : ",\n") << "{" << LineJson(entry.line)
                << ",\"capacity_percent\":" << FigureJson(figures.capacityPercent, 1)
                << ",\"fade_per_100_cycles\":" << FigureJson(figures.fadePer100Cycles, 2)
                << ",\"fade_per_month\":" << FigureJson(figures.fadePerMonth, 2)
                << ",\"fcc_under_limit\":" << fccUnder
                << ",\"already_under_limit\":" << (figures.alreadyUnderFccUnder ? "true" : "false")
                << ",\"crosses_limit_at\":"
                << (figures.crossesFccUnderAt ? "\"" + IsoTime(*figures.crossesFccUnderAt) + "\""
                                              : std::string("null"))
                << ",\"cycles_per_month\":" << FigureJson(figures.cyclesPerMonth, 1)
                << ",\"hours_above_45c\":" << FigureJson(figures.hoursAbove45C, 1) << "}";
        } else {
            out << "Pack " << PackLetter(entry.line.slot) << " (" << entry.line.ecName << ", line "
                << entry.line.id << ", " << IsoTime(entry.line.firstSeen).substr(0, 10) << " .. "
                << IsoTime(entry.line.lastSeen).substr(0, 10) << ")\n"
                << "  capacity:              " << Figure(figures.capacityPercent, 1, " %")
                << " of 7800 mAh\n"
                << "  fade per 100 cycles:   " << Figure(figures.fadePer100Cycles, 2, " points")
                << "\n"
                << "  fade per month:        " << Figure(figures.fadePerMonth, 2, " points") << "\n"
                << "  under " << fccUnder << " % (iFCCUnder):   " << CrossingText(figures) << "\n"
                << "  cycles per month:      " << Figure(figures.cyclesPerMonth, 1, "") << "\n"
                << "  hours above 45 C:      " << Figure(figures.hoursAbove45C, 1, " h") << "\n";
        }
        first = false;
    }
    if (format == OutputFormat::Json)
        out << "\n]\n";
}

}  // namespace

// Always UTC. Other code here cuts the text by position, 10 characters for the date and 11 with
// the T, so the layout must stay.
std::string IsoTime(std::int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    // gmtime_r fills the caller's struct; the CSV threads call this at the same time, and the
    // static result of gmtime would be shared between them.
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Options come as name and value pairs, and a repeated option replaces the earlier one. On failure
// the reason goes to problem, which must not be null.
std::optional<HistoryCommand> ParseHistoryArguments(bool health,
                                                    const std::vector<std::string>& args,
                                                    std::int64_t now, std::string* problem) {
    HistoryCommand command;
    command.health = health;
    command.format = health ? OutputFormat::Text : OutputFormat::Csv;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        // A last argument with no partner is either a known option lacking its value or an unknown
        // word; the message tells them apart.
        if (i + 1 >= args.size()) {
            *problem = option == "--pack" || option == "--since" || option == "--format" ||
                               option == "--resolution" || option == "--plot" || option == "--file"
                           ? option + " needs a value"
                           : "unknown option " + option;
            return std::nullopt;
        }
        // Takes the value and moves past it, so the loop's own step lands on the next option. A
        // value is not checked for looking like an option.
        const std::string& value = args[++i];
        if (option == "--pack") {
            if (value == "A" || value == "a")
                command.pack = PackId::A;
            else if (value == "B" || value == "b")
                command.pack = PackId::B;
            else if (value == "C" || value == "c")
                command.pack = PackId::C;
            else {
                *problem = "--pack takes A, B or C, not " + value;
                return std::nullopt;
            }
        } else if (option == "--since") {
            // "30d" counts back from the now passed in, not from the clock.
            const auto since = ParseDate(value, now);
            if (!since) {
                *problem =
                    "--since takes a date (2026-12-21, 2026-12-21T08:30Z) or days (30d), "
                    "not " +
                    value;
                return std::nullopt;
            }
            command.since = *since;
        } else if (option == "--format") {
            // Rows can be csv or json and health text or json; json is the one format both accept.
            if (value == "csv" && !health)
                command.format = OutputFormat::Csv;
            else if (value == "json")
                command.format = OutputFormat::Json;
            else if (value == "text" && health)
                command.format = OutputFormat::Text;
            else {
                *problem = std::string("--format takes ") +
                           (health ? "text or json" : "csv or json") + ", not " + value;
                return std::nullopt;
            }
        } else if (option == "--resolution" && !health) {
            // "finest" clears the choice, which VisitLine reads as the finest rows; it also undoes
            // an earlier --resolution.
            if (value == "minute")
                command.resolution = Resolution::Minute;
            else if (value == "hourly")
                command.resolution = Resolution::Hourly;
            else if (value == "daily")
                command.resolution = Resolution::Daily;
            else if (value == "finest")
                command.resolution.reset();
            else {
                *problem = "--resolution takes minute, hourly, daily or finest, not " + value;
                return std::nullopt;
            }
        } else if (option == "--plot" && !health) {
            // For the health command the test above fails, so --plot with a value ends as an
            // unknown option, as --resolution does.
            command.plotFile = value;
        } else if (option == "--file") {
            command.file = value;
        } else {
            *problem = "unknown option " + option;
            return std::nullopt;
        }
    }
    return command;
}

int RunHistoryCommand(const HistoryCommand& command, std::int32_t fccUnderPercent,
                      std::ostream& out, std::ostream& err, const PlotWriter& plot) {
    // An empty plot function means plotting was not built in; this is settled before the store is
    // opened.
    if (!command.plotFile.empty() && !plot) {
        err << "tesl: --plot is not available in this build\n";
        return 2;
    }
    // Kept by name because PrintCsv's threads open the same file again, each for itself.
    const std::string path = command.file.empty() ? DefaultHistoryPath() : command.file;
    HistoryStore::Opened opened = HistoryStore::Open(path, OpenMode::ReadOnly);
    if (!opened.store) {
        err << "tesl: " << opened.problem << "\n";
        return 1;
    }
    HistoryCommand effective = command;
    if (command.health) {
        // The fits use the finest rows whatever resolution the command carries.
        effective.resolution.reset();
        const std::vector<LineRows> lines = Gather(*opened.store, effective);
        // The sentence is for text output; JSON readers get an empty array instead, so the output
        // still parses.
        if (lines.empty() && command.format == OutputFormat::Text)
            out << "No pack recorded yet.\n";
        PrintHealth(lines, fccUnderPercent, command.format, out);
        return 0;
    }
    // A plot file takes precedence over the row output, and --format then has no effect.
    if (!command.plotFile.empty()) {
        const std::vector<LineRows> lines = Gather(*opened.store, effective);
        std::string problem;
        if (!plot(lines, command.plotFile, &problem)) {
            err << "tesl: " << command.plotFile << ": " << problem << "\n";
            return 1;
        }
        return 0;
    }
    const bool ok = command.format == OutputFormat::Json
                        ? PrintJson(*opened.store, command, out)
                        : PrintCsv(*opened.store, path, command, out);
    // Rows printed before the failure stay in the output, so the exit status is what tells a
    // script that they are incomplete.
    if (!ok) {
        err << "tesl: " << path << ": " << opened.store->LastError() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace tesl::history
