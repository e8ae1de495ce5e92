// Frames of a Kestrel pass: an orbit model drives the telemetry values, the packets
// are laid out so that the walker reaches each of them and stops at the padding.
#include "generator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrel::gen {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kOrbitRadiusKm = 6800.0;
constexpr double kOrbitSpeedKmS = 7.656;      // sqrt(mu / r)
constexpr double kOrbitPeriodS = 5580.0;      // 2 pi sqrt(r^3 / mu)
constexpr double kInclination = 97.6 * kPi / 180.0;
constexpr double kDeckTempStep = 0.787401575;
constexpr double kPcuTempStep = 0.986251968504;

constexpr int kFirstPacketIndex = 22;
constexpr int kPacketOverhead = 11;  // length, kinds, time stamp, node, id, two check bytes
constexpr int kBufferSize = 611;

// Packet ids and the nodes that send them.
constexpr uint8_t kIdObcTemperature = 103;
constexpr uint8_t kIdAocsState = 131;
constexpr uint8_t kIdObcStatus = 11;
constexpr uint8_t kIdBattery = 171;
constexpr uint8_t kIdPcuPower = 172;
constexpr uint8_t kIdNodePower = 173;
constexpr uint8_t kNodeEps0 = 0;
constexpr uint8_t kNodeObc0 = 4;
constexpr uint8_t kNodeAocs0 = 6;
constexpr uint8_t kNodePdh0 = 10;
constexpr uint8_t kKindRealTime = 0;
constexpr uint8_t kKindBusHistory = 1;
constexpr uint8_t kKindPadding = 15;

struct PacketPlan {
    uint8_t id;
    uint8_t node;
    int payloadBytes;
    double probability;  // of appearing in a frame
    bool decoded;        // one of the six tabled types
};

constexpr PacketPlan kPlans[] = {
    {kIdObcTemperature, kNodeObc0, 10, 0.85, true},
    {kIdAocsState, kNodeAocs0, 65, 0.90, true},
    {kIdObcStatus, kNodeObc0, 13, 0.70, true},
    {kIdBattery, kNodeEps0, 20, 0.85, true},
    {kIdPcuPower, kNodeEps0, 34, 0.80, true},
    {kIdNodePower, kNodeEps0, 72, 0.75, true},
    // Logged only: their payloads are opaque here.
    {12, kNodePdh0, 14, 0.25, false},   // StdTmPDH
    {13, kNodeEps0, 16, 0.25, false},   // StdTmEPS
    {60, kNodeAocs0, 22, 0.25, false},  // StdTmAOCS
    {104, kNodeObc0, 12, 0.25, false},  // HistoryBufferInfo
    {118, kNodeObc0, 32, 0.20, false},  // NodeInfos
    {149, kNodeAocs0, 64, 0.20, false}, // TmAocsTle
    {211, kNodePdh0, 18, 0.20, false},  // TmCameraStatus
};
constexpr double kStrangePacketProbability = 0.06;
constexpr uint8_t kUnnamedIds[] = {7, 77, 90, 140, 199, 250};

// AX.25 addresses: "CQ    " to "QZ7KLM", each character shifted left by one.
constexpr char kDestination[] = "CQ    ";
constexpr char kSource[] = "QZ7KLM";
constexpr uint8_t kDestinationSsid = 0xE0;
constexpr uint8_t kSourceSsid = 0x61;  // bit 0: last address

void Put8(std::vector<uint8_t>& out, int value) { out.push_back(static_cast<uint8_t>(value & 0xFF)); }
void Put16(std::vector<uint8_t>& out, int value) {
    Put8(out, value >> 8);
    Put8(out, value);
}
void Put32(std::vector<uint8_t>& out, int64_t value) {
    const auto v = static_cast<uint32_t>(value);
    Put16(out, static_cast<int>(v >> 16));
    Put16(out, static_cast<int>(v & 0xFFFF));
}

int Round(double value) { return static_cast<int>(std::lround(value)); }
int Clamp(int value, int lo, int hi) { return std::clamp(value, lo, hi); }
// A raw count: value / step, rounded and kept in lo..hi.
int Raw(double value, double step, int lo, int hi) { return Clamp(Round(value / step), lo, hi); }

