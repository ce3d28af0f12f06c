/*
 * Tests three layers, each built on the one before. First is the code text, a 64-character
 * encoding with its own alphabet and '=' padding. Next are EncodeEnStr and DecodeEnStr, which wrap
 * a string in an envelope: an 8-byte head and a payload that can be zlib-compressed and ciphered.
 * Last is TEnDataContainer, which saves its data packet as such an envelope to streams, files,
 * code text and XML. TNotePacket is a small packet with a text and a number, and TNoteContainer
 * holds one from its creation. DefaultCliperScope sets the process-wide cipher class for one test
 * and clears it afterwards, so the other tests run with no class set.
 */
#include "foundation/ciphers/blowfish.h"
#include "foundation/envelope/code_text.h"
#include "foundation/envelope/en_data_packet.h"
#include "foundation/envelope/zlib_codec.h"
#include "foundation/packets/stream_io.h"
#include "foundation/packets/xml_form.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

namespace fs = std::filesystem;

namespace {

// A small record with a text and a number in both forms.
class TNotePacket : public TDataPacket {
    VEXDRAW_PACKET_CLASS(TNotePacket)
public:
    std::string Text;
    int32_t Count = 0;

    // Base fields first, then Text and Count. LoadFromStream reads them back in the same order,
    // and the two must stay in step.
    void SaveToStream(TStream& s) const override {
        TDataPacket::SaveToStream(s);
        WriteString(s, Text);
        WriteInteger(s, Count);
    }
    void LoadFromStream(TStream& s) override {
        TDataPacket::LoadFromStream(s);
        Text = ReadString(s);
        Count = ReadInteger(s);
    }
    void XMLEnCode(pugi::xml_node node) const override {
        TDataPacket::XMLEnCode(node);
        XmlWriteString(node, "Text", Text);
        XmlWriteInteger(node, "Count", Count);
    }
    void XMLDecode(pugi::xml_node node) override {
        TDataPacket::XMLDecode(node);
        Text = XmlReadString(node, "Text");
        Count = XmlReadInteger(node, "Count");
    }
    // The own fields are copied only from another TNotePacket; the base part is assigned for any
    // source.
    void AssignFrom(const TDataPacket* sou) override {
        if (const auto* n = dynamic_cast<const TNotePacket*>(sou)) {
            Text = n->Text;
            Count = n->Count;
        }
        TDataPacket::AssignFrom(sou);
    }
    void Clear() override {
        TDataPacket::Clear();
        Text.clear();
        Count = 0;
    }
};

// A container that holds a note from its creation.
class TNoteContainer : public TEnDataContainer {
    VEXDRAW_PACKET_CLASS(TNoteContainer)
public:
    // Passing the class makes Data exist from construction, so Note() can be used at once.
    TNoteContainer() : TEnDataContainer(ClassOf<TNotePacket>()) {}
    TDataPacketClass NewDataClass() const override { return ClassOf<TNotePacket>(); }
    // The cast is unchecked: Note() relies on Data being a TNotePacket or null.
    TNotePacket* Note() const { return static_cast<TNotePacket*>(Data()); }
};

// Sets the process-wide cipher class for one test.
class DefaultCliperScope {
public:
    // The destructor resets the class to none rather than to the one before, so the tests expect
    // no class outside a scope.
    explicit DefaultCliperScope(TEncryptBaseClass cls) { SetDefaultCliperClass(cls); }
    ~DefaultCliperScope() { SetDefaultCliperClass(nullptr); }
};

// Copies the whole buffer, whatever the stream's position.
std::string Bytes(TMemoryStream& s) { return std::string(s.Bytes().begin(), s.Bytes().end()); }

std::string Pattern(size_t size) {
    std::string s(size, '\0');
    // Seeded by size, so the same size always gives the same bytes and two calls compare equal.
    std::mt19937 rng(static_cast<unsigned>(size));
    // Half random, half repetitive: compressible but not trivially.
    for (size_t i = 0; i < size; ++i) s[i] = char(i % 2 ? rng() : i / 64);
    return s;
}

// Decodes the text into a stream and reads the head at its start.
TPacketHead HeadOf(const std::string& codeText) {
    TMemoryStream s;
    CodeTextToStream(codeText, s);
    return ReadPacketHead(s);
}

// ---- code text

TEST(CodeText, AlphabetIsSixtyFourDistinctPrintableCharacters) {
    const std::set<char> chars(CodeTextAlphabet.begin(), CodeTextAlphabet.end());
    EXPECT_EQ(chars.size(), 64u);
    EXPECT_EQ(chars.count(CodeTextPad), 0u);
    for (char c : CodeTextAlphabet) EXPECT_TRUE(c > ' ' && c < 127) << c;
}

TEST(CodeText, GroupsMapSixBitValuesInAlphabetOrder) {
    // 0x00 0x10 0x83 is the 6-bit values 0, 1, 2, 3.
    const std::string a(CodeTextAlphabet);
    EXPECT_EQ(TIdEncoderMIMEEx::Encode(std::string("\x00\x10\x83", 3)), a.substr(0, 4));
    EXPECT_EQ(TIdEncoderMIMEEx::Encode("\xFF\xFF\xFF"), std::string(4, a[63]));
    // One byte: two characters and "=="; two bytes: three and "=".
    EXPECT_EQ(TIdEncoderMIMEEx::Encode(std::string("\x04", 1)), (std::string{a[1], a[0], '=', '='}));
    // Two bytes are 000000 000001 0000, padded with two zero bits, hence a[0], a[1], a[0] and one
    // '='.
    EXPECT_EQ(TIdEncoderMIMEEx::Encode(std::string("\x00\x10", 2)), (std::string{a[0], a[1], a[0], '='}));
}

TEST(CodeText, RoundTripsEveryLength) {
    for (size_t n : {0, 1, 2, 3, 4, 5, 6, 7, 100, 4096}) {
        const std::string data = Pattern(n);
        const std::string text = TIdEncoderMIMEEx::Encode(data);
        // Four characters for each started group of three bytes: 4 bytes give 8 characters, 0
        // bytes give none.
        EXPECT_EQ(text.size(), (n + 2) / 3 * 4) << n;
        EXPECT_EQ(text.find_first_not_of(std::string(CodeTextAlphabet) + "="), std::string::npos) << n;
        EXPECT_EQ(TIdDecoderMIMEEx::DecodeString(text), data) << n;
    }
}

TEST(CodeText, DecoderIsLenientAboutForeignCharactersAndPartialGroups) {
    const std::string text = TIdEncoderMIMEEx::Encode("abcdef");
    // A trailing partial group is dropped.
    EXPECT_EQ(TIdDecoderMIMEEx::DecodeString(text + "xy"), "abcdef");
    // Three characters make no full group.
    EXPECT_EQ(TIdDecoderMIMEEx::DecodeString("abc"), "");
    // Foreign characters stand for zero bits.
    EXPECT_EQ(TIdDecoderMIMEEx::DecodeString("!!!!"), std::string(3, '\0'));
    EXPECT_EQ(TIdDecoderMIMEEx::DecodeString("\xFF\x80 \n"), std::string(3, '\0'));
}

TEST(CodeText, StreamsFromTheirPosition) {
    TMemoryStream s;
    s.WriteBuffer("skip-me:payload", 15);
    // Encoding starts at position 8, so only "payload" is in the text.
    s.SetPosition(8);
    EXPECT_EQ(StreamToCodeText(s), TIdEncoderMIMEEx::Encode("payload"));
    TMemoryStream back;
    back.WriteBuffer("old content", 11);
    // The decoded bytes replace the whole old content and the stream is rewound, as the next two
    // checks require.
    CodeTextToStream(TIdEncoderMIMEEx::Encode("new"), back);
    EXPECT_EQ(Bytes(back), "new");
    EXPECT_EQ(back.Position(), 0);
}

// ---- EncodeEnStr / DecodeEnStr

TEST(EnStr, LayoutOfAPlainEnvelope) {
    TMemoryStream s;
    CodeTextToStream(EncodeEnStr("", "abc", true), s);
    // Eight zero bytes of head, a 2-byte length of 3, the three bytes and a trailing zero: 14
    // bytes in all.
    EXPECT_EQ(Bytes(s), std::string("\0\0\0\0\0\0\0\0" "\x03\0abc\0", 14));

    // From 65535 bytes on the length escapes to 32 bits.
    CodeTextToStream(EncodeEnStr("", std::string(70000, 'x'), false), s);
    ASSERT_EQ(s.Size(), 8 + 2 + 4 + 70000 + 1);
    // After the 0xFFFF escape, 70000 is written in four little-endian bytes, 70 11 01 00.
    EXPECT_EQ(Bytes(s).substr(8, 6), std::string("\xFF\xFF\x70\x11\x01\x00", 6));
}

TEST(EnStr, CompressesOnlyAbove1024Bytes) {
    struct Case {
        const char* key;
        size_t size;
        bool compress;
        uint16_t enCodeType, compressType;
    };
    // 1024 bytes stay uncompressed even when compression is asked for, and 1025 is compressed only
    // when asked. A non-empty key sets EnCodeType 1, and DataSize stays 0 in every case.
    const Case cases[] = {
        {"", 1024, true, 0, 0}, {"", 1025, true, 0, 1}, {"", 1025, false, 0, 0},
        {"k", 1, true, 1, 0},   {"k", 5000, true, 1, 1},
    };
    for (const auto& c : cases) {
        const TPacketHead head = HeadOf(EncodeEnStr(c.key, Pattern(c.size), c.compress));
        EXPECT_EQ(head.EnCodeType, c.enCodeType) << c.size;
        EXPECT_EQ(head.CompressType, c.compressType) << c.size;
        EXPECT_EQ(head.DataSize, 0) << c.size;
    }
}

TEST(EnStr, RoundTripsBySizeKeyAndCompression) {
    for (const std::string key : {"", "密钥"}) {
        for (bool compress : {false, true}) {
            for (size_t n : {0, 1, 1024, 1025, 70000}) {
                const std::string data = Pattern(n);
                const std::string text = EncodeEnStr(key, data, compress);
                // Empty data gives empty code text and decodes back to empty.
                EXPECT_EQ(text.empty(), n == 0);
                EXPECT_EQ(DecodeEnStr(key, text), data) << n << " " << compress << " " << key;
            }
        }
    }
}

TEST(EnStr, WithoutACipherTheKeyDoesNotChangeTheBytes) {
    // No cipher class is set: type 1 with a key carries the payload as it is,
    // and any key, or none, reads it back.
    const std::string text = EncodeEnStr("secret", "hello world", false);
    EXPECT_EQ(HeadOf(text).EnCodeType, 1);
    EXPECT_NE(TIdDecoderMIMEEx::DecodeString(text).find("hello world"), std::string::npos);
    // Characters from 12 on encode bytes from 9 on, past the head, so beyond that point the keyed
    // text equals the keyless one.
    EXPECT_EQ(text.substr(12), EncodeEnStr("", "hello world", false).substr(12));
    for (const std::string key : {"secret", "", "other"}) EXPECT_EQ(DecodeEnStr(key, text), "hello world");
}

TEST(EnStr, WithTheBlowfishClassTheKeyMatters) {
    DefaultCliperScope scope(&TBlowfish::Class);
    const std::string data = Pattern(3000);
    for (bool compress : {false, true}) {
        const std::string text = EncodeEnStr("secret", data, compress);
        EXPECT_EQ(DecodeEnStr("secret", text), data);
        // The key changes the ciphertext even for the same data.
        EXPECT_NE(text, EncodeEnStr("other", data, compress));
        // A wrong key gives other bytes or fails; it never returns the data.
        try {
            EXPECT_NE(DecodeEnStr("wrong", text), data);
        } catch (const Exception&) {
        }
    }
    // The trailing part of the payload that does not fill a block stays plain:
    // payload = 2 + 11 + 1 = 14 bytes, so the last 6 are as written.
    const std::string raw = TIdDecoderMIMEEx::DecodeString(EncodeEnStr("secret", "hello world", false));
    ASSERT_EQ(raw.size(), 22u);
    EXPECT_EQ(raw.substr(16), std::string("world\0", 6));
    // The first full payload block is ciphered, so it no longer reads as the length 11 followed by
    // "hello ".
    EXPECT_NE(raw.substr(8, 8), std::string("\x0B\0hello ", 8));
}

TEST(EnStr, BadCodeTextFailsCleanly) {
    const std::string good = EncodeEnStr("", Pattern(5000), true);
    struct Case {
        const char* what;
        std::string text;
    };
    std::string corrupt = good;
    // Overwrites 24 characters from the 16th with alphabet characters, damaging bytes 12 to 29,
    // inside the compressed payload.
    for (size_t i = 16; i < 40; ++i) corrupt[i] = CodeTextAlphabet[(i * 7) % 64];
    // The forged length is the 0xFFFF escape followed by a 32-bit length of 0x7FFFFFFF with
    // nothing behind it.
    const Case cases[] = {
        // Foreign characters are zero bits: a head and one byte of a length.
        {"foreign characters", "!!!!!!!!!!!!"},
        {"head only", TIdEncoderMIMEEx::Encode(std::string(8, '\0'))},
        {"short head", TIdEncoderMIMEEx::Encode(std::string(3, '\0'))},
        {"truncated", good.substr(0, good.size() / 2)},
        {"corrupt zlib", corrupt},
        {"forged length", TIdEncoderMIMEEx::Encode(std::string("\0\0\0\0\0\0\0\0\xFF\xFF\xFF\xFF\xFF\x7F", 14))},
    };
    for (const auto& c : cases) EXPECT_THROW(DecodeEnStr("", c.text), Exception) << c.what;
    // The cut text ends mid-payload and fails as a read error; the damaged zlib data fails as a
    // decompression error.
    EXPECT_THROW(DecodeEnStr("", good.substr(0, good.size() / 2)), EReadError);
    EXPECT_THROW(DecodeEnStr("", corrupt), EZDecompressionError);

    // Any single damaged character: a result or an Exception, nothing worse.
    for (size_t i = 0; i < good.size(); i += 7) {
        std::string t = good;
        // Swapping 'A' and 'B' makes sure the character always changes.
        t[i] = t[i] == 'A' ? 'B' : 'A';
        try {
            DecodeEnStr("", t);
        } catch (const Exception&) {
        }
    }
}

// ---- the envelope in streams

using EnvelopeFiles = TempDirTest;

// ID 42 is what the load checks expect back.
void FillNote(TNoteContainer& c, const std::string& text, int32_t count) {
    c.Note()->Text = text;
    c.Note()->Count = count;
    c.Note()->SetID(42);
}

TEST_F(EnvelopeFiles, CompressedEnvelopeRoundTripsThroughAFile) {
    for (bool useXML : {false, true}) {
        TNoteContainer out;
        out.SetCompressType(ctZlib);
        FillNote(out, std::string(3000, 'n') + "中文", 7);
        {
            TFileStream f(Path("env"), fmCreate);
            out.SaveToStreamEnCode(f, useXML);
        }
        // After saving, the head's DataSize is the file size less the head.
        EXPECT_EQ(out.HeadValue().DataSize, int32_t(fs::file_size(Path("env")) - PacketHeadSize));

        TNoteContainer in;
        {
            TFileStream f(Path("env"), fmOpenRead | fmShareDenyWrite);
            in.LoadFromStreamEnCode(f, useXML);
        }
        EXPECT_EQ(in.Note()->Text, out.Note()->Text) << useXML;
        EXPECT_EQ(in.Note()->Count, 7);
        EXPECT_EQ(in.Note()->ID(), 42);
        EXPECT_EQ(in.CompressType(), ctZlib);

        // A DataSize that does not match what the payload used.
        for (int32_t delta : {-1, 1, 1000}) {
            {
                TFileStream f(Path("env"), fmOpenReadWrite | fmShareExclusive);
                // Patches DataSize at offset 4, where the head keeps it; the write handle closes
                // at the end of the scope, before the file is reopened for reading.
                f.SetPosition(4);
                WriteInteger(f, out.HeadValue().DataSize + delta);
            }
            TNoteContainer bad;
            TFileStream f(Path("env"), fmOpenRead | fmShareDenyWrite);
            try {
                bad.LoadFromStreamEnCode(f, useXML);
                ADD_FAILURE() << "size error not found, delta " << delta;
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), "Decompress Size Error") << delta;
            }
            // A failed load leaves the note empty.
            EXPECT_EQ(bad.Note()->Text, "");
        }
    }
}

