/*
 * Tests property-driven packets, whose DeclareProperties table drives XML writing and reading,
 * Clear, AssignFrom and IsEqual. Elements are named "A<kind number>_<name>" under a KvDataPacket
 * root and written in declaration order, base class first; reading matches names exactly and
 * converts by kind. Nested packets that do not exist yet are created by the class factory that a
 * TClassFactoryScope installed. The fixture installs a fresh factory with the nesting test classes
 * for each test. TSetOf bit masks, factory registration and declaration mistakes that throw on
 * first use are covered too.
 */
#include "foundation/packets/class_factory.h"
#include "foundation/packets/data_packet_ex.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"gb2312\"?>";

// Enumerations are written and read by position: Red 0, Green 1, Blue 2.
enum class TShade : uint8_t { Red, Green, Blue };
enum class TStyle : uint8_t { Bold, Italic, Underline };

class TInner : public TDataPacketEx {
    VEXDRAW_PACKET_EX_CLASS(TInner, TDataPacketEx)
public:
    // The order of Add calls is the order of the elements written.
    static void DeclareProperties(TPropertyDeclarer<TInner>& p) {
        p.Add("Caption", &TInner::FCaption);
        p.Add("Size", &TInner::FSize);
    }
    std::string FCaption;
    int32_t FSize = 0;
};

// One property of every kind that takes part, a nested packet and one that is not stored.
class TSample : public TDataPacketEx {
    VEXDRAW_PACKET_EX_CLASS(TSample, TDataPacketEx)
public:
    static void DeclareProperties(TPropertyDeclarer<TSample>& p) {
        // A value equal to its declared default is not written, and Clear and decoding bring it
        // back; the field initializer below matches so a new record starts at the default.
        p.Add("Count", &TSample::FCount).Default(5);
        p.Add("Total", &TSample::FTotal);
        p.Add("Letter", &TSample::FLetter);
        p.Add("Shade", &TSample::FShade).Default(TShade::Green);
        p.Add("Active", &TSample::FActive);
        p.Add("Ratio", &TSample::FRatio);
        p.Add("Styles", &TSample::FStyles);
        // Kind overrides the kind taken from the field type: tkString writes kind 5 and tkLString
        // kind 10, while a plain std::string without an override writes kind 11.
        p.Add("Code", &TSample::FCode).Kind(TTypeKind::tkString);
        p.Add("Path", &TSample::FPath).Kind(TTypeKind::tkLString);
        p.Add("Title", &TSample::FTitle);
        p.Add("Inner", &TSample::FInner);
        // Stored(false) keeps Scratch out of writing, reading, Clear, AssignFrom and IsEqual.
        p.Add("Scratch", &TSample::FScratch).Stored(false);
    }
    int32_t FCount = 5;
    int32_t FTotal = 0;
    char FLetter = 0;
    TShade FShade = TShade::Green;
    bool FActive = false;
    double FRatio = 0;
    TSetOf<TStyle> FStyles;
    std::string FCode, FPath, FTitle;
    std::unique_ptr<TInner> FInner;
    int32_t FScratch = 0;

    // Moves every property away from its default; Bold and Underline give the set mask 5.
    void Fill() {
        FCount = 7;
        FTotal = -3;
        FLetter = 'A';
        FShade = TShade::Blue;
        FActive = true;
        FRatio = 1.5;
        FStyles = {TStyle::Bold, TStyle::Underline};
        FCode = "c";
        FPath = "p";
        // The ampersand and angle brackets check that XML escaping is applied on writing and
        // undone on reading.
        FTitle = "标题 & <x>";
        FInner = std::make_unique<TInner>();
        FInner->FCaption = "in";
        FInner->FSize = 3;
        FScratch = 9;
    }
};

// Adds a property after those of its base.
class TSampleChild : public TSample {
    VEXDRAW_PACKET_EX_CLASS(TSampleChild, TSample)
public:
    static void DeclareProperties(TPropertyDeclarer<TSampleChild>& p) { p.Add("Extra", &TSampleChild::FExtra); }
    uint16_t FExtra = 0;
};

