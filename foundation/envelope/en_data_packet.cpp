/*
 * Implements the envelope: an 8-byte head of two words and a 32-bit size, then a packet's stream
 * form, optionally deflated and then encrypted in place. Saving builds the bytes in memory
 * whenever compression or an encoding type is set, so DataSize can be patched into the head and
 * the payload encrypted afterwards. Loading reads the head, decrypts into a memory copy, inflates,
 * and hands the plain stream to the packet's loader. EnCodeStream and SetEnCodeStream share the
 * own FStream buffer, and the code-text methods sit on top of them. TEnDataContainer routes the
 * packet hooks to a contained packet or to a byte string.
 */
#include "foundation/envelope/en_data_packet.h"

#include "foundation/envelope/code_text.h"
#include "foundation/envelope/zlib_codec.h"
#include "foundation/packets/stream_io.h"
#include "foundation/packets/xml_form.h"
#include "platform/codepage.h"
#include "platform/errors.h"

#include <atomic>
#include <climits>

namespace {

// Atomic, so the process-wide class can be read and replaced from any thread; it is null until
// SetDefaultCliperClass stores one.
std::atomic<TEncryptBaseClass> gDefaultCliperClass{nullptr};

// Overwrites bytes 4 to 7 of a head already in memory, low byte first; for example, 300 gives 2C
// 01 00 00.
void PutDataSize(uint8_t* headAt, int32_t size) {
    const auto v = static_cast<uint32_t>(size);
    for (int i = 0; i < 4; ++i) headAt[4 + i] = uint8_t(v >> (8 * i));
}

// The head holds a 32-bit size, so a payload longer than INT32_MAX bytes fails with EWriteError.
int32_t CheckedSize(int64_t size) {
    if (size > INT32_MAX) throw EWriteError();
    return static_cast<int32_t>(size);
}

} // namespace

void WritePacketHead(TStream& s, const TPacketHead& head) {
    WriteWord(s, head.EnCodeType);
    WriteWord(s, head.CompressType);
    WriteInteger(s, head.DataSize);
}

TPacketHead ReadPacketHead(TStream& s) {
    TPacketHead head;
    head.EnCodeType = ReadWord(s);
    head.CompressType = ReadWord(s);
    head.DataSize = ReadInteger(s);
    return head;
}

TEncryptBaseClass DefaultCliperClass() { return gDefaultCliperClass.load(); }
void SetDefaultCliperClass(TEncryptBaseClass cls) { gDefaultCliperClass.store(cls); }

// ---- TEnDataPacketBase

TEnDataPacketBase::TEnDataPacketBase() { ClearAll(); }

TEnDataPacketBase::~TEnDataPacketBase() = default;

void TEnDataPacketBase::SetEnCodeKey(const std::string& key) {
    FEnCodeKey = key;
    // A set Cliper is re-keyed at once; an empty key leaves the Cliper's old key, and EnCoded is
    // then false anyway.
    if (FCliper && !key.empty()) FCliper->SetKey(Utf8ToAnsi(key));
}

TEncryptBaseClass TEnDataPacketBase::GetCliperClass(uint16_t enCodeType) const {
    return enCodeType == 1 ? DefaultCliperClass() : nullptr;
}

void TEnDataPacketBase::CodeData(void* buffer, size_t length, bool encode) {
    if (FEnCodeKey.empty() || length == 0) return;
    TEncryptBase* cipher = FCliper;
    std::unique_ptr<TEncryptBase> temporary;
    // Without a Cliper, a temporary cipher of the head's type is made from the ANSI form of the
    // key and destroyed on return.
    if (!cipher) {
        temporary = CreateCipherKey(GetCliperClass(FHead.EnCodeType), Utf8ToAnsi(FEnCodeKey));
        cipher = temporary.get();
    }
    // When neither a Cliper nor a temporary cipher exists, the range is left as it is.
    if (!cipher) return;
    if (encode)
        cipher->EnCodeBuffer(buffer, length);
    else
        cipher->DeCodeBuffer(buffer, length);
}

