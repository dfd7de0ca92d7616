#pragma once
// LV2 plug-ins listed as effect units (see Lv2Units.cpp).

#include "platform/foundation/FourCharCode.h"

#include <QByteArray>

#include <cstdint>

namespace Lv2Units {
// The maker code every LV2 plug-in is listed under.
constexpr uint32_t kManufacturer = QBLFourCharCode("LV2 ");
// The subtype a plug-in's URI is listed under.
uint32_t subtypeForURI(const QByteArray& uri);
}  // namespace Lv2Units
