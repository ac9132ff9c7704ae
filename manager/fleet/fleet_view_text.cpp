/*
 * Turns a FleetState into text: a table for the terminal, CSV of the packs' health, and JSON. Each
 * output takes its order from WorstFirst and its standing from StandingOf, both with the same
 * caller-supplied time, so the parts of one output agree with each other. UnitLine builds a table
 * row from fixed-width cells that must match the titles in RenderFleetTable. TerminalUpdate then
 * compares two finished tables and yields the escape sequences that turn one into the other. The
 * JSON is written unit by unit through a callback, and FleetStateJson collects those pieces when a
 * single string is wanted.
 */
#include "manager/fleet/fleet_view_text.h"

#include <QJsonDocument>
#include <QString>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "manager/fleet/json_text.h"

namespace tesl::fleet {
namespace {

// Used for the titles and the rows alike, so a changed width keeps both in line.
constexpr int kNameWidth = 16;
// Wide enough for the longest usual cell, "A 2027-03 100%", which takes 14.
constexpr std::size_t kHealthWidth = 16;
// Indexed by a pack's position in UnitStatus::packs, so the two must keep the same order, and a
// further pack needs a name here.
constexpr const char* kPackIdNames[] = {"A", "B", "C"};

const char* ShortState(PackState state) {
    switch (state) {
        case PackState::NotPresent:
            return "--";
        case PackState::InUse:
            return "use";
        case PackState::Standby:
            return "stby";
        case PackState::Charging:
            return "chg";
    }
    return "";
}

// The parts are kept short for a column of 15: "100% stby 45C !" fills it exactly.
std::string PackCell(const PackStatus& pack) {
    if (!pack.present)
        return "--";
    std::string cell = std::to_string(pack.percent) + "% " + ShortState(pack.state);
    if (pack.temperature)
        cell += " " + std::to_string(*pack.temperature) + "C";
    if (pack.nameWarning)
        cell += " !";
    return cell;
}

// Cuts as well as pads: "abcdef" at width 4 becomes "abc~". The width must be at least 1, since
// width - 1 is unsigned. A text that fills its width leaves no gap before the next cell.
std::string Padded(std::string text, std::size_t width) {
    // Column widths count bytes; names with multi-byte characters only shift their own row.
    if (text.size() > width)
        text = text.substr(0, width - 1) + "~";
    text.resize(width, ' ');
    return text;
}

// Does not cut: a text longer than the width is kept whole and pushes the rest of its row to the
// right.
std::string RightAligned(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Only printable text reaches the terminal: a unit name or event from the broker never
// carries escape sequences.
std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // As a signed char, a UTF-8 byte from 0x80 up would be negative, fall below 0x20 and turn
        // into '?'. Replacing one byte by one keeps the length, so the column widths still hold.
        const auto byte = static_cast<unsigned char>(c);
        out += (byte < 0x20 || byte == 0x7f) ? '?' : c;
    }
    return out;
}

// "2027-03-14" (UTC)
std::string DateText(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
    return text;
}

// Rounds to the nearest whole number, halves away from zero: 87.5 gives "88%".
std::string PercentText(double percent) {
    return std::to_string(static_cast<int>(std::lround(percent))) + "%";
}

// The pack that needs replacing first: "C under 48%" (under the limit now), "A 2027-03 91%"
// (the month its capacity is projected to cross the limit), else the lowest capacity known,
// "B 88%"; empty when no pack's health is known.
std::string HealthCell(const UnitStatus& status) {
    const std::optional<PackId> pack = PackToReplaceFirst(status);
    if (!pack)
        return "";
    const PackStatus& p = status.packs[static_cast<std::size_t>(*pack)];
    std::string cell = kPackIdNames[static_cast<std::size_t>(*pack)];
    // Tested before the date, because a pack already under the limit can carry a crossing time
    // too, and that one is not a forecast.
    if (p.health->alreadyUnderFccUnder)
        cell += " under";
    else if (p.health->crossesFccUnderAt)
        cell += " " + DateText(*p.health->crossesFccUnderAt).substr(0, 7);
    if (p.health->capacityPercent)
        cell += " " + PercentText(*p.health->capacityPercent);
    return cell;
}

std::string StandingCell(const FleetUnit& unit, UnitStanding standing) {
    std::string text = StandingText(standing);
    // This standing comes only from a unit with a status, so the pointer needs no check.
    if (standing == UnitStanding::Countdown)
        text += " " + std::to_string(unit.status->countdownRemaining) + "s";
    return text;
}

std::string UnitLine(const FleetUnit& unit, std::int64_t now) {
    const UnitStanding standing = StandingOf(unit, now);
    std::string line = Padded(Printable(unit.name), kNameWidth) + " ";
    line += Padded(StandingCell(unit, standing), 13);
    // A silent unit whose last status was online still gets its last figures here; its state and
    // the SEEN column tell how old they are.
    if (unit.status && unit.status->online) {
        const UnitStatus& s = *unit.status;
        line += RightAligned(std::to_string(s.totalPercent) + "%", 5) + "  ";
        for (const PackStatus& pack : s.packs)
            line += Padded(PackCell(pack), 15);
        line += Padded(HealthCell(s), kHealthWidth);
        line += Padded(s.externalPower ? "mains" : "battery", 8);
    } else {
        // Fills the space of the cells left out: three packs of 15 and the power cell of 8 make
        // 53, and the health cell comes on top. Changing one of those widths means changing this
        // sum, or SEEN and LAST EVENT shift for these rows.
        line += RightAligned("--", 5) + "  " +
                Padded(unit.problem.empty() ? "" : Printable(unit.problem), 53 + kHealthWidth);
    }
    const auto age = StatusAge(unit, now);
    line += RightAligned(age ? AgeText(*age) : "--", 5) + "  ";
    if (!unit.lastEvent.empty()) {
        // Written without Printable, because ReadEvent lets through only lowercase letters and
        // hyphens in the name and two fixed words as the result.
        line += unit.lastEvent;
        // A time of 0 means the event carried none, so no age is shown. An event stamped ahead of
        // this clock counts as 0 seconds old.
        if (unit.lastEventTime > 0)
            line += " " + AgeText(std::max<std::int64_t>(0, now - unit.lastEventTime));
    }
    return line;
}

std::string ClockText(std::int64_t now) {
    const std::time_t t = static_cast<std::time_t>(now);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%H:%M:%S UTC", &utc);
    return text;
}

// Writes the event anew from the members kept by ReadEvent. The unit's name is passed in by the
// caller, which takes it from the topic and not from the payload.
std::string EventText(const std::string& unit, const SeenEvent& event) {
    JsonWriter json;
    json.BeginObject();
    json.Key("schema").String(kEventSchema);
    json.Key("version").Int(kEventSchemaVersion);
    json.Key("unit").String(unit);
    json.Key("time").Int(event.time);
    json.Key("event").String(event.event);
    if (!event.result.empty())
        json.Key("result").String(event.result);
    if (event.totalPercent)
        json.Key("totalPercent").Int(*event.totalPercent);
    if (event.externalPower)
        json.Key("externalPower").Bool(*event.externalPower);
    if (!event.detail.empty())
        json.Key("detail").String(event.detail);
    json.EndObject();
    return json.Text();
}

}  // namespace