// Kinds outside the walk beside one that takes part.
class TOutside : public TDataPacketEx {
    VEXDRAW_PACKET_EX_CLASS(TOutside, TDataPacketEx)
public:
    static void DeclareProperties(TPropertyDeclarer<TOutside>& p) {
        p.Add("Big", &TOutside::FBig);
        p.Add("Wide", &TOutside::FWide);
        // int64_t, char16_t and tkUString properties are outside the walk; only Count takes part.
        p.Add("Uni", &TOutside::FUni).Kind(TTypeKind::tkUString);
        p.Add("Count", &TOutside::FCount);
    }
    int64_t FBig = 0;
    char16_t FWide = 0;
    std::string FUni;
    int32_t FCount = 0;
};

class TText : public TDataPacketEx {
    VEXDRAW_PACKET_EX_CLASS(TText, TDataPacketEx)
public:
    static void DeclareProperties(TPropertyDeclarer<TText>& p) { p.Add("Text", &TText::FText); }
    std::string FText;
};

class TFloatCount : public TDataPacketEx {
    VEXDRAW_PACKET_EX_CLASS(TFloatCount, TDataPacketEx)
public:
    // Count here has the float kind 4, so an element named A1_Count does not reach it.
    static void DeclareProperties(TPropertyDeclarer<TFloatCount>& p) { p.Add("Count", &TFloatCount::FCount); }
    double FCount = 0;
};

// Narrow ordinals keep only the low bits they hold.
class TNarrow : public TDataPacketEx {
    VEXDRAW_PACKET_EX_CLASS(TNarrow, TDataPacketEx)
public:
    static void DeclareProperties(TPropertyDeclarer<TNarrow>& p) {
        p.Add("Tiny", &TNarrow::FTiny);
        p.Add("Word", &TNarrow::FWord);
        p.Add("Card", &TNarrow::FCard);
        p.Add("Shade", &TNarrow::FShade);
    }
    int8_t FTiny = 0;
    uint16_t FWord = 0;
    uint32_t FCard = 0;
    TShade FShade = TShade::Red;
};

// Stored only while its record says so.
class TNoted : public TDataPacketEx {
    VEXDRAW_PACKET_EX_CLASS(TNoted, TDataPacketEx)
public:
    static void DeclareProperties(TPropertyDeclarer<TNoted>& p) {
        p.Add("Keep", &TNoted::FKeep);
        // Stored with a member function asks the record itself each time, so Note takes part only
        // while KeepNote returns true.
        p.Add("Note", &TNoted::FNote).Stored(&TNoted::KeepNote);
    }
    bool KeepNote() const { return FKeep; }
    bool FKeep = false;
    std::string FNote;
};

// A class that nests itself.
class TNode : public TDataPacketEx {
    VEXDRAW_PACKET_EX_CLASS(TNode, TDataPacketEx)
public:
    static void DeclareProperties(TPropertyDeclarer<TNode>& p) { p.Add("Child", &TNode::FChild); }
    std::unique_ptr<TNode> FChild;
};

class TPlain : public TDataPacket {
    VEXDRAW_PACKET_CLASS(TPlain)
};

// The text of the root's child element of that exact name; nullopt when absent.
std::optional<std::string> Element(const TDataPacket& p, const std::string& name) {
    pugi::xml_document doc;
    // pugixml parses the packet's own text; only direct children of the root element count, and
    // child_value yields "" for an element without text.
    doc.load_string(p.GetXMLText().c_str());
    for (pugi::xml_node c : doc.document_element().children())
        if (c.type() == pugi::node_element && name == c.name()) return std::string(c.child_value());
    return std::nullopt;
}

// Builds a complete packet text: the declaration, the root, a comment node, the given fields and a
// closing CRLF.
std::string Doc(const std::string& fields) {
    return kDecl + "<KvDataPacket><!--Define by Corvalen-->" + fields + "</KvDataPacket>\r\n";
}

// A factory of its own, installed for each test, with the test classes registered.
class PacketEx : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the classes that appear as nested packets are registered; TSampleChild is never
        // nested.
        for (TDataPacketClass c : {ClassOf<TInner>(), ClassOf<TSample>(), ClassOf<TNode>()}) FFactory.AddClass(c);
    }
    TClassFactory FFactory;
    // Declared after FFactory, so the scope is built after the factory and removed before it is
    // destroyed.
    TClassFactoryScope FInstalled{FFactory};
};

using PacketExXml = PacketEx;