void TEnDataPacketBase::DeCodeData(void* buffer, size_t length) { CodeData(buffer, length, false); }

void TEnDataPacketBase::EnCodeData(void* buffer, size_t length) { CodeData(buffer, length, true); }

void TEnDataPacketBase::ClearAll() {
    Clear();
    FUTag.clear();
    FEnCodeKey.clear();
    FHead = TPacketHead{};
}

void TEnDataPacketBase::Clear() {
    TDataPacket::Clear();
    FStream.reset();
}

void TEnDataPacketBase::CreateDefaultCliper(TEncryptBaseClass cls) {
    // The pointer is dropped first if it points at the owned default cipher, so it never refers to
    // the object freed on the next line.
    if (FCliper == FDefaultCliper.get()) FCliper = nullptr;
    FDefaultCliper.reset();
    FHead.EnCodeType = 1;
    // A null cls falls back to the class that GetCliperClass gives for type 1.
    FDefaultCliper = CreateCipherKey(cls ? cls : GetCliperClass(1), Utf8ToAnsi(FEnCodeKey));
    FCliper = FDefaultCliper.get();
}

void TEnDataPacketBase::WritePayload(TStream& s, bool useXML) {
    // An uncompressed payload goes straight to s. A compressed one is first rendered into memory,
    // because deflate is given the whole buffer.
    if (FHead.CompressType != ctZlib) {
        useXML ? SaveToStreamXML(s) : SaveToStream(s);
        return;
    }
    TMemoryStream plain;
    useXML ? SaveToStreamXML(plain) : SaveToStream(plain);
    ZCompressToStream(plain.Memory(), static_cast<size_t>(plain.Size()), s);
}

void TEnDataPacketBase::ReadPayload(TStream& s, bool useXML) {
    useXML ? LoadFromStreamXML(s) : LoadFromStream(s);
}

void TEnDataPacketBase::SaveToStreamEnCode(TStream& s, bool useXML) {
    // EnCodeType alone makes the envelope packed even without a key; it then takes the in-memory
    // path, but EnCoded is false and nothing is encrypted.
    const bool packed = FHead.EnCodeType != 0 || FHead.CompressType == ctZlib;
    if (!packed) {
        // A plain envelope keeps the DataSize it had in its written head.
        WritePacketHead(s, FHead);
        const int64_t start = s.Position();
        WritePayload(s, useXML);
        // Measured after writing, so the head already written to s still carries the previous
        // DataSize; only the field changes.
        FHead.DataSize = CheckedSize(s.Position() - start);
        return;
    }
    // Encrypting and the final DataSize need the bytes in memory.
    auto* memory = dynamic_cast<TMemoryStream*>(&s);
    TMemoryStream temporary;
    TMemoryStream& w = memory ? *memory : temporary;
    const int64_t start = w.Position();
    WritePacketHead(w, FHead);
    WritePayload(w, useXML);
    // For example, starting at position 10, a 50-byte payload leaves w at 68, so DataSize = 68 -
    // 10 - 8 = 50.
    FHead.DataSize = CheckedSize(w.Position() - start - PacketHeadSize);
    // Taken after the last write to w, so it points into the final buffer.
    uint8_t* head = w.Memory() + start;
    // Only the payload is encrypted; the head stays readable.
    if (EnCoded()) EnCodeData(head + PacketHeadSize, static_cast<size_t>(FHead.DataSize));
    PutDataSize(head, FHead.DataSize);
    if (!memory) s.WriteBuffer(temporary.Memory(), temporary.Size());
}