namespace {

// The views point into the table, which must outlive them. A final newline adds no empty line:
// "a\nb\n" gives two lines, as does "a\nb".
std::vector<std::string_view> LinesOf(std::string_view table) {
    std::vector<std::string_view> lines;
    while (!table.empty()) {
        const auto end = table.find('\n');
        lines.push_back(table.substr(0, end));
        if (end == std::string_view::npos)
            break;
        table.remove_prefix(end + 1);
    }
    return lines;
}

// Rows count from 0 here and from 1 on the terminal, so row 0 becomes position 1;1.
std::string RowStart(std::size_t row) {
    return "\x1b[" + std::to_string(row + 1) + ";1H";
}

}  // namespace

std::string TerminalUpdate(const std::string& drawn, const std::string& next) {
    const std::vector<std::string_view> before = LinesOf(drawn);
    const std::vector<std::string_view> after = LinesOf(next);
    std::string out = drawn.empty() ? "\x1b[H\x1b[J" : "";
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (!drawn.empty() && i < before.size() && before[i] == after[i])
            continue;
        // Lines are placed by cursor position and not by newlines, since a newline on the bottom
        // row would scroll the screen and shift what was drawn.
        out += RowStart(i);
        out += after[i];
        // Erases the tail of a longer line that stood here before.
        out += "\x1b[K";
    }
    // When the table shrinks from 12 lines to 10, the cursor goes to the terminal's row 11 and the
    // rest of the screen is erased.
    if (!drawn.empty() && after.size() < before.size())
        out += RowStart(after.size()) + "\x1b[J";
    return out;
}