TEST_F(EnvelopeFiles, ReadingStopsAtTheEndOfEachEnvelope) {
    TNoteContainer a, b;
    a.SetCompressType(ctZlib);
    FillNote(a, "first", 1);
    FillNote(b, "second", 2);
    {
        TFileStream f(Path("two"), fmCreate);
        a.SaveToStreamEnCode(f, false);
        b.SaveToStreamEnCode(f, true);
        // An integer after both envelopes shows whether each load stops at its own end.
        WriteInteger(f, 12345);
    }
    TFileStream f(Path("two"), fmOpenRead | fmShareDenyWrite);
    TNoteContainer x, y;
    x.LoadFromStreamEnCode(f, false);
    y.LoadFromStreamEnCode(f, true);
    EXPECT_EQ(x.Note()->Text, "first");
    EXPECT_EQ(y.Note()->Text, "second");
    // Reading the integer back proves the stream sits just past the second envelope.
    EXPECT_EQ(ReadInteger(f), 12345);
}

TEST_F(EnvelopeFiles, EncryptedEnvelopeIsTheSameInFileAndMemory) {
    TBlowfish cipher;
    TNoteContainer out;
    out.SetCliper(&cipher);
    out.SetEnCodeKey("file key");
    out.SetEnCodeType(1);
    out.SetCompressType(ctZlib);
    FillNote(out, "encrypted note", 3);
    // Setting the key keys the attached cipher at once.
    EXPECT_EQ(cipher.LastKey(), "file key");

    {
        TFileStream f(Path("env"), fmCreate);
        out.SaveToStreamEnCode(f, false);
    }
    TMemoryStream m;
    m.WriteBuffer("prefix", 6);
    out.SaveToStreamEnCode(m, false);
    const std::vector<uint8_t> file = ReadFileBytes(Path("env"));
    // Saving after a prefix gives the same bytes as the file, so the envelope does not depend on
    // starting at position 0.
    EXPECT_EQ(Bytes(m).substr(6), std::string(file.begin(), file.end()));

    // Readable with the key and a cipher; the head alone says it is encrypted.
    TBlowfish readerCipher;
    TNoteContainer in;
    in.SetCliper(&readerCipher);
    in.SetEnCodeKey("file key");
    TFileStream f(Path("env"), fmOpenRead | fmShareDenyWrite);
    in.LoadFromStreamEnCode(f, false);
    EXPECT_EQ(in.Note()->Text, "encrypted note");
    {
        // Without a cipher of its own, the container takes one from the process-wide class.
        DefaultCliperScope scope(&TBlowfish::Class);
        TNoteContainer viaClass;
        viaClass.SetEnCodeKey("file key");
        m.SetPosition(6);
        viaClass.LoadFromStreamEnCode(m, false);
        EXPECT_EQ(viaClass.Note()->Text, "encrypted note");
    }
    TNoteContainer keyless;
    m.SetPosition(6);
    // With no key and no cipher, the encrypted envelope cannot be read.
    EXPECT_THROW(keyless.LoadFromStreamEnCode(m, false), Exception);
}

