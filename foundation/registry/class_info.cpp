/*
 * Splits type kinds into simple and reference kinds and reads a TValue's stored alternative,
 * raising EInvalidCast when the request does not fit it. Integer, Int64 and Boolean values share
 * the int64_t alternative.
 */
#include "foundation/registry/class_info.h"

#include "platform/errors.h"

bool IsSimpleKind(TTypeKind kind) {
    return kind != TTypeKind::tkClass && kind != TTypeKind::tkInterface;
}

int64_t TValue::AsOrdinal() const {
    if (auto p = std::get_if<int64_t>(&FData)) return *p;
    throw EInvalidCast();
}

double TValue::AsFloat() const {
    if (auto p = std::get_if<double>(&FData)) return *p;
    // An ordinal widens to double, so a Boolean true reads as 1.0; a string never does.
    if (auto p = std::get_if<int64_t>(&FData)) return static_cast<double>(*p);
    throw EInvalidCast();
}

std::string TValue::AsString() const {
    if (auto p = std::get_if<std::string>(&FData)) return *p;
    throw EInvalidCast();
}

std::shared_ptr<IInterface> TValue::AsInterface() const {
    if (auto p = std::get_if<std::shared_ptr<IInterface>>(&FData)) return *p;
    throw EInvalidCast();
}
