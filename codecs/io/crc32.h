// CRC-32 of ISO 3309 / ITU-T V.42 (reflected, polynomial 0xEDB88320), as PNG
// chunks use it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace lx {

// Table entry n: n run through eight shift-and-xor steps of the polynomial.
extern const std::array<uint32_t, 256>& Crc32Table;

// Continues a raw CRC register (not inverted) over count bytes: by carry-less
// multiplication where the processor has it, otherwise (and for short runs) by
// Crc32UpdateRegisterPortable, the tables sliced by eight, which gives the same.
uint32_t Crc32UpdateRegister(uint32_t reg, const uint8_t* data, size_t count);
uint32_t Crc32UpdateRegisterPortable(uint32_t reg, const uint8_t* data, size_t count);

// A CRC-32 accumulator: Reset, any number of Update calls, Value.
class TCrc32 {
public:
    TCrc32() { Reset(); }
    void Reset() { FRegister = 0xFFFFFFFFu; }
    void Update(const void* data, size_t count) {
        FRegister = Crc32UpdateRegister(FRegister, static_cast<const uint8_t*>(data), count);
    }
    // The finished CRC; the register keeps its value, so Update may continue.
    uint32_t Value() const { return FRegister ^ 0xFFFFFFFFu; }

private:
    uint32_t FRegister;
};

// The CRC-32 of a block of bytes in one call.
inline uint32_t Crc32(const void* data, size_t count) {
    return Crc32UpdateRegister(0xFFFFFFFFu, static_cast<const uint8_t*>(data), count) ^ 0xFFFFFFFFu;
}

}  // namespace lx