void TEnDataPacketBase::LoadFromStreamEnCode(TStream& s, bool useXML) {
    FHead = ReadPacketHead(s);
    TStream* source = &s;
    TMemoryStream decoded;
    if (EnCoded()) {
        // The encrypted payload must fit in what remains of s; a negative or oversized DataSize
        // fails before the buffer is sized.
        if (FHead.DataSize < 0 || FHead.DataSize > s.Remaining()) throw EReadError();
        decoded.SetSize(FHead.DataSize);
        s.ReadBuffer(decoded.Memory(), FHead.DataSize);
        // Decrypted in a copy, so s itself is not changed.
        DeCodeData(decoded.Memory(), static_cast<size_t>(FHead.DataSize));
        decoded.SetPosition(0);
        source = &decoded;
    }
    if (FHead.CompressType != ctZlib) {
        ReadPayload(*source, useXML);
        return;
    }
    TMemoryStream plain;
    // Checked before the packet changes, so a mismatch leaves it as it was.
    if (ZDecompressFromStream(*source, plain) != FHead.DataSize) throw Exception(DecompressSizeErrorText);
    plain.SetPosition(0);
    ReadPayload(plain, useXML);
}

// Rebuilds the buffer on every call, so a reference returned by an earlier call now sees the new
// contents. Unlike SaveToStreamEnCode, it neither measures nor patches DataSize.
TMemoryStream& TEnDataPacketBase::EnCodeStream() {
    if (!FStream) FStream = std::make_unique<TMemoryStream>();
    FStream->Clear();
    WritePacketHead(*FStream, FHead);
    WritePayload(*FStream, false);
    if (EnCoded())
        EnCodeData(FStream->Memory() + PacketHeadSize, static_cast<size_t>(FStream->Size() - PacketHeadSize));
    FStream->SetPosition(0);
    return *FStream;
}

void TEnDataPacketBase::SetEnCodeStream(TStream& s) {
    // The own buffer is taken out while loading: loading may Clear the
    // envelope, which frees the buffer.
    std::unique_ptr<TMemoryStream> buffer;
    if (FStream && &s == FStream.get()) buffer = std::move(FStream);
    s.SetPosition(0);
    FHead = ReadPacketHead(s);
    TStream* source = &s;
    if (EnCoded()) {
        if (buffer) {
            // Decrypts the own buffer in place behind the head; the stream is already just after
            // the head, so loading continues from there.
            DeCodeData(buffer->Memory() + PacketHeadSize, static_cast<size_t>(buffer->Size() - PacketHeadSize));
        } else {
            buffer = std::make_unique<TMemoryStream>();
            const int64_t rest = s.Remaining();
            // A stream that is not the own buffer is copied first, so decryption never writes into
            // it.
            if (rest > 0) buffer->CopyFrom(s, rest);
            DeCodeData(buffer->Memory(), static_cast<size_t>(buffer->Size()));
            buffer->SetPosition(0);
            source = buffer.get();
        }
    }
    if (FHead.CompressType == ctZlib) {
        TMemoryStream plain;
        // Unlike LoadFromStreamEnCode, the consumed count is not compared with DataSize.
        ZDecompressFromStream(*source, plain);
        plain.SetPosition(0);
        LoadFromStream(plain);
    } else {
        LoadFromStream(*source);
    }
    // The buffer is put back only if loading left no new FStream behind.
    if (buffer && !FStream) FStream = std::move(buffer);
}

std::string TEnDataPacketBase::EnCodeStr() { return StreamToCodeText(EnCodeStream()); }

void TEnDataPacketBase::SetEnCodeStr(const std::string& text) {
    auto buffer = std::make_unique<TMemoryStream>();
    // Decoded into a fresh buffer that then becomes FStream, so SetEnCodeStream takes its in-place
    // branch.
    CodeTextToStream(text, *buffer);
    FStream = std::move(buffer);
    SetEnCodeStream(*FStream);
}

std::string TEnDataPacketBase::EnCodeStrXML() {
    TMemoryStream s;
    SaveToStreamEnCode(s, true);
    s.SetPosition(0);
    return StreamToCodeText(s);
}

void TEnDataPacketBase::SetEnCodeStrXML(const std::string& text) {
    TMemoryStream s;
    CodeTextToStream(text, s);
    LoadFromStreamEnCode(s, true);
}

