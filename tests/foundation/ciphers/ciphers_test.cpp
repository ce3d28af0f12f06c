/*
 * Checks the Blowfish cipher and the TEncryptBase layer it builds on. Published block vectors go
 * through CheckVector, which turns hex into bytes and reverses each 4-byte half, because the class
 * reads its halves little-endian. Other tests cover CBC chaining across calls, partial blocks,
 * blank padding of strings, round counts and the starting boxes. TCountingBlowfish counts key
 * setups to show when SetKey skips one, and the key tests cover empty and weak keys. The
 * EncryptedFiles tests work in a temporary folder and check the encrypted file's size and header,
 * damaged and missing inputs, the size limit and the by-key helpers.
 */
#include "foundation/ciphers/blowfish.h"
#include "foundation/ciphers/encrypt_base.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/streams.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <numeric>

namespace fs = std::filesystem;

namespace {

// Reads two digits at a time. An odd last digit is dropped, and a non-hex pair makes std::stoi
// throw.
std::string FromHex(const std::string& hex) {
    std::string r;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) r += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return r;
}

// Upper-case digits, so results compare directly with the vector tables.
std::string ToHex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string r;
    for (unsigned char c : bytes) {
        r += digits[c >> 4];
        r += digits[c & 15];
    }
    return r;
}

// Published vectors are big-endian blocks; ours read each half little-endian.
std::string SwapHalves(std::string bytes) {
    // Example: bytes 01 02 03 04 become 04 03 02 01. A tail shorter than 4 bytes is left as is,
    // and applying it twice restores the input.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) std::reverse(bytes.begin() + i, bytes.begin() + i + 4);
    return bytes;
}

// Hex text for the key, the plain block and the cipher block.
struct BlockVector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// The standard ECB set (keys of 8 bytes).
const BlockVector EcbVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

