// The USB setup packet of each kind of register request, under each request form.
#include "platform/usb/usb_request_mapping.h"

#include <gtest/gtest.h>

namespace kly::usb {
namespace {

// The empty braces rely on the defaults of RequestForm, vendor type and device recipient; the
// expected bytes 0x40 and 0xC0 below hold them to that.
constexpr RequestForm kVendorDevice{};
constexpr RequestForm kVendorInterface{RequestType::kVendor, Recipient::kInterface};
constexpr RequestForm kClassDevice{RequestType::kClass, Recipient::kDevice};
constexpr RequestForm kClassInterface{RequestType::kClass, Recipient::kInterface};

// One register request and its packet. The members of expected are the request type byte, request,
// value, index and length, in that order.
struct MappingCase {
  const char* name;
  std::uint8_t request;
  std::uint16_t value, index;
  std::uint8_t direction;
  std::uint16_t length;
  RequestForm form;
  UsbSetupPacket expected;
};

class MappingTest : public ::testing::TestWithParam<MappingCase> {};

TEST_P(MappingTest, GivesTheSetupPacket) {
  const MappingCase& c = GetParam();
  EXPECT_EQ(MapRegisterRequest(c.request, c.value, c.index, c.direction, c.length, c.form),
            c.expected);
}

// The first expected byte is a sum: 0x80 for a read, 0x40 for vendor or 0x20 for class, and 1 for
// an interface recipient. VendorInterfaceRead is thus 0x80 + 0x40 + 0x01 = 0xC1. The index stays
// the register address even for an interface recipient; no interface number is mixed into it. The
// last case shows that the highest values pass through uncut.
INSTANTIATE_TEST_SUITE_P(
    Requests, MappingTest,
    ::testing::Values(
        MappingCase{"RegisterRead", 0, 0, 0x2000, 1, 1, kVendorDevice, {0xC0, 0, 0, 0x2000, 1}},
        MappingCase{
            "RegisterWrite", 0, 0x13, 0x2301, 0, 0, kVendorDevice, {0x40, 0, 0x13, 0x2301, 0}},
        MappingCase{"DeleteOneFile", 6, 0xD7FE, 7, 0, 0, kVendorDevice, {0x40, 6, 0xD7FE, 7, 0}},
        MappingCase{"DeleteAll", 2, 0, 5, 0, 0, kVendorDevice, {0x40, 2, 0, 5, 0}},
        MappingCase{
            "VendorInterfaceRead", 0, 0, 0x0E15, 1, 1, kVendorInterface, {0xC1, 0, 0, 0x0E15, 1}},
        MappingCase{"ClassDeviceRead", 0, 0, 0x2705, 1, 1, kClassDevice, {0xA0, 0, 0, 0x2705, 1}},
        MappingCase{"ClassInterfaceWrite", 5, 0, 8, 0, 0, kClassInterface, {0x21, 5, 0, 8, 0}},
        MappingCase{"HighValueAndIndexUnchanged",
                    0xFF,
                    0xFFFF,
                    0xFFFF,
                    0,
                    0,
                    kVendorDevice,
                    {0x40, 0xFF, 0xFFFF, 0xFFFF, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kly::usb