void TEnDataPacketBase::AssignFrom(const TDataPacket* sou) {
    // Self-assignment and sources that are not envelopes skip the envelope fields; the packet
    // fields are copied either way.
    if (const auto* e = dynamic_cast<const TEnDataPacketBase*>(sou); e && e != this) {
        FUTag = e->FUTag;
        // Goes through SetEnCodeKey, so a set Cliper is re-keyed too.
        SetEnCodeKey(e->FEnCodeKey);
        FHead = e->FHead;
    }
    TDataPacket::AssignFrom(sou);
}

// ---- TEnDataContainer

TEnDataContainer::TEnDataContainer() : TEnDataContainer(nullptr) {}

TEnDataContainer::TEnDataContainer(TDataPacketClass dataClass) { SetDataClass(dataClass); }

TEnDataContainer::~TEnDataContainer() = default;

void TEnDataContainer::SetDataClass(TDataPacketClass cls) {
    FMyDataRec.reset();
    FDataClass = cls;
    // A null class leaves no owned packet, and the container then uses DataStr.
    if (cls) FMyDataRec = cls->Create();
    // This also replaces any outside packet set by SetData.
    FDataRec = FMyDataRec.get();
}

void TEnDataContainer::SaveToStream(TStream& s) const {
    if (FDataRec)
        FDataRec->SaveToStream(s);
    else
        WriteAnsiString(s, FDataStr);
}

void TEnDataContainer::LoadFromStream(TStream& s) {
    if (FDataRec)
        FDataRec->LoadFromStream(s);
    else
        FDataStr = ReadAnsiString(s);
}

void TEnDataContainer::XMLEnCode(pugi::xml_node node) const {
    if (FDataRec)
        FDataRec->XMLEnCode(node);
    else
        XmlWriteString(node, "DataStr", AnsiToUtf8(FDataStr));
}

void TEnDataContainer::XMLDecode(pugi::xml_node node) {
    if (FDataRec)
        FDataRec->XMLDecode(node);
    else
        FDataStr = Utf8ToAnsi(XmlReadString(node, "DataStr"));
}

void TEnDataContainer::AssignFrom(const TDataPacket* sou) {
    TEnDataPacketBase::AssignFrom(sou);
    // The contained packet receives the other container's contained packet, or sou itself when sou
    // is not a container. DataStr is copied only when this side has no contained packet and sou is
    // a container.
    if (!sou || sou == this) return;
    const auto* other = dynamic_cast<const TEnDataContainer*>(sou);
    if (FDataRec) {
        const TDataPacket* from = other ? other->FDataRec : sou;
        if (from) FDataRec->AssignFrom(from);
    } else if (other) {
        FDataStr = other->FDataStr;
    }
}

void TEnDataContainer::Clear() {
    TEnDataPacketBase::Clear();
    if (FDataRec) FDataRec->Clear();
    FDataStr.clear();
}

// ---- one-call helpers

std::string EncodeEnStr(const std::string& key, const std::string& data, bool compress) {
    if (data.empty()) return {};
    TEnDataContainer container;
    // Only strings longer than 1024 bytes are deflated: 1024 bytes stay plain, 1025 are
    // compressed.
    container.SetCompressType(compress && data.size() > 1024 ? ctZlib : 0);
    // An empty key gives type 0, so the head says plain.
    container.SetEnCodeType(key.empty() ? 0 : 1);
    container.SetEnCodeKey(key);
    container.SetDataStr(data);
    return container.EnCodeStr();
}

std::string DecodeEnStr(const std::string& key, const std::string& text) {
    if (text.empty()) return {};
    TEnDataContainer container;
    container.SetEnCodeKey(key);
    // The key is set first because SetEnCodeStr decrypts as it loads; the head's EnCodeType
    // decides whether it does.
    container.SetEnCodeStr(text);
    return container.DataStr();
}
