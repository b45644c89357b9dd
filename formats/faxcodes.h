// The code tables of ITU-T T.4 and T.6 for the fax decoders, and the lookup
// tables built from them once: a window of the next 12 (white) or 13 (black) bits
// names the code that starts there, its length and its run.
#pragma once

#include <cstdint>

namespace lx::fax {

// A code, right-aligned in Code, Length bits long.
struct TFaxCode {
    uint16_t Code;
    uint8_t Length;
};

// Entry i of a colour's 104 codes is the run i for i < 64 (terminating codes) and the
// run (i - 63) × 64 for i ≥ 64 (make-up codes to 1728, then the extended make-up codes
// to 2560, the same for both colours).
constexpr int kRunCodeCount = 104;
extern const TFaxCode WhiteCodes[kRunCodeCount];
extern const TFaxCode BlackCodes[kRunCodeCount];
inline int RunOfCode(int index) { return index < 64 ? index : (index - 63) * 64; }

// The end-of-line code, 000000000001.
constexpr TFaxCode EOLCode{0x001, 12};

// What a run-length code window decodes to.
enum TRunKind : uint8_t {
    rkTerminating,  // a run of 0 to 63, ends the run
    rkMakeUp,       // a run of 64 to 2560, another code follows
    rkEOL,          // the end-of-line code: run -1
    rkInvalid,      // a pattern of 8 to 12 leading zeros that is no code: run -2
    rkNoCode,       // a pattern that leaves the code tree after Length bits
};
struct TRunLookup {
    uint16_t Run;
    uint8_t Length;
    uint8_t Kind;  // TRunKind
};
constexpr int kWhiteLookupBits = 12;
constexpr int kBlackLookupBits = 13;

// The two-dimensional mode codes of T.4 and T.6.
enum TModeKind : uint8_t {
    mkPass,        // 0001
    mkHorizontal,  // 001
    mkVertical,    // 1 (V0), 011/000011/0000011 (VR1-3), 010/000010/0000010 (VL1-3)
    mkExtension,   // 0000001xxx: uncompressed mode and other extensions
    mkEOL,         // 000000000001
    mkNoCode,      // anything else
};
struct TModeLookup {
    int8_t Delta;  // a1 - b1 of a vertical mode
    uint8_t Length;
    uint8_t Kind;  // TModeKind
};
constexpr int kModeLookupBits = 12;

// The lookup tables, indexed by the next bits in the order the data stores them:
// first bit most significant, or (reversed) first bit least significant.
const TRunLookup* RunLookup(bool black, bool reversed);
const TModeLookup* ModeLookup(bool reversed);

}  // namespace lx::fax