// CRC-16/CCITT (polynomial 0x1021, start 0xFFFF) over a packet's header and payload.
constexpr std::array<uint16_t, 256> MakeCrcTable() {
    std::array<uint16_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        auto crc = static_cast<uint16_t>(i << 8);
        for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[static_cast<size_t>(i)] = crc;
    }
    return table;
}
constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

uint16_t Crc16(const uint8_t* data, size_t size) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[(crc >> 8) ^ data[i]]);
    return crc;
}

// The first place where the serial separator starts inside the image, also one
// that runs on into the separator behind it; -1 when there is none.
int SeparatorInside(const std::vector<uint8_t>& image) {
    const int n = static_cast<int>(image.size());
    auto at = [&](int i) { return i < n ? image[i] : kSerialSeparator[i - n]; };
    // The separator's one non-zero byte comes third.
    for (int i = 2; i < n + 2; ++i) {
        if (at(i) != 0x0C) continue;
        const int p = i - 2;
        bool match = true;
        for (int k = 0; k < static_cast<int>(kSerialSeparator.size()) && match; ++k)
            match = at(p + k) == kSerialSeparator[k];
        if (match) return p;
    }
    return -1;
}

void AppendLineEnd(std::string& out, bool crlf) { out.append(crlf ? "\r\n" : "\n"); }

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

// ---- splitmix64

uint64_t SplitMix64::Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double SplitMix64::Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

int SplitMix64::Range(int lo, int hi) {
    const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo + 1);
    return static_cast<int>(lo + static_cast<int64_t>(Next() % span));
}

double SplitMix64::Noise() { return Uniform() + Uniform() + Uniform() - 1.5; }

// ---- frames

FrameGenerator::FrameGenerator(const Options& options) : options_(options), rng_(options.seed) {
    options_.maxLength = std::clamp(options_.maxLength, 64, kBufferSize);
    options_.minLength = std::clamp(options_.minLength, 64, options_.maxLength);
    sequence_ = static_cast<uint16_t>(rng_.Range(1, 0xFFFF));
    time_ = options_.startTime;
    uptime_ = static_cast<uint32_t>(rng_.Range(20000, 900000));
    commandCount_ = static_cast<uint32_t>(rng_.Range(100, 5000));
    bootSlot_ = static_cast<uint8_t>(rng_.Range(0, 3));
    satMode_ = 2;
}

bool FrameGenerator::Next(std::vector<uint8_t>& image) {
    if (made_ >= options_.frames) return false;
    ++made_;
    if (!last_.empty() && !lastWasRepeat_ && rng_.Chance(options_.repeatProbability)) {
        // The ground station logged the same frame twice.
        image = last_;
        lastWasRepeat_ = true;
        ++repeats_;
        return true;
    }
    BuildFrame(image);
    last_ = image;
    lastWasRepeat_ = false;
    return true;
}

void FrameGenerator::AddPackets(std::vector<Packet>& packets, int room) {
    struct Candidate {
        uint8_t kind;
        uint8_t node;
        uint8_t id;
        int payloadBytes;
        bool decoded;
    };
    std::vector<Candidate> candidates;
    for (const PacketPlan& plan : kPlans)
        if (rng_.Chance(plan.probability))
            candidates.push_back({kKindRealTime, plan.node, plan.id, plan.payloadBytes, plan.decoded});
    if (rng_.Chance(kStrangePacketProbability)) {
        // A packet the name tables do not know: an odd kind, node or id.
        Candidate odd{kKindRealTime, kNodeObc0, kUnnamedIds[rng_.Range(0, 5)], rng_.Range(6, 24), false};
        switch (rng_.Range(0, 2)) {
        case 0: odd.kind = static_cast<uint8_t>(rng_.Range(5, 14)); break;
        case 1: odd.node = static_cast<uint8_t>(rng_.Range(23, 40)); break;
        default: break;
        }
        candidates.push_back(odd);
    }
    for (size_t i = candidates.size(); i > 1; --i)
        std::swap(candidates[i - 1], candidates[static_cast<size_t>(rng_.Range(0, static_cast<int>(i) - 1))]);

    // The walker goes on to the packet at s only while s <= FrameLength - previous
    // Length - 12, and a KISS piece's FrameLength is one less than the image. A
    // padding packet longer by two than every packet before it keeps that true
    // for all of them.
    const double t = static_cast<double>(time_ - options_.startTime);
    int used = 0;
    int longest = 0;
    for (const Candidate& c : candidates) {
        const int newLongest = std::max(longest, c.payloadBytes);
        if (used + c.payloadBytes + kPacketOverhead + newLongest + 2 + kPacketOverhead > room) continue;
        Packet packet{c.kind, 0, time_, c.node, c.id, {}};
        if (c.decoded) {
            packet.payload = Payload(c.id, t);
        } else {
            if (c.kind == kKindRealTime && rng_.Chance(0.3)) {
                packet.kind = kKindBusHistory;
                packet.subKind = static_cast<uint8_t>(rng_.Range(0, 3));
                packet.timeStamp = time_ - static_cast<uint32_t>(rng_.Range(60, 3600));
            }
            for (int i = 0; i < c.payloadBytes; ++i) Put8(packet.payload, static_cast<int>(rng_.Next() >> 56));
        }
        packets.push_back(std::move(packet));
        used += c.payloadBytes + kPacketOverhead;
        longest = newLongest;
    }
    Packet padding{kKindPadding, 0, time_, 0, 0, std::vector<uint8_t>(room - used - kPacketOverhead, 0x00)};
    packets.push_back(std::move(padding));
}

