// Channel names, the CSV stream and the statistics text.
#include "archivequery.h"

#include <array>
#include <charconv>
#include <cstring>
#include <vector>
#include <cctype>

#include "packets.h"
#include "textformat.h"
#include "textread.h"

namespace kestrel {

namespace {

// Folds letter case byte by byte through std::tolower in the current C locale. Each char passes
// through unsigned char first, because tolower is undefined for negative values other than EOF.
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Integer division drops the milliseconds, truncating toward zero. The whole seconds are then
// shifted by kSeconds1970To2000 before StampText, the same formatter the on-board seconds go
// through in PrintStats.
std::string MillisecondsText(int64_t ms) {
    return StampText(static_cast<double>(ms / 1000 - kSeconds1970To2000)) + " UTC";
}

}  // namespace

// The whole text must parse as a decimal int for the slot path: "60x" or " 60" falls through to
// the caption search. A caption made only of digits is therefore always read as a slot number.
std::optional<int> ChannelByName(const std::string& text, std::string& why) {
    int slot = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), slot);
    if (error == std::errc() && end == text.data() + text.size()) {
        if (ChannelGroup(slot)) return slot;
        why = "no channel has slot " + text;
        return std::nullopt;
    }
    // Only slots that ChannelGroup accepts are compared, so a caption on a slot without a group
    // never matches.
    std::vector<int> slots;
    for (int i = 0; i < kChannelCount; ++i)
        if (ChannelGroup(i) && Lower(kChannelCatalogue[static_cast<size_t>(i)].caption) == Lower(text)) slots.push_back(i);
    if (slots.size() == 1) return slots[0];
    if (slots.empty()) {
        why = "no channel is called " + text;
        return std::nullopt;
    }
    // With two matches the reason reads, for example, "several channels are called X (slots 12
    // 40): give the slot number".
    why = "several channels are called " + text + " (slots";
    for (const int match : slots) {
        why += ' ';
        why += std::to_string(match);
    }
    why += "): give the slot number";
    return std::nullopt;
}

std::optional<uint64_t> WriteChannelCsv(archive::Archive& archive, int slot, int64_t from, int64_t to, std::ostream& out,
                                        std::string& why) {
    const auto group = ChannelGroup(slot);
    if (!group) {
        why = "no channel has slot " + std::to_string(slot);
        return std::nullopt;
    }
    // ChannelGroup has accepted slot just above, so it is used to index the catalogue. The header
    // row then reads, for caption "Deck A Temp 1" and unit "C": "timestamp,time,Deck A Temp 1
    // (C)".
    const ChannelEntry& entry = kChannelCatalogue[static_cast<size_t>(slot)];
    std::string text = "timestamp,time," + std::string(entry.caption);
    if (!entry.unit.empty()) text += " (" + std::string(entry.unit) + ")";
    text += "\r\n";
    uint64_t rows = 0;
    // Texts are made once and used again: the date once a day, a value's text
    // while the channel holds it (telemetry repeats few values).
    int64_t day = INT64_MIN;
    std::string dateText;
    struct Cached {
        uint64_t bits = 0;
        std::string text;
    };
    // A direct-mapped cache of 1024 entries keyed by bit pattern. A colliding value overwrites the
    // entry, and +0.0 and -0.0 get separate texts.
    std::array<Cached, 1024> numbers;
    const bool ok = archive.Scan(
        group->table, from, to,
        [&](int32_t stamp, std::span<const double> values) {
            // Floor division, so stamps before zero land on the previous day. Stamp -1 gives
            // (-86400)/86400 = -1, and second becomes 86399.
            const int64_t today = (stamp >= 0 ? stamp : stamp - 86399) / 86400;
            if (today != day) {
                day = today;
                // Keeps the first 11 characters of the midnight text. The time of day is built
                // digit by digit below.
                dateText = StampText(static_cast<double>(day * 86400)).substr(0, 11);
            }
            AppendDecimal(text, stamp);
            text.push_back(',');
            text += dateText;
            const auto second = static_cast<int>(stamp - day * 86400);
            // second lies in [0, 86399]. For 3661 the digits are 3661/36000=0, 3661/3600%10=1,
            // 3661/600%6=0, 3661/60%10=1, 3661%60/10=0 and 3661%10=1, giving "01:01:01".
            const char clock[8] = {static_cast<char>('0' + second / 36000), static_cast<char>('0' + second / 3600 % 10),
                                   ':', static_cast<char>('0' + second / 600 % 6), static_cast<char>('0' + second / 60 % 10),
                                   ':', static_cast<char>('0' + second % 60 / 10), static_cast<char>('0' + second % 10)};
            text.append(clock, 8);
            text.push_back(',');
            const double value = values[static_cast<size_t>(group->valueIndex)];
            uint64_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            // The modulo keeps only the low 10 bits. Values such as 21.5 have all-zero low
            // mantissa bits, so the shifts fold the upper bits in to spread them over the entries.
            Cached& cached = numbers[(bits ^ bits >> 29 ^ bits >> 47) % numbers.size()];
            // Empty text marks a never-filled entry. It is needed because the default bits 0 equal
            // the pattern of +0.0.
            if (cached.text.empty() || cached.bits != bits) {
                cached.bits = bits;
                cached.text = NumberText(value);
            }
            text += cached.text;
            text += "\r\n";
            ++rows;
            // Writes out every 1 MiB (1 << 20 = 1048576 bytes) so the buffer stays bounded however
            // many rows come.
            if (text.size() >= (1 << 20)) {
                out.write(text.data(), static_cast<std::streamsize>(text.size()));
                text.clear();
            }
            // The callback answers Scan with the state of out.
            return static_cast<bool>(out);
        },
        why);
    // Whatever has been built, including the header alone, is written even when Scan failed. The
    // row count is returned only on success.
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!ok) return std::nullopt;
    return rows;
}

void PrintStats(const archive::ArchiveStats& stats, const std::string& where, std::ostream& out) {
    out << "Archive: " << where << "\n";
    out << "Frames: " << stats.frames << "\n";
    out << "Receptions: " << stats.receptions << "\n";
    out << "Records per packet type:\n";
    // int{} prints packetId as a number; braces reject a narrowing conversion.
    for (const PacketLayout& layout : kPacketLayouts)
        out << "  " << int{layout.packetId} << " " << PacketName(layout.packetId) << ": "
            << stats.records[static_cast<size_t>(layout.table)] << "\n";
    out << "On-board time: ";
    // lastOnBoard is dereferenced whenever firstOnBoard is set, so both must be set together. The
    // same holds for the reception times.
    if (stats.firstOnBoard) out << StampText(static_cast<double>(*stats.firstOnBoard)) << " -> "
                                << StampText(static_cast<double>(*stats.lastOnBoard)) << "\n";
    else out << "none\n";
    out << "Received: ";
    if (stats.firstReceived) out << MillisecondsText(*stats.firstReceived) << " -> "
                                 << MillisecondsText(*stats.lastReceived) << "\n";
    else out << "no time of reception known\n";
    out << "Stations:\n";
    for (const auto& [name, receptions] : stats.stations)
        out << "  " << (name.empty() ? "(no call sign)" : name) << ": " << receptions << " receptions\n";
}

}  // namespace kestrel
