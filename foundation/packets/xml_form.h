// Field readers and writers of the XML form of packets. Each field is one
// child element named after its property; zero, empty and false values are
// not written. Reading a field finds its element without regard to case and
// removes it, so two fields of one name are read in document order.
#pragma once

#include "platform/date_time.h"

#include <pugixml.hpp>

#include <cstdint>
#include <string>

pugi::xml_node XmlAddNode(pugi::xml_node parent, const std::string& name);
// The first child element whose name equals name without regard to ASCII case; stays in place.
pugi::xml_node XmlFindNode(pugi::xml_node parent, const std::string& name);
// The text of that child, which is removed; "" when there is none.
std::string XmlReadText(pugi::xml_node parent, const std::string& name);
std::string XmlNodeText(pugi::xml_node node);
std::string XmlNodeString(pugi::xml_node node); // line breaks as CR LF
int64_t XmlNodeInt64(pugi::xml_node node);
void XmlSetAttribute(pugi::xml_node node, const std::string& name, const std::string& text);
std::string XmlGetAttribute(pugi::xml_node node, const std::string& name);
std::string XmlGetAttributeString(pugi::xml_node node, const std::string& name);

void XmlWriteInteger(pugi::xml_node parent, const std::string& name, int32_t v);
void XmlWriteCardinal(pugi::xml_node parent, const std::string& name, uint32_t v);
void XmlWriteInt64(pugi::xml_node parent, const std::string& name, int64_t v);
void XmlWriteDouble(pugi::xml_node parent, const std::string& name, double v);
void XmlWriteDateTime(pugi::xml_node parent, const std::string& name, TDateTime v);
void XmlWriteBoolean(pugi::xml_node parent, const std::string& name, bool v);
void XmlWriteString(pugi::xml_node parent, const std::string& name, const std::string& v);

// Missing or invalid text reads as 0 / false / "".
int32_t XmlReadInteger(pugi::xml_node parent, const std::string& name);
uint32_t XmlReadCardinal(pugi::xml_node parent, const std::string& name);
int64_t XmlReadInt64(pugi::xml_node parent, const std::string& name);
double XmlReadDouble(pugi::xml_node parent, const std::string& name);
// A missing or empty element leaves value unchanged; text that is not a
// date raises EConvertError.
void XmlReadDateTime(pugi::xml_node parent, const std::string& name, TDateTime& value);
bool XmlReadBoolean(pugi::xml_node parent, const std::string& name);
std::string XmlReadString(pugi::xml_node parent, const std::string& name);

// Value texts shared with other text forms.
std::string FloatToXmlText(double v); // 15 significant digits, "." and "E" notation
bool TryParseInt64(const std::string& text, int64_t& out);
std::string ToCrLf(const std::string& text); // every CR, LF or CR LF becomes CR LF