namespace {

std::string CsvText(const std::string& text) {
    std::string cell = text;
    // A spreadsheet would take a cell starting with one of these as a formula; the apostrophe
    // makes it text, so "=1+1" is written as "'=1+1". It goes in before the quoting, so it ends up
    // inside the quotes.
    if (!cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string::npos)
        cell.insert(cell.begin(), '\'');
    if (cell.find_first_of(",\"\r\n") == std::string::npos)
        return cell;
    // Quotes inside the cell are doubled, as CSV readers expect: a"b becomes "a""b".
    std::string quoted = "\"";
    for (const char c : cell) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string CsvNumber(const std::optional<double>& value, int decimals) {
    // Unknown gives an empty cell, which a reader can tell from a measured 0.
    if (!value || !std::isfinite(*value))
        return "";
    JsonWriter json;
    json.OptionalNumber(value, decimals);
    return json.Text();
}

std::string IsoTimeText(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

// One row per present pack of an online unit, and one row with an empty pack for a unit that
// yields none, so no unit is missing from the file. The 11 columns need 10 commas a row: head
// brings 2, the pack 1, the health cells 6 and the time 1. A new column has to be added in the
// title and in the three places that write rows.
std::string FleetHealthCsv(const FleetState& state, std::int64_t now) {
    std::string csv =
        "unit,standing,pack,capacity_percent,fade_per_100_cycles,fade_per_month,fcc_under_date,"
        "already_under_fcc_under,cycles_per_month,hours_above_45c,status_time\r\n";
    for (const FleetUnit* unit : state.WorstFirst(now)) {
        std::string standing = StandingText(StandingOf(*unit, now));
        for (char& c : standing)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string head = CsvText(unit->name) + "," + CsvText(standing) + ",";
        const std::string time = unit->status ? IsoTimeText(unit->status->time) : "";
        bool wrote = false;
        if (unit->status && unit->status->online) {
            for (std::size_t i = 0; i < unit->status->packs.size(); ++i) {
                const PackStatus& pack = unit->status->packs[i];
                if (!pack.present)
                    continue;
                csv += head + kPackIdNames[i] + ",";
                if (pack.health) {
                    const PackHealth& h = *pack.health;
                    csv += CsvNumber(h.capacityPercent, 1) + "," +
                           CsvNumber(h.fadePer100Cycles, 2) + "," + CsvNumber(h.fadePerMonth, 2) +
                           "," + (h.crossesFccUnderAt ? DateText(*h.crossesFccUnderAt) : "") + "," +
                           (h.alreadyUnderFccUnder ? "yes" : "no") + "," +
                           CsvNumber(h.cyclesPerMonth, 1) + "," + CsvNumber(h.hoursAbove45C, 1);
                } else {
                    // Stands for the seven health cells, with the same 6 commas as the filled form
                    // above.
                    csv += ",,,,,,";
                }
                csv += "," + time + "\r\n";
                wrote = true;
            }
        }
        // Covers units that are offline, unreadable or without a present pack. Eight commas after
        // the two in head bring this row to 10 as well.
        if (!wrote)
            csv += head + ",,,,,,,," + time + "\r\n";
    }
    return csv;
}

// Changes to the next unit at twice its size, so a rounded-down figure does not fall to 1 there:
// 119 gives "119s", 120 gives "2m", 7199 gives "119m", 7200 gives "2h" and 172800 gives "2d".
std::string AgeText(std::int64_t seconds) {
    if (seconds < 120)
        return std::to_string(seconds) + "s";
    if (seconds < 2 * 3600)
        return std::to_string(seconds / 60) + "m";
    if (seconds < 2 * 86400)
        return std::to_string(seconds / 3600) + "h";
    return std::to_string(seconds / 86400) + "d";
}

std::string RenderFleetTable(const FleetState& state, std::int64_t now, const ViewFrame& frame) {
    // Indexed by standing, so kUnitStandings must equal the number of enumerators; a further one
    // would write past the end.
    int counts[kUnitStandings] = {};
    state.ForEachUnit([&counts, now](const FleetUnit& unit) {
        ++counts[static_cast<int>(StandingOf(unit, now))];
    });
    const std::size_t total = state.Size();
    std::string summary = std::to_string(total) + (total == 1 ? " unit" : " units");
    // Units on mains are not listed: they are what remains of the total.
    const std::pair<UnitStanding, const char*> shown[] = {
        {UnitStanding::Countdown, "counting down"},
        {UnitStanding::LowPower, "low"},
        {UnitStanding::EcNotResponding, "EC silent"},
        {UnitStanding::Offline, "offline"},
        {UnitStanding::Silent, "silent"},
        {UnitStanding::Unreadable, "unreadable"},
        {UnitStanding::OnBattery, "on battery"}};
    for (const auto& [standing, text] : shown) {
        if (counts[static_cast<int>(standing)] > 0)
            summary += ", " + std::to_string(counts[static_cast<int>(standing)]) + " " + text;
    }
    std::vector<std::string> lines;
    lines.push_back(frame.header + (frame.header.empty() ? "" : "   ") + ClockText(now));
    lines.push_back(summary);
    if (state.Dropped() > 0) {
        lines.push_back("(" + std::to_string(state.Dropped()) + " messages of units beyond " +
                        std::to_string(kMaxViewUnits) + " dropped: the view holds no more)");
    }
    lines.push_back("");
    lines.push_back(Padded("UNIT", kNameWidth) + " " + Padded("STATE", 13) +
                    RightAligned("TOTAL", 5) + "  " + Padded("A", 15) + Padded("B", 15) +
                    Padded("C", 15) + Padded("HEALTH", kHealthWidth) + Padded("POWER", 8) +
                    RightAligned("SEEN", 5) + "  LAST EVENT");
    // Four lines come before the units, or five with the note on dropped messages, so the count is
    // taken from the list and not written as a number.
    const std::size_t fixed = lines.size();
    std::size_t room = total;
    if (frame.rows > 0) {
        // With 24 rows and 4 fixed lines, 20 are usable. Twenty units fit as they are; of 30
        // units, 19 are shown and the last row says "... 11 more units". A window too small still
        // counts as one usable line, which then holds that message or the single unit. Without a
        // row count, as in a pipe, the units are all listed.
        const std::size_t usable = frame.rows > static_cast<int>(fixed) + 1
                                       ? static_cast<std::size_t>(frame.rows) - fixed
                                       : 1;
        if (total > usable)
            room = usable - 1;  // one line says how many more
    }
    // With the limit passed on, WorstFirst sorts only the rows that will be shown.
    const auto units = state.WorstFirst(now, room);
    for (const FleetUnit* unit : units)
        lines.push_back(UnitLine(*unit, now));
    if (room < total)
        lines.push_back("... " + std::to_string(total - room) + " more units (better ones)");
    std::string text;
    for (std::string& line : lines) {
        // A longer line would wrap onto a second row, and the row numbers that TerminalUpdate
        // works with would no longer match the screen.
        if (frame.columns > 0 && line.size() > static_cast<std::size_t>(frame.columns))
            line.resize(static_cast<std::size_t>(frame.columns));
        text += line + "\n";
    }
    return text;
}

// Hands out the document in pieces, one per unit, so the text of a large fleet need not be held in
// memory at once. The pieces form valid JSON only together and in this order.
void WriteFleetStateJson(const FleetState& state, std::int64_t now,
                         const std::function<void(std::string_view)>& write) {
    // Left without EndObject on purpose: its text is an open object, continued by the "units"
    // array and closed by the last write.
    JsonWriter head;
    head.BeginObject();
    head.Key("schema").String("tesl-fleet-view");
    head.Key("version").Int(kFleetViewJsonVersion);
    head.Key("prefix").String(state.Prefix());
    head.Key("time").Int(now);
    head.Key("dropped").Int(static_cast<std::int64_t>(state.Dropped()));
    write(head.Text());
    write(",\"units\":[");
    bool first = true;
    for (const FleetUnit* unit : state.WorstFirst(now)) {
        JsonWriter json;
        json.BeginObject();
        json.Key("unit").String(unit->name);
        std::string standing = StandingText(StandingOf(*unit, now));
        for (char& c : standing)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        json.Key("standing").String(standing);
        const auto age = StatusAge(*unit, now);
        // The key comes first and the branch supplies its value. A unit without a status gets
        // null, which differs from an age of 0.
        json.Key("age");
        if (age)
            json.Int(*age);
        else
            json.Null();
        // What the view understood of the status, in the schema's own form: nothing a
        // publisher added beyond it is passed on.
        json.Key("status");
        // Three forms: null when the unit has no readable status, the short offline form with just
        // name and time, and the full status.
        if (!unit->status)
            json.Null();
        else if (!unit->status->online)
            json.Raw(OfflineStatusJson(unit->status->unit, unit->status->time));
        else
            json.Raw(StatusJson(*unit->status));
        if (!unit->problem.empty())
            json.Key("problem").String(unit->problem);
        json.Key("lastEvent");
        if (unit->event)
            json.Raw(EventText(unit->name, *unit->event));
        else
            json.Null();
        json.EndObject();
        // The comma goes before each unit but the first, so the array has no trailing one, which
        // JSON forbids.
        if (!first)
            write(",");
        first = false;
        write(json.Text());
    }
    write("]}\n");
}

// Both forms start from the same writer and so carry the same data. The indented one passes
// through Qt's JSON object, which keeps its keys sorted, so its members come out in alphabetical
// order and not in the order written above.
std::string FleetStateJson(const FleetState& state, std::int64_t now, bool pretty) {
    std::string text;
    WriteFleetStateJson(state, now, [&text](std::string_view piece) { text += piece; });
    if (!pretty)
        return text;
    // The document is the view's own, a few levels deep, so any parser takes it.
    return QJsonDocument::fromJson(QByteArray::fromStdString(text))
        .toJson(QJsonDocument::Indented)
        .toStdString();
}

}  // namespace tesl::fleet
