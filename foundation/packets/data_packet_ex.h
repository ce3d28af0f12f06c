// The property-driven record: a data packet whose XML form, clearing, copying
// and comparison come from its class's published properties (see
// property_table.h) instead of hand-written code. A record class derived from
// it only declares its properties:
//
//     class TFontRec : public TDataPacketEx {
//         VEXDRAW_PACKET_EX_CLASS(TFontRec, TDataPacketEx)
//     public:
//         static void DeclareProperties(TPropertyDeclarer<TFontRec>& p) {
//             p.Add("Size", &TFontRec::FSize).Default(10);
//             p.Add("Name", &TFontRec::FName);
//         }
//     private:
//         int32_t FSize = 10;
//         std::string FName;
//     };
//
// Each property is one child element named "A" + kind number + "_" + name
// (A1_Size, A11_Name). Nested packets are std::unique_ptr fields; when one is
// missing while decoding or copying it is created by class name through the
// installed TClassFactory (class_factory.h), so its class must be registered there.
#pragma once

#include "foundation/packets/data_packet.h"
#include "foundation/packets/property_table.h"

// Inside a property-driven record class: its name, its direct base (whose
// properties come first) and its property table built from DeclareProperties.
#define VEXDRAW_PACKET_EX_CLASS(T, Base)                                                                          \
    VEXDRAW_PACKET_CLASS(T)                                                                                       \
    static const TPropertyTable& PropertyTable() {                                                               \
        static const TPropertyTable table = TPropertyTable::Make<T, Base>();                                     \
        return table;                                                                                             \
    }                                                                                                             \
    const TPropertyTable& PublishedProperties() const override { return PropertyTable(); }

class TDataPacketEx : public TDataPacket {
    VEXDRAW_PACKET_CLASS(TDataPacketEx)
public:
    // The table of a class without published properties.
    static const TPropertyTable& PropertyTable();
    virtual const TPropertyTable& PublishedProperties() const { return PropertyTable(); }

    // Ordinals to their declared default (else 0), floats to 0, texts to "",
    // existing nested packets cleared with their own Clear.
    virtual void ClearProperties();
    // True for the same object. Otherwise false for another class, for a class
    // without properties, and at the first property that differs or that
    // cannot be compared (a kind outside the walk, a missing nested packet).
    // Properties that are not stored are skipped.
    virtual bool IsEqual(const TDataPacket* Data) const;

    // Copies the properties of sou, which must be a TDataPacketEx (else
    // EInvalidCast before anything changes); ID, status and identifier stay.
    // From another class, the properties of the same name and kind are copied.
    void AssignFrom(const TDataPacket* sou) override;
    void Clear() override;
    // The inherited fields, then each property; Exception "is a read error"
    // when a nested packet is neither present nor creatable.
    void XMLDecode(pugi::xml_node node) override;
    void XMLEnCode(pugi::xml_node node) const override;

private:
    void DecodeProperty(const TPropInfo& prop, pugi::xml_node element);
};
