/*
 * Carries out the USB calls of UsbAccess with libusb. The integers handed out are pointers in
 * disguise, a libusb device handle or the address of an AsyncTransfer, and Device and Async turn
 * them back. Open picks its device by slot from the list that ListDevices keeps, so a listing has
 * to come first. An asynchronous read goes through SubmitBulk, AwaitBulk, BulkData and EndBulk in
 * that order. No thread is started here to handle events, so AwaitBulk and EndBulk drive them
 * through HandleEventsUntil.
 */
#include "platform/usb/libusb_access.h"

#include <libusb.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kly::usb {
namespace {

// Return values of libusb are passed on without conversion, which is right only while these pairs
// are equal.
static_assert(kUsbSuccess == LIBUSB_SUCCESS && kUsbIo == LIBUSB_ERROR_IO &&
                  kUsbInvalidParam == LIBUSB_ERROR_INVALID_PARAM &&
                  kUsbAccess == LIBUSB_ERROR_ACCESS && kUsbNoDevice == LIBUSB_ERROR_NO_DEVICE &&
                  kUsbNotFound == LIBUSB_ERROR_NOT_FOUND && kUsbBusy == LIBUSB_ERROR_BUSY &&
                  kUsbTimeout == LIBUSB_ERROR_TIMEOUT && kUsbOverflow == LIBUSB_ERROR_OVERFLOW &&
                  kUsbPipe == LIBUSB_ERROR_PIPE && kUsbInterrupted == LIBUSB_ERROR_INTERRUPTED &&
                  kUsbNoMem == LIBUSB_ERROR_NO_MEM &&
                  kUsbNotSupported == LIBUSB_ERROR_NOT_SUPPORTED,
              "the bus's codes are libusb's");

libusb_device_handle* Device(UsbHandle handle) {
  return reinterpret_cast<libusb_device_handle*>(handle);
}

// A transfer in flight and its buffer; `done` is set by libusb's callback.
struct AsyncTransfer {
  libusb_transfer* transfer = nullptr;
  // Sized before submission and left alone after it: libusb keeps the raw pointer, so a
  // reallocation would leave the transfer writing to freed memory.
  std::vector<std::uint8_t> buffer;
  // An int because libusb's event call takes an int* as its completion flag.
  int done = 0;
};

AsyncTransfer* Async(UsbTransferHandle handle) { return reinterpret_cast<AsyncTransfer*>(handle); }

// Only raises the flag. AwaitBulk reads the status and length from the transfer afterwards, so the
// transfer must not be freed here.
void LIBUSB_CALL OnTransferDone(libusb_transfer* transfer) {
  static_cast<AsyncTransfer*>(transfer->user_data)->done = 1;
}

// Turns how a transfer ended into the error code a synchronous call would give. A cancelled one
// becomes INTERRUPTED, and the general transfer error falls to the default, IO.
int TransferResult(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
      return LIBUSB_SUCCESS;
    case LIBUSB_TRANSFER_TIMED_OUT:
      return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_CANCELLED:
      return LIBUSB_ERROR_INTERRUPTED;
    case LIBUSB_TRANSFER_STALL:
      return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE:
      return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW:
      return LIBUSB_ERROR_OVERFLOW;
    default:
      return LIBUSB_ERROR_IO;
  }
}

// How long a cancelled transfer may take to come back before its memory is given up
// for lost rather than freed under the kernel.
constexpr std::uint32_t kCancelWaitMs = 5000;

// The device's place on the bus as Linux names it in sysfs: bus, then each hub port.
std::string PortPath(libusb_device* device) {
  // USB allows at most seven ports in a chain, so eight places are enough. Bus 1 with ports 1 and
  // 2 gives "1-1.2".
  std::uint8_t ports[8];
  const int n = libusb_get_port_numbers(device, ports, sizeof ports);
  // A root hub has no port numbers, so it gets an empty path, as does a device whose ports cannot
  // be read.
  if (n <= 0) return "";
  std::string path = std::to_string(libusb_get_bus_number(device)) + "-";
  for (int i = 0; i < n; ++i) {
    if (i > 0) path += '.';
    path += std::to_string(ports[i]);
  }
  return path;
}

}  // namespace

// The object is made only once libusb has started, so the destructor always has a context to
// close. On failure the result is null and *error holds the reason.
std::unique_ptr<LibusbAccess> LibusbAccess::Create(std::string* error) {
  libusb_context* context = nullptr;
  const int r = libusb_init(&context);
  if (r != LIBUSB_SUCCESS) {
    *error = std::string("cannot start libusb: ") + libusb_strerror(r);
    return nullptr;
  }
  return std::unique_ptr<LibusbAccess>(new LibusbAccess(context));
}

// The devices in the list belong to the context, so the list goes first. Handles from Open must
// have been closed before this.
LibusbAccess::~LibusbAccess() {
  FreeList();
  libusb_exit(context_);
}

void LibusbAccess::FreeList() {
  // The 1 also drops the list's reference to each device. An open handle holds a reference of its
  // own, so it survives a new listing.
  if (list_ != nullptr) libusb_free_device_list(list_, 1);
  list_ = nullptr;
  count_ = 0;
}

int LibusbAccess::ListDevices(std::vector<UsbDeviceEntry>* devices) {
  FreeList();
  devices->clear();
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(context_, &list);
  // A negative count is libusb's error code. The old list is already gone, so Open then refuses
  // every slot.
  if (n < 0) return static_cast<int>(n);
  list_ = list;
  count_ = static_cast<std::size_t>(n);
  for (std::size_t i = 0; i < count_; ++i) {
    libusb_device_descriptor d{};
    // A device that cannot be described is left out, but slot stays its index in libusb's list:
    // with the second of three skipped, the entries have slots 0 and 2.
    if (libusb_get_device_descriptor(list_[i], &d) != LIBUSB_SUCCESS) continue;
    devices->push_back({libusb_get_bus_number(list_[i]), libusb_get_device_address(list_[i]),
                        d.idVendor, d.idProduct, i, PortPath(list_[i]), "", false});
  }
  return LIBUSB_SUCCESS;
}

