/*
 * Round-trips the upgrade record types and their lists through the binary stream form, the XML
 * text form and AssignFrom, then checks Clear against a default-constructed object. OfferedFile
 * builds one fully populated file record with a size past 32 bits and non-ASCII text, and
 * ExpectSameFile compares two records field by field. ThroughStream and ThroughXml write a packet
 * out and read it into a fresh object of the same type. Further tests pin down the exact stream
 * byte layout, the XML element order, which empty fields XML leaves out, and how list items are
 * wrapped.
 */
#include "webclients/upgrade_records.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Six bytes of non-ASCII text, used to check that both forms carry multi-byte characters
// unchanged.
const std::string kChinese = "\xE4\xB8\xAD\xE6\x96\x87"; // 中文

std::unique_ptr<TUpgradeFileRec> OfferedFile() {
    auto f = std::make_unique<TUpgradeFileRec>();
    f->SetID(7);
    f->SetFileName("ExeUpData.zip");
    f->SetFileVersion("1.0.0.14");
    f->SetFileSize(5000000000LL); // beyond 32 bits
    // The hash mixes upper and lower case hex digits, so a form that changed their case would fail
    // the comparison.
    f->SetFileHash("0123456789ABCDEF0123456789abcdef");
    // A backslash separator together with non-ASCII text in the path checks that neither form
    // alters or escapes them on the way back.
    f->SetRelativePath("Vexdraw\\" + kChinese + ".zip");
    f->SetSoftClassify(kChinese);
    return f;
}

void ExpectSameFile(const TUpgradeFileRec& a, const TUpgradeFileRec& b) {
    EXPECT_EQ(a.ID(), b.ID());
    EXPECT_EQ(a.FileName(), b.FileName());
    EXPECT_EQ(a.FileVersion(), b.FileVersion());
    EXPECT_EQ(a.FileSize(), b.FileSize());
    EXPECT_EQ(a.FileHash(), b.FileHash());
    EXPECT_EQ(a.RelativePath(), b.RelativePath());
    EXPECT_EQ(a.SoftClassify(), b.SoftClassify());
}

template <typename T> std::unique_ptr<T> ThroughStream(const T& packet) {
    TMemoryStream s;
    packet.SaveToStream(s);
    // SaveToStream leaves the position at the end, so without rewinding LoadFromStream would start
    // reading past the written data.
    s.SetPosition(0);
    auto back = std::make_unique<T>();
    back->LoadFromStream(s);
    // Reading must consume exactly what was written; a leftover byte means the loader read fewer
    // bytes than the saver wrote.
    EXPECT_EQ(s.Position(), s.Size());
    return back;
}

template <typename T> std::unique_ptr<T> ThroughXml(const T& packet) {
    auto back = std::make_unique<T>();
    // The XML form is checked only by the field values read back, not by whether all of the text
    // was consumed.
    back->SetXMLText(packet.GetXMLText());
    return back;
}

TEST(UpgradeFileRec, StreamXmlCopyAndClear) {
    const auto f = OfferedFile();
    ExpectSameFile(*ThroughStream(*f), *f);
    ExpectSameFile(*ThroughXml(*f), *f);

    TUpgradeFileRec copy;
    copy.AssignFrom(f.get());
    ExpectSameFile(copy, *f);
    copy.Clear();
    // Clear must return every field, including the ID and the size, to the default-constructed
    // value.
    ExpectSameFile(copy, TUpgradeFileRec());
}