TEST_F(PacketExXml, WritesEachPropertyAsKindAndNameInDeclarationOrder) {
    TSample s;
    s.Fill();
    s.SetID(4);
    // ID comes first as a plain <ID> element. The char 'A' is written as its code 65, true as 1,
    // Blue as position 2, the set as its mask, and the nested packet as child elements of
    // A7_Inner.
    EXPECT_EQ(s.GetXMLText(), Doc("<ID>4</ID><A1_Count>7</A1_Count><A1_Total>-3</A1_Total><A2_Letter>65</A2_Letter>"
                                  "<A3_Shade>2</A3_Shade><A3_Active>1</A3_Active><A4_Ratio>1.5</A4_Ratio>"
                                  "<A6_Styles>5</A6_Styles><A5_Code>c</A5_Code><A10_Path>p</A10_Path>"
                                  "<A11_Title>标题 &amp; &lt;x&gt;</A11_Title>"
                                  "<A7_Inner><A11_Caption>in</A11_Caption><A1_Size>3</A1_Size></A7_Inner>"));

    // A derived class writes its base's properties first.
    TSampleChild c;
    c.FExtra = 65535;
    const std::string text = c.GetXMLText();
    // A default child still writes the empty set as 0, then its own Extra after all base
    // properties.
    EXPECT_NE(text.find("<A6_Styles>0</A6_Styles><A1_Extra>65535</A1_Extra></KvDataPacket>"), std::string::npos);
}

TEST_F(PacketExXml, OmitsDefaultsZeroFloatsEmptyTextsAndMissingPackets) {
    struct Case {
        const char* what;
        void (*change)(TSample&);
        const char* element;
        std::optional<std::string> text;
    };
    // Only declared defaults are left out; a zero without a declared default, false and the empty
    // set are written as 0. Floats at 0, empty texts and null nested packets are left out, and
    // large or small floats use a capital E with no plus sign.
    const Case cases[] = {
        {"declared default held", [](TSample&) {}, "A1_Count", std::nullopt},
        {"declared default left", [](TSample& s) { s.FCount = 0; }, "A1_Count", "0"},
        {"no declared default", [](TSample&) {}, "A1_Total", "0"},
        {"false without default", [](TSample&) {}, "A3_Active", "0"},
        {"enumeration at its default", [](TSample&) {}, "A3_Shade", std::nullopt},
        {"enumeration at position 0", [](TSample& s) { s.FShade = TShade::Red; }, "A3_Shade", "0"},
        {"empty set", [](TSample&) {}, "A6_Styles", "0"},
        {"float 0", [](TSample&) {}, "A4_Ratio", std::nullopt},
        {"large float", [](TSample& s) { s.FRatio = 1e20; }, "A4_Ratio", "1E20"},
        {"small float", [](TSample& s) { s.FRatio = -1.5e-7; }, "A4_Ratio", "-1.5E-7"},
        {"empty text", [](TSample&) {}, "A11_Title", std::nullopt},
        {"no nested packet", [](TSample&) {}, "A7_Inner", std::nullopt},
        {"empty nested packet", [](TSample& s) { s.FInner = std::make_unique<TInner>(); }, "A7_Inner", ""},
        {"not stored", [](TSample& s) { s.FScratch = 9; }, "A1_Scratch", std::nullopt},
    };
    for (const Case& c : cases) {
        TSample s;
        c.change(s);
        // The streamed text names the failing case.
        EXPECT_EQ(Element(s, c.element), c.text) << c.what;
    }
}

