/*
 * Tests TBitsEx, a bit map whose size counts bits and whose storage is whole 4-byte words. The
 * tests cover its text form (eight hex digits of the size, then Base64 of the storage, or the
 * digits alone for a full map), its binary stream form, its range checks, and which bits resizing
 * keeps. SetBits makes a map of the given size with only the listed bits set.
 */
#include "platform/errors.h"
#include "transfer/bits_ex.h"

#include <gtest/gtest.h>

namespace {

void SetBits(TBitsEx& bits, int32_t size, std::initializer_list<int32_t> present) {
    bits.SetSize(size);
    bits.InitialValue(false);
    for (int32_t i : present) bits.SetBit(i, true);
}

TEST(BitsEx, TextFormRoundTrips) {
    struct Case {
        int32_t size;
        std::initializer_list<int32_t> present;
        const char* text;
    } cases[] = {
        {0, {}, "00000000"},
        {3, {0}, "00000003AQAAAA=="},
        {3, {0, 1, 2}, "00000003"},
        {33, {32}, "00000021AAAAAAEAAAA="},
        {40, {}, "00000028AAAAAAAAAAA="},
    };
    // The size is written in hex: 33 is 00000021 and 40 is 00000028.
    for (const auto& c : cases) {
        TBitsEx bits;
        SetBits(bits, c.size, c.present);
        EXPECT_EQ(bits.ToString(), c.text);
        TBitsEx back;
        back.FromString(c.text);
        EXPECT_TRUE(back == bits) << c.text;
    }
    // A map whose Base64 text is longer than one encoder line stays one line.
    TBitsEx big;
    SetBits(big, 1000, {0, 999});
    const std::string text = big.ToString();
    // 1000 bits need 32 words, or 128 bytes, and their Base64 takes 172 characters after the 8 hex
    // digits.
    EXPECT_EQ(text.size(), 8u + 172u);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    TBitsEx back;
    back.FromString(text);
    EXPECT_TRUE(back == big);
}

TEST(BitsEx, FromStringReadsLenientlyAndRefusesNegativeCounts) {
    TBitsEx bits;
    bits.FromString("00000003");
    ASSERT_EQ(bits.Size(), 3);
    EXPECT_EQ(bits.OpenBit(), 3);
    // A digits-only text means a full map. The word is all ones, and OpenBit returns the size, 3,
    // because no bit is clear.
    EXPECT_EQ(bits.Bytes(), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));

    bits.FromString("  0000000a\r\n"); // trimmed, hex digits in either case
    EXPECT_EQ(bits.Size(), 10);
    // Seven digits are too few for the count, so the map comes out empty.
    bits.FromString("0000003");
    EXPECT_EQ(bits.Size(), 0);
    bits.FromString("00000003AQ\r\nAAAA==");
    EXPECT_TRUE(bits.GetBit(0));
    EXPECT_FALSE(bits.GetBit(1));
    bits.FromString("0000004XAQAA"); // hex reading stops at X: count 4
    EXPECT_EQ(bits.Size(), 4);
    EXPECT_TRUE(bits.GetBit(0));
    EXPECT_FALSE(bits.GetBit(3));

    bits.SetSize(5);
    // As a signed 32-bit count, 80000000 is negative. The throw also leaves the map empty.
    EXPECT_THROW(bits.FromString("80000000"), EBitsError);
    EXPECT_EQ(bits.Size(), 0);
    // A map part longer than the storage is cut to the storage.
    bits.FromString("00000001/////////////w==");
    EXPECT_EQ(bits.GetByteSize(), 4);
}