// The stream form is byte for byte the fields in their order: a record read
// by field primitives must see exactly these values.
TEST(UpgradeFileRec, StreamFieldOrder) {
    TUpgradeFileRec f;
    f.SetFileName("a");
    f.SetFileVersion("b");
    // 0x0102030405 needs five bytes, so the eight-byte little-endian size appears in the tail as
    // 05 04 03 02 01 00 00 00.
    f.SetFileSize(0x0102030405LL);
    f.SetFileHash("c");
    f.SetRelativePath("d");
    f.SetSoftClassify("e");
    TMemoryStream s;
    f.SaveToStream(s);
    const std::vector<uint8_t>& bytes = s.Bytes();
    // Each text: 16-bit length, its byte, a zero byte; the size: 8 bytes little-endian.
    const std::vector<uint8_t> tail = {1, 0, 'a', 0, 1,   0, 'b', 0, 5,   4, 3, 2, 1,   0,
                                       0, 0, 1,   0, 'c', 0, 1,   0, 'd', 0, 1, 0, 'e', 0};
    // Only the last 28 bytes are compared, so whatever the stream holds before the file name is
    // not pinned down here.
    ASSERT_GE(bytes.size(), tail.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - static_cast<long>(tail.size()), bytes.end()), tail);
}

TEST(UpgradeFileRec, XmlLeavesOutZeroSizeAndReadsBadSizeAsZero) {
    TUpgradeFileRec f;
    f.SetFileName("x.dat");
    const std::string xml = f.GetXMLText();
    // A zero size and an empty hash produce no element at all, so their absence is checked by
    // element name.
    EXPECT_EQ(xml.find("FileSize"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("FileHash"), std::string::npos) << xml;

    std::string bad = xml;
    // Puts an unparsable size element ahead of FileName, so the parser must still reach the file
    // name after it.
    bad.insert(bad.find("<FileName>"), "<FileSize>12abc</FileSize>");
    TUpgradeFileRec back;
    // Starting from 99 shows that the bad text sets the field to 0, rather than leaving the old
    // value or taking the leading 12.
    back.SetFileSize(99);
    back.SetXMLText(bad);
    EXPECT_EQ(back.FileSize(), 0);
    EXPECT_EQ(back.FileName(), "x.dat");
}

TEST(UpgradeFilePara, FieldsInOrderAndEmptyOnesLeftOut) {
    TUpgradeFilePara p;
    p.SetUserName("u");
    p.SetRelativePath("Wurl");
    p.SetSoftClassify("WURL01");
    p.SetSoftName(kChinese);
    p.SetSoftVersion("1.0.0.3");
    p.SetFileName("f");
    p.SetUserIp("10.0.0.1");
    p.SetUserKey("@@00A1B2C3D4E5F6");

    // Both forms must carry all eight fields, including the non-ASCII SoftName.
    for (const auto& back : {ThroughStream(p), ThroughXml(p)}) {
        EXPECT_EQ(back->UserName(), "u");
        EXPECT_EQ(back->RelativePath(), "Wurl");
        EXPECT_EQ(back->SoftClassify(), "WURL01");
        EXPECT_EQ(back->SoftName(), kChinese);
        EXPECT_EQ(back->SoftVersion(), "1.0.0.3");
        EXPECT_EQ(back->FileName(), "f");
        EXPECT_EQ(back->UserIp(), "10.0.0.1");
        EXPECT_EQ(back->UserKey(), "@@00A1B2C3D4E5F6");
    }
    const std::string xml = p.GetXMLText();
    // Each tag must appear after the one before it, which fixes the element order the XML writer
    // uses.
    size_t last = 0;
    for (const char* name : {"<UserName>", "<RelativePath>", "<SoftClassify>", "<SoftName>", "<SoftVersion>",
                             "<FileName>", "<UserIp>", "<UserKey>"}) {
        const size_t at = xml.find(name);
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GT(at, last) << name;
        last = at;
    }

    TUpgradeFilePara program;
    // Only SoftName is set, here to a version text, so the remaining fields are empty and must not
    // be written.
    program.SetSoftName("1.0.0.13");
    const std::string sparse = program.GetXMLText();
    EXPECT_NE(sparse.find("<SoftName>1.0.0.13</SoftName>"), std::string::npos);
    for (const char* absent : {"UserName", "RelativePath", "SoftClassify", "FileName", "UserKey"})
        EXPECT_EQ(sparse.find(absent), std::string::npos) << absent;

    TUpgradeFilePara copy;
    copy.AssignFrom(&p);
    EXPECT_EQ(copy.UserKey(), p.UserKey());
    copy.Clear();
    // Comparing the XML text with that of a fresh object checks every field at once after Clear.
    EXPECT_EQ(copy.GetXMLText(), TUpgradeFilePara().GetXMLText());
}

TEST(DownLoadFileRec, StreamXmlCopyAndClear) {
    TDownLoadFileRec r;
    r.SetFileName("1.0.0.14");
    r.SetFileSize(300000);
    // 131072 received out of a 300000-byte file is the shape of a partly finished download.
    r.SetReceiveSize(131072);
    r.SetItemIndex(2);
    r.SetFileHash("h");
    r.SetErrorMsg("下载文件 主程序 失败。");
    r.SetSoftClassify(kChinese);
    const std::string xml = r.GetXMLText();
    // These counters are written as plain decimal elements when they are non-zero.
    EXPECT_NE(xml.find("<ReceiveSize>131072</ReceiveSize>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<ItemIndex>2</ItemIndex>"), std::string::npos) << xml;

    TDownLoadFileRec copy;
    copy.AssignFrom(&r);
    const auto streamed = ThroughStream(r);
    const auto parsed = ThroughXml(r);
    // The copy, the stream result and the XML result must all agree on every field.
    for (const TDownLoadFileRec* back : {streamed.get(), parsed.get(), &copy}) {
        EXPECT_EQ(back->FileName(), r.FileName());
        EXPECT_EQ(back->FileSize(), 300000);
        EXPECT_EQ(back->ReceiveSize(), 131072);
        EXPECT_EQ(back->ItemIndex(), 2);
        EXPECT_EQ(back->FileHash(), "h");
        EXPECT_EQ(back->ErrorMsg(), r.ErrorMsg());
        EXPECT_EQ(back->SoftClassify(), kChinese);
    }
    copy.Clear();
    EXPECT_EQ(copy.GetXMLText(), TDownLoadFileRec().GetXMLText());
}

// The lists hold their items inside "FDataList", each under its class name;
// reading takes item elements of any name as items of the list's class.
TEST(UpgradeLists, ItemsInsideFDataList) {
    TUpgradeFileParaList paras;
    paras.Add(std::make_unique<TUpgradeFilePara>());
    paras.Items(0)->SetSoftClassify("A");
    paras.Add(std::make_unique<TUpgradeFilePara>());
    paras.Items(1)->SetSoftClassify("B");
    const std::string xml = paras.GetXMLText();
    const size_t list = xml.find("<FDataList>");
    ASSERT_NE(list, std::string::npos) << xml;
    // Each item is written under its class name inside FDataList and holds only its non-empty
    // field.
    EXPECT_NE(xml.find("<TUpgradeFilePara><SoftClassify>A</SoftClassify></TUpgradeFilePara>", list),
              std::string::npos)
        << xml;
    const auto back = ThroughXml(paras);
    ASSERT_EQ(back->Count(), 2);
    EXPECT_EQ(back->Items(1)->SoftClassify(), "B");

    TUpgradeFileList offer;
    // Elements named Anything and Item are both read as items of the list's record class, in
    // document order.
    offer.SetXMLText("<KvDataPacket><FDataList><Anything><FileName>a</FileName></Anything>"
                     "<Item><FileName>b</FileName><FileSize>3</FileSize></Item></FDataList></KvDataPacket>");
    ASSERT_EQ(offer.Count(), 2);
    EXPECT_EQ(offer.Items(0)->FileName(), "a");
    EXPECT_EQ(offer.Items(1)->FileSize(), 3);

    TDownLoadFileList progress;
    progress.Add(std::make_unique<TDownLoadFileRec>());
    progress.Items(0)->SetReceiveSize(5);
    // The stream form of a list must carry the item count and each item's fields.
    const auto streamed = ThroughStream(progress);
    ASSERT_EQ(streamed->Count(), 1);
    EXPECT_EQ(streamed->Items(0)->ReceiveSize(), 5);
}

} // namespace