// Keys of other lengths: prefixes of one long key, repeated cyclically by
// the key schedule.
const BlockVector KeyLengthVectors[] = {
    {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
    {"F0E1", "FEDCBA9876543210", "E91D21C1D961A6D6"},
    {"F0E1D2", "FEDCBA9876543210", "E9C2B70A1BC65CF3"},
    {"F0E1D2C3", "FEDCBA9876543210", "BE1E639408640F05"},
    {"F0E1D2C3B4", "FEDCBA9876543210", "B39E44481BDB1E6E"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
};

// SwapHalves works on a copy, so block stays in the cipher's order between the two calls.
// Decryption therefore starts from the encrypted bytes, not from the hex form. Both directions use
// the same cipher object.
void CheckVector(const BlockVector& v) {
    TBlowfish bf(FromHex(v.key));
    std::string block = SwapHalves(FromHex(v.plain));
    bf.EnCodeBuffer(block.data(), block.size());
    EXPECT_EQ(ToHex(SwapHalves(block)), v.cipher) << "key " << v.key;
    bf.DeCodeBuffer(block.data(), block.size());
    EXPECT_EQ(ToHex(SwapHalves(block)), v.plain) << "key " << v.key;
}

TEST(Blowfish, PublishedVectorsHoldInLittleEndianHalves) {
    for (const auto& v : EcbVectors) CheckVector(v);
    for (const auto& v : KeyLengthVectors) CheckVector(v);
}

TEST(Blowfish, AllZeroKeyGivesTheByteReversedHalves) {
    TBlowfish bf(std::string(8, '\0'));
    uint8_t block[8] = {};
    bf.ECBEncrypt(block, 8);
    const uint8_t expected[8] = {0x45, 0x97, 0xF9, 0x4E, 0x78, 0xDD, 0x98, 0x61};
    EXPECT_EQ(0, std::memcmp(block, expected, 8));
}

// A 16-byte key. The plain text is 28 characters plus four zero bytes, so 32 bytes or four blocks,
// with the IV held in left and right.
TEST(Blowfish, CbcChainsAcrossCalls) {
    const std::string key = FromHex("0123456789ABCDEFF0E1D2C3B4A59687");
    const std::string plain = std::string("7654321 Now is the time for ") + std::string(4, '\0');
    const std::string expected = "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC";

    TBlowfish bf(key);
    std::string data = SwapHalves(plain);
    uint32_t left = 0xFEDCBA98, right = 0x76543210;
    // In two calls: the chaining value carries over.
    bf.CBCEncrypt(data.data(), 16, left, right);
    bf.CBCEncrypt(data.data() + 16, 16, left, right);
    EXPECT_EQ(ToHex(SwapHalves(data)), expected);
    // After encrypting, left and right hold the last cipher block, the final 16 hex digits of
    // expected, which lets the next call chain on.
    EXPECT_EQ(left, 0x59F1652Bu);
    EXPECT_EQ(right, 0xD5FF92CCu);

    left = 0xFEDCBA98, right = 0x76543210;
    // Decrypting in 8 and 24 bytes, not 16 and 16, shows the chain follows blocks rather than call
    // boundaries.
    bf.CBCDecrypt(data.data(), 8, left, right);
    bf.CBCDecrypt(data.data() + 8, 24, left, right);
    EXPECT_EQ(SwapHalves(data), plain);
}

TEST(Blowfish, OnlyCompleteBlocksAreTouched) {
    struct Case {
        size_t count;
        size_t changed; // bytes that encryption may change
    };
    // Example: 20 bytes are two whole blocks plus four spare, so only the first 16 may change and
    // the last 4 must come back as written; 7 bytes touch nothing.
    const Case cases[] = {{0, 0}, {7, 0}, {8, 8}, {20, 16}, {24, 24}};
    TBlowfish bf("a key");
    for (const auto& c : cases) {
        std::string buf(c.count, '\0');
        // Consecutive bytes from 'A', so no two blocks start from equal input.
        std::iota(buf.begin(), buf.end(), 'A');
        const std::string original = buf;
        bf.EnCodeBuffer(buf.data(), buf.size());
        EXPECT_EQ(buf.substr(c.changed), original.substr(c.changed)) << c.count;
        if (c.changed) {
            EXPECT_NE(buf.substr(0, c.changed), original.substr(0, c.changed)) << c.count;
        }
        bf.DeCodeBuffer(buf.data(), buf.size());
        EXPECT_EQ(buf, original) << c.count;
    }
}

// EnCodeStr pads with blanks to a multiple of 8. "abc" gives one 8-byte block that decodes with
// five trailing blanks and equals the encoding of the padded text. Sixteen bytes need no padding,
// and the empty string stays empty.
TEST(Blowfish, StringsArePaddedWithBlanks) {
    TBlowfish bf("key");
    const std::string enc = bf.EnCodeStr("abc");
    ASSERT_EQ(enc.size(), 8u);
    EXPECT_EQ(bf.DeCodeStr(enc), "abc     ");
    EXPECT_EQ(enc, bf.EnCodeStr("abc     "));
    const std::string whole = "12345678abcdefgh";
    EXPECT_EQ(bf.EnCodeStr(whole).size(), 16u);
    EXPECT_EQ(bf.DeCodeStr(bf.EnCodeStr(whole)), whole);
    EXPECT_EQ(bf.EnCodeStr(""), "");
}

TEST(Blowfish, RoundsFollowTheKeySetup) {
    struct Case {
        uint32_t asked, used;
    };
    // From the table: 0 and 1 fall back to 16, an odd 3 becomes 4, 31 becomes 32, and 33, above
    // 32, falls back to 16. Each setting must still round-trip.
    const Case cases[] = {{0, 16}, {1, 16}, {2, 2}, {3, 4}, {16, 16}, {31, 32}, {32, 32}, {33, 16}};
    for (const auto& c : cases) {
        TBlowfish bf;
        bf.InitKey("rounds", c.asked);
        EXPECT_EQ(bf.Rounds(), c.used) << c.asked;
        std::string data = "sixteen bytes!!!";
        bf.EnCodeBuffer(data.data(), data.size());
        EXPECT_NE(data, "sixteen bytes!!!");
        bf.DeCodeBuffer(data.data(), data.size());
        EXPECT_EQ(data, "sixteen bytes!!!") << c.asked;
    }
    // More rounds use the P-array beyond entry 17 and give other ciphertext.
    TBlowfish r16, r32;
    r16.InitKey("rounds", 16);
    r32.InitKey("rounds", 32);
    EXPECT_NE(r16.EnCodeStr("8 bytes!"), r32.EnCodeStr("8 bytes!"));
}

TEST(Blowfish, InitialBoxesAreTheDigitsOfPi) {
    const TBlowfish fresh;
    // Read from a cipher built without a key, so the boxes hold their starting values.
    const TBoxes& b = fresh.Boxes();
    EXPECT_EQ(b.P[0], 0x243F6A88u);
    EXPECT_EQ(b.P[17], 0x8979FB1Bu);
    // The P-array continues where the first S-box starts.
    EXPECT_EQ(b.P[18], 0xD1310BA6u);
    // The test checks this overlap at one point only: P[33] against S[0][15].
    EXPECT_EQ(b.P[33], b.S[0][15]);
    EXPECT_EQ(b.S[3][255], 0x3AC372E6u);
}

// Counts key setups to show when SetKey skips them.
class TCountingBlowfish : public TBlowfish {
public:
    // Counts calls to the one-argument InitKey across all instances. Class gives CreateCipherKey a
    // factory for this type.
    static inline int Setups = 0;
    static const TEncryptClassInfo Class;
    bool InitKey(const std::string& key) override {
        ++Setups;
        return TBlowfish::InitKey(key);
    }
};
const TEncryptClassInfo TCountingBlowfish::Class = {
    "TCountingBlowfish", 2, [] { return std::unique_ptr<TEncryptBase>(new TCountingBlowfish()); }};

// SetKey runs a key setup only when the key differs from LastKey. After k2 the output matches a
// cipher built with k2.
TEST(EncryptBase, SetKeySkipsTheSameKeyOnly) {
    TCountingBlowfish::Setups = 0;
    TCountingBlowfish a;
    EXPECT_TRUE(a.SetKey("k1"));
    EXPECT_TRUE(a.SetKey("k1"));
    EXPECT_EQ(TCountingBlowfish::Setups, 1);
    EXPECT_TRUE(a.SetKey("k2"));
    EXPECT_EQ(TCountingBlowfish::Setups, 2);
    EXPECT_EQ(a.EnCodeStr("12345678"), TBlowfish("k2").EnCodeStr("12345678"));

    // Keyed at creation, the last key stays empty: SetKey sets it up again.
    TCountingBlowfish::Setups = 0;
    auto b = CreateCipherKey(&TCountingBlowfish::Class, "k1");
    EXPECT_TRUE(b->InitSucessed());
    EXPECT_TRUE(b->SetKey("k1"));
    // Two setups: one at creation, and one because SetKey found no last key to compare with.
    EXPECT_EQ(TCountingBlowfish::Setups, 2);

    // A null class yields no cipher.
    EXPECT_EQ(CreateCipherKey(nullptr, "k1"), nullptr);
}

// Each path with an empty key throws. The earlier key keeps working and LastKey stays empty.
TEST(EncryptBase, EmptyKeyFailsAndKeepsTheState) {
    TBlowfish bf("good");
    const std::string before = bf.EnCodeStr("12345678");
    EXPECT_THROW(bf.SetKey(""), Exception);
    EXPECT_THROW(bf.InitKey(""), Exception);
    EXPECT_THROW(TBlowfish{std::string()}, Exception);
    EXPECT_EQ(bf.EnCodeStr("12345678"), before);
    EXPECT_EQ(bf.LastKey(), "");
}

TEST(EncryptBase, WeakKeyIsReportedButStillWorks) {
    // Found by trying the keys "weak0", "weak1", ... in turn: the first one
    // whose key setup leaves two equal entries in an S-box.
    const std::string weak = "weak50582";
    // InitKey returns false for this key, and InitSucessed is false after construction, yet the
    // key is still installed.
    TBlowfish bf;
    EXPECT_FALSE(bf.InitKey(weak));
    EXPECT_FALSE(TBlowfish(weak).InitSucessed());
    bool duplicate = false;
    // Scans each S-box until a value appearing more than once is found.
    for (const auto& box : bf.Boxes().S)
        for (int i = 0; i < 256 && !duplicate; ++i)
            duplicate = std::count(std::begin(box), std::end(box), box[i]) > 1;
    EXPECT_TRUE(duplicate);
    // Fifteen characters pad to sixteen, hence the trailing blank.
    EXPECT_EQ(bf.DeCodeStr(bf.EnCodeStr("weak but usable")), "weak but usable ");

    EXPECT_TRUE(bf.InitKey("strong"));
    EXPECT_TRUE(TBlowfish("strong").InitSucessed());
}

// Each test gets its own folder FDir; Write and Read take names inside it.
class EncryptedFiles : public TempDirTest {
protected:
    void Write(const std::string& name, const std::string& content) const { WriteAll(Path(name), content); }
    std::string Read(const std::string& name) const { return ReadAll(Path(name)); }
    // Names in the folder, to see that failures leave no temporary behind.
    std::vector<std::string> Names() const {
        std::vector<std::string> r;
        for (const auto& e : fs::directory_iterator(FDir)) r.push_back(e.path().filename().string());
        // Sorted so the listing can be compared with a fixed list.
        std::sort(r.begin(), r.end());
        return r;
    }
};

// The i / 251 term shifts the step-7 sequence as it goes, so the bytes do not repeat every 256
// positions.
std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = char((i * 7 + i / 251) & 0xFF);
    return s;
}

// A 16-byte header, then each 65536-byte piece padded to whole 8-byte blocks. Example: 200003
// bytes are three full pieces and 3395 more, padded to 3400, giving 16 + 196608 + 3400. Zero bytes
// give the header alone.
TEST_F(EncryptedFiles, RoundTripBySize) {
    struct Case {
        size_t size;
        size_t encryptedSize;
    };
    // Every 65536-byte piece is padded on its own; only the last can be short.
    const Case cases[] = {{0, 16}, {10, 32}, {8, 24}, {65536, 16 + 65536}, {65537, 16 + 65536 + 8},
                          {200003, 16 + 3 * 65536 + 3400}};
    TBlowfish bf("file key");
    for (const auto& c : cases) {
        const std::string plain = Pattern(c.size);
        Write("plain", plain);
        bf.EnCodeFile(Path("plain"), Path("enc"));
        EXPECT_EQ(fs::file_size(Path("enc")), c.encryptedSize) << c.size;
        bf.DeCodeFile(Path("enc"), Path("dec"));
        EXPECT_EQ(Read("dec"), plain) << c.size;
    }
    // Both conversions leave only their target files.
    EXPECT_EQ(Names(), (std::vector<std::string>{"dec", "enc", "plain"}));
}

TEST_F(EncryptedFiles, HeaderAndContentLayout) {
    Write("plain", "0123456789");
    TBlowfish bf("file key");
    bf.EnCodeFile(Path("plain"), Path("enc"));
    const std::string enc = Read("enc");
    ASSERT_EQ(enc.size(), 32u);
    // The last four header bytes hold the plain length, 10, in little-endian order.
    EXPECT_EQ(ToHex(enc.substr(0, 16)), "4B00560057005A00" "0200" "0000" "0A000000");
    // The content is the zero-padded plain text encrypted block by block.
    std::string expected = std::string("0123456789") + std::string(6, '\0');
    // Zero padding here, unlike the blanks of EnCodeStr; the file content is what EnCodeBuffer
    // makes of the padded text.
    bf.EnCodeBuffer(expected.data(), expected.size());
    EXPECT_EQ(enc.substr(16), expected);
}

TEST_F(EncryptedFiles, DamagedFilesFailAndLeaveTheTargetAlone) {
    Write("plain", Pattern(100));
    TBlowfish bf("file key");
    bf.EnCodeFile(Path("plain"), Path("good"));
    const std::string good = Read("good");

    struct Case {
        const char* what;
        std::string content;
        bool wrongFile; // else a stream read error
    };
    // Copies the good file with bytes overwritten at an offset; offset 12 is the length field.
    auto patched = [&](size_t at, const std::string& bytes) {
        std::string s = good;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    // Header damage must raise a plain Exception with the file-format message, while content
    // damage shows up as EReadError during reading. For the length beyond the content, the length
    // becomes 113, but the content holds only the 104 bytes written for 100.
    const Case cases[] = {
        {"type 3", patched(8, std::string("\x03\x00", 2)), true},
        {"bad magic", patched(0, "X"), true},
        {"magic of another width", patched(1, "V"), true},
        {"reserved field", patched(10, "\x01"), true},
        {"negative length", patched(12, "\xFF\xFF\xFF\xFF"), true},
        {"short header", good.substr(0, 5), true},
        {"empty file", "", true},
        {"truncated content", good.substr(0, good.size() - 8), false},
        {"length beyond content", patched(12, std::string("\x71\x00", 2)), false},
    };
    Write("target", "keep me");
    for (const auto& c : cases) {
        Write("bad", c.content);
        // Each case runs against an existing target and a missing one.
        for (const std::string& target : {Path("target"), Path("absent")}) {
            try {
                bf.DeCodeFile(Path("bad"), target);
                ADD_FAILURE() << c.what << " was accepted";
            } catch (const EReadError&) {
                // EReadError is caught before Exception, so a read error is told apart from the
                // general case.
                EXPECT_FALSE(c.wrongFile) << c.what;
            } catch (const Exception& e) {
                EXPECT_TRUE(c.wrongFile) << c.what;
                EXPECT_EQ(e.Message(), "错误的加密文件") << c.what;
            }
        }
        // A failed decryption leaves the existing target unchanged.
        EXPECT_EQ(Read("target"), "keep me") << c.what;
    }
    // No temporary file survives any failure.
    EXPECT_EQ(Names(), (std::vector<std::string>{"bad", "good", "plain", "target"}));

    // Another cipher's key cannot be detected: the length is right, the bytes are not.
    TBlowfish other("other key");
    other.DeCodeFile(Path("good"), Path("wrong"));
    EXPECT_EQ(fs::file_size(Path("wrong")), 100u);
    EXPECT_NE(Read("wrong"), Read("plain"));
}

TEST_F(EncryptedFiles, MissingFilesFailWithFileErrors) {
    TBlowfish bf("file key");
    EXPECT_THROW(bf.EnCodeFile(Path("none"), Path("enc")), EFOpenError);
    EXPECT_THROW(bf.DeCodeFile(Path("none"), Path("dec")), EFOpenError);
    Write("plain", "abc");
    try {
        bf.EnCodeFile(Path("plain"), Path("no/such/enc"));
        ADD_FAILURE() << "created a file in a missing folder";
    } catch (const EFCreateError& e) {
        // The message must contain the target path followed by a quote.
        EXPECT_NE(e.Message().find(Path("no/such/enc") + "\""), std::string::npos) << e.Message();
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"plain"}));
}

