/*
 * Checks the XML form of data packets: the exact document frame, which elements are written, and
 * how lists write items and read them back by their record class. It also covers case rules for
 * element names, the value readers and writers, the length-prefixed code page stream form, and XML
 * files in several encodings. TKinds has one field of each value kind and decodes them in the
 * order it encodes them. TOther and the two lists let a document written by one list class be read
 * by another. Parse loads a string and returns the root element for the value-reader tests.
 */
#include "foundation/packets/data_packet.h"
#include "foundation/packets/xml_form.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

// Every GetXMLText result starts with this declaration.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"gb2312\"?>";

// A record with one field of each value kind.
class TKinds : public TDataPacket {
    VEXDRAW_PACKET_CLASS(TKinds)
public:
    int32_t Int = 0;
    double Dbl = 0;
    TDateTime When = 0;
    bool Flag = false;
    std::string Text;
    // When is left alone, so a decode without a When element keeps the old value, as the date test
    // expects.
    void Clear() override {
        TDataPacket::Clear();
        Int = 0;
        Dbl = 0;
        Flag = false;
        Text.clear();
    }
    void XMLEnCode(pugi::xml_node n) const override {
        TDataPacket::XMLEnCode(n);
        XmlWriteInteger(n, "Int", Int);
        XmlWriteDouble(n, "Dbl", Dbl);
        XmlWriteDateTime(n, "When", When);
        XmlWriteBoolean(n, "Flag", Flag);
        XmlWriteString(n, "Text", Text);
    }
    // Each reader takes its element out of n, so every name is read once, in the order shown.
    void XMLDecode(pugi::xml_node n) override {
        TDataPacket::XMLDecode(n);
        Int = XmlReadInteger(n, "Int");
        Dbl = XmlReadDouble(n, "Dbl");
        // The date reader writes through a reference and changes When only when the element is
        // present.
        XmlReadDateTime(n, "When", When);
        Flag = XmlReadBoolean(n, "Flag");
        Text = XmlReadString(n, "Text");
    }
};

class TOther : public TDataPacket {
    VEXDRAW_PACKET_CLASS(TOther)
};

class TKindsList : public TNorDataList {
    VEXDRAW_PACKET_CLASS(TKindsList)
public:
    TKindsList() { SetNewRecordClass(ClassOf<TKinds>()); }
};

class TOtherList : public TNorDataList {
    VEXDRAW_PACKET_CLASS(TOtherList)
public:
    TOtherList() { SetNewRecordClass(ClassOf<TOther>()); }
};

pugi::xml_node Parse(pugi::xml_document& doc, const std::string& text) {
    doc.load_string(text.c_str());
    return doc.document_element();
}

