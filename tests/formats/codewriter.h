// Writes codes of any width into bytes, first bit most or least significant, for
// hand-made coded streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lx::test {

class TCodeWriter {
public:
    explicit TCodeWriter(bool msbFirst) : FMsb(msbFirst) {}
    void Put(uint32_t code, int width) {
        for (int i = 0; i < width; ++i) {
            const uint32_t bit = FMsb ? (code >> (width - 1 - i)) & 1 : (code >> i) & 1;
            PutBit(bit);
        }
    }
    // Bits given as text, "0011 0101"; blanks are ignored.
    void PutBits(const std::string& bits) {
        for (char c : bits)
            if (c == '0' || c == '1') PutBit(c == '1');
    }
    void PadToByte() {
        while (FCount % 8) PutBit(0);
    }
    std::vector<uint8_t> Bytes() const { return FBytes; }
    size_t BitCount() const { return FCount; }

private:
    void PutBit(uint32_t bit) {
        if (FCount % 8 == 0) FBytes.push_back(0);
        if (bit) FBytes.back() |= static_cast<uint8_t>(FMsb ? 0x80 >> (FCount % 8) : 1 << (FCount % 8));
        ++FCount;
    }
    bool FMsb;
    std::vector<uint8_t> FBytes;
    size_t FCount = 0;
};

}  // namespace lx::test
