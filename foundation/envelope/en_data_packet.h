// The encrypted packet envelope: an 8-byte head, then a packet's stream form
// as payload, optionally zlib-compressed and encrypted with a key; as bytes
// or as code text. TEnDataContainer wraps another packet or a plain byte
// string; EncodeEnStr / DecodeEnStr do the round trip of a byte string in one
// call. The layout is described in envelope_format.md.
#pragma once

#include "foundation/ciphers/encrypt_base.h"
#include "foundation/packets/data_packet.h"

#include <cstdint>
#include <memory>
#include <string>

// Head values: EnCodeType 0 plain, 1 encrypted with the cipher of type 1;
// CompressType 0 plain, 1 zlib; DataSize the payload length where it is set.
struct TPacketHead {
    uint16_t EnCodeType = 0;
    uint16_t CompressType = 0;
    int32_t DataSize = 0;
};
inline constexpr int PacketHeadSize = 8;
inline constexpr uint16_t ctZlib = 1;

void WritePacketHead(TStream& s, const TPacketHead& head);
TPacketHead ReadPacketHead(TStream& s);

// Compressed payload whose length differs from the head's DataSize.
inline constexpr const char* DecompressSizeErrorText = "Decompress Size Error";

// The process-wide cipher class of encoding type 1. Nothing in the program
// sets it, so envelopes without their own Cliper carry their payload as it
// is, which is what the peers speak. Safe to read from any thread.
TEncryptBaseClass DefaultCliperClass();
void SetDefaultCliperClass(TEncryptBaseClass cls);

// An envelope is used by one thread at a time; its buffer stream is reused by
// every EnCodeStream call.
class TEnDataPacketBase : public TDataPacket {
    VEXDRAW_PACKET_CLASS(TEnDataPacketBase)
public:
    TEnDataPacketBase();
    ~TEnDataPacketBase() override;

    // A free tag for the envelope's user; never stored.
    const std::string& UTag() const { return FUTag; }
    void SetUTag(const std::string& v) { FUTag = v; }
    // The key (text, used in the ANSI code page); empty means no encryption.
    // Setting a non-empty key also re-keys Cliper when one is set.
    const std::string& EnCodeKey() const { return FEnCodeKey; }
    void SetEnCodeKey(const std::string& key);
    TPacketHead* Head() { return &FHead; }
    const TPacketHead& HeadValue() const { return FHead; }
    uint16_t EnCodeType() const { return FHead.EnCodeType; }
    void SetEnCodeType(uint16_t v) { FHead.EnCodeType = v; }
    uint16_t CompressType() const { return FHead.CompressType; }
    void SetCompressType(uint16_t v) { FHead.CompressType = v; }
    // A key is set and the head says encrypted.
    bool EnCoded() const { return !FEnCodeKey.empty() && FHead.EnCodeType != 0; }
    // The cipher used when set; not owned (except the one CreateDefaultCliper made).
    TEncryptBase* Cliper() const { return FCliper; }
    void SetCliper(TEncryptBase* c) { FCliper = c; }

    // The cipher class of an encoding type: DefaultCliperClass for 1, else none.
    virtual TEncryptBaseClass GetCliperClass(uint16_t enCodeType) const;
    // Decrypt / encrypt a byte range in place; nothing without a key, and
    // nothing when no cipher is set and the head's type has no class.
    virtual void DeCodeData(void* buffer, size_t length);
    virtual void EnCodeData(void* buffer, size_t length);

    // Clear, then empty tag and key and a zero head.
    void ClearAll();
    // The packet's Clear; frees the buffer stream.
    void Clear() override;
    // Replaces the owned default cipher with one of cls (GetCliperClass(1)
    // when none) keyed with EnCodeKey, sets EnCodeType 1 and makes it Cliper.
    void CreateDefaultCliper(TEncryptBaseClass cls);

    // The envelope at the stream's position; the payload is the binary stream
    // form, or the XML stream form when useXML. Saving sets DataSize.
    void SaveToStreamEnCode(TStream& s, bool useXML);
    // Reading checks that a compressed payload used exactly DataSize bytes
    // (EReadError-family failures for truncation, EZDecompressionError for
    // corrupt data, Exception DecompressSizeErrorText for a size mismatch).
    void LoadFromStreamEnCode(TStream& s, bool useXML);

    // The envelope with the binary payload in the own buffer, at position 0
    // (DataSize is written as the field holds it).
    TMemoryStream& EnCodeStream();
    // Reads an envelope from position 0 of s; DataSize is not checked.
    void SetEnCodeStream(TStream& s);
    // EnCodeStream as code text, and back.
    std::string EnCodeStr();
    void SetEnCodeStr(const std::string& text);
    // SaveToStreamEnCode with the XML payload as code text, and back.
    std::string EnCodeStrXML();
    void SetEnCodeStrXML(const std::string& text);

    void AssignFrom(const TDataPacket* sou) override;

private:
    void CodeData(void* buffer, size_t length, bool encode);
    void WritePayload(TStream& s, bool useXML);
    void ReadPayload(TStream& s, bool useXML);

    std::string FUTag;
    std::string FEnCodeKey;
    std::unique_ptr<TMemoryStream> FStream;
    TPacketHead FHead;
    TEncryptBase* FCliper = nullptr;
    std::unique_ptr<TEncryptBase> FDefaultCliper;
};

// An envelope around another packet (the contained packet) or, without one,
// a byte string. Its stream form is the contained packet's whole stream form,
// or DataStr written with WriteAnsiString; its XML form is the contained
// packet's fields, or one element "DataStr".
class TEnDataContainer : public TEnDataPacketBase {
    VEXDRAW_PACKET_CLASS(TEnDataContainer)
public:
    TEnDataContainer();
    ~TEnDataContainer() override;

    // The class whose instance a new container holds: none here. Subclasses
    // name theirs and pass it to the protected constructor.
    virtual TDataPacketClass NewDataClass() const { return nullptr; }

    // The contained packet; an outside packet set here is not owned.
    TDataPacket* Data() const { return FDataRec; }
    void SetData(TDataPacket* rec) { FDataRec = rec; }
    // Setting the class replaces the owned packet with a new one of it (or
    // none) and makes that the contained packet.
    TDataPacketClass DataClass() const { return FDataClass; }
    void SetDataClass(TDataPacketClass cls);
    const std::string& DataStr() const { return FDataStr; }
    void SetDataStr(const std::string& bytes) { FDataStr = bytes; }

    void SaveToStream(TStream& s) const override;
    void LoadFromStream(TStream& s) override;
    void XMLEnCode(pugi::xml_node node) const override;
    void XMLDecode(pugi::xml_node node) override;
    void AssignFrom(const TDataPacket* sou) override;
    // Clears the envelope, the contained packet and DataStr.
    void Clear() override;

protected:
    explicit TEnDataContainer(TDataPacketClass dataClass);

private:
    TDataPacketClass FDataClass = nullptr;
    std::unique_ptr<TDataPacket> FMyDataRec;
    TDataPacket* FDataRec = nullptr;
    std::string FDataStr;
};

// The code text of an envelope around data: empty for empty data; compressed
// when compress and data is longer than 1024 bytes; encryption type 1 when
// key is not empty. Safe from any thread.
std::string EncodeEnStr(const std::string& key, const std::string& data, bool compress);
// The byte string of such code text; empty for empty text.
std::string DecodeEnStr(const std::string& key, const std::string& text);
