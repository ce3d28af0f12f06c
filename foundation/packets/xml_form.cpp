/*
 * Reads and writes packet fields as child elements and attributes of a pugixml tree. Writers skip
 * zero, empty and false values, and readers turn a missing or unparsable element into that same
 * default. Each Xml*Read* call consumes the element it reads, so repeated names come back one per
 * call in document order. The number and line-break helpers are shared by the readers and writers
 * here.
 */
#include "foundation/packets/xml_form.h"

#include "foundation/text/sys_utils.h"
#include "platform/ascii.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Collects the text and CDATA of every descendant depth-first in document order, so
// "<a>x<b>y</b>z</a>" gives "xyz"; comments and processing instructions add nothing.
void AppendText(pugi::xml_node node, std::string& out) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
            out += c.value();
        else if (c.type() == pugi::node_element)
            AppendText(c, out);
    }
}

void WriteText(pugi::xml_node parent, const std::string& name, const std::string& text) {
    XmlAddNode(parent, name).append_child(pugi::node_pcdata).set_value(text.c_str());
}

// Strips every byte up to the space character, control bytes included; the unsigned cast keeps
// bytes above 0x7F, as in multibyte UTF-8, from being taken for whitespace.
std::string Trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

} // namespace

pugi::xml_node XmlAddNode(pugi::xml_node parent, const std::string& name) {
    return parent.append_child(name.c_str());
}

pugi::xml_node XmlFindNode(pugi::xml_node parent, const std::string& name) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && AsciiSameText(c.name(), name)) return c;
    return {};
}

std::string XmlReadText(pugi::xml_node parent, const std::string& name) {
    pugi::xml_node n = XmlFindNode(parent, name);
    if (!n) return {};
    std::string text = XmlNodeText(n);
    // Removing the element lets the next read of the same name find the next such element.
    parent.remove_child(n);
    return text;
}

std::string XmlNodeText(pugi::xml_node node) {
    std::string out;
    if (node) AppendText(node, out);
    return out;
}

std::string XmlNodeString(pugi::xml_node node) {
    return ToCrLf(XmlNodeText(node));
}

// Unparsable or out-of-range text, and a null node, read as 0.
int64_t XmlNodeInt64(pugi::xml_node node) {
    int64_t v = 0;
    return TryParseInt64(XmlNodeText(node), v) ? v : 0;
}

void XmlSetAttribute(pugi::xml_node node, const std::string& name, const std::string& text) {
    // An empty text neither creates the attribute nor clears an existing one.
    if (text.empty()) return;
    pugi::xml_attribute a = node.attribute(name.c_str());
    if (!a) a = node.append_attribute(name.c_str());
    a.set_value(text.c_str());
}

std::string XmlGetAttribute(pugi::xml_node node, const std::string& name) {
    // A missing attribute reads as "", as pugixml gives an empty value for a null attribute.
    return node.attribute(name.c_str()).value();
}

std::string XmlGetAttributeString(pugi::xml_node node, const std::string& name) {
    return ToCrLf(XmlGetAttribute(node, name));
}

void XmlWriteInteger(pugi::xml_node parent, const std::string& name, int32_t v) {
    if (v != 0) WriteText(parent, name, std::to_string(v));
}

void XmlWriteCardinal(pugi::xml_node parent, const std::string& name, uint32_t v) {
    if (v != 0) WriteText(parent, name, std::to_string(v));
}

void XmlWriteInt64(pugi::xml_node parent, const std::string& name, int64_t v) {
    if (v != 0) WriteText(parent, name, std::to_string(v));
}

void XmlWriteDouble(pugi::xml_node parent, const std::string& name, double v) {
    // Both 0.0 and -0.0 compare equal to 0, so neither is written.
    if (v != 0) WriteText(parent, name, FloatToXmlText(v));
}

void XmlWriteDateTime(pugi::xml_node parent, const std::string& name, TDateTime v) {
    if (v != 0) WriteText(parent, name, DateTimeToText(v));
}

void XmlWriteBoolean(pugi::xml_node parent, const std::string& name, bool v) {
    if (v) WriteText(parent, name, "TRUE");
}

void XmlWriteString(pugi::xml_node parent, const std::string& name, const std::string& v) {
    if (!v.empty()) WriteText(parent, name, v);
}

int32_t XmlReadInteger(pugi::xml_node parent, const std::string& name) {
    int64_t v = 0;
    if (!TryParseInt64(XmlReadText(parent, name), v)) return 0;
    // The value is cut to its low 32 bits, so "4294967295" reads as -1 and "4294967296" as 0.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

uint32_t XmlReadCardinal(pugi::xml_node parent, const std::string& name) {
    // Goes through XmlReadInteger's 32-bit cut, so "-1" reads as 4294967295.
    return static_cast<uint32_t>(XmlReadInteger(parent, name));
}

int64_t XmlReadInt64(pugi::xml_node parent, const std::string& name) {
    int64_t v = 0;
    return TryParseInt64(XmlReadText(parent, name), v) ? v : 0;
}

double XmlReadDouble(pugi::xml_node parent, const std::string& name) {
    const std::string t = Trimmed(XmlReadText(parent, name));
    double v = 0;
    const char* b = t.data();
    const char* e = b + t.size();
    // std::from_chars takes no leading '+', so one is skipped here by hand.
    if (b != e && *b == '+') ++b;
    const auto r = std::from_chars(b, e, v);
    // Trailing text, out-of-range values and the infinity or NaN that from_chars accepts all read
    // as 0.
    if (r.ec != std::errc() || r.ptr != e || !std::isfinite(v)) return 0;
    return v;
}

void XmlReadDateTime(pugi::xml_node parent, const std::string& name, TDateTime& value) {
    const std::string t = XmlReadText(parent, name);
    // TextToDateTime is reached only for non-empty text, so a missing element keeps the caller's
    // value.
    if (!t.empty()) value = TextToDateTime(t);
}

bool XmlReadBoolean(pugi::xml_node parent, const std::string& name) {
    std::string t = XmlReadText(parent, name);
    // Only ASCII letters are folded, so "true" and "t" match while "是" must match byte for byte.
    for (char& c : t)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return t == "TRUE" || t == "T" || t == "是";
}

std::string XmlReadString(pugi::xml_node parent, const std::string& name) {
    return ToCrLf(XmlReadText(parent, name));
}

std::string FloatToXmlText(double v) {
    return TSysUtils::ToString(v);
}

// On failure out is left as it was; callers start it at 0 to get the documented default.
bool TryParseInt64(const std::string& text, int64_t& out) {
    const std::string t = Trimmed(text);
    const char* b = t.data();
    const char* e = b + t.size();
    if (b != e && *b == '+') ++b;
    // Empty or blank text, or a lone "+", is rejected here, as from_chars would reject it anyway.
    if (b == e) return false;
    int64_t v = 0;
    const auto r = std::from_chars(b, e, v);
    // The whole trimmed text must be the number: "12abc" fails, and so does a value beyond the
    // int64 range.
    if (r.ec != std::errc() || r.ptr != e) return false;
    out = v;
    return true;
}

std::string ToCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            // A CR directly followed by LF is one break, so "a\r\n\nb" becomes "a\r\n\r\nb".
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}
