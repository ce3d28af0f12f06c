/*
 * Implements Blowfish over the shared TEncryptBase buffer, string and file operations.
 * InitialBoxes builds the unkeyed box table once; each keyed instance copies it and InitKey mixes
 * the key in. EncryptBlock and DecryptBlock work on one block as two words. ForEachBlock turns
 * them into the ECB and CBC buffer modes by loading and storing each 8-byte block in little-endian
 * order. The two free functions key a temporary cipher from text and run the base class file
 * operations.
 */
#include "foundation/ciphers/blowfish.h"

#include "platform/codepage.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The hexadecimal fraction of pi: P-array entries 0 to 33 are words 0 to 33,
// the S-boxes follow from word 18 on, as in the published cipher.
constexpr uint32_t PiWords[1042] = {
#include "foundation/ciphers/pi_words.inc"
};

const TBoxes& InitialBoxes() {
    // Built once, on first use, and copied by every constructor and every InitKey, so re-keying
    // always starts from the same unkeyed boxes.
    static const TBoxes boxes = [] {
        TBoxes b{};
        std::copy_n(PiWords, 34, b.P);
        for (int i = 0; i < 4; ++i) std::copy_n(PiWords + 18 + 256 * i, 256, b.S[i]);
        return b;
    }();
    return boxes;
}

// Blocks are two little-endian words whatever the host's byte order.
uint32_t GetWord(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutWord(uint8_t* p, uint32_t w) {
    p[0] = uint8_t(w);
    p[1] = uint8_t(w >> 8);
    p[2] = uint8_t(w >> 16);
    p[3] = uint8_t(w >> 24);
}

bool HasDuplicate(const uint32_t (&box)[256]) {
    std::array<uint32_t, 256> sorted;
    std::copy(std::begin(box), std::end(box), sorted.begin());
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}

// Calls f(left, right) for every complete block of the buffer and stores
// the halves back.
template <typename Fn>
void ForEachBlock(void* pBuffer, size_t unCount, Fn f) {
    auto* p = static_cast<uint8_t*>(pBuffer);
    // Whole blocks only: with unCount 20 two blocks are processed and the last 4 bytes stay as
    // they were.
    for (size_t n = unCount / TBlowfish::BlockSize; n > 0; --n, p += TBlowfish::BlockSize) {
        uint32_t l = GetWord(p), r = GetWord(p + 4);
        f(l, r);
        PutWord(p, l);
        PutWord(p + 4, r);
    }
}

} // namespace

// The factory gives an unkeyed instance; CreateCipherKey keys it afterwards.
const TEncryptClassInfo TBlowfish::Class = {
    "TBlowfish", TBlowfish::ClassTypeID, [] { return std::unique_ptr<TEncryptBase>(new TBlowfish()); }};

TBlowfish::TBlowfish() : TEncryptBase(BlockSize), FBoxes(InitialBoxes()) {}

TBlowfish::TBlowfish(const std::string& key) : TBlowfish() { CreateKey(key); }

uint32_t TBlowfish::F(uint32_t x) const {
    // The additions wrap modulo 2^32, as unsigned arithmetic does.
    return ((FBoxes.S[0][x >> 24] + FBoxes.S[1][(x >> 16) & 0xFF]) ^ FBoxes.S[2][(x >> 8) & 0xFF]) +
           FBoxes.S[3][x & 0xFF];
}

void TBlowfish::EncryptBlock(uint32_t& left, uint32_t& right) const {
    uint32_t l = left, r = right;
    // Two rounds per pass; FRounds is always even, so with 16 rounds P[0] to P[15] are used here
    // and P[16], P[17] whiten the swapped output.
    for (uint32_t i = 0; i < FRounds; i += 2) {
        l ^= FBoxes.P[i];
        r ^= F(l);
        r ^= FBoxes.P[i + 1];
        l ^= F(r);
    }
    left = r ^ FBoxes.P[FRounds + 1];
    right = l ^ FBoxes.P[FRounds];
}

void TBlowfish::DecryptBlock(uint32_t& left, uint32_t& right) const {
    uint32_t l = left, r = right;
    // Walks the P-array in reverse: with 16 rounds i runs 17, 15, ..., 3, so P[17] down to P[2]
    // are used, then P[0] and P[1] on output.
    for (uint32_t i = FRounds + 1; i > 1; i -= 2) {
        l ^= FBoxes.P[i];
        r ^= F(l);
        r ^= FBoxes.P[i - 1];
        l ^= F(r);
    }
    left = r ^ FBoxes.P[0];
    right = l ^ FBoxes.P[1];
}

