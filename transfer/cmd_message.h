// Text command messages of the block-file protocol: a command line (word and
// argument text) or a reply line (result code and value text), each ended by
// CR LF and optionally followed by raw payload bytes. UTF-8 both ways.
#pragma once

#include "platform/guid.h"
#include "platform/streams.h"

#include <cstdint>
#include <memory>
#include <string>

inline const TGUID IID_ICmdMessage = {0xCCC5DD21, 0x6E90, 0x4934, {0x8E, 0x75, 0x5D, 0x74, 0x67, 0xE8, 0x5F, 0xF8}};
inline const TGUID IID_ISimpleStrCmdMsg = {0x9F23BEF2, 0xA630, 0x4E49, {0x9F, 0x9B, 0x8D, 0x25, 0x28, 0x9F, 0xF1, 0x01}};

// A message that can be read from and written to a stream. Messages are
// reference counted (std::shared_ptr) and belong to one thread at a time.
class ICmdMessage {
public:
    virtual ~ICmdMessage() = default;
    // Empties word and value, code 0, no binary data.
    virtual void Clear() = 0;
    // Result line of the code and value, then the binary data when there is any.
    virtual void WriteResult(TStream& stream) = 0;
    // Parses a whole reply: line into code and value, every following byte
    // into the binary data. A first word that is not a number gives code -1.
    virtual void ReadResult(TMemoryStream& stream) = 0;
    // Command line of the word and value; no binary data.
    virtual void WriteCommand(TStream& stream) = 0;
    // Parses a command line into word and value and sets the code to 0; the
    // binary data is left alone.
    virtual void ReadCommand(TMemoryStream& stream) = 0;
    virtual int32_t GetResCode() const = 0;
    virtual void SetResCode(int32_t value) = 0;
};

class ISimpleStrCmdMsg : public ICmdMessage {
public:
    virtual std::string GetCmd() const = 0;
    virtual void SetCmd(const std::string& value) = 0;
    virtual std::string GetValue() const = 0;
    virtual void SetValue(const std::string& value) = 0;
    // The message's own payload stream; it lives as long as the message.
    virtual TMemoryStream& GetBinData() = 0;
};

class TSimpleStrCmdMsg : public ISimpleStrCmdMsg {
public:
    static std::shared_ptr<TSimpleStrCmdMsg> Create() { return std::make_shared<TSimpleStrCmdMsg>(); }

    void Clear() override;
    void WriteResult(TStream& stream) override;
    void ReadResult(TMemoryStream& stream) override;
    void WriteCommand(TStream& stream) override;
    void ReadCommand(TMemoryStream& stream) override;
    int32_t GetResCode() const override { return FResCode; }
    void SetResCode(int32_t value) override { FResCode = value; }
    std::string GetCmd() const override { return FCmd; }
    void SetCmd(const std::string& value) override { FCmd = value; }
    std::string GetValue() const override { return FValue; }
    void SetValue(const std::string& value) override { FValue = value; }
    TMemoryStream& GetBinData() override { return FBinData; }

private:
    // Takes the bytes up to and including the first LF after the position (all
    // remaining bytes when there is none) and decodes them as UTF-8.
    static std::string ReadLine(TMemoryStream& stream);
    static void WriteUtf8(TStream& stream, const std::string& text);

    std::string FCmd;
    std::string FValue;
    int32_t FResCode = 0;
    TMemoryStream FBinData;
};

// A line split into its first word and its value: both ends trimmed of
// characters of code 32 or less, the word ends at the first space, the value
// loses its leading characters of code 32 or less.
struct TSplitLine {
    std::string Word;
    std::string Value;
};
TSplitLine SplitCmdLine(const std::string& line);

// The decimal 32-bit result code of a reply word: an optional sign and digits
// only; anything else, the empty word included, gives -1.
int32_t ParseResultCode(const std::string& word);

// How a client reads a reply line that its connection has already taken up to
// the LF: the LF and a CR right before it are dropped, nothing else is
// trimmed; the code is the text before the first space, the value everything
// after it.
struct TReplyLine {
    int32_t ResCode = -1;
    std::string Value;
};
TReplyLine ParseReplyLine(std::string line);

// Bytes as UTF-8 text; invalid sequences become U+FFFD.
std::string DecodeUtf8(std::string_view bytes);
