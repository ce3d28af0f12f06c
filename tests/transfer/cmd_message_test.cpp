/*
 * Checks how the simple string command message writes command and result lines to a stream, how it
 * reads them back, and how ParseReplyLine splits a lone reply line. A command is written as its
 * word, a space and the value, ended by CR LF. A result is written as the code, an optional value
 * and the line end, followed by the binary data. Reading fills code, value and binary data from a
 * stream at position 0, and a code that does not parse becomes -1.
 */
#include "platform/errors.h"
#include "transfer/cmd_message.h"

#include <gtest/gtest.h>

namespace {

// Copies every byte of the stream into a string, whatever its position, so written bytes can be
// compared as text.
std::string Text(const TMemoryStream& m) {
    return std::string(m.Bytes().begin(), m.Bytes().end());
}

// A stream holding bytes, positioned at 0 as the readers expect.
std::unique_ptr<TMemoryStream> StreamOf(const std::string& bytes) {
    auto m = std::make_unique<TMemoryStream>();
    m->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    m->SetPosition(0);
    return m;
}

TEST(CmdMessage, WritesCommandsAndResults) {
    auto msg = TSimpleStrCmdMsg::Create();
    TMemoryStream a;
    msg->SetCmd("Close");
    msg->SetValue("u1,5");
    msg->GetBinData().WriteBuffer("zz", 2); // commands never carry it
    msg->WriteCommand(a);
    EXPECT_EQ(Text(a), "Close u1,5\r\n");

    TMemoryStream b;
    msg->SetValue("");
    msg->WriteCommand(b);
    // When the value is empty, the space after the word is left out too.
    EXPECT_EQ(Text(b), "Close\r\n");

    // Clear empties the command and the binary data, so the result cases below start from a blank
    // message.
    msg->Clear();
    EXPECT_EQ(msg->GetCmd(), "");
    EXPECT_EQ(msg->GetBinData().Size(), 0);
    TMemoryStream c;
    msg->SetResCode(-36);
    // A nonzero code with no value is written as just the number and the line end.
    msg->WriteResult(c);
    EXPECT_EQ(Text(c), "-36\r\n");

    TMemoryStream d;
    msg->SetResCode(0);
    msg->SetValue("5");
    msg->GetBinData().WriteBuffer("\x01\x02\x03\x04\x05", 5);
    // In a result, the binary data follows straight after the line end, which a written command
    // never does.
    msg->WriteResult(d);
    EXPECT_EQ(Text(d), std::string("0 5\r\n\x01\x02\x03\x04\x05"));
}

TEST(CmdMessage, ReadsCommandLines) {
    // Blanks around the line are trimmed and the first space splits word from value. A tab does
    // not split, so "Get\t\t1,0,5" stays one word. Only the first line of the stream is read.
    struct Case {
        std::string line;
        std::string cmd;
        std::string value;
    } cases[] = {
        {"  Open   u1,my file.dwg  \r\n", "Open", "u1,my file.dwg"},
        {"create\r\n", "create", ""},
        {"Put 1,0,3", "Put", "1,0,3"}, // no LF: the whole stream is the line
        {"Get\t\t1,0,5\r\nleft over", "Get\t\t1,0,5", ""},
        {"", "", ""},
        {"Open u1,图纸.dwg\r\n", "Open", "u1,图纸.dwg"},
    };
    for (const auto& c : cases) {
        auto msg = TSimpleStrCmdMsg::Create();
        // The code and binary data are set beforehand to show which fields ReadCommand resets: the
        // code returns to 0 and the binary data is kept.
        msg->SetResCode(7);
        msg->GetBinData().WriteBuffer("x", 1);
        msg->ReadCommand(*StreamOf(c.line));
        EXPECT_EQ(msg->GetCmd(), c.cmd) << c.line;
        EXPECT_EQ(msg->GetValue(), c.value) << c.line;
        EXPECT_EQ(msg->GetResCode(), 0);
        EXPECT_EQ(msg->GetBinData().Size(), 1); // left alone
    }
}

TEST(CmdMessage, ReadsResultsWithPayload) {
    // Text that is not a decimal int32, such as "abc", "5a" or a number above INT32_MAX, reads as
    // -1 while the value after the space is still kept. A leading + is accepted and INT32_MIN
    // fits.
    struct Case {
        std::string reply;
        int32_t code;
        std::string value;
        std::string payload;
    } cases[] = {
        {"abc\r\n", -1, "", ""},
        {"-2\r\n", -2, "", ""},
        {"", -1, "", ""},
        {std::string("0 3\r\n\x01\x02\x03", 8), 0, "3", "\x01\x02\x03"},
        {"0 12,131072,00000003\r\n", 0, "12,131072,00000003", ""},
        {"2147483648 x\r\n", -1, "x", ""},
        {"-2147483648\r\n", INT32_MIN, "", ""},
        {"+5\r\n", 5, "", ""},
        {"5a\r\n", -1, "", ""},
    };
    for (const auto& c : cases) {
        auto msg = TSimpleStrCmdMsg::Create();
        // The old binary data shows that ReadResult replaces it: afterwards it holds only the
        // bytes after the line end, and is empty when none follow.
        msg->GetBinData().WriteBuffer("old", 3);
        msg->ReadResult(*StreamOf(c.reply));
        EXPECT_EQ(msg->GetResCode(), c.code) << c.reply;
        EXPECT_EQ(msg->GetValue(), c.value) << c.reply;
        EXPECT_EQ(Text(msg->GetBinData()), c.payload) << c.reply;
    }
}

TEST(CmdMessage, WriteThenReadKeepsChineseAndBinary) {
    auto out = TSimpleStrCmdMsg::Create();
    out->SetResCode(0);
    out->SetValue("1,用户目录\\图纸_T3.dwg");
    // The payload holds CR, LF, a NUL and 0xFF, so the reader must not look for line ends inside
    // the binary data.
    std::string payload("\r\n\0\xff", 4);
    out->GetBinData().WriteBuffer(payload.data(), 4);
    TMemoryStream wire;
    out->WriteResult(wire);
    wire.SetPosition(0);

    // The message is read through the ICmdMessage base and then cast back, which shows ReadResult
    // works through the interface.
    std::shared_ptr<ICmdMessage> in = TSimpleStrCmdMsg::Create();
    in->ReadResult(wire);
    auto str = std::dynamic_pointer_cast<ISimpleStrCmdMsg>(in);
    ASSERT_TRUE(str);
    EXPECT_EQ(str->GetValue(), out->GetValue());
    EXPECT_EQ(Text(str->GetBinData()), payload);

    // Bytes that are not UTF-8 decode to replacement characters, not to garbage.
    str->ReadCommand(*StreamOf("Open u1,\xff\xfe.dwg\r\n"));
    EXPECT_EQ(str->GetValue(), "u1,\xEF\xBF\xBD\xEF\xBF\xBD.dwg");
}

TEST(CmdMessage, ClientReplyLines) {
    struct Case {
        std::string line;
        int32_t code;
        std::string value;
    } cases[] = {
        {"0 5,a\r\n", 0, "5,a"},
        {"0 5,a\n", 0, "5,a"},
        {"0  spaced \r\n", 0, " spaced "}, // nothing but the line end is trimmed
        {"-101\r\n", -101, ""},
        {"", -1, ""},
        {" 0 x", -1, "0 x"},
    };
    for (const auto& c : cases) {
        // The code is the text before the first space, the value is everything after that one
        // space, and only the trailing CR and LF are dropped. A leading space leaves the code text
        // empty, so it reads as -1.
        const TReplyLine r = ParseReplyLine(c.line);
        EXPECT_EQ(r.ResCode, c.code) << c.line;
        EXPECT_EQ(r.Value, c.value) << c.line;
    }
}

} // namespace