TEST_F(EncryptedFiles, TwoGigabytesCannotBeStored) {
    {
        TFileStream big(Path("big"), fmCreate);
        // SetSize alone makes the file 2^31 bytes long without writing them.
        big.SetSize(int64_t(1) << 31); // sparse
    }
    TBlowfish bf("file key");
    // The header's length field is four bytes, and a negative value counts as damage, so 2^31, the
    // first size past the signed 32-bit range, is refused. No output file may remain.
    EXPECT_THROW(bf.EnCodeFile(Path("big"), Path("enc")), Exception);
    EXPECT_EQ(Names(), (std::vector<std::string>{"big"}));
}

TEST_F(EncryptedFiles, ByKeyHelpersUseTheAnsiKey) {
    const std::string plain = Pattern(1000);
    Write("plain", plain);
    // The key is given as UTF-8 text.
    EnCodeFileByKey(Path("plain"), Path("enc"), "密钥");
    // The same bytes come out of a cipher keyed with the code-page-936 key.
    TBlowfish(Utf8ToAnsi("密钥")).DeCodeFile(Path("enc"), Path("dec1"));
    EXPECT_EQ(Read("dec1"), plain);
    DeCodeFileByKey(Path("enc"), Path("dec2"), "密钥");
    EXPECT_EQ(Read("dec2"), plain);
    // A file may be decrypted over itself: the target is replaced only when complete.
    DeCodeFileByKey(Path("enc"), Path("enc"), "密钥");
    EXPECT_EQ(Read("enc"), plain);
}

} // namespace