TEST(XmlText, DocumentFrameToTheByte) {
    TDataPacket p;
    // Fields with their zero values write no element, so a fresh packet gives only the root and
    // its comment.
    EXPECT_EQ(p.GetXMLText(), kDecl + "<KvDataPacket><!--Define by Corvalen--></KvDataPacket>\r\n");
    p.SetID(5);
    p.SetUniqIDStr("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
    EXPECT_EQ(p.GetXMLText(), kDecl +
                                  "<KvDataPacket><!--Define by Corvalen--><ID>5</ID>"
                                  "<UniqueID>{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}</UniqueID></KvDataPacket>\r\n");
    TKinds k;
    k.Text = "a<b&c";
    // Markup characters in text are escaped as entities.
    EXPECT_NE(k.GetXMLText().find("<Text>a&lt;b&amp;c</Text>"), std::string::npos);
}

TEST(XmlText, ListsWriteTheirItemsByClassAndDecodeByRecordClass) {
    TKindsList list;
    EXPECT_EQ(list.GetXMLText(), kDecl + "<KvDataPacket><!--Define by Corvalen--><FDataList/></KvDataPacket>\r\n");
    static_cast<TKinds*>(list.AddNew())->Int = 1;
    static_cast<TKinds*>(list.AddNew())->Int = 2;
    const std::string text = list.GetXMLText();
    // Only Int appears in each item, since Dbl 0, When 0, false and empty text are not written;
    // each item element is named after its class.
    EXPECT_NE(text.find("<FDataList><TKinds><Int>1</Int></TKinds><TKinds><Int>2</Int></TKinds></FDataList>"),
              std::string::npos);

    TOtherList other;
    // The items decode as TOther although the elements are named TKinds, because the list's record
    // class decides.
    other.SetXMLText(text);
    ASSERT_EQ(other.Count(), 2);
    EXPECT_STREQ(other.GetItem(1)->ClassName(), "TOther");

    // XMLEnCodeEx: a window of items, without the packet fields.
    static_cast<TKinds*>(list.AddNew())->Int = 3;
    list.SetID(9);
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("R");
    // Starting at index 1 with -1 as the last argument writes items 2 and 3, so the Ints sum to 2
    // + 3 = 5, and the packet's own ID is left out.
    list.XMLEnCodeEx(root, 1, -1);
    EXPECT_EQ(XmlFindNode(root, "ID"), pugi::xml_node());
    int n = 0;
    for (auto c : XmlFindNode(root, "FDataList").children()) n += XmlReadInteger(c, "Int");
    EXPECT_EQ(n, 5);
    pugi::xml_document doc2;
    pugi::xml_node root2 = doc2.append_child("R");
    // A start of 5 lies past the three items, giving an empty FDataList.
    list.XMLEnCodeEx(root2, 5, 2);
    EXPECT_TRUE(XmlFindNode(root2, "FDataList").first_child().empty());
}

TEST(XmlText, DecodingMatchesNamesWithoutCaseButTheRootExactly) {
    TKinds k;
    k.SetXMLText(kDecl + "<KvDataPacket><id>7</id><TEXT>a\nb</TEXT><FLAG>t</FLAG></KvDataPacket>");
    EXPECT_EQ(k.ID(), 7);
    // A bare line feed in text comes back as CR LF, and FLAG with the value t sets the flag.
    EXPECT_EQ(k.Text, "a\r\nb");
    EXPECT_TRUE(k.Flag);
    // The root name is compared exactly, so a lower-case root yields nothing and ID stays 0.
    k.SetXMLText("<kvdatapacket><ID>7</ID></kvdatapacket>");
    EXPECT_EQ(k.ID(), 0);
    k.Int = 3;
    k.SetXMLText("<<not xml");
    EXPECT_EQ(k.Int, 0); // cleared, no error
    // Bad dates and bad identifiers throw EConvertError, unlike unparsable XML, which is silently
    // cleared.
    EXPECT_THROW(k.SetXMLText("<KvDataPacket><When>2017-13-45</When></KvDataPacket>"), EConvertError);
    EXPECT_THROW(k.SetXMLText("<KvDataPacket><UniqueID>xyz</UniqueID></KvDataPacket>"), EConvertError);
}

TEST(XmlText, ValueReadersFollowTheirRules) {
    // 4294967295 wraps to -1, while trailing letters, empty text and a twenty-digit value all read
    // as 0; surrounding spaces are ignored.
    const std::pair<const char*, int32_t> ints[] = {
        {"4294967295", -1}, {"12abc", 0}, {"-17", -17}, {" 42 ", 42}, {"", 0}, {"99999999999999999999", 0}};
    for (const auto& [text, want] : ints) {
        pugi::xml_document doc;
        auto root = Parse(doc, std::string("<r><v>") + text + "</v></r>");
        EXPECT_EQ(XmlReadInteger(root, "v"), want) << text;
        EXPECT_FALSE(XmlFindNode(root, "v")); // consumed
    }
    // Only true, T, t and 是 count as true; 1 and yes do not.
    const std::pair<const char*, bool> bools[] = {{"true", true}, {"T", true}, {"t", true}, {"是", true},
                                                  {"1", false},   {"yes", false}};
    for (const auto& [text, want] : bools) {
        pugi::xml_document doc;
        auto root = Parse(doc, std::string("<r><v>") + text + "</v></r>");
        EXPECT_EQ(XmlReadBoolean(root, "v"), want) << text;
    }
    pugi::xml_document doc;
    auto root = Parse(doc, "<r><v>1</v><V>2</V></r>");
    EXPECT_EQ(XmlReadInteger(root, "v"), 1);
    // v and V both match and each read removes its element, so the second read finds V; the third
    // read finds nothing and gives false.
    EXPECT_EQ(XmlReadInteger(root, "v"), 2); // same name, read in document order
    EXPECT_FALSE(XmlReadBoolean(root, "v"));
}

TEST(XmlText, DoubleAndDateForms) {
    // At most 15 significant digits are written, as 1/3 shows. From 1E15 upward, and for 1.5E-7,
    // an exponent form is used, while 1E14 and 0.00001 are written in full.
    const std::pair<double, const char*> doubles[] = {
        {1e20, "1E20"},  {1.5e-7, "1.5E-7"}, {0.1, "0.1"},           {123.456, "123.456"}, {-2.5, "-2.5"},
        {1e15, "1E15"},  {1e14, "100000000000000"}, {0.00001, "0.00001"}, {1.0 / 3, "0.333333333333333"},
    };
    for (const auto& [v, text] : doubles) {
        EXPECT_EQ(FloatToXmlText(v), text);
        pugi::xml_document doc;
        auto root = doc.append_child("r");
        XmlWriteDouble(root, "d", v);
        EXPECT_DOUBLE_EQ(XmlReadDouble(root, "d"), std::stod(text));
    }
    TKinds k;
    k.When = EncodeDateTime({2017, 1, 5});
    // A date at midnight is written without a time part; month and day have no leading zero, and
    // the time fields have two digits.
    EXPECT_NE(k.GetXMLText().find("<When>2017-1-5</When>"), std::string::npos);
    k.When = EncodeDateTime({2017, 1, 5, 8, 3, 0});
    EXPECT_NE(k.GetXMLText().find("<When>2017-1-5 08:03:00</When>"), std::string::npos);
    TKinds back;
    back.SetXMLText(k.GetXMLText());
    EXPECT_NEAR(back.When, k.When, 1e-9);
    k.When = 0;
    // A zero date writes no element.
    EXPECT_EQ(k.GetXMLText().find("When"), std::string::npos);
    back.When = 12.5;
    back.SetXMLText(k.GetXMLText()); // no element: the value stays
    EXPECT_EQ(back.When, 12.5);
}

TEST(XmlText, StreamFormIsCodePage936WithALength) {
    TKinds k;
    k.Text = "图纸";
    TMemoryStream m;
    k.SaveToStreamXML(m);
    const std::string ansi = Utf8ToAnsi(k.GetXMLText());
    // The stream holds a 32-bit length followed by the code page form of the XML text, so its size
    // is 4 plus that length.
    ASSERT_EQ(m.Size(), static_cast<int64_t>(4 + ansi.size()));
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(m.Memory()), static_cast<int32_t>(ansi.size()));
    m.SetPosition(0);
    TKinds back;
    back.LoadFromStreamXML(m);
    EXPECT_EQ(back.Text, "图纸");
}

