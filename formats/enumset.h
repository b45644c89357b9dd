// A set over a small enumeration (at most 32 members), held in one 32-bit word: the
// option sets of the colour manager and of the readers' image properties.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace lx {

template <class E>
class TEnumSet {
public:
    constexpr TEnumSet() = default;
    constexpr TEnumSet(std::initializer_list<E> members) {
        for (E m : members) FBits |= Bit(m);
    }

    constexpr bool Contains(E member) const { return (FBits & Bit(member)) != 0; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr uint32_t Bits() const { return FBits; }
    static constexpr TEnumSet FromBits(uint32_t bits) {
        TEnumSet s;
        s.FBits = bits;
        return s;
    }

    constexpr TEnumSet& Include(E member) {
        FBits |= Bit(member);
        return *this;
    }
    constexpr TEnumSet& Exclude(E member) {
        FBits &= ~Bit(member);
        return *this;
    }
    constexpr TEnumSet& operator+=(E member) { return Include(member); }
    constexpr TEnumSet& operator-=(E member) { return Exclude(member); }
    constexpr TEnumSet operator+(E member) const { return TEnumSet(*this).Include(member); }
    constexpr TEnumSet operator-(E member) const { return TEnumSet(*this).Exclude(member); }
    constexpr bool operator==(TEnumSet other) const { return FBits == other.FBits; }
    constexpr bool operator!=(TEnumSet other) const { return FBits != other.FBits; }

private:
    static constexpr uint32_t Bit(E member) { return uint32_t{1} << static_cast<uint32_t>(member); }
    uint32_t FBits = 0;
};

}  // namespace lx