TEST(Envelope, PlainSaveKeepsTheOldDataSizeInItsHead) {
    TEnDataContainer c;
    c.SetDataStr("abc");
    TMemoryStream s;
    c.SaveToStreamEnCode(s, false);
    // 6 is the payload: a 2-byte length, three bytes and a trailing zero.
    EXPECT_EQ(c.HeadValue().DataSize, 6);
    // The first save wrote the old DataSize, 0, and only then set it to 6; the second save writes
    // 6.
    EXPECT_EQ(Bytes(s).substr(4, 4), std::string(4, '\0'));
    TMemoryStream again;
    c.SaveToStreamEnCode(again, false);
    EXPECT_EQ(Bytes(again).substr(4, 4), std::string("\x06\0\0\0", 4));
}

TEST(Envelope, EnCodeStreamWritesTheHeadAsItStands) {
    TEnDataContainer c;
    c.SetDataStr("xyz");
    c.Head()->DataSize = 99;
    TMemoryStream& s = c.EnCodeStream();
    EXPECT_EQ(s.Position(), 0);
    // The head is written unchanged with DataSize 99, which is 0x63, followed by the plain string
    // payload.
    EXPECT_EQ(Bytes(s), std::string("\0\0\0\0\x63\0\0\0\x03\0xyz\0", 14));
    // Reading from the own buffer, or from another stream, gives the data back.
    TEnDataContainer d;
    // Loading takes the head's DataSize from the stream.
    d.SetEnCodeStream(s);
    EXPECT_EQ(d.DataStr(), "xyz");
    EXPECT_EQ(d.HeadValue().DataSize, 99);
    c.SetDataStr("");
    // A container can read back its own encode buffer.
    c.SetEnCodeStream(c.EnCodeStream());
    EXPECT_EQ(c.DataStr(), "");
}

