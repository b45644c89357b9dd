/*
 * Turns the T.4 run-length and mode code lists into flat lookup tables, one entry for each
 * possible window of the next 12 or 13 bits. Each builder puts every code into all windows that
 * begin with it through Place, then MarkNoCode labels the windows left empty. Reversed derives the
 * table for least-significant-first data by moving each entry to the bit-mirrored index. TLookups
 * builds all six tables together, and RunLookup and ModeLookup hand out pointers into that one
 * shared, read-only instance.
 */
#include "formats/faxcodes.h"

#include <cstddef>
#include <vector>

namespace lx::fax {

// ITU-T T.4, tables 2 and 3: terminating codes, make-up codes, extended make-up codes.
const TFaxCode WhiteCodes[kRunCodeCount] = {
    {0b00110101, 8}, {0b000111, 6}, {0b0111, 4}, {0b1000, 4}, {0b1011, 4}, {0b1100, 4},
    {0b1110, 4}, {0b1111, 4}, {0b10011, 5}, {0b10100, 5}, {0b00111, 5}, {0b01000, 5},
    {0b001000, 6}, {0b000011, 6}, {0b110100, 6}, {0b110101, 6}, {0b101010, 6}, {0b101011, 6},
    {0b0100111, 7}, {0b0001100, 7}, {0b0001000, 7}, {0b0010111, 7}, {0b0000011, 7}, {0b0000100, 7},
    {0b0101000, 7}, {0b0101011, 7}, {0b0010011, 7}, {0b0100100, 7}, {0b0011000, 7}, {0b00000010, 8},
    {0b00000011, 8}, {0b00011010, 8}, {0b00011011, 8}, {0b00010010, 8}, {0b00010011, 8}, {0b00010100, 8},
    {0b00010101, 8}, {0b00010110, 8}, {0b00010111, 8}, {0b00101000, 8}, {0b00101001, 8}, {0b00101010, 8},
    {0b00101011, 8}, {0b00101100, 8}, {0b00101101, 8}, {0b00000100, 8}, {0b00000101, 8}, {0b00001010, 8},
    {0b00001011, 8}, {0b01010010, 8}, {0b01010011, 8}, {0b01010100, 8}, {0b01010101, 8}, {0b00100100, 8},
    {0b00100101, 8}, {0b01011000, 8}, {0b01011001, 8}, {0b01011010, 8}, {0b01011011, 8}, {0b01001010, 8},
    {0b01001011, 8}, {0b00110010, 8}, {0b00110011, 8}, {0b00110100, 8}, {0b11011, 5}, {0b10010, 5},
    {0b010111, 6}, {0b0110111, 7}, {0b00110110, 8}, {0b00110111, 8}, {0b01100100, 8}, {0b01100101, 8},
    {0b01101000, 8}, {0b01100111, 8}, {0b011001100, 9}, {0b011001101, 9}, {0b011010010, 9}, {0b011010011, 9},
    {0b011010100, 9}, {0b011010101, 9}, {0b011010110, 9}, {0b011010111, 9}, {0b011011000, 9}, {0b011011001, 9},
    {0b011011010, 9}, {0b011011011, 9}, {0b010011000, 9}, {0b010011001, 9}, {0b010011010, 9}, {0b011000, 6},
    {0b010011011, 9}, {0b00000001000, 11}, {0b00000001100, 11}, {0b00000001101, 11}, {0b000000010010, 12}, {0b000000010011, 12},
    {0b000000010100, 12}, {0b000000010101, 12}, {0b000000010110, 12}, {0b000000010111, 12}, {0b000000011100, 12}, {0b000000011101, 12},
    {0b000000011110, 12}, {0b000000011111, 12},
};

// Indexed as WhiteCodes; entries 91 to 103, the runs 1792 to 2560, are the same codes in both
// tables.
const TFaxCode BlackCodes[kRunCodeCount] = {
    {0b0000110111, 10}, {0b010, 3}, {0b11, 2}, {0b10, 2}, {0b011, 3}, {0b0011, 4},
    {0b0010, 4}, {0b00011, 5}, {0b000101, 6}, {0b000100, 6}, {0b0000100, 7}, {0b0000101, 7},
    {0b0000111, 7}, {0b00000100, 8}, {0b00000111, 8}, {0b000011000, 9}, {0b0000010111, 10}, {0b0000011000, 10},
    {0b0000001000, 10}, {0b00001100111, 11}, {0b00001101000, 11}, {0b00001101100, 11}, {0b00000110111, 11}, {0b00000101000, 11},
    {0b00000010111, 11}, {0b00000011000, 11}, {0b000011001010, 12}, {0b000011001011, 12}, {0b000011001100, 12}, {0b000011001101, 12},
    {0b000001101000, 12}, {0b000001101001, 12}, {0b000001101010, 12}, {0b000001101011, 12}, {0b000011010010, 12}, {0b000011010011, 12},
    {0b000011010100, 12}, {0b000011010101, 12}, {0b000011010110, 12}, {0b000011010111, 12}, {0b000001101100, 12}, {0b000001101101, 12},
    {0b000011011010, 12}, {0b000011011011, 12}, {0b000001010100, 12}, {0b000001010101, 12}, {0b000001010110, 12}, {0b000001010111, 12},
    {0b000001100100, 12}, {0b000001100101, 12}, {0b000001010010, 12}, {0b000001010011, 12}, {0b000000100100, 12}, {0b000000110111, 12},
    {0b000000111000, 12}, {0b000000100111, 12}, {0b000000101000, 12}, {0b000001011000, 12}, {0b000001011001, 12}, {0b000000101011, 12},
    {0b000000101100, 12}, {0b000001011010, 12}, {0b000001100110, 12}, {0b000001100111, 12}, {0b0000001111, 10}, {0b000011001000, 12},
    {0b000011001001, 12}, {0b000001011011, 12}, {0b000000110011, 12}, {0b000000110100, 12}, {0b000000110101, 12}, {0b0000001101100, 13},
    {0b0000001101101, 13}, {0b0000001001010, 13}, {0b0000001001011, 13}, {0b0000001001100, 13}, {0b0000001001101, 13}, {0b0000001110010, 13},
    {0b0000001110011, 13}, {0b0000001110100, 13}, {0b0000001110101, 13}, {0b0000001110110, 13}, {0b0000001110111, 13}, {0b0000001010010, 13},
    {0b0000001010011, 13}, {0b0000001010100, 13}, {0b0000001010101, 13}, {0b0000001011010, 13}, {0b0000001011011, 13}, {0b0000001100100, 13},
    {0b0000001100101, 13}, {0b00000001000, 11}, {0b00000001100, 11}, {0b00000001101, 11}, {0b000000010010, 12}, {0b000000010011, 12},
    {0b000000010100, 12}, {0b000000010101, 12}, {0b000000010110, 12}, {0b000000010111, 12}, {0b000000011100, 12}, {0b000000011101, 12},
    {0b000000011110, 12}, {0b000000011111, 12},
};

namespace {

// Mirrors the low `bits` bits of value and drops any above them: for bits 3, value 0b110 (6)
// becomes 0b011 (3).
uint32_t ReverseLow(uint32_t value, int bits) {
    uint32_t r = 0;
    for (int i = 0; i < bits; ++i) r |= ((value >> i) & 1u) << (bits - 1 - i);
    return r;
}

// Fills every window of `bits` bits that starts with the code; the table is indexed
// first bit most significant.
template <class Entry>
void Place(std::vector<Entry>& table, int bits, TFaxCode code, Entry entry) {
    // free is what the window has left after the code, so a code must be no longer than the
    // window: white code 0b0111 of length 4 in a 12-bit table gives free 8 and first 0x700, and
    // fills the 256 entries 0x700 to 0x7FF.
    const int free = bits - code.Length;
    const uint32_t first = static_cast<uint32_t>(code.Code) << free;
    for (uint32_t i = 0; i < (1u << free); ++i) table[first | i] = entry;
}

// Windows that begin with no code keep the depth at which they leave the code tree.
template <class Entry>
void MarkNoCode(std::vector<Entry>& table, int bits, const std::vector<TFaxCode>& codes, Entry noCode) {
    // Length 0 marks a window no Place reached; every placed code here is at least one bit long.
    for (uint32_t index = 0; index < table.size(); ++index) {
        if (table[index].Length != 0) continue;
        // depth becomes the longest prefix the window shares with any code: each code's lengths
        // are tried from longest down, only above the best found so far.
        int depth = 0;
        for (const TFaxCode& c : codes)
            for (int len = c.Length; len > depth; --len)
                if ((index >> (bits - len)) == (static_cast<uint32_t>(c.Code) >> (c.Length - len))) {
                    depth = len;
                    break;
                }
        Entry e = noCode;
        // No code is longer than the window, so depth never exceeds bits and the stored Length
        // equals depth; the all-zero 12-bit mode window shares 11 bits with EOL and gets Length
        // 11.
        e.Length = static_cast<uint8_t>(depth + 1 > bits ? bits : depth);
        table[index] = e;
    }
}

template <class Entry>
std::vector<Entry> Reversed(const std::vector<Entry>& table, int bits) {
    std::vector<Entry> out(table.size());
    // ReverseLow maps bits-bit indices one to one, so each entry lands exactly once: the 12-bit
    // EOL window 0x001 moves to 0x800.
    for (uint32_t i = 0; i < table.size(); ++i) out[ReverseLow(i, bits)] = table[i];
    return out;
}

std::vector<TRunLookup> BuildRunLookup(const TFaxCode* codes, int bits) {
    // Entries start with Length 0, the mark MarkNoCode relies on; the table holds 4096 entries for
    // white and 8192 for black.
    std::vector<TRunLookup> table(std::size_t{1} << bits, TRunLookup{0, 0, rkNoCode});
    std::vector<TFaxCode> all;
    for (int i = 0; i < kRunCodeCount; ++i) {
        // Index 64 gives run 64 and index 103 gives 2560, which fits the 16-bit Run.
        const uint8_t kind = i < 64 ? rkTerminating : rkMakeUp;
        Place(table, bits, codes[i], TRunLookup{static_cast<uint16_t>(RunOfCode(i)), codes[i].Length, kind});
        all.push_back(codes[i]);
    }
    Place(table, bits, EOLCode, TRunLookup{0, EOLCode.Length, rkEOL});
    all.push_back(EOLCode);
    // These four and EOL together cover every window that begins with eight zero bits: eight, nine
    // or ten zeros then a 1, eleven zeros then a 1, or twelve zeros.
    for (TFaxCode invalid : {TFaxCode{0b000000001, 9}, TFaxCode{0b0000000001, 10}, TFaxCode{0b00000000001, 11},
                             TFaxCode{0b000000000000, 12}}) {
        Place(table, bits, invalid, TRunLookup{0, invalid.Length, rkInvalid});
        all.push_back(invalid);
    }
    MarkNoCode(table, bits, all, TRunLookup{0, 0, rkNoCode});
    return table;
}

std::vector<TModeLookup> BuildModeLookup() {
    const int bits = kModeLookupBits;
    std::vector<TModeLookup> table(std::size_t{1} << bits, TModeLookup{0, 0, mkNoCode});
    // Pass, horizontal, extension and EOL carry Delta 0; only vertical modes use -3 to 3.
    struct {
        TFaxCode code;
        int8_t delta;
        uint8_t kind;
    } const modes[] = {
        {{0b0001, 4}, 0, mkPass},          {{0b001, 3}, 0, mkHorizontal},      {{0b1, 1}, 0, mkVertical},
        {{0b011, 3}, 1, mkVertical},       {{0b000011, 6}, 2, mkVertical},     {{0b0000011, 7}, 3, mkVertical},
        {{0b010, 3}, -1, mkVertical},      {{0b000010, 6}, -2, mkVertical},    {{0b0000010, 7}, -3, mkVertical},
        {{0b0000001, 7}, 0, mkExtension},  {EOLCode, 0, mkEOL},
    };
    std::vector<TFaxCode> all;
    for (const auto& m : modes) {
        Place(table, bits, m.code, TModeLookup{m.delta, m.code.Length, m.kind});
        all.push_back(m.code);
    }
    MarkNoCode(table, bits, all, TModeLookup{0, 0, mkNoCode});
    return table;
}

struct TLookups {
    // The bools index as 0 or 1: Run[1][1] is the black table for least-significant-first data.
    std::vector<TRunLookup> Run[2][2];  // [black][reversed]
    std::vector<TModeLookup> Mode[2];   // [reversed]
    TLookups() {
        // Only the most-significant-first tables are built from codes; the reversed ones are moved
        // copies, so both bit orders decode alike.
        Run[0][0] = BuildRunLookup(WhiteCodes, kWhiteLookupBits);
        Run[1][0] = BuildRunLookup(BlackCodes, kBlackLookupBits);
        Run[0][1] = Reversed(Run[0][0], kWhiteLookupBits);
        Run[1][1] = Reversed(Run[1][0], kBlackLookupBits);
        Mode[0] = BuildModeLookup();
        Mode[1] = Reversed(Mode[0], kModeLookupBits);
    }
};

// Built on first use and only read afterwards.
const TLookups& Lookups() {
    // A function-local static is initialised once even when threads race on the first call, which
    // pays for all the building.
    static const TLookups lookups;
    return lookups;
}

}  // namespace

// The pointers stay valid while the shared instance lives; callers must index below 1 << 12 for
// white and mode tables and 1 << 13 for black.
const TRunLookup* RunLookup(bool black, bool reversed) { return Lookups().Run[black][reversed].data(); }
const TModeLookup* ModeLookup(bool reversed) { return Lookups().Mode[reversed].data(); }

}  // namespace lx::fax
