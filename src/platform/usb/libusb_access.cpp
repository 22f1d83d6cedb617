/*
 * Carries out USB access through libusb calls on one private context. Device handles are libusb's
 * own pointers cast to the interface's handle type and back. A listing has to come before an open:
 * ListDevices keeps libusb's device array, and Open finds the device by the slot stored in its
 * entry, so a new listing makes older entries stale. Failures are reported as libusb's negative
 * codes.
 */
#include "platform/usb/libusb_access.h"

#include <libusb.h>

#include <cstdint>
#include <string>

namespace kly::usb {
namespace {

libusb_device_handle* Device(UsbHandle handle) {
  return reinterpret_cast<libusb_device_handle*>(handle);
}

// The device's place on the bus as Linux names it in sysfs: bus, then each hub port.
std::string PortPath(libusb_device* device) {
  // USB allows at most seven ports in a chain, so eight entries are enough.
  std::uint8_t ports[8];
  const int n = libusb_get_port_numbers(device, ports, sizeof ports);
  // A root hub has no port numbers and gets an empty path, as does a failed query.
  if (n <= 0) return "";
  std::string path = std::to_string(libusb_get_bus_number(device)) + "-";
  // Bus 1 with ports 2 and 4 gives "1-2.4".
  for (int i = 0; i < n; ++i) path += (i > 0 ? "." : "") + std::to_string(ports[i]);
  return path;
}

}  // namespace

std::unique_ptr<LibusbAccess> LibusbAccess::Create(std::string* error) {
  libusb_context* context = nullptr;
  const int r = libusb_init(&context);
  if (r != LIBUSB_SUCCESS) {
    *error = std::string("cannot start libusb: ") + libusb_strerror(r);
    return nullptr;
  }
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<LibusbAccess>(new LibusbAccess(context));
}

LibusbAccess::~LibusbAccess() {
  FreeList();
  // The list goes first because its devices belong to this context. Handles from Open must be
  // closed before this point as well.
  libusb_exit(context_);
}

void LibusbAccess::FreeList() {
  // The 1 also drops the list's reference on each device; an open handle holds its own reference
  // and stays usable.
  if (list_ != nullptr) libusb_free_device_list(list_, 1);
  list_ = nullptr;
  count_ = 0;
}

int LibusbAccess::ListDevices(std::vector<UsbDeviceEntry>* devices) {
  // Clearing both first means that a failed listing leaves no entries, and a count of 0 that makes
  // Open refuse whatever slot it is given.
  FreeList();
  devices->clear();
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(context_, &list);
  if (n < 0) return static_cast<int>(n);
  list_ = list;
  count_ = static_cast<std::size_t>(n);
  for (std::size_t i = 0; i < count_; ++i) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(list_[i], &d) != LIBUSB_SUCCESS) continue;
    // The slot is the index in libusb's array, not in `devices`. If the descriptor of device 1
    // cannot be read, the entries carry slots 0 and 2.
    devices->push_back({libusb_get_bus_number(list_[i]), libusb_get_device_address(list_[i]),
                        d.idVendor, d.idProduct, i, PortPath(list_[i])});
  }
  return LIBUSB_SUCCESS;
}

int LibusbAccess::Open(const UsbDeviceEntry& device, UsbHandle* handle) {
  if (device.slot >= count_) return LIBUSB_ERROR_NO_DEVICE;
  libusb_device_handle* h = nullptr;
  const int r = libusb_open(list_[device.slot], &h);
  if (r != LIBUSB_SUCCESS) return r;
  // A kernel driver bound to the camera's interface is detached when it is claimed and
  // bound again when it is released (Linux; elsewhere there is none to detach).
  libusb_set_auto_detach_kernel_driver(h, 1);
  *handle = reinterpret_cast<UsbHandle>(h);
  return LIBUSB_SUCCESS;
}

void LibusbAccess::Close(UsbHandle handle) { libusb_close(Device(handle)); }

int LibusbAccess::ActiveInterfaces(UsbHandle handle, std::vector<UsbInterfaceSetting>* interfaces) {
  interfaces->clear();
  libusb_config_descriptor* config = nullptr;
  // A device that is not configured has no active descriptor, and the call fails here with
  // `interfaces` left empty.
  const int r = libusb_get_active_config_descriptor(libusb_get_device(Device(handle)), &config);
  if (r != LIBUSB_SUCCESS) return r;
  for (int i = 0; i < config->bNumInterfaces; ++i) {
    const libusb_interface& in = config->interface[i];
    for (int a = 0; a < in.num_altsetting; ++a) {
      const libusb_interface_descriptor& alt = in.altsetting[a];
      // Each alternate setting becomes its own entry, so an interface with two of them appears
      // twice under the same number.
      UsbInterfaceSetting s;
      s.number = alt.bInterfaceNumber;
      s.alternate = alt.bAlternateSetting;
      for (int e = 0; e < alt.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& ep = alt.endpoint[e];
        s.endpoints.push_back({ep.bEndpointAddress, ep.bmAttributes, ep.wMaxPacketSize});
      }
      interfaces->push_back(std::move(s));
    }
  }
  // The values were copied into the entries, so nothing refers to the descriptor any longer.
  libusb_free_config_descriptor(config);
  return LIBUSB_SUCCESS;
}

int LibusbAccess::ClaimInterface(UsbHandle handle, std::uint8_t number) {
  return libusb_claim_interface(Device(handle), number);
}

int LibusbAccess::ReleaseInterface(UsbHandle handle, std::uint8_t number) {
  return libusb_release_interface(Device(handle), number);
}

int LibusbAccess::Control(UsbHandle handle, const UsbSetupPacket& setup, std::uint8_t* data,
                          std::uint32_t timeoutMs) {
  // Success is the number of bytes moved in the data stage, not 0, so callers must test for a
  // negative result. `data` must hold setup.length bytes, and a time-out of 0 waits without limit.
  return libusb_control_transfer(Device(handle), setup.requestType, setup.request, setup.value,
                                 setup.index, data, setup.length, timeoutMs);
}

int LibusbAccess::Bulk(UsbHandle handle, std::uint8_t endpoint, std::uint8_t* data, int length,
                       int* transferred, std::uint32_t timeoutMs) {
  // A time-out can come after part of the data has moved, so *transferred matters even when this
  // fails.
  return libusb_bulk_transfer(Device(handle), endpoint, data, length, transferred, timeoutMs);
}

int LibusbAccess::ClearHalt(UsbHandle handle, std::uint8_t endpoint) {
  // Transfers still pending on the endpoint should be cancelled before this call.
  return libusb_clear_halt(Device(handle), endpoint);
}

}  // namespace kly::usb