TEST(Envelope, CodeTextFormsOfAContainedPacket) {
    TNoteContainer out;
    out.SetCompressType(ctZlib);
    FillNote(out, "note text", 5);
    for (bool xml : {false, true}) {
        const std::string text = xml ? out.EnCodeStrXML() : out.EnCodeStr();
        TNoteContainer in;
        xml ? in.SetEnCodeStrXML(text) : in.SetEnCodeStr(text);
        EXPECT_EQ(in.Note()->Text, "note text") << xml;
        EXPECT_EQ(in.Note()->Count, 5) << xml;
        EXPECT_EQ(in.Note()->ID(), 42) << xml;
    }
    // The binary payload is the note's own stream form, with no header of the container.
    TEnDataContainer plain;
    // The plain container holds the note by pointer, with no data class of its own.
    plain.SetData(out.Note());
    TMemoryStream expected;
    WritePacketHead(expected, TPacketHead{});
    out.Note()->SaveToStream(expected);
    // Expected is an empty head followed by the note's own stream form.
    EXPECT_EQ(Bytes(plain.EnCodeStream()), Bytes(expected));
}

TEST(Envelope, XmlFormOfAByteString) {
    TEnDataContainer c;
    // Byte strings are in the ANSI code page; the XML holds them as text.
    c.SetDataStr(Utf8ToAnsi("line 中"));
    // The XML holds the text as UTF-8, and reading it back gives the ANSI bytes again.
    EXPECT_NE(c.GetXMLText().find("<DataStr>line 中</DataStr>"), std::string::npos) << c.GetXMLText();
    TEnDataContainer d;
    d.SetEnCodeStrXML(c.EnCodeStrXML());
    EXPECT_EQ(d.DataStr(), Utf8ToAnsi("line 中"));
}