void FrameGenerator::BuildFrame(std::vector<uint8_t>& image) {
    const int length = rng_.Range(options_.minLength, options_.maxLength);
    image.clear();
    image.reserve(static_cast<size_t>(length));
    // Bytes that carry no header field: a separator found in the image is broken up there.
    std::vector<bool> free;
    auto mark = [&](bool isFree) { free.resize(image.size(), isFree); };

    Put8(image, 0x00);  // TNC byte
    Put8(image, 0x00);  // KISS type: data
    for (int i = 0; i < 6; ++i) Put8(image, kDestination[i] << 1);
    Put8(image, kDestinationSsid);
    for (int i = 0; i < 6; ++i) Put8(image, kSource[i] << 1);
    Put8(image, kSourceSsid);
    Put8(image, 0x03);  // UI frame
    Put8(image, 0xF0);  // no layer 3
    mark(false);
    Put8(image, 0x08);  // frame header: housekeeping, and a running byte
    Put8(image, static_cast<int>(made_ & 0xFF));
    mark(true);
    Put16(image, sequence_);
    mark(false);
    // Now and then a frame is lost on the way down: its sequence number is skipped.
    sequence_ = static_cast<uint16_t>(sequence_ + (rng_.Chance(0.03) ? 2 : 1));

    std::vector<Packet> packets;
    AddPackets(packets, length - kFirstPacketIndex);
    for (const Packet& p : packets) {
        const size_t start = image.size();
        Put16(image, static_cast<int>(p.payload.size()));
        Put8(image, p.kind << 4 | p.subKind);
        Put32(image, p.timeStamp);
        Put8(image, p.node);
        Put8(image, p.id);
        mark(false);
        image.insert(image.end(), p.payload.begin(), p.payload.end());
        Put16(image, Crc16(image.data() + start, image.size() - start));
        mark(true);
    }

    // The serial stream ends each frame with 00 00 0C 00 00 00; inside a frame it
    // would cut it short.
    for (int p = SeparatorInside(image); p >= 0; p = SeparatorInside(image)) {
        int at = -1;
        for (int i = p; i < p + static_cast<int>(kSerialSeparator.size()) && i < length; ++i)
            if (free[i]) at = i;
        if (at < 0) at = std::min(p + 5, length - 1);  // only with time stamps below 2^24
        image[at] ^= 0x01;
    }

    const auto step = static_cast<uint32_t>(rng_.Range(2, 6));
    time_ += step;
    uptime_ += step;
    if (rng_.Chance(0.05)) ++commandCount_;
}

