/*
 * Checks the binary and object behaviour of data packets and lists: header bytes and old header
 * markers, length-prefixed strings, truncated input, copies versus clones, list numbering and
 * ownership, status bits, identifier text, saving to files and result-code messages. Small helpers
 * turn a packet into a byte string (Bytes), print it as hex (Hex) and load bytes back through a
 * rewound memory stream (StreamOf). TTestRec and TTestList give the list tests a concrete record
 * with one integer field. That field is saved after the base packet fields, so the load order
 * matches the save order.
 */
#include "foundation/packets/data_packet.h"
#include "foundation/packets/kv_exception.h"
#include "foundation/packets/stream_io.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace {

// Goes through SaveToSafeArray so the tests can compare, cut and reload the exact bytes a packet
// writes.
std::string Bytes(const TDataPacket& p) {
    const auto v = p.SaveToSafeArray();
    return std::string(v.begin(), v.end());
}

std::string Hex(const std::string& s) {
    std::string out;
    // Four bytes hold the two hex digits, the space and the terminating zero that snprintf writes.
    char buf[4];
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    // Drops the trailing space, so one byte gives "E8" and not "E8 ".
    if (!out.empty()) out.pop_back();
    return out;
}

TMemoryStream StreamOf(const std::string& bytes) {
    TMemoryStream m;
    m.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Rewinds, since WriteBuffer leaves the position at the end and a load must start at the first
    // byte.
    m.SetPosition(0);
    return m;
}

// A record with one field, for lists.
class TTestRec : public TDataPacket {
    VEXDRAW_PACKET_CLASS(TTestRec)
public:
    int32_t Value = 0;
    void SaveToStream(TStream& s) const override {
        // The base fields come first and LoadFromStream reads in the same order, so the two
        // methods must change together.
        TDataPacket::SaveToStream(s);
        WriteInteger(s, Value);
    }
    void LoadFromStream(TStream& s) override {
        TDataPacket::LoadFromStream(s);
        Value = ReadInteger(s);
    }
    void AssignFrom(const TDataPacket* sou) override {
        // Only a TTestRec source supplies Value; any other packet still has its base fields
        // copied.
        if (auto* r = dynamic_cast<const TTestRec*>(sou)) Value = r->Value;
        TDataPacket::AssignFrom(sou);
    }
};

class TTestList : public TNorDataList {
    VEXDRAW_PACKET_CLASS(TTestList)
public:
    // AddNew creates instances of this record class, which is what makes the static_cast in Add
    // valid.
    TTestList() { SetNewRecordClass(ClassOf<TTestRec>()); }
    TTestRec* Add(int32_t id, int32_t value) {
        auto* r = static_cast<TTestRec*>(AddNew());
        r->SetID(id);
        r->Value = value;
        return r;
    }
};

TEST(Packet, FreshPacketStreamsTo14BytesAnd30WithItsIdentifier) {
    TDataPacket p;
    EXPECT_EQ(Hex(Bytes(p)), "E8 03 00 00 00 00 00 00 00 00 00 00 00 00");
    const TGUID g = p.UniqID();
    const std::string b = Bytes(p);
    // 30 bytes are the 14 of a fresh packet plus the 16 bytes of the identifier that UniqID
    // created, which start at offset 14.
    ASSERT_EQ(b.size(), 30u);
    EXPECT_EQ(Hex(b.substr(12, 2)), "01 00");
    EXPECT_EQ(b.substr(14), std::string(reinterpret_cast<const char*>(g.ToBytes().data()), 16));

    TDataPacket back;
    auto s = StreamOf(b);
    back.LoadFromStream(s);
    ASSERT_NE(back.PUniqID(), nullptr);
    EXPECT_EQ(*back.PUniqID(), g);
    EXPECT_EQ(back.LoadVersion(), 1000);
}