TEST(Envelope, ContainerOwnsOnlyWhatItCreated) {
    TNotePacket outside;
    outside.Text = "outside";
    {
        TNoteContainer c;
        TNotePacket* own = c.Note();
        // The outside packet replaces the owned one; SetDataClass then makes a new owned packet,
        // and the outside one must survive both steps.
        c.SetData(&outside);
        EXPECT_EQ(c.Data(), &outside);
        c.SetDataClass(ClassOf<TNotePacket>());
        EXPECT_NE(c.Data(), &outside);
        EXPECT_NE(c.Data(), nullptr);
        (void)own;
        // No class means no data.
        c.SetDataClass(nullptr);
        EXPECT_EQ(c.Data(), nullptr);
    }
    // The container neither freed nor changed the outside packet.
    EXPECT_EQ(outside.Text, "outside");
    EXPECT_EQ(TEnDataContainer().Data(), nullptr);
    EXPECT_EQ(TNoteContainer().NewDataClass(), ClassOf<TNotePacket>());
}

TEST(Envelope, AssignFromCopiesEnvelopeAndContent) {
    TNoteContainer a;
    a.SetUTag("tag");
    a.SetEnCodeKey("key");
    a.SetEnCodeType(1);
    a.SetCompressType(ctZlib);
    FillNote(a, "copied", 9);

    TNoteContainer b;
    // Copies the envelope settings and the contained note.
    b.AssignFrom(&a);
    EXPECT_EQ(b.UTag(), "tag");
    EXPECT_EQ(b.EnCodeKey(), "key");
    EXPECT_EQ(b.CompressType(), ctZlib);
    EXPECT_TRUE(b.EnCoded());
    EXPECT_EQ(b.Note()->Text, "copied");

    // From a bare packet into the contained one; byte strings between containers.
    TNotePacket bare;
    bare.Text = "bare";
    // A bare packet is assigned into the contained note.
    b.AssignFrom(&bare);
    EXPECT_EQ(b.Note()->Text, "bare");
    TEnDataContainer s1, s2;
    s1.SetDataStr("bytes");
    s2.AssignFrom(&s1);
    EXPECT_EQ(s2.DataStr(), "bytes");

    // ClearAll resets the envelope settings and empties the note, which stays in place.
    b.ClearAll();
    EXPECT_EQ(b.UTag(), "");
    EXPECT_EQ(b.EnCodeKey(), "");
    EXPECT_FALSE(b.EnCoded());
    EXPECT_EQ(b.CompressType(), 0);
    EXPECT_EQ(b.Note()->Text, "");
}