std::vector<uint8_t> FrameGenerator::Payload(uint8_t id, double t) {
    SplitMix64& r = rng_;
    std::vector<uint8_t> out;
    // The orbit: phase from the ascending node; the sun lies at phase 0.9 rad, so the
    // satellite is in the earth's shadow for about a third of each orbit.
    const double theta = 2.0 * kPi * (t + static_cast<double>(options_.seed % 5000)) / kOrbitPeriodS;
    const double sunAngle = theta - 0.9;
    const bool eclipse = std::cos(sunAngle) < -0.55;

    switch (id) {
    case kIdObcTemperature: {
        Put8(out, 1 << 4 | 0x01);  // sensor set 1 of bits 5-4
        Put8(out, 0xFF);           // sensor status, not shown
        constexpr double kBase[8] = {18, 22, 20, 15, 10, 12, 25, 24};
        for (int i = 0; i < 8; ++i) {
            const double temp = kBase[i] + 8.0 * std::sin(sunAngle - 0.6 + 0.3 * i) + 0.4 * r.Noise();
            Put8(out, Raw(std::clamp(temp, -10.0, 35.0), kDeckTempStep, -13, 44));
        }
        break;
    }
    case kIdAocsState: {
        // Nadir pointing: one turn per orbit about a fixed body axis, with a small wobble.
        const double ax[3] = {0.12, -0.97, 0.21};
        const double axisNorm = std::sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]);
        const double half = 0.5 * (theta + 0.01 * std::sin(7.0 * theta));
        double q[4] = {std::cos(half), 0, 0, 0};
        for (int i = 0; i < 3; ++i) q[i + 1] = ax[i] / axisNorm * std::sin(half) + 0.0005 * r.Noise();
        const double qNorm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        for (double c : q) Put32(out, Round(c / qNorm * 1e6));
        const double rate = 360.0 / kOrbitPeriodS;  // deg/s
        for (int i = 0; i < 3; ++i) Put16(out, Raw(ax[i] / axisNorm * rate + 0.003 * r.Noise(), 0.001, -32768, 32767));
        for (int i = 0; i < 3; ++i) Put16(out, Raw(0.002 * r.Noise(), 0.001, -32768, 32767));
        const double field[3] = {22000.0 * std::cos(theta), 8000.0 * std::sin(2.0 * theta), 42000.0 * std::sin(theta)};
        double sun[3] = {0, 0, 0};
        if (!eclipse) {
            const double s[3] = {std::cos(sunAngle), 0.35, std::sin(sunAngle)};
            const double n = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
            for (int i = 0; i < 3; ++i) sun[i] = s[i] / n;
        }
        constexpr double kBias[2][3] = {{0, 0, 0}, {120, -80, 60}};
        for (const auto& bias : kBias) {
            for (int i = 0; i < 3; ++i) Put16(out, Raw(field[i] + bias[i] + 150.0 * r.Noise(), 50, -32768, 32767));
            for (int i = 0; i < 3; ++i)
                Put16(out, eclipse ? 0 : Raw(sun[i] + 0.01 * r.Noise(), 0.001, -1000, 1000));
        }
        const double raan = 0.4;
        const double ci = std::cos(kInclination), si = std::sin(kInclination);
        const double ct = std::cos(theta), st = std::sin(theta), co = std::cos(raan), so = std::sin(raan);
        const double pos[3] = {ct * co - st * ci * so, ct * so + st * ci * co, st * si};
        const double vel[3] = {-st * co - ct * ci * so, -st * so + ct * ci * co, ct * si};
        for (double c : pos) Put16(out, Round(c * kOrbitRadiusKm));
        for (double c : vel) Put16(out, Round(c * kOrbitSpeedKmS));
        Put8(out, eclipse ? 100 : 0);
        break;
    }
    case kIdObcStatus: {
        if (r.Chance(0.002)) satMode_ = static_cast<uint8_t>(r.Range(1, 3));
        const int wdReset = r.Chance(0.01) ? 1 : 0;
        const int ppsSync = r.Chance(0.97) ? 1 : 0;
        Put8(out, 0 << 7 | wdReset << 6 | bootSlot_ << 3 | ppsSync << 2 | 1 << 1 | 0);
        const int historyDownlink = eclipse ? 1 : 2;
        Put8(out, historyDownlink << 6 | satMode_ << 4 | 0 << 2 | (r.Chance(0.1) ? 1 : 0));
        Put32(out, uptime_);
        Put16(out, 42);  // resets since launch
        Put32(out, commandCount_);
        Put8(out, r.Range(0, 3));  // errors in the last minute
        break;
    }
    case kIdBattery: {
        const double cycle = std::sin(sunAngle);
        const double voltA = std::clamp(7.75 + 0.45 * cycle + 0.01 * r.Noise(), 7.02, 8.38);
        const double voltB = std::clamp(voltA - 0.03 + 0.01 * r.Noise(), 7.02, 8.38);
        const double currA = eclipse ? -380.0 : 450.0 + 150.0 * std::cos(sunAngle);
        const double capacity = 2600.0 + 180.0 * std::sin(sunAngle - 1.0);
        Put16(out, Round(28.0 + 3.0 * r.Noise()));  // I2C current
        Put16(out, Round(voltA * 1000.0));
        Put16(out, Round(currA + 15.0 * r.Noise()));
        Put16(out, Round(capacity + 2.0 * r.Noise()));
        Put16(out, Round((voltA - 0.02 + 0.005 * r.Noise()) * 1000.0));
        Put16(out, Round(voltB * 1000.0));
        Put16(out, Round(0.95 * currA + 15.0 * r.Noise()));
        Put16(out, Round(capacity - 70.0 + 2.0 * r.Noise()));
        Put16(out, Round((voltB - 0.02 + 0.005 * r.Noise()) * 1000.0));
        Put8(out, Round(12.0 + 4.0 * std::sin(sunAngle - 0.8) + 0.5 * r.Noise()));
        Put8(out, Round(11.0 + 4.0 * std::sin(sunAngle - 0.9) + 0.5 * r.Noise()));
        break;
    }
    case kIdPcuPower: {
        const double light = eclipse ? 0.0 : std::max(0.0, std::cos(sunAngle));
        const double ringA = eclipse ? 0.4 : 16.8 + 0.8 * light;
        const double ringB = eclipse ? 0.3 : 16.6 + 0.8 * light;
        const double battery = 7.75 + 0.45 * std::sin(sunAngle);
        Put16(out, Raw(ringA + 0.05 * r.Noise(), 0.022, 0, 0xFFFF));
        Put16(out, Round((ringB + 0.05 * r.Noise()) * 1000.0));
        Put16(out, Round((battery + 0.1) * 1000.0 + 5.0 * r.Noise()));
        Put16(out, Round((eclipse ? 20.0 : 600.0 + 400.0 * light) + 10.0 * r.Noise()));
        Put16(out, Round((battery + 0.08) * 1000.0 + 5.0 * r.Noise()));
        Put16(out, Round((eclipse ? 18.0 : 580.0 + 380.0 * light) + 10.0 * r.Noise()));
        Put16(out, Round((battery - 0.03) * 1000.0 + 5.0 * r.Noise()));
        Put16(out, Round((battery - 0.05) * 1000.0 + 5.0 * r.Noise()));
        for (int i = 0; i < 2; ++i) Put8(out, Raw(12.0 + 0.05 * r.Noise(), 0.055, 0, 255));
        for (int i = 0; i < 2; ++i) Put8(out, Raw(5.0 + 0.03 * r.Noise(), 0.022, 0, 255));
        for (int i = 0; i < 2; ++i) Put8(out, Raw(3.3 + 0.03 * r.Noise(), 0.022, 0, 255));
        for (int i = 0; i < 2; ++i) Put8(out, Raw(125.0 + 10.0 * r.Noise(), 5, 0, 255));
        for (int i = 0; i < 2; ++i) Put8(out, Raw(350.0 + 30.0 * r.Noise(), 25, 0, 255));
        for (int i = 0; i < 2; ++i) Put8(out, Raw(225.0 + 30.0 * r.Noise(), 25, 0, 255));
        for (int i = 0; i < 2; ++i) Put8(out, Round(200.0 + 4.0 * r.Noise()));  // RWS volt
        Put8(out, Raw(220.0 + 40.0 * r.Noise(), 50, 0, 255));
        Put8(out, Raw(210.0 + 30.0 * r.Noise(), 15, 0, 255));
        Put8(out, Raw(24.0 + 5.0 * std::sin(sunAngle - 0.5) + 0.4 * r.Noise(), kPcuTempStep, -128, 127));
        Put8(out, Raw(22.0 + 5.0 * std::sin(sunAngle - 0.6) + 0.4 * r.Noise(), kPcuTempStep, -128, 127));
        break;
    }
    case kIdNodePower: {
        // Nodes in the order AOCS, FOR, OBC, PDH, SOLID, FDA, VUZURU, COM, each unit 0 and 1;
        // the 1 units are off but for COM 1, the second receiver.
        constexpr double k5VmA[8] = {120, 60, 90, 160, 30, 25, 50, 140};
        constexpr double k3V3mA[8] = {80, 40, 60, 70, 20, 15, 30, 50};
        auto on = [](int unit) { return unit % 2 == 0 || unit == 15; };
        for (int u = 0; u < 16; ++u) Put8(out, on(u) ? Raw(5.02 + 0.02 * r.Noise(), 0.022, 0, 255) : r.Range(0, 1));
        for (int u = 0; u < 16; ++u) Put8(out, on(u) ? Raw(3.31 + 0.02 * r.Noise(), 0.022, 0, 255) : r.Range(0, 1));
        for (int u = 0; u < 16; ++u) {
            const double mA = on(u) ? k5VmA[u / 2] * (1.0 + 0.08 * r.Noise()) : 0.0;
            // The two PDH 5V currents count in steps of 20 mA, the others in 6.25 mA.
            Put8(out, Raw(mA, u / 2 == 3 ? 20.0 : 6.25, 0, 255));
        }
        for (int u = 0; u < 16; ++u)
            Put8(out, Raw(on(u) ? k3V3mA[u / 2] * (1.0 + 0.08 * r.Noise()) : 0.0, 6.25, 0, 255));
        for (int i = 0; i < 4; ++i) Put8(out, Round(200.0 + 4.0 * r.Noise()));
        for (int i = 0; i < 4; ++i) {
            const double mA = 90.0 + 30.0 * std::sin(theta * 3.0 + i) + 5.0 * r.Noise();  // wheels at work
            Put8(out, Raw(mA, 12, 0, 255));
        }
        break;
    }
    default: break;
    }
    return out;
}