TEST(BitsEx, BinaryFormRoundTripsAndRefusesLies) {
    TBitsEx bits;
    TMemoryStream empty;
    bits.SaveToStream(empty);
    EXPECT_EQ(empty.Bytes(), (std::vector<uint8_t>{0, 0, 0, 0}));

    SetBits(bits, 40, {1, 39});
    TMemoryStream m;
    bits.SaveToStream(m);
    // A 4-byte little-endian count of 40, then two storage words. Bit 1 gives 0x02 in the first
    // storage byte, and bit 39 gives 0x80 in the fifth.
    EXPECT_EQ(m.Bytes(), (std::vector<uint8_t>{40, 0, 0, 0, 2, 0, 0, 0, 0x80, 0, 0, 0}));
    m.SetPosition(0);
    TBitsEx back;
    back.LoadFromStream(m);
    EXPECT_TRUE(back == bits);

    // A count the stream cannot hold fails before anything is allocated.
    TMemoryStream lie;
    // The count is 0x7FFFFFFF, but only two bytes follow it.
    const uint8_t huge[] = {0xFF, 0xFF, 0xFF, 0x7F, 0, 0};
    lie.WriteBuffer(huge, sizeof huge);
    lie.SetPosition(0);
    EXPECT_THROW(back.LoadFromStream(lie), EReadError);
    const uint8_t negative[] = {0, 0, 0, 0x80};
    TMemoryStream neg;
    neg.WriteBuffer(negative, 4);
    neg.SetPosition(0);
    EXPECT_THROW(back.LoadFromStream(neg), EBitsError);
}

TEST(BitsEx, OpenBitIgnoresBitsBeyondSize) {
    TBitsEx bits;
    EXPECT_EQ(bits.OpenBit(), 0);
    bits.SetSize(40);
    bits.InitialValue(false);
    for (int i = 0; i < 35; ++i) bits.SetBit(i, true);
    EXPECT_EQ(bits.OpenBit(), 35);
    bits.InitialValue(true);
    // OpenBit is the first clear bit below Size, or Size when there is none. InitialValue(true)
    // also sets the 24 storage bits past bit 40, which OpenBit must not count.
    EXPECT_EQ(bits.OpenBit(), 40);
    bits.SetBit(0, false);
    EXPECT_EQ(bits.OpenBit(), 0);
}

TEST(BitsEx, IndexRangeAndGrowth) {
    TBitsEx bits;
    bits.SetSize(5);
    EXPECT_THROW(bits.GetBit(5), EBitsError);
    EXPECT_THROW(bits.GetBit(-1), EBitsError);
    EXPECT_THROW(bits.SetBit(-1, true), EBitsError);
    EXPECT_THROW(bits.SetSize(-1), EBitsError);
    EXPECT_EQ(bits.Size(), 5);

    // Setting a bit past the end grows the map to that index plus one. 11 bits still fit in one
    // word, and bit 32 needs a second word.
    bits.SetBit(10, true);
    EXPECT_EQ(bits.Size(), 11);
    EXPECT_TRUE(bits.GetBit(10));
    EXPECT_EQ(bits.GetByteSize(), 4);
    bits.SetBit(32, true);
    EXPECT_EQ(bits.GetByteSize(), 8);
}

TEST(BitsEx, ShrinkKeepsBitsOfTheLastWord) {
    TBitsEx bits;
    bits.SetSize(8);
    bits.InitialValue(true);
    bits.SetSize(4);
    bits.SetSize(8);
    EXPECT_TRUE(bits.GetBit(7)); // same word: the bit comes back
    bits.SetSize(40);
    EXPECT_FALSE(bits.GetBit(39)); // new word: zero
    bits.SetSize(0);
    // Size 0 frees the storage, so growing back to 8 gives a cleared word.
    EXPECT_EQ(bits.GetByteSize(), 0);
    bits.SetSize(8);
    EXPECT_FALSE(bits.GetBit(7));

    TBitsEx copy;
    copy.AssignFrom(bits);
    EXPECT_TRUE(copy == bits);
    copy.Clear();
    EXPECT_EQ(copy.Size(), 0);
    EXPECT_EQ(copy.GetByteSize(), 0);
}

} // namespace
