// The base of the system's block ciphers: key state, and the block cipher
// turned into operations on byte buffers, byte strings and whole files
// (the encrypted file format is described in encrypted_file_format.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class TEncryptBase;

// A class reference of cipher classes: the type id written into encrypted
// files and a factory for an unkeyed instance.
struct TEncryptClassInfo {
    const char* ClassName;
    uint16_t TypeID;
    std::unique_ptr<TEncryptBase> (*Create)();
};
using TEncryptBaseClass = const TEncryptClassInfo*;

// An instance of cls keyed with key (a byte string); nullptr when cls is none.
std::unique_ptr<TEncryptBase> CreateCipherKey(TEncryptBaseClass cls, const std::string& key);

// The first bytes of every encrypted file: "KVWZ" as UTF-16 code units.
inline constexpr uint8_t EncryptedFileMagic[8] = {0x4B, 0x00, 0x56, 0x00, 0x57, 0x00, 0x5A, 0x00};
inline constexpr int EncryptedFileHeadSize = 16;
// Source files are read and encrypted in pieces of this size.
inline constexpr int EncryptedFileChunk = 65536;
// "wrong encrypted file": bad magic, another cipher's type, or a bad header.
inline constexpr const char* WrongEncryptedFileText = "错误的加密文件";

// A cipher object holds key state and is used by one thread at a time.
class TEncryptBase {
public:
    virtual ~TEncryptBase() = default;
    TEncryptBase(const TEncryptBase&) = delete;
    TEncryptBase& operator=(const TEncryptBase&) = delete;

    // A copy of s padded with blanks to a multiple of the block size, then
    // encrypted (decrypted) whole; the padding stays in the result.
    virtual std::string EnCodeStr(const std::string& s);
    virtual std::string DeCodeStr(const std::string& s);
    // Keys are byte strings (callers convert text to the ANSI code page).
    // The same key as last time changes nothing and returns true; otherwise
    // the key setup runs and its result is returned. An empty key fails with
    // an Exception and leaves the cipher as it was.
    virtual bool SetKey(const std::string& key);
    // Identifies the cipher in encrypted files.
    virtual uint16_t TypeID() const = 0;
    // Encrypt or decrypt the first unCount bytes in place; whatever does not
    // fill a whole block stays as it is.
    virtual void EnCodeBuffer(void* pBuffer, size_t unCount) = 0;
    virtual void DeCodeBuffer(void* pBuffer, size_t unCount) = 0;
    virtual int GetBufSize() const = 0;
    // The cipher's key setup; true when the key is good. Fails for an empty
    // key like SetKey.
    virtual bool InitKey(const std::string& key) = 0;

    // Writes the encrypted file tag from the file sou. The target appears
    // only when complete: it is written under a temporary name and renamed.
    void EnCodeFile(const std::string& sou, const std::string& tag);
    // Restores tag from the encrypted file sou; a wrong or damaged file fails
    // (wrong header: Exception WrongEncryptedFileText; truncated: EReadError)
    // and leaves tag untouched.
    void DeCodeFile(const std::string& sou, const std::string& tag);

    int BufSize() const { return FBufSize; }
    bool InitSucessed() const { return FInitSucessed; }
    const std::string& LastKey() const { return FLastKey; }

protected:
    explicit TEncryptBase(int bufSize) : FBufSize(bufSize) {}
    // CreateKey: the key setup at creation; FLastKey stays empty, so a later
    // SetKey with the same key sets it up again.
    void CreateKey(const std::string& key);
    // Fails for an empty key, before any state changes.
    static void CheckKey(const std::string& key);

private:
    std::string PaddedStr(const std::string& s) const;

    std::string FLastKey;
    int FBufSize;
    bool FInitSucessed = false;

    friend std::unique_ptr<TEncryptBase> CreateCipherKey(TEncryptBaseClass, const std::string&);
};
