/*
 * Round-trips the TError_Result and TIpLocation records through their XML text and stream forms,
 * then checks the copy made by AssignFrom and the empty state left by Clear. The error record's
 * XML layout depends on the release set with TReleaseGuard: R13 puts the code in an attribute and
 * R11 in an element. Under R13 an empty code is left out of the XML. Every form must read back to
 * the same code, message and fields, multibyte UTF-8 text included.
 */
#include "test_peers.h"
#include "webclients/error_result.h"
#include "webclients/ip_location.h"

#include <gtest/gtest.h>

namespace {

TEST(ErrorResult, XmlFormByRelease) {
    struct Case {
        TRelease release;
        const char* code;
        const char* contains;
        const char* absent;
    } const cases[] = {
        {TRelease::R13, "-17", "Code=\"-17\"", "<Code>"},
        {TRelease::R13, "", "<Msg>", "Code"}, // an empty code is left out
        {TRelease::R11, "-17", "<Code>-17</Code>", "Code=\""},
    };
    for (const Case& c : cases) {
        // The guard sets this case's release and puts R13 back at the end of each pass, so tests
        // after this one start from R13.
        TReleaseGuard release(c.release);
        TError_Result e;
        e.SetCode(c.code);
        e.SetMsg("\xE6\x96\x87\xE4\xBB\xB6\xE4\xB8\x8D\xE5\xAD\x98\xE5\x9C\xA8");
        const std::string xml = e.GetXMLText();
        EXPECT_NE(xml.find(c.contains), std::string::npos) << xml;
        // The absent marker proves the other release's layout is not written as well; for the
        // empty code, no "Code" text may appear at all.
        EXPECT_EQ(xml.find(c.absent), std::string::npos) << xml;

        TError_Result back;
        back.SetXMLText(xml);
        // Reading back gives the code as it was set, including the empty one that the XML left
        // out.
        EXPECT_EQ(back.Code(), c.code);
        EXPECT_EQ(back.Msg(), e.Msg());
    }
}

TEST(ErrorResult, StreamFormCopyAndClear) {
    TError_Result e;
    e.SetID(3);
    e.SetCode("500");
    e.SetMsg("\xE5\x87\xBA\xE9\x94\x99");
    TMemoryStream s;
    e.SaveToStream(s);
    s.SetPosition(0);
    TError_Result back;
    back.LoadFromStream(s);
    EXPECT_EQ(back.ID(), 3);
    EXPECT_EQ(back.Code(), "500");
    EXPECT_EQ(back.Msg(), e.Msg());
    // Loading consumes exactly what saving wrote, so a record stored after this one in the same
    // stream would start at the right place.
    EXPECT_EQ(s.Position(), s.Size());

    TError_Result copy;
    copy.AssignFrom(&e);
    EXPECT_EQ(copy.Code(), "500");
    EXPECT_EQ(copy.ID(), 3);
    // Clear resets the ID to 0 as well as emptying the strings.
    copy.Clear();
    EXPECT_EQ(copy.Code(), "");
    EXPECT_EQ(copy.Msg(), "");
    EXPECT_EQ(copy.ID(), 0);
}

TEST(IpLocation, StreamAndXmlForms) {
    TIpLocation place;
    place.SetIP("192.168.1.9");
    place.SetArea("\xE5\xB1\x80\xE5\x9F\x9F\xE7\xBD\x91");
    place.SetCity("\xE6\x9D\xAD\xE5\xB7\x9E");
    place.SetLocal("\xE7\xA7\x81\xE6\x9C\x89\xE5\x9C\xB0\xE5\x9D\x80");

    TMemoryStream s;
    place.SaveToStream(s);
    s.SetPosition(0);
    TIpLocation fromStream;
    fromStream.LoadFromStream(s);

    const std::string xml = place.GetXMLText();
    for (const char* element : {"<IP>192.168.1.9</IP>", "<Area>", "<City>", "<Local>"})
        EXPECT_NE(xml.find(element), std::string::npos) << element;
    TIpLocation fromXml;
    fromXml.SetXMLText(xml);

    // Both restored copies go through the same field-by-field comparison with the original.
    for (const TIpLocation* back : {&fromStream, &fromXml}) {
        EXPECT_EQ(back->IP(), place.IP());
        EXPECT_EQ(back->Area(), place.Area());
        EXPECT_EQ(back->City(), place.City());
        EXPECT_EQ(back->Local(), place.Local());
    }

    TIpLocation copy;
    copy.AssignFrom(&place);
    EXPECT_EQ(copy.Local(), place.Local());
    copy.Clear();
    // The concatenation is empty only if each of the four fields is empty.
    EXPECT_EQ(copy.IP() + copy.Area() + copy.City() + copy.Local(), "");
}

} // namespace