using XmlFiles = TempDirTest;

TEST_F(XmlFiles, EncodingsBomsAndFormatting) {
    TKindsList list;
    auto* k = static_cast<TKinds*>(list.AddNew());
    k->Int = 1;
    k->Text = "中";

    // UTF-8 with formatting gives a byte-order mark, CR LF after every line and one tab per
    // nesting level.
    list.SaveToXmlFileEx(Path("u.xml"), true, "UTF-8");
    const std::string u = ReadAll(Path("u.xml"));
    EXPECT_EQ(u.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(u.substr(3), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                           "<KvDataPacket><!--Define by Corvalen-->\r\n"
                           "\t<FDataList>\r\n"
                           "\t\t<TKinds>\r\n"
                           "\t\t\t<Int>1</Int>\r\n"
                           "\t\t\t<Text>中</Text>\r\n"
                           "\t\t</TKinds>\r\n"
                           "\t</FDataList>\r\n"
                           "</KvDataPacket>\r\n");

    list.SaveToXmlFileEx(Path("g.xml"), false, "GBK");
    const std::string g = ReadAll(Path("g.xml"));
    // Without formatting the root element follows the declaration directly: the 36-character
    // declaration plus "<" make up the 37 bytes compared.
    EXPECT_EQ(g.substr(0, 37), "<?xml version=\"1.0\" encoding=\"GBK\"?><");
    EXPECT_NE(g.find("\xD6\xD0"), std::string::npos);

    try {
        // An unsupported encoding throws with its name in the message and creates no file.
        list.SaveToXmlFileEx(Path("b.xml"), false, "big5");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "不支持的格式: big5");
    }
    EXPECT_FALSE(std::filesystem::exists(Path("b.xml")));

    for (const char* name : {"u.xml", "g.xml"}) {
        TKindsList back;
        // The loader reads both the marked UTF-8 file and the unmarked GBK file.
        back.LoadFromXMLFile(Path(name));
        ASSERT_EQ(back.Count(), 1) << name;
        EXPECT_EQ(static_cast<TKinds*>(back.GetItem(0))->Text, "中") << name;
    }
    // UTF-16 with its byte-order mark.
    const std::u16string wide = Utf8ToUtf16(list.GetXMLText());
    // Builds little-endian UTF-16 by hand: the FF FE mark, then each unit's low byte before its
    // high byte.
    std::string le = "\xFF\xFE";
    for (char16_t c : wide) {
        le += static_cast<char>(c & 0xFF);
        le += static_cast<char>(c >> 8);
    }
    WriteAll(Path("w.xml"), le);
    TKindsList back;
    back.LoadFromXMLFile(Path("w.xml"));
    EXPECT_EQ(static_cast<TKinds*>(back.GetItem(0))->Text, "中");

    // SaveToXMLFile writes the code page form of GetXMLText, with no mark and no formatting.
    list.SaveToXMLFile(Path("a.xml"));
    EXPECT_EQ(ReadAll(Path("a.xml")), Utf8ToAnsi(list.GetXMLText()));
}

} // namespace
