// The Blowfish block cipher in the system's block byte order (each 8-byte
// block is two little-endian 32-bit words, the left half first), with
// electronic-codebook and cipher-block-chaining modes, and the
// encrypted-file helpers keyed with a text.
#pragma once

#include "foundation/ciphers/encrypt_base.h"

#include <cstdint>
#include <string>

// The P-array has room for 32 rounds; the four S-boxes follow it.
struct TBoxes {
    uint32_t P[34];
    uint32_t S[4][256];
};

class TBlowfish : public TEncryptBase {
public:
    static constexpr uint16_t ClassTypeID = 2;
    static constexpr int BlockSize = 8;
    static constexpr uint32_t DefaultRounds = 16;
    static const TEncryptClassInfo Class;

    // Unkeyed: the boxes hold the initial digits of pi, 16 rounds.
    TBlowfish();
    // Keyed with key (a byte string); InitSucessed() reports a weak key.
    explicit TBlowfish(const std::string& key);

    uint16_t TypeID() const override { return ClassTypeID; }
    int GetBufSize() const override { return BlockSize; }
    void EnCodeBuffer(void* pBuffer, size_t unCount) override;
    void DeCodeBuffer(void* pBuffer, size_t unCount) override;

    // Key setup with every byte of key, repeated cyclically, for the given
    // number of rounds: 2 to 32, odd values raised by one, anything else 16.
    // Returns false for a weak key (an S-box with two equal entries); the
    // cipher works with it all the same.
    bool InitKey(const std::string& key, uint32_t rounds);
    // The system's key setup: 16 rounds.
    bool InitKey(const std::string& key) override;

    // Each complete 8-byte block of the first unCount bytes, in place.
    void ECBEncrypt(void* pBuffer, size_t unCount);
    void ECBDecrypt(void* pBuffer, size_t unCount);
    // Chaining over the complete blocks; the chaining value (left and right
    // word) is updated to the last ciphertext block so a next call continues.
    void CBCEncrypt(void* pBuffer, size_t unCount, uint32_t& ulCBCLeft, uint32_t& ulCBCRight);
    void CBCDecrypt(void* pBuffer, size_t unCount, uint32_t& ulCBCLeft, uint32_t& ulCBCRight);

    // One block as its two halves.
    void EncryptBlock(uint32_t& left, uint32_t& right) const;
    void DecryptBlock(uint32_t& left, uint32_t& right) const;

    const TBoxes& Boxes() const { return FBoxes; }
    uint32_t Rounds() const { return FRounds; }

private:
    uint32_t F(uint32_t x) const;

    TBoxes FBoxes;
    uint32_t FRounds = DefaultRounds;
};

// A TBlowfish keyed with key (text, used in the ANSI code page) runs
// EnCodeFile / DeCodeFile.
void EnCodeFileByKey(const std::string& sou, const std::string& tag, const std::string& key);
void DeCodeFileByKey(const std::string& sou, const std::string& tag, const std::string& key);