TEST(Envelope, DefaultCliperFollowsTheKey) {
    TEnDataContainer c;
    c.SetEnCodeKey("first");
    // After CreateDefaultCliper with a key the type is 1, yet no cipher exists, because no class
    // was given and none is set process-wide.
    c.CreateDefaultCliper(nullptr);
    EXPECT_EQ(c.EnCodeType(), 1);
    EXPECT_EQ(c.Cliper(), nullptr); // no class anywhere
    c.CreateDefaultCliper(&TBlowfish::Class);
    ASSERT_NE(c.Cliper(), nullptr);
    EXPECT_EQ(c.Cliper()->TypeID(), TBlowfish::ClassTypeID);

    c.SetDataStr("sixteen bytes!!!");
    const std::string first = c.EnCodeStr();
    // Changing the key rekeys the existing cipher, so the same data encodes differently.
    c.SetEnCodeKey("second");
    EXPECT_EQ(c.Cliper()->LastKey(), "second");
    EXPECT_NE(c.EnCodeStr(), first);

    TEnDataContainer reader;
    TBlowfish cipher("first");
    reader.SetCliper(&cipher);
    reader.SetEnCodeKey("first");
    reader.SetEnCodeStr(first);
    EXPECT_EQ(reader.DataStr(), "sixteen bytes!!!");

    TEnDataContainer keyless;
    // With no key, making a cipher fails.
    EXPECT_THROW(keyless.CreateDefaultCliper(&TBlowfish::Class), Exception);
}

TEST(Envelope, BasePacketCarriesOnlyThePacketHeader) {
    TEnDataPacketBase a;
    a.SetID(77);
    a.SetDataStatus(5);
    TEnDataPacketBase b;
    // Only ID and DataStatus travel through the code text.
    b.SetEnCodeStr(a.EnCodeStr());
    EXPECT_EQ(b.ID(), 77);
    EXPECT_EQ(b.DataStatus(), 5);
}

} // namespace
