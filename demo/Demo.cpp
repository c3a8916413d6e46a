// The demo network of the database tool: readings that look like a real
// network's, so that the record page, the export and the inspection report
// show what they would show in the field (see fillDemo in Demo.h).
//
// Times are wall-clock seconds at now's offset, counted from 1970-01-01, and
// formatted by hand: converting each of a million moments through the time
// zone costs more than the whole insert.
#include "Demo.h"

#include "Database.h"
#include "DatabaseError.h"
#include "Readings.h"
#include "Schema.h"
#include "SqlText.h"
#include "StampText.h"

#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace demo {

using storage::EDatabaseError;
using storage::engineMessage;
using storage::prepareStatement;
using storage::runPrepared;

namespace {

constexpr qint64 kDay = 86400;
constexpr qint64 kNever = std::numeric_limits<qint64>::max();
const QDate kEpoch(1970, 1, 1);

// Share of the devices that gets each planted fault.
constexpr double kFaultShare = 0.004;
// Readings of a device per round: a few towers are missed on a round.
constexpr double kRoundCoverage = 0.97;
constexpr int kUnregistered = 3;

struct LineName {
    const char* id;
    const char* name;
};

constexpr LineName kLines[] = {
    {"L01", "110kV东城线"}, {"L02", "110kV西山线"}, {"L03", "220kV南湖线"}, {"L04", "220kV北岭线"},
    {"L05", "35kV青石线"},  {"L06", "35kV白河线"},  {"L07", "110kV松林线"}, {"L08", "220kV金沙线"},
    {"L09", "500kV长江线"}, {"L10", "110kV桃源线"}, {"L11", "35kV柳溪线"},  {"L12", "220kV望海线"},
};
constexpr int kLineCount = int(std::size(kLines));

quint64 mix(quint64 x)
{
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// What each random draw is for: a draw depends on the seed and on what it
// decides (a storm and a tower, a device), never on the order of drawing, so
// that one part of the network does not change when another grows.
enum Purpose : quint64 {
    kStormDay = 1,
    kStormHour,
    kStormReach,
    kStormHit,
    kStormRise,
    kInitialCount,
    kRounds,
    kManufacture,
    kPlanting,
    kPhase,
    kFaultMoment,
    kFaultSize,
    kUnregisteredPlace,
};

class Dice {
public:
    explicit Dice(quint32 seed) : m_seed(mix(seed + 0x9E3779B97F4A7C15ull)) { }
    quint64 bits(quint64 purpose, quint64 a = 0, quint64 b = 0) const
    {
        return mix(mix(mix(m_seed ^ purpose) ^ a) ^ b);
    }
    double unit(quint64 purpose, quint64 a = 0, quint64 b = 0) const
    {
        return double(bits(purpose, a, b) >> 11) * 0x1.0p-53;
    }
    // A whole number in [lo, hi].
    qint64 range(qint64 lo, qint64 hi, quint64 purpose, quint64 a = 0, quint64 b = 0) const
    {
        return hi <= lo ? lo : lo + qint64(bits(purpose, a, b) % quint64(hi - lo + 1));
    }

private:
    quint64 m_seed;
};

// A sequence of draws, for what is decided one after the other (a line's
// rounds, a shuffle).
class Stream {
public:
    explicit Stream(quint64 state) : m_state(state) { }
    quint64 next()
    {
        m_state += 0x9E3779B97F4A7C15ull;
        return mix(m_state);
    }
    double unit() { return double(next() >> 11) * 0x1.0p-53; }
    qint64 range(qint64 lo, qint64 hi) { return hi <= lo ? lo : lo + qint64(next() % quint64(hi - lo + 1)); }
    template <class T> void shuffle(std::vector<T>& items)
    {
        for (std::size_t i = items.size(); i > 1; --i)
            std::swap(items[i - 1], items[std::size_t(next() % i)]);
    }

private:
    quint64 m_state;
};

qint64 wallOf(const QDate& day, qint64 seconds = 0)
{
    return kEpoch.daysTo(day) * kDay + seconds;
}

qint64 dayOf(qint64 wall)
{
    return wall >= 0 ? wall / kDay : (wall - kDay + 1) / kDay;
}

QDate dateOf(qint64 wall)
{
    return kEpoch.addDays(dayOf(wall));
}

// Devices 3t, 3t+1, 3t+2 are phases A, B, C of tower t; towers are numbered
// along the lines, the same number of towers to each line.
struct Layout {
    int devices = 0;
    int towers = 0;
    int towersPerLine = 1;
    int lines = 0;  // lines with towers

    explicit Layout(int deviceCount)
        : devices(deviceCount), towers((deviceCount + 2) / 3),
          towersPerLine(std::max(1, (towers + kLineCount - 1) / kLineCount)),
          lines((towers + towersPerLine - 1) / towersPerLine)
    { }
    int lineOf(int tower) const { return tower / towersPerLine; }
    int firstTower(int line) const { return line * towersPerLine; }
    int towerCount(int line) const { return std::min(towers, firstTower(line) + towersPerLine) - firstTower(line); }
    bool full(int tower) const { return 3 * tower + 2 < devices; }
};

// How often the rounds come: the time between the starts of a line's rounds
// is drawn from [low, high] (days, or seconds when rounds come more than
// every few days and run on without working hours).
struct Pace {
    bool workingDays = true;
    qint64 low = 30;
    qint64 high = 90;
    qint64 span = 730 * kDay;  // the time the readings are expected to cover
    qint64 length = 0;  // continuous rounds: how long one lasts (seconds)

    Pace(int readings, int devices)
    {
        const double rounds = devices > 0 ? readings / (devices * kRoundCoverage) : 0.0;
        double meanDays = 60;
        if (rounds * meanDays > 730)
            meanDays = 730 / rounds;
        span = qint64(std::max(1.0, rounds) * meanDays * kDay);
        workingDays = meanDays >= 6;
        if (workingDays) {
            low = qint64(std::lround(meanDays / 2));
            high = qint64(std::lround(meanDays * 3 / 2));
        } else {
            low = std::max<qint64>(2, qint64(meanDays * kDay / 2));
            high = std::max<qint64>(low, qint64(meanDays * kDay * 3 / 2));
            length = std::min<qint64>(2 * kDay, low / 2);
        }
    }
};

// A storm day on a line. Each half of a season has two: the first reaches
// most towers by one to three; the second, a few days later, the towers the
// first missed by one or two and a fifth of the others by one.
struct Storm {
    qint64 time = 0;
    quint64 id = 0;
    bool second = false;
    quint64 firstId = 0;  // second: the first storm of its half
    double reach = 0;  // first: the share of towers it reaches
};

class Weather {
public:
    Weather(const Dice& dice, const Layout& layout, int firstYear, int lastYear) : m_dice(dice)
    {
        m_storms.resize(std::size_t(layout.lines));
        for (int line = 0; line < layout.lines; ++line) {
            for (int year = firstYear; year <= lastYear; ++year)
                addSeason(line, year);
        }
    }

    const std::vector<Storm>& storms(int line) const { return m_storms[std::size_t(line)]; }

    int rise(const Storm& storm, int tower) const
    {
        if (!storm.second)
            return firstRise(storm.id, storm.reach, tower);
        if (firstRise(storm.firstId, reachOf(storm.firstId), tower) == 0)
            return 1 + int(m_dice.bits(kStormRise, storm.id, quint64(tower)) % 2);
        return m_dice.unit(kStormHit, storm.id, quint64(tower)) < 0.2 ? 1 : 0;
    }

    // What the storms of a line added to a tower in [from, to).
    int riseBetween(int line, int tower, qint64 from, qint64 to) const
    {
        int total = 0;
        for (const Storm& s : storms(line)) {
            if (s.time >= from && s.time < to)
                total += rise(s, tower);
        }
        return total;
    }

private:
    double reachOf(quint64 id) const { return 0.75 + 0.2 * m_dice.unit(kStormReach, id); }

    int firstRise(quint64 id, double reach, int tower) const
    {
        if (m_dice.unit(kStormHit, id, quint64(tower)) >= reach)
            return 0;
        const double u = m_dice.unit(kStormRise, id, quint64(tower));
        return u < 0.45 ? 1 : u < 0.8 ? 2 : 3;
    }

    void addSeason(int line, int year)
    {
        // Early: the first from 10 May to 15 June, the second up to 10 July;
        // late: the first from 1 August to 5 September, the second up to 30
        // September. A tower rises in each half, so never 343 days without.
        const QDate halves[2][2] = {{QDate(year, 5, 10), QDate(year, 7, 10)}, {QDate(year, 8, 1), QDate(year, 9, 30)}};
        for (int half = 0; half < 2; ++half) {
            const quint64 base = ((quint64(year) * 16 + quint64(line)) * 2 + quint64(half)) * 2;
            const QDate from = halves[half][0];
            const QDate to = halves[half][1];
            const QDate first = from.addDays(m_dice.range(0, from.daysTo(to) - 25, kStormDay, base));
            const QDate second = first.addDays(m_dice.range(5, first.daysTo(to), kStormDay, base + 1));
            Storm a;
            a.id = base;
            a.reach = reachOf(a.id);
            a.time = wallOf(first, m_dice.range(13 * 3600, 20 * 3600, kStormHour, a.id));
            Storm b;
            b.id = base + 1;
            b.second = true;
            b.firstId = a.id;
            b.time = wallOf(second, m_dice.range(13 * 3600, 20 * 3600, kStormHour, b.id));
            m_storms[std::size_t(line)].push_back(a);
            m_storms[std::size_t(line)].push_back(b);
        }
    }

    const Dice& m_dice;
    std::vector<std::vector<Storm>> m_storms;
};

enum class Fault { None, Jump, LonePhase, Stuck, Replaced, Battery };

// What is planted on one device.
struct Plant {
    Fault fault = Fault::None;
    qint64 moment = 0;  // when it sets in (Stuck: storms from then on leave it)
    int size = 0;  // Jump: the rise; LonePhase: the number of its own rises; Replaced: the new count
    std::vector<qint64> rises;  // LonePhase: the moments of its own rises, in order
};

// A product number read on a line's rounds that the register lacks: a
// counter put up beside a tower's own and never registered.
struct Stranger {
    int line = 0;
    int tower = 0;  // read right after this tower
    qint64 since = 0;
};

struct Slot {
    qint64 time;
    int device;  // past the register's devices: a stranger
};

struct Planting {
    std::vector<Plant> plants;  // by device
    std::vector<qint64> unreadSince;  // by tower; kNever: read on
    std::vector<Stranger> strangers;
};

class Network {
public:
    Network(const DemoOptions& options, int devices)
        : m_dice(options.seed), m_layout(devices), m_pace(options.readings, devices), m_readings(options.readings),
          m_now(wallOf(options.now.date(), options.now.time().msecsSinceStartOfDay() / 1000))
    { }

    DemoSummary fill(QSqlDatabase& db);

private:
    // The towers in the order they were made, the oldest first (their three
    // devices were made together).
    std::vector<int> towersByAge() const;
    void plant();
    void schedule();
    void roundsOfLine(int line, qint64 floor, std::vector<Slot>& out) const;
    void placeMoments();
    void makeProducts();
    void insert(QSqlDatabase& db);
    int lineOfDevice(int device) const
    {
        return device < m_layout.devices ? m_layout.lineOf(device / 3)
                                         : m_planting.strangers[std::size_t(device - m_layout.devices)].line;
    }
    int towerOfDevice(int device) const
    {
        // A stranger's storms are its own: a tower number past the register's.
        return device < m_layout.devices ? device / 3 : m_layout.towers + (device - m_layout.devices);
    }

    Dice m_dice;
    Layout m_layout;
    Pace m_pace;
    int m_readings;
    qint64 m_now;
    Planting m_planting;
    std::unique_ptr<Weather> m_recent;  // the storms of the last two years, for the planting
    std::vector<Slot> m_slots;  // the readings' moments and devices, in time order
    std::vector<qint64> m_firstRead;  // by device; kNever: never read
    QStringList m_products;  // by device, strangers after the register
    DemoFaults m_faults;
};

std::vector<int> Network::towersByAge() const
{
    std::vector<int> towers(std::size_t(m_layout.towers), 0);
    for (std::size_t t = 0; t < towers.size(); ++t)
        towers[t] = int(t);
    Stream(m_dice.bits(kManufacture)).shuffle(towers);
    return towers;
}

void Network::plant()
{
    const int towers = m_layout.towers;
    m_planting.plants.resize(std::size_t(m_layout.devices + kUnregistered));
    m_planting.unreadSince.assign(std::size_t(towers), kNever);
    const int nowYear = dateOf(m_now).year();
    m_recent = std::make_unique<Weather>(m_dice, m_layout, nowYear - 1, nowYear);

    // Towers in the order they were made (the oldest first) and in a random
    // order for the faults; only towers with all three phases take one.
    const std::vector<int> byAge = towersByAge();
    std::vector<int> pool;
    for (int t : byAge) {
        if (m_layout.full(t))
            pool.push_back(t);
    }
    Stream(m_dice.bits(kPlanting)).shuffle(pool);
    std::vector<char> taken(static_cast<std::size_t>(towers), 0);
    const int perFault = std::max(1, int(std::lround(m_layout.devices * kFaultShare)));
    auto plantOn = [&](int tower, Fault fault) {
        taken[std::size_t(tower)] = 1;
        const int device = 3 * tower + int(m_dice.range(0, 2, kPhase, quint64(tower)));
        m_planting.plants[std::size_t(device)].fault = fault;
    };

    // Batteries run down late in a device's life: among the oldest quarter.
    {
        std::vector<int> oldest;
        for (int i = 0; i < std::max(1, towers / 4) && i < towers; ++i) {
            if (m_layout.full(byAge[std::size_t(i)]))
                oldest.push_back(byAge[std::size_t(i)]);
        }
        Stream(m_dice.bits(kPlanting, 1)).shuffle(oldest);
        for (int i = 0; i < perFault && i < int(oldest.size()); ++i)
            plantOn(oldest[std::size_t(i)], Fault::Battery);
    }
    // One phase rising alone must stand out against what the storms gave its
    // tower: towers the storms of the last 300 days raised by two at most.
    {
        int planted = 0;
        for (int t : pool) {
            if (planted == perFault)
                break;
            if (taken[std::size_t(t)] || m_recent->riseBetween(m_layout.lineOf(t), t, m_now - 300 * kDay, m_now) > 2)
                continue;
            plantOn(t, Fault::LonePhase);
            ++planted;
        }
    }
    auto next = [&, at = std::size_t(0)]() mutable {
        while (at < pool.size() && taken[std::size_t(pool[at])])
            ++at;
        return at < pool.size() ? pool[at++] : -1;
    };
    for (Fault fault : {Fault::Jump, Fault::Stuck, Fault::Replaced}) {
        for (int i = 0; i < perFault; ++i) {
            const int t = next();
            if (t >= 0)
                plantOn(t, fault);
        }
    }
    // Whole towers left out of the rounds since 200 to 400 days ago.
    for (int i = 0; i < std::max(1, int(std::lround(m_layout.devices * kFaultShare / 3))); ++i) {
        const int t = next();
        if (t < 0)
            break;
        taken[std::size_t(t)] = 1;
        m_planting.unreadSince[std::size_t(t)] = m_now - m_dice.range(200, 400, kFaultMoment, quint64(t), 1) * kDay;
    }
    // Strangers on towers that are read on.
    for (int i = 0; i < kUnregistered && m_layout.lines > 0; ++i) {
        Stranger s;
        s.line = int(m_dice.range(0, m_layout.lines - 1, kUnregisteredPlace, quint64(i)));
        const int first = m_layout.firstTower(s.line);
        s.tower = int(m_dice.range(first, first + m_layout.towerCount(s.line) - 1, kUnregisteredPlace, quint64(i), 1));
        if (m_planting.unreadSince[std::size_t(s.tower)] != kNever)
            continue;
        s.since = m_now - m_dice.range(100, 300, kUnregisteredPlace, quint64(i), 2) * kDay;
        m_planting.strangers.push_back(s);
    }
}

// A line's rounds from the latest back to `floor`: the towers in order along
// the line (either way), in working hours over one or two days, a few
// missed (never twice running, never a tower with a planted fault).
void Network::roundsOfLine(int line, qint64 floor, std::vector<Slot>& out) const
{
    Stream random(m_dice.bits(kRounds, quint64(line)));
    const int first = m_layout.firstTower(line);
    const int count = m_layout.towerCount(line);
    std::vector<char> missedLast(static_cast<std::size_t>(count), 0);
    std::vector<std::vector<int>> strangersAt(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < m_planting.strangers.size(); ++i) {
        if (m_planting.strangers[i].line == line)
            strangersAt[std::size_t(m_planting.strangers[i].tower - first)].push_back(m_layout.devices + int(i));
    }
    auto planted = [&](int tower) {
        for (int d = 3 * tower; d < std::min(3 * tower + 3, m_layout.devices); ++d) {
            if (m_planting.plants[std::size_t(d)].fault != Fault::None)
                return true;
        }
        return false;
    };

    const qint64 nowDay = dayOf(m_now);
    qint64 start = m_pace.workingDays ? (nowDay - random.range(2, std::max<qint64>(2, m_pace.low))) * kDay
                                      : m_now - m_pace.length - 1 - random.range(0, m_pace.low);
    while (start >= floor) {
        const bool backwards = random.next() % 2 != 0;
        const int days = !m_pace.workingDays ? 1 : count > 80 ? 2 : count > 30 ? 1 + int(random.next() % 2) : 1;
        const int perDay = (count + days - 1) / days;
        const qint64 slotLength = m_pace.workingDays ? 9 * 3600 / perDay : std::max<qint64>(1, m_pace.length / count);
        const qint64 phaseGap = std::clamp<qint64>(slotLength / 6, 0, 60);
        for (int j = 0; j < count; ++j) {
            const int index = backwards ? count - 1 - j : j;
            const int tower = first + index;
            const bool miss = random.unit() < 0.03;
            const qint64 jitter = random.range(0, slotLength / 2);
            qint64 t = start + qint64(j % perDay) * slotLength + jitter;
            if (m_pace.workingDays)
                t += qint64(j / perDay) * kDay + 8 * 3600 + 1800;
            if (miss && !missedLast[std::size_t(index)] && !planted(tower)) {
                missedLast[std::size_t(index)] = 1;
                continue;
            }
            missedLast[std::size_t(index)] = 0;
            if (t >= m_planting.unreadSince[std::size_t(tower)])
                continue;
            for (int d = 3 * tower; d < std::min(3 * tower + 3, m_layout.devices); ++d)
                out.push_back({t + qint64(d - 3 * tower) * phaseGap, d});
            for (int stranger : strangersAt[std::size_t(index)]) {
                if (t >= m_planting.strangers[std::size_t(stranger - m_layout.devices)].since)
                    out.push_back({t + 3 * phaseGap, stranger});
            }
        }
        start -=
            m_pace.workingDays ? random.range(m_pace.low, m_pace.high) * kDay : random.range(m_pace.low, m_pace.high);
    }
}

// The latest `readings` moments of the rounds: going back as far as it takes.
void Network::schedule()
{
    if (m_layout.devices == 0 || m_readings == 0)
        return;
    qint64 reach = m_pace.span + m_pace.span / 4 + 100 * kDay;
    for (;;) {
        m_slots.clear();
        for (int line = 0; line < m_layout.lines; ++line)
            roundsOfLine(line, m_now - reach, m_slots);
        if (qint64(m_slots.size()) >= m_readings)
            break;
        reach *= 2;
    }
    auto later = [](const Slot& a, const Slot& b) { return a.time != b.time ? a.time > b.time : a.device > b.device; };
    std::nth_element(m_slots.begin(), m_slots.begin() + (m_readings - 1), m_slots.end(), later);
    m_slots.resize(std::size_t(m_readings));
    std::sort(m_slots.begin(), m_slots.end(), [&](const Slot& a, const Slot& b) { return later(b, a); });
}

// The moments of the planted faults, between a device's first and last
// readings, and the list of the faults that the readings show.
void Network::placeMoments()
{
    const std::size_t all = std::size_t(m_layout.devices) + m_planting.strangers.size();
    m_firstRead.assign(all, kNever);
    // The reading times of the planted devices.
    std::vector<int> plantIndex(all, -1);
    std::vector<std::vector<qint64>> times;
    for (int d = 0; d < m_layout.devices; ++d) {
        if (m_planting.plants[std::size_t(d)].fault != Fault::None) {
            plantIndex[std::size_t(d)] = int(times.size());
            times.emplace_back();
        }
    }
    for (const Slot& s : m_slots) {
        m_firstRead[std::size_t(s.device)] = std::min(m_firstRead[std::size_t(s.device)], s.time);
        if (plantIndex[std::size_t(s.device)] >= 0)
            times[std::size_t(plantIndex[std::size_t(s.device)])].push_back(s.time);
    }
    for (int d = 0; d < m_layout.devices; ++d) {
        Plant& p = m_planting.plants[std::size_t(d)];
        if (p.fault == Fault::None)
            continue;
        const std::vector<qint64>& read = times[std::size_t(plantIndex[std::size_t(d)])];
        if (read.empty()) {
            p.fault = Fault::None;
            continue;
        }
        if (p.fault == Fault::Stuck) {
            p.moment = m_now - m_dice.range(560, 680, kFaultMoment, quint64(d)) * kDay;
            // Shown when a reading a year or more before the last stands at
            // the same count: one after the counter stopped.
            const auto yearBefore = std::upper_bound(read.begin(), read.end(), read.back() - 365 * kDay);
            if (yearBefore == read.begin() || *(yearBefore - 1) < p.moment)
                p.fault = Fault::None;
            continue;
        }
        // Within the last five months, after the first reading and before
        // the last, so a reading on each side shows it.
        const qint64 from = std::max(m_now - 150 * kDay, read.front() + 1);
        const qint64 to = read.back() - 1;
        if (to <= from) {
            p.fault = Fault::None;
            continue;
        }
        p.moment = from + qint64(m_dice.unit(kFaultMoment, quint64(d)) * double(to - from));
        if (p.fault == Fault::Replaced) {
            // The crew that puts up the new counter reads it: an hour or two
            // before the patrol's reading (no storm between).
            const auto next = std::lower_bound(read.begin(), read.end(), p.moment);
            p.moment = std::max(*(next - 1) + 1, *next - m_dice.range(3600, 2 * 3600, kFaultMoment, quint64(d), 1));
            for (const Storm& storm : m_recent->storms(m_layout.lineOf(d / 3))) {
                if (storm.time >= p.moment && storm.time < *next)
                    p.moment = storm.time + 1;
            }
        }
        if (p.fault == Fault::Jump) {
            p.size = int(m_dice.range(12, 30, kFaultSize, quint64(d)));
        } else if (p.fault == Fault::Replaced) {
            p.size = int(m_dice.range(0, 2, kFaultSize, quint64(d)));
        } else if (p.fault == Fault::LonePhase) {
            // Three times what the storms may give the other two phases, at
            // least three: the phase stands out whatever the period's start.
            const int tower = d / 3;
            const int others = m_recent->riseBetween(m_layout.lineOf(tower), tower, m_now - 300 * kDay, m_now);
            p.size = 3 * std::max(1, others) + int(m_dice.range(0, 1, kFaultSize, quint64(d)));
            for (int i = 0; i < p.size; ++i)
                p.rises.push_back(from
                                  + qint64(m_dice.unit(kFaultMoment, quint64(d), quint64(i + 1)) * double(to - from)));
            std::sort(p.rises.begin(), p.rises.end());
        }
    }
}

void Network::makeProducts()
{
    // Made from 1 March 2015 (or earlier for a demo set in the past) up to
    // two months before the first reading, a tower's three at once.
    const qint64 firstReading = m_slots.empty() ? m_now : m_slots.front().time;
    const QDate lastDay = dateOf(firstReading).addDays(-60);
    const QDate firstDay = std::min(QDate(2015, 3, 1), lastDay.addDays(-1000));
    const qint64 days = firstDay.daysTo(lastDay) + 1;
    const std::vector<int> byAge = towersByAge();
    m_products = QStringList();
    m_products.reserve(m_layout.devices + int(m_planting.strangers.size()));
    for (int d = 0; d < m_layout.devices; ++d)
        m_products << QString();
    auto number = [](const QDate& day, int serial) {
        return QString::fromStdString(storage::productNumberText(day.year() % 100, day.month(), day.day(), serial));
    };
    QSet<QString> registered;
    QDate day;
    int serial = 0;
    for (int i = 0; i < m_layout.towers; ++i) {
        QDate made = firstDay.addDays(qint64(i) * days / std::max(1, m_layout.towers));
        if (made != day) {
            day = made;
            serial = 0;
        }
        const int tower = byAge[std::size_t(i)];
        for (int d = 3 * tower; d < std::min(3 * tower + 3, m_layout.devices); ++d) {
            if (++serial > 9999) {
                day = day.addDays(1);
                serial = 1;
            }
            m_products[d] = number(day, serial);
            registered.insert(m_products[d]);
        }
    }
    for (std::size_t i = 0; i < m_planting.strangers.size(); ++i) {
        const QDate made = dateOf(m_now).addDays(-m_dice.range(100, 400, kUnregisteredPlace, i, 3));
        int s = 9900 + int(i);
        while (registered.contains(number(made, s)))
            ++s;
        m_products << number(made, s);
    }
}

// The moment of a planted device's `index`-th event (a jump, the new
// counter, a rise of the lone phase); kNever after the last.
qint64 eventAt(const Plant& plant, std::size_t index)
{
    switch (plant.fault) {
    case Fault::Jump:
    case Fault::Replaced: return index == 0 ? plant.moment : kNever;
    case Fault::LonePhase: return index < plant.rises.size() ? plant.rises[index] : kNever;
    default: return kNever;
    }
}

// Plays the counters forward through the storms and the planted faults and
// writes every reading.
void Network::insert(QSqlDatabase& db)
{
    const std::size_t all = std::size_t(m_layout.devices) + m_planting.strangers.size();
    const int firstYear = m_slots.empty() ? 0 : dateOf(m_slots.front().time).year() - 1;
    const Weather weather(m_dice, m_layout, firstYear, m_slots.empty() ? firstYear : dateOf(m_now).year());
    std::vector<int> count(all, -1);
    std::vector<std::size_t> nextStorm(all, 0);
    std::vector<std::size_t> nextEvent(all, 0);

    const QByteArray normal(storage::kBatteryNormal);
    const QByteArray warning(storage::kBatteryWarning);
    QList<QByteArray> products;
    products.reserve(m_products.size());
    for (const QString& p : std::as_const(m_products))
        products << p.toUtf8();
    storage::ReadingAppender appender(db);
    storage::Reading reading;
    reading.stamp.resize(storage::kStampTextLength);
    for (const Slot& slot : m_slots) {
        const std::size_t d = std::size_t(slot.device);
        const std::vector<Storm>& storms = weather.storms(lineOfDevice(slot.device));
        const int tower = towerOfDevice(slot.device);
        const Plant* plant = d < std::size_t(m_layout.devices) && m_planting.plants[d].fault != Fault::None
            ? &m_planting.plants[d]
            : nullptr;
        if (count[d] < 0) {
            // A new stranger starts near zero; a registered counter has some history.
            count[d] = d < std::size_t(m_layout.devices) ? int(m_dice.range(3, 12, kInitialCount, d))
                                                         : int(m_dice.range(0, 2, kInitialCount, d));
            nextStorm[d] = std::size_t(
                std::partition_point(storms.begin(), storms.end(), [&](const Storm& s) { return s.time < slot.time; })
                - storms.begin());
        }
        // The storms and the planted events since the last reading, in time order.
        for (;;) {
            const qint64 storm = nextStorm[d] < storms.size() ? storms[nextStorm[d]].time : kNever;
            const qint64 event = plant ? eventAt(*plant, nextEvent[d]) : kNever;
            if (std::min(storm, event) >= slot.time)
                break;
            if (event <= storm) {
                if (plant->fault == Fault::Replaced)
                    count[d] = plant->size;
                else if (plant->fault == Fault::Jump)
                    count[d] += plant->size;
                else
                    ++count[d];
                ++nextEvent[d];
            } else {
                if (!plant || plant->fault != Fault::Stuck || storm < plant->moment)
                    count[d] += weather.rise(storms[nextStorm[d]], tower);
                ++nextStorm[d];
            }
        }
        const bool low = plant && plant->fault == Fault::Battery && slot.time >= plant->moment;

        // The demo's moments lie in the years around now: always in range.
        storage::writeStampText(storage::stampFieldsAt(slot.time).value(), reading.stamp.data());
        reading.product = products[qsizetype(d)];
        reading.count = count[d];
        reading.battery = low ? warning : normal;
        appender.add(reading);
    }
    appender.finish();
}

DemoSummary Network::fill(QSqlDatabase& db)
{
    plant();
    schedule();
    placeMoments();
    makeProducts();

    QSqlQuery q(db);
    prepareStatement(q, QStringLiteral("insert into tab_line_info (line_id, line_name) values (?, ?)"));
    for (const LineName& line : kLines) {
        q.addBindValue(QString::fromUtf8(line.id));
        q.addBindValue(QString::fromUtf8(line.name));
        runPrepared(q);
    }
    prepareStatement(q, QStringLiteral("insert into tab_cust_info (cust_name, \"add\", tel_num) values (?, ?, ?)"));
    q.addBindValue(QStringLiteral("示范市供电公司"));
    q.addBindValue(QStringLiteral("示范市人民路88号"));
    q.addBindValue(QStringLiteral("0571-88886666"));
    runPrepared(q);
    prepareStatement(q, QStringLiteral("insert into tab_id_name (produ_id, line_id, tow_name, ABC) values (?, ?, ?, ?)"));
    for (int d = 0; d < m_layout.devices; ++d) {
        const int tower = d / 3;
        q.addBindValue(m_products[d]);
        q.addBindValue(QString::fromUtf8(kLines[m_layout.lineOf(tower)].id));
        q.addBindValue(QStringLiteral("%1号").arg(tower % m_layout.towersPerLine + 1, 3, 10, QLatin1Char('0')));
        q.addBindValue(QString(QChar(u'A' + d % 3)));
        runPrepared(q);
    }
    insert(db);

    DemoSummary summary;
    summary.devices = m_layout.devices;
    summary.readings = int(m_slots.size());
    DemoFaults& f = summary.faults;
    for (int d = 0; d < m_layout.devices; ++d) {
        switch (m_planting.plants[std::size_t(d)].fault) {
        case Fault::None: break;
        case Fault::Jump: f.jumps << m_products[d]; break;
        case Fault::LonePhase: f.lonePhases << m_products[d]; break;
        case Fault::Stuck: f.stuck << m_products[d]; break;
        case Fault::Replaced: f.replaced << m_products[d]; break;
        case Fault::Battery: f.batteries << m_products[d]; break;
        }
        if (m_planting.unreadSince[std::size_t(d / 3)] != kNever)
            f.unread << m_products[d];
    }
    for (std::size_t i = 0; i < m_planting.strangers.size(); ++i) {
        if (m_firstRead[std::size_t(m_layout.devices) + i] != kNever)
            f.unregistered << m_products[m_layout.devices + int(i)];
    }
    for (QStringList* list : {&f.jumps, &f.lonePhases, &f.stuck, &f.replaced, &f.batteries, &f.unread, &f.unregistered})
        list->sort();
    return summary;
}

}  // namespace

int demoDeviceCount(const DemoOptions& options)
{
    if (options.devices)
        return std::max(0, *options.devices);
    return std::max(3 * kLineCount, 3 * int(std::lround(options.readings / 35.0)));
}

DemoSummary fillDemo(QSqlDatabase& db, const DemoOptions& options)
{
    QSqlQuery q(db);
    if (storage::engineOf(db) == storage::Engine::Sqlite) {
        // A bulk load into a file nobody else uses yet: no journal to write.
        for (const char* pragma :
             {"pragma journal_mode = off", "pragma synchronous = off", "pragma cache_size = -65536"}) {
            if (!q.exec(QString::fromLatin1(pragma)))
                throw EDatabaseError(engineMessage(q.lastError()));
        }
    }
    if (!db.transaction())
        throw EDatabaseError(engineMessage(db.lastError()));
    DemoSummary summary;
    try {
        Network network(options, demoDeviceCount(options));
        summary = network.fill(db);
        storage::createSchema(db, storage::SchemaPart::Indexes);
    } catch (...) {
        db.rollback();
        throw;
    }
    if (!db.commit())
        throw EDatabaseError(engineMessage(db.lastError()));
    return summary;
}

}  // namespace demo