bool TBlowfish::InitKey(const std::string& key) { return InitKey(key, DefaultRounds); }

bool TBlowfish::InitKey(const std::string& key, uint32_t rounds) {
    CheckKey(key);
    // 0, 1 and 40 become 16; 3 becomes 4 and 31 becomes 32, which still fits the 34-word P-array
    // (rounds plus 2).
    if (rounds < 2 || rounds > 32) rounds = DefaultRounds;
    rounds += rounds & 1;

    FBoxes = InitialBoxes();
    FRounds = rounds;
    // CheckKey has thrown for an empty key, so the modulo below never divides by zero.
    const auto* k = reinterpret_cast<const uint8_t*>(key.data());
    size_t pos = 0;
    for (uint32_t i = 0; i < rounds + 2; ++i) {
        uint32_t w = 0;
        for (int b = 0; b < 4; ++b) {
            // Key bytes enter each word high byte first, cycling: a three-byte key k0 k1 k2 gives
            // the words k0 k1 k2 k0, then k1 k2 k0 k1.
            w = w << 8 | k[pos];
            pos = (pos + 1) % key.size();
        }
        FBoxes.P[i] ^= w;
    }
    // Starting from a zero block, l and r carry on through every call, so each pair of P entries
    // and then S entries is the encryption of the previous pair under the boxes changed so far.
    uint32_t l = 0, r = 0;
    for (uint32_t i = 0; i < rounds + 2; i += 2) {
        EncryptBlock(l, r);
        FBoxes.P[i] = l;
        FBoxes.P[i + 1] = r;
    }
    for (auto& box : FBoxes.S) {
        for (int i = 0; i < 256; i += 2) {
            EncryptBlock(l, r);
            box[i] = l;
            box[i + 1] = r;
        }
    }
    return std::none_of(std::begin(FBoxes.S), std::end(FBoxes.S), HasDuplicate);
}

void TBlowfish::ECBEncrypt(void* pBuffer, size_t unCount) {
    ForEachBlock(pBuffer, unCount, [this](uint32_t& l, uint32_t& r) { EncryptBlock(l, r); });
}

void TBlowfish::ECBDecrypt(void* pBuffer, size_t unCount) {
    ForEachBlock(pBuffer, unCount, [this](uint32_t& l, uint32_t& r) { DecryptBlock(l, r); });
}

void TBlowfish::CBCEncrypt(void* pBuffer, size_t unCount, uint32_t& ulCBCLeft, uint32_t& ulCBCRight) {
    ForEachBlock(pBuffer, unCount, [&](uint32_t& l, uint32_t& r) {
        l ^= ulCBCLeft;
        r ^= ulCBCRight;
        EncryptBlock(l, r);
        ulCBCLeft = l;
        ulCBCRight = r;
    });
}

void TBlowfish::CBCDecrypt(void* pBuffer, size_t unCount, uint32_t& ulCBCLeft, uint32_t& ulCBCRight) {
    ForEachBlock(pBuffer, unCount, [&](uint32_t& l, uint32_t& r) {
        // The ciphertext is kept before the in-place decryption overwrites it; it becomes the
        // chaining value for the next block.
        const uint32_t cl = l, cr = r;
        DecryptBlock(l, r);
        l ^= ulCBCLeft;
        r ^= ulCBCRight;
        ulCBCLeft = cl;
        ulCBCRight = cr;
    });
}

void TBlowfish::EnCodeBuffer(void* pBuffer, size_t unCount) { ECBEncrypt(pBuffer, unCount); }

void TBlowfish::DeCodeBuffer(void* pBuffer, size_t unCount) { ECBDecrypt(pBuffer, unCount); }

void EnCodeFileByKey(const std::string& sou, const std::string& tag, const std::string& key) {
    // The key is converted to the ANSI code page; whether the key setup reported a weak key is not
    // checked.
    TBlowfish(Utf8ToAnsi(key)).EnCodeFile(sou, tag);
}

void DeCodeFileByKey(const std::string& sou, const std::string& tag, const std::string& key) {
    TBlowfish(Utf8ToAnsi(key)).DeCodeFile(sou, tag);
}