TEST(Packet, StringFormsAtTheirBoundaries) {
    struct Case {
        std::string text;
        std::string head; // the first bytes written
        size_t size;      // all bytes written
    };
    // Each form ends with one extra byte after the text. Up to 65534 characters the prefix is two
    // bytes, and at 65535 it grows to six, as the expected sizes 2 + 65534 + 1 and 6 + 65535 + 1
    // show.
    const Case cases[] = {
        {"", std::string("\x00\x00", 2), 2},
        {"a", std::string("\x01\x00" "a\x00", 4), 4},
        {std::string(65534, 'x'), std::string("\xFE\xFF", 2), 2 + 65534 + 1},
        {std::string(65535, 'y'), std::string("\xFF\xFF\xFF\xFF\x00\x00", 6), 6 + 65535 + 1},
    };
    for (const auto& c : cases) {
        TMemoryStream m;
        WriteAnsiString(m, c.text);
        const std::string out(m.Bytes().begin(), m.Bytes().end());
        EXPECT_EQ(out.substr(0, c.head.size()), c.head);
        EXPECT_EQ(out.size(), c.size);
        m.SetPosition(0);
        EXPECT_EQ(ReadAnsiString(m), c.text);
        // Remaining 0 proves the reader consumes the trailing byte too.
        EXPECT_EQ(m.Remaining(), 0);
    }
}

TEST(Packet, TextIsStoredInCodePage936) {
    TMemoryStream m;
    WriteString(m, "中");
    // The three-byte UTF-8 character becomes two code page bytes, so the length field says 2 and
    // five bytes are written in all.
    EXPECT_EQ(Hex(std::string(m.Bytes().begin(), m.Bytes().end())), "02 00 D6 D0 00");
    m.SetPosition(0);
    EXPECT_EQ(ReadString(m), "中");
}

TEST(Packet, OldHeaderMarkers) {
    TDataPacket p;
    p.SetID(42);
    p.SetDataStatus(7);
    // ID, status and identifier are set first so the test shows which of them each old marker
    // overwrites or clears.
    p.UniqID();
    // Marker 500: one word, 24-bit signed ID and 8-bit status.
    auto s = StreamOf(std::string("\xF4\x01\x00\x00\xFF\xFF\xFF\x05", 8));
    p.LoadFromStream(s);
    EXPECT_EQ(p.ID(), -1);
    EXPECT_EQ(p.DataStatus(), 5);
    EXPECT_EQ(p.PUniqID(), nullptr);
    EXPECT_EQ(p.LoadVersion(), 500);

    // Marker 100: nothing more is read, ID and status stay.
    p.SetID(9);
    p.UniqID();
    auto s2 = StreamOf(std::string("\x64\x00\x00\x00\xAB", 5));
    p.LoadFromStream(s2);
    EXPECT_EQ(p.ID(), 9);
    EXPECT_EQ(p.DataStatus(), 5);
    EXPECT_EQ(p.PUniqID(), nullptr);
    // Position 4 shows that only the marker was consumed; the trailing byte stays unread.
    EXPECT_EQ(s2.Position(), 4);

    // Marker 10 is an old header too; a flag other than 1 means no identifier.
    auto s3 = StreamOf(std::string("\x0A\x00\x00\x00\x03\x00\x00\x00", 8));
    p.LoadFromStream(s3);
    EXPECT_EQ(p.ID(), 3);
    auto s4 = StreamOf(std::string("\xE8\x03\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00\x02\x00", 14));
    p.UniqID();
    p.LoadFromStream(s4);
    EXPECT_EQ(p.PUniqID(), nullptr);
}

TEST(Packet, TruncatedAndForgedInputIsAReadError) {
    // A 2 GiB length announced in a short stream must fail, not allocate.
    std::string forged("\xFF\xFF\x00\x00\x00\x80", 6); // negative long length
    std::string huge("\xFF\xFF\xFF\xFF\xFF\x7F", 6);
    huge += std::string(94, 'z');
    // The four inputs are a negative length, a huge length with only 94 bytes behind it, a length
    // of 5 followed by two bytes, and a single byte too short for any length.
    for (const std::string& bytes : {forged, huge, std::string("\x05\x00" "ab", 4), std::string("\x01", 1)}) {
        auto s = StreamOf(bytes);
        try {
            ReadAnsiString(s);
            ADD_FAILURE() << Hex(bytes);
        } catch (const EReadError& e) {
            EXPECT_STREQ(e.what(), "Stream read error");
        }
    }
    TTestList list;
    list.Add(1, 2);
    const std::string full = Bytes(list);
    // Every prefix of a valid list stream, from zero bytes to one short of the whole, must raise
    // EReadError rather than load part of the list.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        TTestList back;
        auto s = StreamOf(full.substr(0, cut));
        EXPECT_THROW(back.LoadFromStream(s), EReadError) << cut;
    }
}