TEST_F(PacketExXml, RecordWithNestedPacketRoundTripsThroughItsText) {
    TSample a;
    a.Fill();
    a.SetID(12);
    a.SetDataStatus(3);
    a.SetUniqIDStr("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
    const std::string text = a.GetXMLText();

    // Because TInner is registered in the fixture's factory, decoding creates the missing nested
    // packet.
    TSample b; // no nested packet yet: the factory makes it
    b.SetXMLText(text);
    ASSERT_NE(b.FInner, nullptr);
    EXPECT_EQ(b.FInner->FCaption, "in");
    EXPECT_EQ(b.FInner->FSize, 3);
    EXPECT_EQ(b.FStyles, (TSetOf<TStyle>{TStyle::Bold, TStyle::Underline}));
    EXPECT_EQ(b.FTitle, "标题 & <x>");
    EXPECT_EQ(b.FLetter, 'A');
    EXPECT_EQ(b.FShade, TShade::Blue);
    EXPECT_EQ(b.ID(), 12);
    EXPECT_EQ(b.DataStatus(), 3);
    EXPECT_EQ(b.FScratch, 0); // not stored: not written, not read
    // Besides comparing equal, the decoded record writes back byte for byte the same text, ID,
    // status and identifier included.
    EXPECT_TRUE(b.IsEqual(&a));
    EXPECT_EQ(b.GetXMLText(), text);

    // Values at their declared defaults come back from the clearing that
    // precedes decoding, and an existing nested packet is decoded in place.
    TSample d;
    TInner* inner = (d.FInner = std::make_unique<TInner>()).get();
    d.FCount = 1;
    d.FShade = TShade::Red;
    // SetXMLText clears before decoding, so properties left out of the text as defaults return to
    // their declared values, and the existing nested packet is reused rather than replaced.
    d.SetXMLText(TSample().GetXMLText());
    EXPECT_EQ(d.FCount, 5);
    EXPECT_EQ(d.FShade, TShade::Green);
    EXPECT_EQ(d.FInner.get(), inner);

    // Through the stream form of the XML text too, with a derived class.
    TSampleChild c1, c2;
    c1.Fill();
    c1.FExtra = 40000;
    TMemoryStream m;
    c1.SaveToStreamXML(m);
    // The stream is rewound before reading, since saving leaves the position at its end.
    m.SetPosition(0);
    c2.LoadFromStreamXML(m);
    EXPECT_TRUE(c2.IsEqual(&c1));
    EXPECT_EQ(c2.FExtra, 40000);
}

using PacketExDecode = PacketEx;

TEST_F(PacketExDecode, SetsOnlyElementsNamedExactlyByKindAndName) {
    struct Case {
        const char* fields;
        int64_t count; // TSample::FCount after decoding; 5 is its default
    };
    // Names match case-sensitively on both prefix and name, and elements that do not match leave
    // the cleared default. Bad or empty numbers read as 0, surrounding spaces are ignored, and
    // fractions round half to even. 4294967295 is all 32 bits set and reads as -1, and 4294967297
    // is 2^32 + 1 and keeps 1; a repeated element takes its last value.
    const Case cases[] = {
        {"<A1_Count>12</A1_Count>", 12},
        {"<a1_Count>12</a1_Count>", 5},          // prefix case differs
        {"<A1_count>12</A1_count>", 5},          // name case differs
        {"<A4_Count>12</A4_Count>", 5},          // kind number differs
        {"<B1_Count>12</B1_Count>", 5},          // not "A"
        {"<Count>12</Count>", 5},                // no kind at all
        {"<A1_Count>12abc</A1_Count>", 0},       // invalid numbers read as 0
        {"<A1_Count></A1_Count>", 0},
        {"<A1_Count> 12 </A1_Count>", 12},
        {"<A1_Count>2.5</A1_Count>", 2},         // rounded, halves to even
        {"<A1_Count>3.5</A1_Count>", 4},
        {"<A1_Count>-2.6</A1_Count>", -3},
        {"<A1_Count>1e3</A1_Count>", 1000},
        {"<A1_Count>4294967295</A1_Count>", -1}, // low 32 bits
        {"<A1_Count>4294967297</A1_Count>", 1},
        {"<A1_Count>1</A1_Count><A1_Count>2</A1_Count>", 2},
        {"<A1_Count>8</A1_Count><A1_Nope>1</A1_Nope><A7_Count>1</A7_Count>", 8},
    };
    for (const Case& c : cases) {
        TSample s;
        // Starting from 99 shows that the cases yielding 5 were reset by the clearing and not
        // merely left alone.
        s.FCount = 99;
        s.SetXMLText(Doc(c.fields));
        EXPECT_EQ(s.FCount, c.count) << c.fields;
    }

    // A1_Count does not set a float Count.
    TFloatCount f;
    // An integer kind does not set the float field, which stays at its cleared 0; unreadable float
    // text also gives 0.
    f.SetXMLText(Doc("<A1_Count>12</A1_Count>"));
    EXPECT_EQ(f.FCount, 0);
    f.SetXMLText(Doc("<A4_Count>1.25</A4_Count>"));
    EXPECT_EQ(f.FCount, 1.25);
    f.SetXMLText(Doc("<A4_Count>x</A4_Count>"));
    EXPECT_EQ(f.FCount, 0);
}

TEST_F(PacketExDecode, OrdinalsKeepTheBitsTheirFieldHolds) {
    TNarrow n;
    // 255 in int8_t is -1, 65537 is 65536 + 1 and keeps 1, -1 in uint32_t is 4294967295, and 258
    // is 256 + 2 so its low byte selects Blue.
    n.SetXMLText(Doc("<A1_Tiny>255</A1_Tiny><A1_Word>65537</A1_Word><A1_Card>-1</A1_Card><A3_Shade>258</A3_Shade>"));
    EXPECT_EQ(n.FTiny, -1);
    EXPECT_EQ(n.FWord, 1);
    EXPECT_EQ(n.FCard, 4294967295u);
    EXPECT_EQ(n.FShade, TShade::Blue);
    // An unsigned field is written back as its unsigned value.
    EXPECT_EQ(Element(n, "A1_Card"), "4294967295");

    TSample s;
    // 321 is 256 + 65 and keeps 'A', any nonzero number makes a bool true, and mask 5 is Bold and
    // Underline.
    s.SetXMLText(Doc("<A2_Letter>321</A2_Letter><A3_Active>2</A3_Active><A6_Styles>5</A6_Styles>"
                     "<A11_Title> a\nb </A11_Title>"));
    EXPECT_EQ(s.FLetter, 'A');
    EXPECT_TRUE(s.FActive);
    EXPECT_EQ(s.FStyles, (TSetOf<TStyle>{TStyle::Bold, TStyle::Underline}));
    EXPECT_EQ(s.FTitle, " a\nb "); // texts are taken unchanged
}

TEST_F(PacketExDecode, NestedPacketThatCannotBeMadeIsAReadError) {
    // Count comes before the nested packet and Total after it, so the expectations show decoding
    // stops at the failure.
    const std::string text = Doc("<A1_Count>8</A1_Count><A7_Inner><A1_Size>3</A1_Size></A7_Inner><A1_Total>4</A1_Total>");
    auto expectReadError = [&](const char* what) {
        TSample s;
        try {
            s.SetXMLText(text);
            ADD_FAILURE() << what << ": no error";
        } catch (const Exception& e) {
            // The exception's message must be exactly this text.
            EXPECT_STREQ(e.what(), "is a read error") << what;
        }
        EXPECT_EQ(s.FCount, 8) << what;  // decoded before the failure
        EXPECT_EQ(s.FTotal, 0) << what;  // after it
        EXPECT_EQ(s.FInner, nullptr) << what;
    };
    {
        TClassFactory empty;
        TClassFactoryScope scope(empty);
        expectReadError("class not registered");
    }
    {
        TClassFactory none;
        // This factory has nothing registered, yet decoding succeeds because the nested packet
        // already exists and is decoded in place.
        TClassFactoryScope scope(none);
        // An existing nested packet needs no factory.
        TSample s;
        s.FInner = std::make_unique<TInner>();
        s.SetXMLText(text);
        EXPECT_EQ(s.FInner->FSize, 3);
        EXPECT_EQ(s.FTotal, 4);
    }
}

TEST_F(PacketExDecode, SelfNestingStopsAtADepthLimit) {
    // Builds depth nested Child elements of the self-nesting class.
    auto nested = [](int depth) {
        std::string open, close;
        for (int i = 0; i < depth; ++i) {
            open += "<A7_Child>";
            close += "</A7_Child>";
        }
        return Doc(open + close);
    };
    TNode n;
    n.SetXMLText(nested(100));
    int depth = 0;
    for (const TNode* p = n.FChild.get(); p; p = p->FChild.get()) ++depth;
    EXPECT_EQ(depth, 100);
    const std::string text = n.GetXMLText();
    size_t written = 0;
    for (size_t at = text.find("<A7_Child"); at != std::string::npos; at = text.find("<A7_Child", at + 1)) ++written;
    EXPECT_EQ(written, 100u);
    // A depth of 100 is read and written back whole, while 1000 throws instead of recursing
    // without bound.
    EXPECT_THROW(n.SetXMLText(nested(1000)), Exception);
}

TEST_F(PacketEx, ClearResetsEveryStoredProperty) {
    TSample s;
    s.Fill();
    s.SetID(4);
    s.SetDataStatus(6);
    TInner* inner = s.FInner.get();
    // Clear restores declared defaults and zeros or empties the rest, clears the nested packet in
    // place, leaves the not-stored field, resets ID to 0 and keeps DataStatus.
    s.Clear();
    EXPECT_EQ(s.FCount, 5); // declared default
    EXPECT_EQ(s.FTotal, 0); // no declared default
    EXPECT_EQ(s.FLetter, 0);
    EXPECT_EQ(s.FShade, TShade::Green);
    EXPECT_FALSE(s.FActive);
    EXPECT_EQ(s.FRatio, 0);
    EXPECT_TRUE(s.FStyles.Empty());
    EXPECT_EQ(s.FCode + s.FPath + s.FTitle, "");
    ASSERT_EQ(s.FInner.get(), inner); // kept, cleared in place
    EXPECT_EQ(inner->FCaption, "");
    EXPECT_EQ(inner->FSize, 0);
    EXPECT_EQ(s.FScratch, 9); // not stored
    EXPECT_EQ(s.ID(), 0);
    EXPECT_EQ(s.DataStatus(), 6);
}

TEST_F(PacketEx, KindsOutsideTheWalkAreLeftAlone) {
    TOutside a;
    a.FBig = 1LL << 40;
    a.FWide = u'字';
    a.FUni = "u";
    a.FCount = 2;
    // Only Count is written; the three kinds outside the walk produce no elements.
    EXPECT_EQ(a.GetXMLText(), Doc("<A1_Count>2</A1_Count>"));

    // Count is absent from this text and so is cleared to 0, while the outside kinds keep their
    // values.
    a.SetXMLText(Doc("<A16_Big>5</A16_Big><A9_Wide>5</A9_Wide><A18_Uni>x</A18_Uni>"));
    EXPECT_EQ(a.FBig, 1LL << 40); // neither cleared nor read
    EXPECT_EQ(a.FWide, u'字');
    EXPECT_EQ(a.FUni, "u");
    EXPECT_EQ(a.FCount, 0);

    TOutside b;
    // AssignFrom copies none of the outside kinds, so b keeps its own zero and empty values.
    b.AssignFrom(&a);
    EXPECT_EQ(b.FBig, 0);
    EXPECT_EQ(b.FUni, "");
    TOutside c;
    // Here two records whose values all match still do not compare equal.
    EXPECT_FALSE(c.IsEqual(&b)); // even when every value is the same
}

TEST_F(PacketEx, StoredSpecifierOfTheRecordDecides) {
    TNoted n;
    n.FNote = "hello";
    // FKeep is false, so Note is not written.
    EXPECT_EQ(Element(n, "A11_Note"), std::nullopt);
    n.FKeep = true;
    EXPECT_EQ(Element(n, "A11_Note"), "hello");
    TNoted m;
    m.SetXMLText(n.GetXMLText());
    // Both Keep and Note come from the text, so m ends with Note set.
    EXPECT_EQ(m.FNote, "hello");
    // Not stored: differences do not count and nothing is copied.
    TNoted p, q;
    p.FNote = "x";
    // Both records have FKeep false, so their different Note values are not compared.
    EXPECT_TRUE(p.IsEqual(&q));
    q.AssignFrom(&p);
    EXPECT_EQ(q.FNote, "");
}

using PacketExAssign = PacketEx;

TEST_F(PacketExAssign, CopiesPropertiesButNotIdStatusOrIdentifier) {
    TSample src;
    src.Fill();
    src.SetID(3);
    src.SetDataStatus(2);
    // UniqID is called only to give src an identifier, so that the check below shows it is not
    // copied.
    src.UniqID();
    TSample dst;
    dst.SetID(8);
    // Copying keeps dst's own ID, leaves its DataStatus at 0 and gives it a new nested packet
    // rather than sharing src's.
    dst.AssignFrom(&src);
    EXPECT_TRUE(dst.IsEqual(&src));
    ASSERT_NE(dst.FInner, nullptr); // made by the factory
    EXPECT_NE(dst.FInner.get(), src.FInner.get());
    EXPECT_EQ(dst.FInner->FCaption, "in");
    EXPECT_EQ(dst.FScratch, 0);
    EXPECT_EQ(dst.ID(), 8);
    EXPECT_EQ(dst.DataStatus(), 0);
    EXPECT_EQ(dst.PUniqID(), nullptr);

    // Without a registered class the nested packet is left out.
    TClassFactory empty;
    TClassFactoryScope scope(empty);
    TSample bare;
    // With no class registered the nested packet stays null, while the other properties are still
    // copied.
    bare.AssignFrom(&src);
    EXPECT_EQ(bare.FInner, nullptr);
    EXPECT_EQ(bare.FTitle, src.FTitle);
}

TEST_F(PacketExAssign, FromAnotherClassCopiesSameNameAndKindAndRefusesPlainPackets) {
    TSample dst;
    dst.FTotal = 6;
    TPlain plain;
    plain.SetID(1);
    // A packet that is not property-driven is refused with EInvalidCast before anything in dst
    // changes.
    EXPECT_THROW(dst.AssignFrom(&plain), EInvalidCast);
    EXPECT_EQ(dst.FTotal, 6);

    TFloatCount f; // Count is a float there
    f.FCount = 2;
    TText t;
    t.FText = "t";
    // Neither source has a property matching in both name and kind: TFloatCount's Count has the
    // float kind, and TText's Text is not a TSample property.
    dst.AssignFrom(&f);
    dst.AssignFrom(&t);
    EXPECT_EQ(dst.FCount, 5);

    TSampleChild child;
    child.Fill();
    child.FExtra = 1;
    // From a derived record all base properties match and are copied; copying back from dst leaves
    // Extra at 0, because dst has no Extra.
    dst.AssignFrom(&child);
    EXPECT_EQ(dst.FTotal, -3);
    EXPECT_EQ(dst.FTitle, child.FTitle);
    TSampleChild back;
    back.AssignFrom(&dst);
    EXPECT_EQ(back.FTotal, -3);
    EXPECT_EQ(back.FExtra, 0);
}

TEST_F(PacketEx, IsEqualComparesPropertiesInOrder) {
    TText a, b;
    EXPECT_TRUE(a.IsEqual(&b));
    b.FText = "x";
    EXPECT_FALSE(a.IsEqual(&b));
    // Texts compare case-sensitively.
    a.FText = "X"; // case matters
    EXPECT_FALSE(a.IsEqual(&b));
    EXPECT_TRUE(a.IsEqual(&a));
    EXPECT_FALSE(a.IsEqual(nullptr));

    TSample s1, s2;
    TSampleChild c;
    // Two records both without a nested packet compare unequal; the nested packets must exist on
    // both sides.
    EXPECT_FALSE(s1.IsEqual(&s2)); // no nested packets to compare
    s1.FInner = std::make_unique<TInner>();
    s2.FInner = std::make_unique<TInner>();
    EXPECT_TRUE(s1.IsEqual(&s2));
    // A record of a different class never equals, even with the same base values.
    EXPECT_FALSE(s1.IsEqual(&c));
    s2.FInner->FSize = 1;
    EXPECT_FALSE(s1.IsEqual(&s2));
    s2.FInner->FSize = 0;
    s1.FRatio = 0.1 + 0.2;
    s2.FRatio = 0.3;
    // In binary doubles 0.1 + 0.2 is not exactly 0.3, and no tolerance is applied.
    EXPECT_FALSE(s1.IsEqual(&s2)); // floats compare exactly
    s2.FRatio = s1.FRatio;
    s2.SetID(5);
    s2.FScratch = 1;
    EXPECT_TRUE(s1.IsEqual(&s2)); // ID and properties not stored do not count

    TDataPacketEx e1, e2;
    // Two records with no properties compare unequal, yet a record compared with itself is equal.
    EXPECT_FALSE(e1.IsEqual(&e2)); // nothing to compare
    EXPECT_TRUE(e1.IsEqual(&e1));
}

TEST(SetOf, HoldsMembersAsBitsByPosition) {
    TSetOf<TStyle> s{TStyle::Bold, TStyle::Underline};
    // Each member is the bit at its position: Bold at 0 is 1 and Underline at 2 is 4, giving 5.
    EXPECT_EQ(s.Mask(), 5u);
    EXPECT_TRUE(s.Contains(TStyle::Underline));
    EXPECT_FALSE(s.Contains(TStyle::Italic));
    s.Exclude(TStyle::Bold).Include(TStyle::Italic);
    // Excluding Bold and including Italic leaves 2 + 4 = 6; both calls return the set, so they
    // chain.
    EXPECT_EQ(s, TSetOf<TStyle>::FromMask(6));
    enum class TWideEnum : uint8_t { First, Last = 32 };
    // Position 32 lies outside the mask, so FromMask with every bit set cannot hold it, and
    // building a set with it throws EBitsError.
    EXPECT_FALSE(TSetOf<TWideEnum>::FromMask(~0u).Contains(TWideEnum::Last));
    EXPECT_THROW(TSetOf<TWideEnum>{TWideEnum::Last}, EBitsError);
}

TEST(ClassFactory, RegistersPropertyDrivenClassesAndCreatesThemByExactName) {
    TClassFactory f;
    f.AddClass(ClassOf<TInner>());
    f.AddClass(ClassOf<TInner>());
    f.AddClass(ClassOf<TPlain>());
    f.AddClass(ClassOf<TNorDataList>());
    f.AddClass(nullptr);
    f.AddClass(ClassOf<TDataPacketEx>());
    // The duplicate TInner, the plain packet, TNorDataList and nullptr are not added;
    // TDataPacketEx itself is, and ClassList keeps registration order.
    EXPECT_EQ(f.ClassList(), (std::vector<TDataPacketClass>{ClassOf<TInner>(), ClassOf<TDataPacketEx>()}));

    auto obj = f.CreateInstance("TInner");
    ASSERT_NE(obj, nullptr);
    EXPECT_NE(dynamic_cast<TInner*>(obj.get()), nullptr);
    // The class name must match exactly, case included; a plain packet or an empty name yields
    // nullptr.
    EXPECT_EQ(f.CreateInstance("tinner"), nullptr);
    EXPECT_EQ(f.CreateInstance("TPlain"), nullptr);
    EXPECT_EQ(f.CreateInstance(""), nullptr);
}

TEST(ClassFactory, ScopesInstallAndRestore) {
    // Scopes nest like a stack, each restoring the factory that was current when it began,
    // including whatever was installed before this test.
    TClassFactory* before = CurrentClassFactory();
    TClassFactory outer, inner;
    {
        TClassFactoryScope a(outer);
        EXPECT_EQ(CurrentClassFactory(), &outer);
        {
            TClassFactoryScope b(inner);
            EXPECT_EQ(CurrentClassFactory(), &inner);
        }
        EXPECT_EQ(CurrentClassFactory(), &outer);
    }
    EXPECT_EQ(CurrentClassFactory(), before);
}

class TTwice : public TDataPacketEx {
    VEXDRAW_PACKET_EX_CLASS(TTwice, TDataPacketEx)
public:
    static void DeclareProperties(TPropertyDeclarer<TTwice>& p) {
        // Names that differ only by case, names with a space and a kind that does not fit the
        // field type are declaration mistakes.
        p.Add("Count", &TTwice::FA);
        p.Add("count", &TTwice::FB);
    }
    int32_t FA = 0, FB = 0;
};

class TBadName : public TDataPacketEx {
    VEXDRAW_PACKET_EX_CLASS(TBadName, TDataPacketEx)
public:
    static void DeclareProperties(TPropertyDeclarer<TBadName>& p) { p.Add("A b", &TBadName::FA); }
    int32_t FA = 0;
};

class TBadKind : public TDataPacketEx {
    VEXDRAW_PACKET_EX_CLASS(TBadKind, TDataPacketEx)
public:
    static void DeclareProperties(TPropertyDeclarer<TBadKind>& p) {
        p.Add("Text", &TBadKind::FText).Kind(TTypeKind::tkInteger);
    }
    std::string FText;
};

TEST(PropertyDeclaration, MistakesFailWhenTheTableIsFirstUsed) {
    TTwice twice;
    TBadName bad;
    TBadKind kind;
    for (TDataPacketEx* p : std::initializer_list<TDataPacketEx*>{&twice, &bad, &kind}) {
        EXPECT_THROW(p->GetXMLText(), Exception) << p->ClassName();
        // A failed table is not kept as valid, so every later use throws again.
        EXPECT_THROW(p->Clear(), Exception) << p->ClassName(); // and again on every use
    }
}

} // namespace