std::vector<std::vector<uint8_t>> GenerateFrames(const Options& options) {
    std::vector<std::vector<uint8_t>> frames;
    frames.reserve(options.frames);
    FrameGenerator generator(options);
    std::vector<uint8_t> image;
    while (generator.Next(image)) frames.push_back(image);
    return frames;
}

// ---- writers

void AppendKiss(std::vector<uint8_t>& out, const std::vector<uint8_t>& image) {
    const size_t start = out.size();
    out.resize(start + 2 * image.size() + 2);  // room for every byte escaped
    uint8_t* o = out.data() + start;
    *o++ = 0xC0;
    for (size_t i = 1; i < image.size(); ++i) {
        const uint8_t byte = image[i];
        if (byte == 0xC0) {
            *o++ = 0xDB;
            *o++ = 0xDC;
        } else if (byte == 0xDB) {
            *o++ = 0xDB;
            *o++ = 0xDD;
        } else {
            *o++ = byte;
        }
    }
    *o++ = 0xC0;
    out.resize(static_cast<size_t>(o - out.data()));
}

void AppendHexDump(std::string& out, const std::vector<uint8_t>& image, int offsetDigits, bool crlf) {
    out.append("pdu_length : ");
    out.append(std::to_string(image.size()));
    AppendLineEnd(out, crlf);
    for (size_t offset = 0; offset < image.size(); offset += 16) {
        for (int d = offsetDigits - 1; d >= 0; --d) out.push_back(kHexDigits[(offset >> (4 * d)) & 0x0F]);
        out.push_back(':');
        const size_t end = std::min(image.size(), offset + 16);
        for (size_t i = offset; i < end; ++i) {
            out.push_back(' ');
            out.push_back(kHexDigits[image[i] >> 4]);
            out.push_back(kHexDigits[image[i] & 0x0F]);
        }
        AppendLineEnd(out, crlf);
    }
    out.append(33, '*');
    AppendLineEnd(out, crlf);
}

void AppendSerial(std::vector<uint8_t>& out, const std::vector<uint8_t>& image) {
    out.insert(out.end(), image.begin(), image.end());
    out.insert(out.end(), kSerialSeparator.begin(), kSerialSeparator.end());
}

}  // namespace kestrel::gen