TEST(Packet, CopiesAndClonesTreatTheIdentifierDifferently) {
    TTestRec r;
    r.SetID(4);
    r.SetDataStatus(3);
    r.Value = 11;
    const TGUID g = r.UniqID();
    // NewCopy keeps the ID and fields but drops the identifier, while Clone keeps the identifier
    // and the concrete class.
    auto copy = r.NewCopy();
    EXPECT_EQ(copy->PUniqID(), nullptr);
    EXPECT_EQ(copy->ID(), 4);
    EXPECT_EQ(static_cast<TTestRec*>(copy.get())->Value, 11);
    auto clone = r.Clone();
    ASSERT_NE(clone->PUniqID(), nullptr);
    EXPECT_EQ(*clone->PUniqID(), g);
    EXPECT_EQ(clone->ClassName(), std::string("TTestRec"));

    TTestList list;
    list.Add(1, 10)->UniqID();
    list.Add(2, 20)->UniqID();
    // Both operations reach each item: the clone's items carry the same identifiers, and the
    // copy's items carry none.
    auto listClone = list.Clone();
    auto listCopy = list.NewCopy();
    auto* lc = static_cast<TTestList*>(listClone.get());
    auto* ln = static_cast<TTestList*>(listCopy.get());
    ASSERT_EQ(lc->Count(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(*lc->GetItem(i)->PUniqID(), *list.GetItem(i)->PUniqID());
        EXPECT_EQ(ln->GetItem(i)->PUniqID(), nullptr);
        EXPECT_EQ(lc->ItemAs<TTestRec>(i)->Value, list.ItemAs<TTestRec>(i)->Value);
    }

    // The clone depth belongs to the thread: an AssignFrom elsewhere copies no identifier.
    TTestRec other;
    std::thread([&] { other.AssignFrom(&r); }).join();
    EXPECT_EQ(other.PUniqID(), nullptr);
}

TEST(Packet, ListNumberingAndOwnership) {
    TTestList list;
    list.SetAutoGenID(true);
    list.SetMaxID(7);
    // With automatic numbering the new item gets MaxID + 1, here 7 + 1 = 8, and MaxID follows it.
    EXPECT_EQ(list.AddNew()->ID(), 8);
    EXPECT_EQ(list.MaxID(), 8);

    TTestList plain;
    plain.Add(3, 0);
    plain.Add(9, 0);
    // MaxID still reports 9, the highest ID among the items, after being set to 0.
    plain.SetMaxID(0);
    EXPECT_EQ(plain.MaxID(), 9);
    EXPECT_EQ(plain.FindItemByID(9), plain.GetItem(1));

    // Loading and AssignFrom never renumber.
    TTestList target;
    target.SetAutoGenID(true);
    // target numbers automatically, yet the copied items keep their IDs 3 and 9.
    target.AssignFrom(&plain);
    EXPECT_EQ(target.GetItem(0)->ID(), 3);
    auto s = StreamOf(Bytes(plain));
    target.LoadFromStream(s);
    EXPECT_EQ(target.GetItem(1)->ID(), 9);
    EXPECT_EQ(target.MaxID(), 9);

    auto* stranger = new TTestRec();
    EXPECT_EQ(plain.Remove(stranger), -1); // destroyed all the same
    EXPECT_EQ(plain.Extract(stranger), nullptr);
    TDataPacket* first = plain.GetItem(0);
    auto extracted = plain.Extract(first);
    // Extract hands the item back in an owning pointer and takes it out of the list, leaving one
    // item.
    EXPECT_EQ(extracted.get(), first);
    EXPECT_EQ(plain.Count(), 1);
    EXPECT_THROW(plain.GetItem(1), EListError);
    try {
        plain.GetItem(-1);
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (-1)");
    }

    TDataPacketEnumerator en = target.GetEnumerator();
    int seen = 0;
    while (en.MoveNext()) seen += en.Current()->ID();
    // The enumerator visits the two items loaded from plain, so the sum is 3 + 9 = 12.
    EXPECT_EQ(seen, 12);
}

TEST(Packet, StatusBitsAndIdentifierText) {
    TDataPacket p;
    p.SetDataStatus(0x101);
    // Bit 9 is 0x200, so 0x101 becomes 0x301.
    p.SetStatusBit(9, true);
    EXPECT_TRUE(p.GetStatusBit(9));
    EXPECT_EQ(p.DataStatus(), 0x301);
    p.SetStatusBit(31, true);
    EXPECT_TRUE(p.GetStatusBit(31));
    EXPECT_TRUE(p.GetStatusBit(31 + 32)); // only the low five bits count
    // Clearing bit 0 leaves 0x80000000 | 0x300.
    p.SetStatusBit(0, false);
    EXPECT_EQ(static_cast<uint32_t>(p.DataStatus()), 0x80000300u);

    const std::string text = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
    // Text without braces is accepted, and UniqIDStr returns the braced form.
    p.SetUniqIDStr(text.substr(1, 36));
    EXPECT_EQ(p.UniqIDStr(), text);
    // A failed parse throws and leaves the earlier identifier in place.
    EXPECT_THROW(p.SetUniqIDStr("not a guid"), EConvertError);
    EXPECT_EQ(p.UniqIDStr(), text);
    p.SetUniqIDStr("");
    EXPECT_EQ(p.PUniqID(), nullptr);
    // Clear does not touch DataStatus, as the next check shows.
    p.Clear();
    EXPECT_EQ(p.DataStatus(), static_cast<int32_t>(0x80000300u));
}

class PacketFiles : public ::testing::Test {
protected:
    // Each test gets its own directory under /tmp, which TearDown removes with everything in it.
    void SetUp() override {
        char tmpl[] = "/tmp/vexdraw-packets-XXXXXX";
        FDir = mkdtemp(tmpl);
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }
    std::string FDir;
};

TEST_F(PacketFiles, SaveReplacesAndFailsWithoutLosingTheOldFile) {
    const std::string f = FDir + "/list.db";
    TTestList list;
    list.Add(1, 5);
    list.SaveToFile(f);
    TTestList back;
    back.LoadFromFile(f);
    EXPECT_EQ(back.ItemAs<TTestRec>(0)->Value, 5);

    // A reader holding the file makes the save fail; the old bytes stay.
    {
        // The file is opened with fmShareDenyWrite, so the save below cannot replace it while this
        // stream lives.
        TFileStream reader(f, fmOpenRead | fmShareDenyWrite);
        list.Add(2, 6);
        EXPECT_THROW(list.SaveToFile(f), EFCreateError);
    }
    // The failed save left the one-item file as it was.
    back.LoadFromFile(f);
    EXPECT_EQ(back.Count(), 1);
    list.SaveToFile(f);
    back.LoadFromFile(f);
    EXPECT_EQ(back.Count(), 2);
    // A single directory entry means the save left no temporary file beside list.db.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(FDir), {}), 1); // no temporary left

    EXPECT_THROW(back.LoadFromFile(FDir + "/missing.db"), EFOpenError);
    EXPECT_THROW(list.SaveToFile(FDir + "/no/such/dir.db"), EFCreateError);
}

TEST(ResultCodes, MessagesAndChecks) {
    const std::pair<int32_t, const char*> cases[] = {
        {0, "操作成功"},           {1, "操作失败"},      {-1, "操作失败"},         {-58, "未激活帐号"},
        {11, "未知出错代码"},       {59, "未知出错代码"}, {-59, "未知出错代码"},     {INT32_MIN, "未知出错代码"},
        {-21, "网络通讯错"},        {36, "错误的参数"},
    };
    // Codes 1 and -1 share one message; 11, 59, -59 and INT32_MIN have no message of their own and
    // get the unknown-code text.
    for (const auto& [code, text] : cases) EXPECT_EQ(ResultMessage(code), text) << code;
    EXPECT_NO_THROW(CheckResult(0));
    try {
        // A code of 0 passes, while -21 throws KvException carrying that code's message.
        CheckResult(-21);
        FAIL();
    } catch (const KvException& e) {
        EXPECT_STREQ(e.what(), "网络通讯错");
    }
}

} // namespace
