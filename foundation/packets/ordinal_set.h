// A set of enumeration members held as a bit mask (bit n for the member whose
// position is n), the form in which property-driven records store sets.
#pragma once

#include "platform/errors.h"

#include <cstdint>
#include <initializer_list>
#include <type_traits>

// E is an enumeration whose members sit at positions 0 to 31.
template <typename E> class TSetOf {
    static_assert(std::is_enum_v<E>, "TSetOf holds members of an enumeration");

public:
    constexpr TSetOf() = default;
    constexpr TSetOf(std::initializer_list<E> members) {
        for (E m : members) Include(m);
    }
    static constexpr TSetOf FromMask(uint32_t mask) {
        TSetOf s;
        s.FMask = mask;
        return s;
    }

    constexpr uint32_t Mask() const { return FMask; }
    constexpr bool Empty() const { return FMask == 0; }
    constexpr bool Contains(E m) const {
        const auto n = Position(m);
        return n < 32 && (FMask >> n) & 1u;
    }
    // EBitsError for a member outside positions 0 to 31.
    constexpr TSetOf& Include(E m) {
        FMask |= Bit(m);
        return *this;
    }
    constexpr TSetOf& Exclude(E m) {
        FMask &= ~Bit(m);
        return *this;
    }
    constexpr bool operator==(const TSetOf&) const = default;

private:
    static constexpr uint64_t Position(E m) {
        return static_cast<uint64_t>(static_cast<std::make_unsigned_t<std::underlying_type_t<E>>>(m));
    }
    static constexpr uint32_t Bit(E m) {
        const auto n = Position(m);
        if (n >= 32) throw EBitsError();
        return 1u << n;
    }

    uint32_t FMask = 0;
};