int LibusbAccess::Open(const UsbDeviceEntry& device, UsbHandle* handle) {
  // This checks the range only. The entry must come from the latest listing, because the same slot
  // may hold another device after a new one.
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
  // An unconfigured device has no active descriptor and ends here with libusb's not-found error.
  const int r = libusb_get_active_config_descriptor(libusb_get_device(Device(handle)), &config);
  if (r != LIBUSB_SUCCESS) return r;
  for (int i = 0; i < config->bNumInterfaces; ++i) {
    const libusb_interface& in = config->interface[i];
    // Each alternate setting becomes an entry of its own, so an interface with two settings
    // appears twice under the same number.
    for (int a = 0; a < in.num_altsetting; ++a) {
      const libusb_interface_descriptor& alt = in.altsetting[a];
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
  // The entries hold copies of the descriptor's values, so they outlast it.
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
  return libusb_control_transfer(Device(handle), setup.requestType, setup.request, setup.value,
                                 setup.index, data, setup.length, timeoutMs);
}

// After a time-out *transferred can still be above 0, because libusb may have moved part of the
// data.
int LibusbAccess::Bulk(UsbHandle handle, std::uint8_t endpoint, std::uint8_t* data, int length,
                       int* transferred, std::uint32_t timeoutMs) {
  return libusb_bulk_transfer(Device(handle), endpoint, data, length, transferred, timeoutMs);
}

// Transfers pending on the endpoint should be cancelled before this call, as libusb asks.
int LibusbAccess::ClearHalt(UsbHandle handle, std::uint8_t endpoint) {
  return libusb_clear_halt(Device(handle), endpoint);
}

int LibusbAccess::HandleEventsUntil(int* done, std::uint32_t timeoutMs) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so events of other transfers that wake the loop do not extend the
  // wait.
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (*done == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now());
    if (left.count() <= 0) return LIBUSB_ERROR_TIMEOUT;
    timeval tv{};
    // 1,500,000 microseconds left become 1 second and 500,000 microseconds.
    tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
    // Given done, libusb checks it again under its lock, so a completion handled by another thread
    // is not slept through.
    const int r = libusb_handle_events_timeout_completed(context_, &tv, done);
    // An interrupted wait goes round again with the time that is left.
    if (r != LIBUSB_SUCCESS && r != LIBUSB_ERROR_INTERRUPTED) return r;
  }
  return LIBUSB_SUCCESS;
}

int LibusbAccess::SubmitBulk(UsbHandle handle, std::uint8_t endpoint, std::uint32_t length,
                             UsbTransferHandle* transfer) {
  // The unique_ptr owns the record until the submission has succeeded. From then on the handle
  // owns it and EndBulk frees it.
  auto a = std::make_unique<AsyncTransfer>();
  a->buffer.resize(length);
  a->transfer = libusb_alloc_transfer(0);
  if (a->transfer == nullptr) return LIBUSB_ERROR_NO_MEM;
  // No time-out of libusb's: the bus's wait for each unit starts when it is asked for.
  libusb_fill_bulk_transfer(a->transfer, Device(handle), endpoint, a->buffer.data(),
                            static_cast<int>(length), OnTransferDone, a.get(), 0);
  const int r = libusb_submit_transfer(a->transfer);
  // A refused submission brings no callback, so the transfer can be freed at once and the record
  // goes with the unique_ptr.
  if (r != LIBUSB_SUCCESS) {
    libusb_free_transfer(a->transfer);
    return r;
  }
  *transfer = reinterpret_cast<UsbTransferHandle>(a.release());
  return LIBUSB_SUCCESS;
}

int LibusbAccess::AwaitBulk(UsbTransferHandle transfer, std::uint32_t timeoutMs, int* status,
                            int* transferred) {
  AsyncTransfer* a = Async(transfer);
  const int r = HandleEventsUntil(&a->done, timeoutMs);
  // On a time-out the outputs are untouched and the transfer is still running, so the caller must
  // still pass it to EndBulk.
  if (r != LIBUSB_SUCCESS) return r;
  *status = TransferResult(a->transfer->status);
  *transferred = a->transfer->actual_length;
  return LIBUSB_SUCCESS;
}

// Valid until EndBulk, and only the first *transferred bytes from AwaitBulk were received.
const std::uint8_t* LibusbAccess::BulkData(UsbTransferHandle transfer) {
  return Async(transfer)->buffer.data();
}

void LibusbAccess::CancelBulk(UsbTransferHandle transfer) {
  // Already finishing when this says it is not in flight: its callback is still due.
  if (AsyncTransfer* a = Async(transfer); a->done == 0) libusb_cancel_transfer(a->transfer);
}

void LibusbAccess::EndBulk(UsbTransferHandle transfer) {
  AsyncTransfer* a = Async(transfer);
  // The memory may go only after the callback has run, so an unfinished transfer is cancelled and
  // its completion awaited.
  if (a->done == 0) {
    CancelBulk(transfer);
    if (HandleEventsUntil(&a->done, kCancelWaitMs) != LIBUSB_SUCCESS && a->done == 0)
      return;  // still the kernel's: its buffer must stay
  }
  // This frees libusb's structure only. The data buffer belongs to the record and goes with it.
  libusb_free_transfer(a->transfer);
  delete a;
}

}  // namespace kly::usb
